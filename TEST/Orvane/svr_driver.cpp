// The video driver wrappers and the built-in dummy driver.
#include "svr_driver.h"

#include <cstdlib>
#include <cstring>

#include "svr_options.h"
#include "svr_state.h"

namespace {

// The dummy's fixed walk through one page: ready for top, pipe full, top,
// pipe done, all beams done. The position runs on for the life of the process;
// each further round of five concerns the job's next page.
constexpr uint32_t kDummySequence[] = {cvd::kEventReadyForTop, cvd::kEventPipeFull, cvd::kEventTop,
                                       cvd::kEventPipeDone, cvd::kEventAllBeamsDone};
// The length comes from the table, so adding a step to the walk needs no change elsewhere; with
// the five entries above it is 5.
constexpr uint32_t kDummySteps = sizeof(kDummySequence) / sizeof(kDummySequence[0]);
// Counts the waits that were answered. A wait refused for lack of a record leaves it alone, so the
// walk does not skip an event.
uint32_t s_dummyWaits = 0;
// Configure sets this back to 0 but leaves the walk position as it is, so a new job starts at
// whatever step the last one stopped on.
uint32_t s_dummyPage = 0;  // page of the current job the next round concerns

// This is the size the driver is told, 327680 bytes; the buffer itself must be one byte longer.
constexpr DWORD kLogBufferSize = 0x50000;

// The record a request's 4-byte input points at, or null.
uint32_t* RequestRecord(LPVOID in, DWORD inSize) {
    // The input holds a 32-bit address, not the record itself, so fewer than 4 bytes cannot name
    // one. The copy through memcpy puts no alignment demand on the input.
    if (in == nullptr || inSize < 4) return nullptr;
    uint32_t address;
    std::memcpy(&address, in, 4);
    return ptrFrom32<uint32_t>(address);
}

BOOL DummyIoctl(DWORD code, LPVOID in, DWORD inSize) {
    switch (code) {
        case cvd::kIoctlConfigure:
            s_dummyPage = 0;
            return TRUE;
        case cvd::kIoctlAbort:
        case cvd::kIoctlQueuePage:
        case cvd::kIoctlSelfTestOn:
        case cvd::kIoctlSelfTestOff:
            return TRUE;
        case cvd::kIoctlWaitForEvent: {
            uint32_t* record = RequestRecord(in, inSize);
            if (record == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // The remainder wraps the running count onto the table: after 7 answered waits, 7 % 5
            // = 2 picks the top event.
            uint32_t type = kDummySequence[s_dummyWaits % kDummySteps];
            record[cvd::kEventWordType] = type;
            record[cvd::kEventWordError] = cvd::kErrorNone;
            record[cvd::kEventWordQuid] = s_dummyPage;
            if (type == cvd::kEventPipeDone) {
                uint32_t* area = record + cvd::kEventWordCrc;
                // The first words stand in for the planes' descriptor addresses, 0x00400000 apart:
                // plane 1 gets 0x48400000. svrProcPipeDoneEvent2 copies the first four into
                // DescStartAddr for page 0.
                for (uint32_t p = 0; p < cvd::kPlanes; p++) area[p] = 0x48000000u + p * 0x00400000u;
                // The remaining words carry their own index, so a test can see which word ended up
                // where in a reply: word 76 holds 0xC0DE004C.
                for (uint32_t i = cvd::kPlanes; i < cvd::kEventCrcWords; i++)
                    area[i] = 0xC0DE0000u + i;
            }
            // The page moves on only after the last event of a round, so all five events of one
            // round carry the same page number.
            if (type == cvd::kEventAllBeamsDone) s_dummyPage++;
            s_dummyWaits++;
            return TRUE;
        }
        default:
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
    }
}

// Fetches one log and prints it. The failure text is a format with one place for the error code,
// and the buffer must hold kLogBufferSize + 1 bytes.
void PrintLog(DWORD selector, const char* grabbing, const char* title, const char* failure,
              char* buffer) {
    ce_printf("%s", grabbing);
    // Both logs use the same buffer, so without clearing it a shorter second log could be followed
    // by the tail of the first.
    std::memset(buffer, 0, kLogBufferSize + 1);
    cvd::CopyDebugInfoRequest request{selector, kLogBufferSize, addr32(buffer)};
    // The driver receives the address of a pointer to the request, the same double indirection
    // that RequestRecord undoes for the dummy.
    cvd::CopyDebugInfoRequest* requestPtr = &request;
    if (DeviceIoControl(g_svrState.videoHandle, cvd::kIoctlCopyDebugInfo, &requestPtr,
                        sizeof(requestPtr), nullptr, 0, nullptr, nullptr) == TRUE) {
        buffer[kLogBufferSize] = '\0';  // whatever the driver wrote, the text ends here
        ce_printf("%s", title);
        ce_puts(buffer);
    } else {
        ce_printf(failure, GetLastError());
    }
}

}  // namespace

HANDLE drvCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile) {
    // The value 1 is neither null nor INVALID_HANDLE_VALUE, so a caller testing for either takes
    // the open as successful.
    if (g_dummyDriverMode) return reinterpret_cast<HANDLE>(1);
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL drvCloseHandle(HANDLE h) {
    if (g_dummyDriverMode) return TRUE;
    return CloseHandle(h);
}

BOOL drvIoctl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
              LPDWORD returned, LPOVERLAPPED overlapped) {
    // The dummy has no use for the output arguments: nothing is written to out or to returned in
    // this mode.
    if (g_dummyDriverMode) return DummyIoctl(code, in, inSize);
    return DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
}

