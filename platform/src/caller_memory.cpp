#include "platform/caller_memory.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace plat {

namespace {

// A channel driver copies every packet it moves through here, so the check
// must not cost a system call a packet: the copy is a plain memcpy, and a
// fault on a bad address is caught and turned into a failed copy. Under
// AddressSanitizer the kernel's checked copy stays: its memcpy interceptor
// would report a caller's bad range as the driver's own fault.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDirect = false;
#else
constexpr bool kDirect = true;
#endif

thread_local sigjmp_buf t_copyFault;
thread_local volatile sig_atomic_t t_copying = 0;
struct sigaction g_previous[2];  // SIGSEGV, SIGBUS as they were before ours
std::once_flag g_installed;

void OnFault(int sig, siginfo_t* info, void*) {
    if (t_copying) {
        t_copying = 0;
        siglongjmp(t_copyFault, 1);
    }
    // Not a caller copy: the fault is the program's own. The disposition it
    // had before takes it, when the instruction runs again (or, for a signal
    // that was sent rather than caused, when it is raised again).
    sigaction(sig, &g_previous[sig == SIGBUS ? 1 : 0], nullptr);
    if (info->si_code <= 0) raise(sig);
}

void Install() {
    std::call_once(g_installed, [] {
        struct sigaction sa = {};
        sa.sa_sigaction = OnFault;
        // Not blocked in the handler: the jump out of it restores no mask.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_previous[0]);
        sigaction(SIGBUS, &sa, &g_previous[1]);
    });
}

bool CheckedCopy(void* dst, const void* src, size_t size) {
    Install();
    if (sigsetjmp(t_copyFault, 0) != 0) return false;
    t_copying = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copying = 0;
    return true;
}

// A fill writes one period and then copies what it wrote onwards in growing
// chunks, up to this size, so the copies run as long memcpys do from a source
// in the cache.
constexpr size_t kFillChunk = 64 * 1024;

bool CheckedFill(uint8_t* dst, const uint8_t* block, size_t period, size_t size) {
    Install();
    if (sigsetjmp(t_copyFault, 0) != 0) return false;
    t_copying = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t done = std::min(period, size);
    std::memcpy(dst, block, done);
    // The bytes at j and j + done agree while done is a multiple of the period.
    while (done < size && done < kFillChunk) {
        const size_t n = std::min(done, size - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
    const size_t chunk = done;
    while (done < size) {
        const size_t n = std::min(chunk, size - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copying = 0;
    return true;
}

// The range lies inside the 32-bit address space the caller's words can name.
bool InRange(uint32_t address, size_t size) {
    return address != 0 && size - 1 <= static_cast<size_t>(UINT32_MAX - address);
}

}  // namespace

bool ReadCallerMemory(uint32_t address, void* dst, size_t size) {
    if (address == 0) return false;
    if (size == 0) return true;
    if (!InRange(address, size)) return false;
    const void* src = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    if (kDirect) return CheckedCopy(dst, src, size);
    iovec local{dst, size};
    iovec remote{const_cast<void*>(src), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool WriteCallerMemory(uint32_t address, const void* src, size_t size) {
    if (address == 0) return false;
    if (size == 0) return true;
    if (!InRange(address, size)) return false;
    void* dst = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    if (kDirect) return CheckedCopy(dst, src, size);
    iovec local{const_cast<void*>(src), size};
    iovec remote{dst, size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool FillCallerMemory(uint32_t address, const void* block, size_t period, size_t size) {
    if (address == 0 || period == 0) return false;
    if (size == 0) return true;
    if (!InRange(address, size)) return false;
    const auto* b = static_cast<const uint8_t*>(block);
    if (kDirect)
        return CheckedFill(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), b, period,
                           size);
    for (size_t j = 0; j < size; j += period)
        if (!WriteCallerMemory(address + static_cast<uint32_t>(j), b, std::min(period, size - j)))
            return false;
    return true;
}

bool WriteCallerText(uint32_t address, uint32_t size, std::string_view text) {
    if (size == 0) return false;
    std::string out(text.substr(0, size - 1));
    out.push_back('\0');
    return WriteCallerMemory(address, out.data(), out.size());
}

}  // namespace plat
