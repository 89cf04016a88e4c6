#include "platform/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debug.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/wstr.h"

namespace {

plat::ProfileKey k_debugOutput("debug.output", plat::KeyType::Path);

std::mutex& OutputLock() {
    static std::mutex m;
    return m;
}
plat::OutputSink& ConsoleSink() {
    static plat::OutputSink s;
    return s;
}
plat::OutputSink& DebugSink() {
    static plat::OutputSink s;
    return s;
}

FILE* DebugFile() {
    // The profile may send the kernel debug output to a file (relative to the
    // device root); by default it goes to stderr.
    static FILE* file = [] {
        std::string path = plat::ProfilePath("debug.output", "");
        if (path.empty()) return stderr;
        FILE* f = fopen(path.c_str(), "a");
        if (!f) return stderr;
        setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    return file;
}

}  // namespace

namespace plat {

// Returns the previous sink so that a caller can put it back later. An empty sink restores the
// default stream.
OutputSink SetConsoleSink(OutputSink sink) {
    std::lock_guard<std::mutex> g(OutputLock());
    OutputSink old = std::move(ConsoleSink());
    ConsoleSink() = std::move(sink);
    return old;
}

OutputSink SetDebugSink(OutputSink sink) {
    std::lock_guard<std::mutex> g(OutputLock());
    OutputSink old = std::move(DebugSink());
    DebugSink() = std::move(sink);
    return old;
}

size_t WriteConsoleUtf8(std::string_view text) {
    std::lock_guard<std::mutex> g(OutputLock());
    if (ConsoleSink()) {
        ConsoleSink()(text);
        return text.size();
    }
    size_t n = fwrite(text.data(), 1, text.size(), stdout);
    if (n && ferror(stdout)) {
        // Earlier text did not go out: this counts only if it goes out now.
        clearerr(stdout);
        if (fflush(stdout) != 0) return 0;
    }
    return n;
}

namespace {
// The kernel debug output's history, the device's ring buffers: the last
// 512 KiB to 1 MiB of it in ringbuffers/ringbuffers.bin under the device root
// (the OS support library dumps it). Called with the output lock held.
void KeepInRingBuffer(std::string_view text) {
    static std::string root;
    static int fd = -1;
    static uint64_t size = 0;
    const uint64_t kKeep = 512 * 1024;
    if (fd < 0 || root != DeviceRoot()) {
        if (fd >= 0) close(fd);
        root = DeviceRoot();
        mkdir(RootPath("ringbuffers").c_str(), 0700);
        fd = open(RootPath("ringbuffers/ringbuffers.bin").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat sb;
        size = fd >= 0 && fstat(fd, &sb) == 0 ? static_cast<uint64_t>(sb.st_size) : 0;
    }
    if (fd < 0) return;
    if (write(fd, text.data(), text.size()) > 0) size += text.size();
    if (size <= 2 * kKeep) return;
    // Keep the newest half.
    std::string path = RootPath("ringbuffers/ringbuffers.bin");
    std::string tail(kKeep, '\0');
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = in >= 0 ? pread(in, tail.data(), kKeep, static_cast<off_t>(size - kKeep)) : -1;
    if (in >= 0) close(in);
    if (got <= 0) return;
    tail.resize(static_cast<size_t>(got));
    if (WriteFileAtomic(path, tail.data(), tail.size())) {
        close(fd);
        fd = -1;
    }
}
}  // namespace

void WriteDebugUtf8(std::string_view text) {
    std::lock_guard<std::mutex> g(OutputLock());
    if (DebugSink()) {
        DebugSink()(text);
        return;
    }
    KeepInRingBuffer(text);
    FILE* f = DebugFile();
    fwrite(text.data(), 1, text.size(), f);
    fflush(f);
}

void FlushPendingConsole() {
    // Cheap when nothing is pending. No output lock: a waiting thread may hold
    // locks of its own, and stdio's own lock is all a flush needs.
    if (__fpending(stdout) != 0) fflush(stdout);
}

// A debug file needs no flush here because the debug writer has already done it.
void FlushOutput() {
    std::lock_guard<std::mutex> g(OutputLock());
    fflush(stdout);
    fflush(stderr);
}

}  // namespace plat

int vwprintf(const WCHAR* fmt, va_list args) {
    std::string text;
    std::u16string wide;
    plat::FormatAppendV(wide, fmt, args);
    text = plat::ToUtf8(wide);
    plat::WriteConsoleUtf8(text);
    // Counts UTF-16 units, not the bytes written: a single "é" counts as 1 although it takes two
    // bytes.
    return static_cast<int>(wide.size());
}

int wprintf(const WCHAR* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vwprintf(fmt, args);
    va_end(args);
    return n;
}

int _putws(const WCHAR* s) {
    std::string text = plat::ToUtf8(s);
    text += '\n';
    plat::WriteConsoleUtf8(text);
    return 0;
}

int ce_vprintf(const char* fmt, va_list args) {
    std::string text;
    plat::FormatAppendV(text, fmt, args);
    plat::WriteConsoleUtf8(text);
    // The narrow version counts bytes, since its text is already in the form written.
    return static_cast<int>(text.size());
}

int ce_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = ce_vprintf(fmt, args);
    va_end(args);
    return n;
}

void ce_puts(std::string_view text) { plat::WriteConsoleUtf8(text); }

void NKDbgPrintfW(const WCHAR* fmt, ...) {
    std::u16string wide;
    va_list args;
    va_start(args, fmt);
    plat::FormatAppendV(wide, fmt, args);
    va_end(args);
    plat::WriteDebugUtf8(plat::ToUtf8(wide));
}

namespace {
// A debugger of this process sees the string as a debug event: the string's
// address, width and length go with a reserved signal that the debugger takes
// before the process goes on (see platform/debug.h). The signal is ignored, so
// without a debugger the kernel drops it at once.
void RaiseDebugString(const void* text, bool unicode, size_t length) {
    static std::once_flag once;
    std::call_once(once, [] { signal(PLAT_DEBUG_STRING_SIGNAL, SIG_IGN); });
    struct {
        uint32_t address, unicode, length;
    } box{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)), unicode ? 1u : 0u,
          static_cast<uint32_t>(length)};
    siginfo_t info{};
    info.si_signo = PLAT_DEBUG_STRING_SIGNAL;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = &box;
    syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), PLAT_DEBUG_STRING_SIGNAL, &info);
}
}  // namespace

void OutputDebugStringW(const WCHAR* s) {
    if (s) RaiseDebugString(s, true, wcslen(s));
    plat::WriteDebugUtf8(plat::ToUtf8(s));
}

void OutputDebugStringA(const char* s) {
    if (s) RaiseDebugString(s, false, strlen(s));
    plat::WriteDebugUtf8(s ? s : "");
}
