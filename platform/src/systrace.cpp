// The system trace ring (platform/systrace.h).
#include "platform/systrace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/root.h"
#include "platform/sync.h"

namespace plat {
namespace {

// Keeps a process's recent device requests and thread starts and ends in a fixed in-memory ring,
// and appends them to a file on demand. Recording claims a slot through an atomic counter, without
// a lock, and the newest record replaces the oldest. FlushSysTrace writes what was added since the
// last flush and, once the file has grown too long, cuts it back to its newest records.
constexpr uint32_t kSlots = 2048;      // records a process keeps
constexpr size_t kFileRecords = 8192;  // records the file keeps, at most twice this

struct Ring {
    // Counts records and is not reset; the slot is the remainder, so record 2050 goes to slot 2.
    std::atomic<uint32_t> next{0};
    std::mutex flushLock;
    // Value of next at the last flush; guarded by flushLock.
    uint32_t flushed = 0;
    SysTraceRecord slots[kSlots];
};
Ring g_ring;                  // zero until used: costs nothing in a process that never traces
std::atomic<DWORD> g_pid{0};  // asked once, not on every record

DWORD Pid() {
    DWORD pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        // Registered once. After a fork the child's handler clears the cached id, so the child
        // does not record its parent's.
        static const bool forks = pthread_atfork(nullptr, nullptr, [] { g_pid = 0; }) == 0;
        (void)forks;
        pid = static_cast<DWORD>(getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

SysTraceRecord& Take(SysTraceKind kind) {
    SysTraceRecord& r = g_ring.slots[g_ring.next.fetch_add(1, std::memory_order_acq_rel) % kSlots];
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Counts 100 ns ticks from 1601, as FILETIME does; the added seconds move the start back from
    // 1970.
    r.time = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
             static_cast<uint64_t>(ts.tv_nsec) / 100;
    r.pid = Pid();
    r.tid = GetCurrentThreadId();
    r.kind = kind;
    r.result = 0;
    r.error = 0;
    r.device[0] = 0;
    r.request[0] = 0;
    return r;
}

}  // namespace

void SysTraceRequest(std::u16string_view device, std::string_view request, BOOL result,
                     DWORD error) {
    SysTraceRecord& r = Take(kSysTraceRequest);
    // Longer names are cut, leaving room for the terminating zero.
    size_t n = std::min(device.size(), sizeof r.device - 1);
    for (size_t i = 0; i < n; ++i)
        r.device[i] = device[i] < 0x80 ? static_cast<char>(device[i]) : '?';
    r.device[n] = 0;
    n = std::min(request.size(), sizeof r.request - 1);
    request.copy(r.request, n);
    r.request[n] = 0;
    r.result = result ? 1 : 0;
    // A successful request records 0, whatever error value was passed in.
    r.error = result ? 0 : error;
}

void SysTraceThread(SysTraceKind kind) { Take(kind); }

void FlushSysTrace() {
    std::lock_guard<std::mutex> g(g_ring.flushLock);
    uint32_t end = g_ring.next.load(std::memory_order_acquire);
    // Skips records already overwritten: with flushed at 100 and end at 3000, begin is 952 and
    // records 100 to 951 are gone.
    uint32_t begin = std::max(g_ring.flushed, end > kSlots ? end - kSlots : 0u);
    g_ring.flushed = end;
    if (begin == end) return;
    std::vector<SysTraceRecord> records;
    records.reserve(end - begin);
    for (uint32_t i = begin; i != end; ++i) records.push_back(g_ring.slots[i % kSlots]);
    mkdir(RootPath("ringbuffers").c_str(), 0700);
    const std::string path = RootPath("ringbuffers/systrace.bin");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const size_t bytes = records.size() * sizeof(SysTraceRecord);
    bool whole = write(fd, records.data(), bytes) == static_cast<ssize_t>(bytes);
    struct stat sb {};
    bool sized = fstat(fd, &sb) == 0;
    close(fd);
    // Trimming starts above 16384 records and leaves 8192, so most flushes only append. After a
    // short write the file is left alone.
    if (!whole || !sized ||
        static_cast<size_t>(sb.st_size) <= 2 * kFileRecords * sizeof(SysTraceRecord))
        return;
    // Keep the newest records, whole ones.
    std::vector<SysTraceRecord> keep(kFileRecords);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    // The division drops a partial record at the end, so the offset falls on a record boundary:
    // with 16400 records, reading starts at record 8208.
    off_t from = static_cast<off_t>(
        (static_cast<size_t>(sb.st_size) / sizeof(SysTraceRecord) - kFileRecords) *
        sizeof(SysTraceRecord));
    ssize_t got = pread(in, keep.data(), kFileRecords * sizeof(SysTraceRecord), from);
    close(in);
    if (got > 0) WriteFileAtomic(path, keep.data(), static_cast<size_t>(got));
}

}  // namespace plat
