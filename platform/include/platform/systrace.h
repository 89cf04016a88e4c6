// The system trace: a bounded ring, in each process, of the driver requests
// and thread starts and ends the layer sees. A record costs no allocation and
// no file write; the ring goes to ringbuffers/systrace.bin under the device
// root when the process ends (or when the trace is dumped), where the newest
// records of every program are kept, one fixed record after another.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace plat {

enum SysTraceKind : uint16_t {
    kSysTraceRequest = 1,      // a driver request: device, request, result, error
    kSysTraceThreadStart = 2,  // a thread of the layer began to run
    kSysTraceThreadEnd = 3,    // and ended
};

// One record as it stands in systrace.bin (little-endian).
struct SysTraceRecord {
    uint64_t time;  // host clock, 100-ns units since 1601
    uint32_t pid, tid;
    uint16_t kind;     // SysTraceKind
    uint16_t result;   // a request's result (non-zero: success)
    uint32_t error;    // a failed request's last-error value
    char device[16];   // "HWA1:", NUL-terminated, cut to fit
    char request[24];  // "open", "read", "ioctl 0x00072010", ...
};
static_assert(sizeof(SysTraceRecord) == 64);

void SysTraceRequest(std::u16string_view device, std::string_view request, BOOL result,
                     DWORD error);
void SysTraceThread(SysTraceKind kind);
// Adds the records kept since the last flush to ringbuffers/systrace.bin.
void FlushSysTrace();

}  // namespace plat
