// The accelerator blocks' state dumps, appended to their log files.
#include <cstdlib>
#include <cstring>

#include "dump_logs.h"
#include "platform/ce.h"
#include "platform/crt_files.h"
#include "platform/hwa.h"
#include "platform/state_dump.h"

namespace {

constexpr uint32_t kStateBufferBytes = 40000;
constexpr size_t kSlice = 199;

struct StateLog {
    const char* file;
    const char* rootFile;
    const char* titles[3];
};

const StateLog kHwaLog = {"/MachineData/Log/VHWADebug.log",
                          "/VHWADebug.log",
                          {"HWA Error Log:", "HWA History Buffer:", "HWA Drosk State:"}};
const StateLog kMarnuLog = {"/MachineData/Log/VHWAMarnuDebug.log",
                            "/VHWAMarnuDebug.log",
                            {"HWA Drosk Marnu Error Log:\r\n",
                             "HWA Drosk Marnu History Buffer:\r\n", "HWA Drosk Marnu State:\r\n"}};

// The log file, or at the root of the file system when its folder cannot
// take it; null when neither opens.
FILE* openLog(const StateLog& log, const char* mode) {
    if (FILE* f = ce_fopen(log.file, mode)) return f;
    ce_printf("Can't open MachineData/Log, open at root\n");
    return ce_fopen(log.rootFile, "a");
}

// Prints and writes `text` in slices of at most 199 characters.
void writeSliced(FILE* f, const char* text) {
    char slice[kSlice + 1];
    for (size_t left = std::strlen(text); left > 0;) {
        const size_t n = left < kSlice ? left : kSlice;
        std::memcpy(slice, text, n);
        slice[n] = 0;
        ce_printf("%s", slice);
        std::fputs(slice, f);
        text += n;
        left -= n;
    }
}

void appendLog(const StateLog& log, const char* title, const char* text) {
    FILE* f = openLog(log, "a");
    if (!f) return;
    writeSliced(f, title);
    writeSliced(f, text);
    std::fclose(f);
}

int dumpStateLogs(HANDLE driver, const StateLog& log) {
    // One byte beyond what the driver is told, so its text always ends. Zeroed
    // once here only: a request that succeeds without writing shows the text
    // before it again, as the driver's buffer does.
    char* buffer = static_cast<char*>(std::calloc(kStateBufferBytes + 1, 1));
    if (!buffer) {
        ce_printf("Unable to allocate (%d) memory for log(s).\r\n", kStateBufferBytes);
        return 0;
    }
    StateDumpRequest request = {kStateBufferBytes,
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer))};
    FILE* f = openLog(log, "w+");  // started empty on every run
    if (!f) {
        ce_printf("Can't open file, quit\n");
        std::free(buffer);
        return 0;  // nothing was dumped: the caller says so
    }
    std::fclose(f);

    static const struct {
        DWORD code;
        const char* line;
    } requests[3] = {
        {hwa::kIoctlDumpErrorLog, "Grabbing error log...HWA_IOCTL_DUMP_ERROR_LOG\r\n"},
        {hwa::kIoctlDumpHistory, "Grabbing error log...HWA_IOCTL_DUMP_HISTORY\r\n"},
        {hwa::kIoctlDumpDrosk, "Grabbing error log...HWA_IOCTL_DUMP_DROSK\r\n"},
    };
    int dumped = 0;
    for (int i = 0; i < 3; i++) {
        ce_printf("%s", requests[i].line);
        uint8_t out[8];
        DWORD returned = 0;
        if (!DeviceIoControl(driver, requests[i].code, &request, sizeof(request), out, sizeof(out),
                             &returned, nullptr))
            continue;
        if (std::memchr(buffer, 0, kStateBufferBytes) == nullptr)
            ce_printf("Driver text is not terminated; cut at %d bytes.\r\n", kStateBufferBytes);
        appendLog(log, log.titles[i], buffer);
        dumped++;
    }
    std::free(buffer);
    // Failed requests are passed over without a line, so when none was
    // answered only the caller's failure line tells that nothing was dumped.
    return dumped > 0 ? 1 : 0;
}

}  // namespace

int dumpHwaLogs(HANDLE driver) { return dumpStateLogs(driver, kHwaLog); }
int dumpMarnuLogs(HANDLE driver) { return dumpStateLogs(driver, kMarnuLog); }
