// The video-side drivers' log copies ("CVD1:", "PWA1:", "VKD1:") and the mono
// video driver's dump request.
#include <cstdlib>
#include <cstring>

#include "dump_logs.h"
#include "platform/ce.h"
#include "platform/cvd.h"

namespace {

constexpr uint32_t kLogBufferBytes = 0x50000;
constexpr DWORD kPwaIoctlCopyDebugInfo = 0x12070003u;
constexpr DWORD kVkdIoctlCopyDebugInfo = 0x12071005u;
constexpr DWORD kMvdIoctlDump = 0x10110305u;  // eVideoIoctlDump
constexpr DWORD kMvdDumpVerbose = 4;

// The texts of one tool's log copies (the "VKD1:" dump's end in "\n" only).
struct CopyTexts {
    const char* allocation;
    const char* grabError;
    const char* errorFailed;
    const char* errorTitle;
    const char* grabEvent;
    const char* eventFailed;
    const char* eventTitle;
};

const CopyTexts kVideoTexts = {"Unable to allocate (%d) memory for log(s).\r\n",
                               "Grabbing error log...\r\n",
                               "CopyDebugInfo Ioctl failed (%d) on error log retrival.\r\n",
                               "Error Log from driver:\r\n",
                               "\r\nGrabbing event log...\r\n",
                               "CopyDebugInfo Ioctl failed (%d) on event log retrival.\r\n",
                               "Event Log from driver:\r\n"};
const CopyTexts kVkdTexts = {"Unable to allocate (%d) memory for log(s).\n",
                             "Grabbing error log...\n",
                             "CopyDebugInfo Ioctl failed (%d) on error log retrival.\n",
                             "Error Log from driver:\n",
                             "\nGrabbing event log...\n",
                             "CopyDebugInfo Ioctl failed (%d) on event log retrival.\n",
                             "Event Log from driver:\n"};

// One log copy into `buffer` (cleared first, and always ended): true when the
// driver answered.
bool copyLog(HANDLE driver, DWORD code, uint32_t selector, char* buffer) {
    std::memset(buffer, 0, kLogBufferBytes + 1);
    cvd::CopyDebugInfoRequest request{selector, kLogBufferBytes,
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer))};
    cvd::CopyDebugInfoRequest* pointer = &request;
    if (!DeviceIoControl(driver, code, &pointer, sizeof(pointer), nullptr, 0, nullptr, nullptr))
        return false;
    if (std::memchr(buffer, 0, kLogBufferBytes) == nullptr)
        ce_printf("Driver text is not terminated; cut at %d bytes.\r\n", kLogBufferBytes);
    return true;
}

// The error log, then the event log, each printed under its title; `file`
// (may be null) gets each title and text too. True when both were read.
bool copyBothLogs(HANDLE driver, DWORD code, const CopyTexts& t, char* buffer, DebugLogFile** file,
                  bool withFile) {
    ce_printf("%s", t.grabError);
    if (!copyLog(driver, code, cvd::kCopyErrorLog, buffer)) {
        ce_printf(t.errorFailed, GetLastError());
        return false;
    }
    ce_printf("%s", t.errorTitle);
    ce_puts(buffer);
    if (withFile) {
        *file = new DebugLogFile();
        (*file)->DumpFile(t.errorTitle);
        (*file)->DumpFile(buffer);
    }
    ce_printf("%s", t.grabEvent);
    if (!copyLog(driver, code, cvd::kCopyEventLog, buffer)) {
        ce_printf(t.eventFailed, GetLastError());
        return false;
    }
    ce_printf("%s", t.eventTitle);
    ce_puts(buffer);
    if (*file) {
        (*file)->DumpFile(t.eventTitle);
        (*file)->DumpFile(buffer);
    }
    return true;
}

int dumpCopiedLogs(HANDLE driver, DWORD code) {
    char* buffer = static_cast<char*>(std::malloc(kLogBufferBytes + 1));
    if (!buffer) {
        ce_printf(kVideoTexts.allocation, kLogBufferBytes);
        return 0;
    }
    DebugLogFile* none = nullptr;
    int result = 0;
    if (copyBothLogs(driver, code, kVideoTexts, buffer, &none, false)) {
        ce_printf("\r\nTelling driver to write debug file.\r\n");
        if (copyLog(driver, code, cvd::kCopyDebugFile, buffer))
            result = 1;
        else
            ce_printf("CopyDebugInfo Ioctl failed (%d) on event log retrival.\r\n", GetLastError());
    }
    std::free(buffer);
    return result;
}

}  // namespace

// The dump tool's own code for the colour video driver's log copy; the video
// server asks the same driver with its code, and the driver answers both.
int dumpColorVideoLogs(HANDLE driver) {
    return dumpCopiedLogs(driver, cvd::kIoctlCopyDebugInfoDump);
}
int dumpPwaLogs(HANDLE driver) { return dumpCopiedLogs(driver, kPwaIoctlCopyDebugInfo); }

int dumpMonoVideoLogs(HANDLE driver, int verbose) {
    DWORD flags = verbose ? kMvdDumpVerbose : 0;
    if (!DeviceIoControl(driver, kMvdIoctlDump, &flags, sizeof(flags), nullptr, 0, nullptr,
                         nullptr)) {
        ce_printf("eVideoIoctlDump failed. errno=%d\n", GetLastError());
        return 0;
    }
    return 1;
}

int dumpVkdLogs(HANDLE driver) {
    char* buffer = static_cast<char*>(std::malloc(kLogBufferBytes + 1));
    if (!buffer) {
        ce_printf(kVkdTexts.allocation, kLogBufferBytes);
        return 0;
    }
    DebugLogFile* file = nullptr;
    const bool both = copyBothLogs(driver, kVkdIoctlCopyDebugInfo, kVkdTexts, buffer, &file, true);
    delete file;
    std::free(buffer);
    return both ? 1 : 0;
}

DebugLogFile::DebugLogFile() {
    file_ = CreateFileW(u"\\MachineData\\Log\\VideoDebug.log", GENERIC_WRITE, FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        file_ = CreateFileW(u"\\VideoDebug.log", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DebugLogFile::~DebugLogFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void DebugLogFile::DumpFile(const char* text) {
    if (file_ == INVALID_HANDLE_VALUE) {
        ce_printf("DumpFile(): Dump file not open.\r\n");
        return;
    }
    const DWORD size = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    if (!WriteFile(file_, text, size, &written, nullptr) || written != size)
        ce_printf("DumpFile(): Unable to dump file to log.\r\n");
}