uint32_t drvDummyWaits() { return s_dummyWaits; }

int svrDumpDriverLogs() {
    // One byte beyond what the driver is told, so the text always ends.
    char* buffer = static_cast<char*>(std::malloc(kLogBufferSize + 1));
    if (buffer == nullptr) {
        ce_printf("Unable to allocate (%d) memory for log(s).\r\n", kLogBufferSize);
        return 0;
    }
    PrintLog(cvd::kCopyErrorLog, "Grabbing error log...\r\n", "Error Log from driver:\r\n",
             "CopyDebugInfo Ioctl failed (%d) on error log retrival.\r\n", buffer);
    PrintLog(cvd::kCopyEventLog, "Grabbing event log...\r\n", "Event Log from driver:\r\n",
             "CopyDebugInfo Ioctl failed (%d) on event log retrival.\r\n", buffer);
    std::free(buffer);
    return 1;
}

const char* svrEventName(uint32_t type) {
    static const char* const names[] = {
        "eVideoEventTop",         "eVideoEventPipeFull",     "eVideoEventNone",
        "eVideoEventError",       "eVideoEventAbort",        "eVideoEventPipeDone",
        "eVideoEventReadyForTop", "eVideoEventAllBeamsDone", "eVideoEventSinglePageAbort"};
    // The type is unsigned, so one comparison covers the range: 0 to 8 index the table and larger
    // values get the fallback.
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "eVideoEventUnknown";
}

const char* svrVideoErrorName(uint32_t code) {
    static const char* const names[] = {
        "eVideoErrorNone",           "eVideoErrorJpeg",         "eVideoErrorLumbra",
        "eVideoErrorSR103",          "eVideoErrorSR105",        "eVideoErrorSR106",
        "eVideoErrorSR120",          "eVideoErrorSR171",        "eVideoErrorBMISR",
        "eVideoErrorTSDIISR",        "eVideoErrorTSDOISR",      "eVideoErrorVideoISR",
        "eVideoErrorThread",         "eVideoErrorTableJM",      "eVideoErrorTableED",
        "eVideoErrorTableAHT",       "eVideoErrorTableHAV",     "eVideoErrorTableCSC",
        "eVideoErrorTableCaret",     "eVideoErrorAbort",        "eVideoErrorQueuePage",
        "eVideoErrorConfigure",      "eVideoErrorWaitForEvent", "eVideoErrorSlowDMA",
        "eVideoErrorUnderrun",       "eVideoErrorTooManyTops",  "eVideoErrorIncompleteTop",
        "eVideoErrorTopDuringSetup", "eVideoErrorTocBadHeight", "eVideoErrorTocVirtInUse",
        "eVideoErrorBadAddress",     "eVideoErrorCvpHm",        "eVideoErrorCrcTile",
        "eVideoErrorAbortAfterTop",  "eVideoErrorBDLoss",       "eVideoErrorBadCompressedData",
        "eVideoErrorDataUnderrun",   "eVideoErrorPcodeUnderrun"};
    // A code added without its name stops the build here. The order is not checked, and a name
    // must sit at the index equal to its code.
    static_assert(sizeof(names) / sizeof(names[0]) == cvd::kErrorCodeCount);
    return code < cvd::kErrorCodeCount ? names[code] : "eVideoErrorUnknown";
}
