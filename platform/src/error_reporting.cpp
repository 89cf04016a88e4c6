// The error-reporting dump facility (see platform/error_reporting.h).
#include "platform/error_reporting.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "elf_core.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/wstr.h"
#include "proc_info.h"

namespace plat {
namespace {

constexpr char16_t kSettingsKey[] = u"System\\ErrorReporting\\DumpSettings";
constexpr char16_t kListKey[] = u"System\\ErrorReporting\\DumpFiles";
constexpr char16_t kDefaultFolder[] = u"\\Windows\\DumpFiles";
constexpr DWORD kDefaultMaxDumpSize = 0x4000000u;

pid_t Gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Takes the address and data as integers, so one wrapper serves calls that pass a signal number
// and calls that pass a buffer address.
long Ptrace(int request, pid_t tid, uintptr_t addr = 0, uintptr_t data = 0) {
    return ptrace(static_cast<__ptrace_request>(request), tid, reinterpret_cast<void*>(addr),
                  reinterpret_cast<void*>(data));
}

struct DumpSettings {
    bool enabled = true;
    std::u16string folder = kDefaultFolder;
    DWORD maxSize = kDefaultMaxDumpSize;
};

// Each value stands on its own: one that is missing, or of another type or size, leaves its
// default while the others are still read. Without the key all defaults hold.
DumpSettings ReadSettings() {
    DumpSettings s;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return s;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, u"DumpEnabled", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        s.enabled = value != 0;
    // The query before this one may have stored another length in size, so it is set again.
    size = sizeof value;
    if (RegQueryValueExW(key, u"MaxDumpSize", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        s.maxSize = value;
    // The folder is read by its data size: it is written without a NUL.
    WCHAR folder[MAX_PATH] = {};
    size = sizeof folder - sizeof(WCHAR);
    if (RegQueryValueExW(key, u"DumpDirectory", nullptr, &type, reinterpret_cast<BYTE*>(folder),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // size now holds the bytes read, so 20 bytes make 10 characters.
        std::u16string f(folder, size / sizeof(WCHAR));
        while (!f.empty() && f.back() == 0) f.pop_back();
        while (f.size() > 1 && f.back() == u'\\') f.pop_back();
        // A value of nothing but NULs keeps the default folder.
        if (!f.empty()) s.folder = f;
    }
    RegCloseKey(key);
    return s;
}

// Makes the device folder and those above it. A dump folder made here is
// its owner's alone (0700); one that was there keeps its mode, the files in
// it being 0600 in any case.
bool MakeFolder(const std::u16string& folder) {
    bool made = false;
    // The loop goes one step past the last character so that the full path is a part too:
    // "\Windows\DumpFiles" is cut at 8 and at 18, which makes "\Windows" first and then the whole.
    // Since made is overwritten on each round, it ends up telling whether the last folder was new,
    // and that one alone is restricted.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && folder[i] != u'\\') continue;
        std::u16string part = folder.substr(0, i);
        made = CreateDirectoryW(part.c_str(), nullptr) != FALSE;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return !made || RestrictToOwner(folder.c_str()) != FALSE;
}

// The threads of a process that the calling thread holds stopped: by itself
// (attached here) or as the process's debugger.
class StoppedProcess {
  public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {}
    ~StoppedProcess() { Release(); }

    // 0 or the last-error value.
    DWORD Stop() {
        proc::Status status;
        if (!proc::IsProcess(pid_) || !proc::ReadStatus(pid_, &status))
            return ERROR_INVALID_PARAMETER;
        // Tracing belongs to a thread, not to a process, hence the comparison with the thread id.
        // In this case seized_ stays empty, so Release detaches nothing and the debugger keeps its
        // hold.
        if (static_cast<pid_t>(status.tracerPid) == Gettid()) return 0;  // already ours
        if (status.tracerPid != 0) return ERROR_ACCESS_DENIED;
        // New threads can start until every old one is stopped: list again
        // until a round finds none.
        for (bool found = true; found;) {
            found = false;
            for (DWORD tid : proc::ListThreads(static_cast<DWORD>(pid_))) {
                pid_t t = static_cast<pid_t>(tid);
                if (seized_.count(t)) continue;
                found = true;
                // Seizing attaches without stopping the thread; the interrupt below stops it, and
                // no SIGSTOP is left behind in the process.
                if (Ptrace(PTRACE_SEIZE, t) != 0) {
                    if (errno == ESRCH) continue;  // ended meanwhile
                    DWORD e = errno == EPERM ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
                    Release();
                    return e;
                }
                // The entry must exist before the wait, because WaitStopped either puts the
                // pending signal in it or erases it when the thread has ended.
                seized_[t] = 0;
                Ptrace(PTRACE_INTERRUPT, t);
                WaitStopped(t);
            }
        }
        // An empty map here means that the threads ended while they were being stopped.
        return seized_.empty() ? ERROR_INVALID_PARAMETER : 0;
    }

    // The signal a thread was stopped with (re-sent when it is let go).
    int SignalOf(pid_t tid) const {
        auto it = seized_.find(tid);
        return it == seized_.end() ? 0 : it->second;
    }

    // Clearing the map makes a second call harmless, which matters because CaptureDumpFile calls
    // this early and the destructor calls it again. It has to run on the thread that called Stop,
    // since the kernel takes ptrace requests from the tracing thread alone.
    void Release() {
        for (auto& [tid, signal] : seized_)
            Ptrace(PTRACE_DETACH, tid, 0, static_cast<uintptr_t>(signal));
        seized_.clear();
    }

  private:
    void WaitStopped(pid_t tid) {
        for (;;) {
            int status = 0;
            // __WALL is needed to wait for threads made by clone as well as for ordinary children.
            pid_t r = waitpid(tid, &status, __WALL);
            if (r < 0 && errno == EINTR) continue;
            if (r != tid || WIFEXITED(status) || WIFSIGNALED(status)) {
                seized_.erase(tid);
                return;
            }
            if (!WIFSTOPPED(status)) continue;
            // A signal on its way in is kept for the detach; a ptrace event
            // stop (the interrupt, or a group stop) carries none.
            if ((status >> 16) == 0) seized_[tid] = WSTOPSIG(status);
            return;
        }
    }

    pid_t pid_;
    std::map<pid_t, int> seized_;
};

// The thread must be stopped under the caller's trace. Missing general registers fail the read;
// missing floating-point registers are just noted in fpValid.
bool ReadThread(pid_t tid, int signal, CoreThread* t) {
    t->tid = tid;
    t->signal = signal;
    if (Ptrace(PTRACE_GETREGS, tid, 0, reinterpret_cast<uintptr_t>(&t->regs)) != 0) return false;
    t->fpValid = Ptrace(PTRACE_GETFPREGS, tid, 0, reinterpret_cast<uintptr_t>(&t->fpregs)) == 0;
    return true;
}

std::mutex g_nameLock;

}  // namespace
}  // namespace plat

// Checks the request first and makes the folder, and only then stops the process, so that a
// refusal costs the target nothing. The threads stay stopped from reading their registers until
// the memory is written, which keeps the two consistent. The early returns after Stop rely on the
// destructor of stopped to let the process go.
BOOL CaptureDumpFile(DWORD processId, DWORD threadId, LPVOID) {
    using namespace plat;
    DWORD fault = 0;
    if (CheckFault(u"ErrorReporting", "capture", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    DumpSettings settings = ReadSettings();
    if (!settings.enabled) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::vector<DWORD> tids = proc::ListThreads(processId);
    // The thread must belong to the process, not merely exist.
    if (!proc::IsProcess(processId) ||
        std::find(tids.begin(), tids.end(), threadId) == tids.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!MakeFolder(settings.folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }

    StoppedProcess stopped(static_cast<pid_t>(processId));
    if (DWORD e = stopped.Stop()) {
        SetLastError(e);
        return FALSE;
    }
    // The asked thread first: a reader takes the first as the current thread.
    std::vector<CoreThread> threads;
    CoreThread asked;
    if (!ReadThread(static_cast<pid_t>(threadId), stopped.SignalOf(static_cast<pid_t>(threadId)),
                    &asked)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    threads.push_back(asked);
    // Listed again because threads may have come or gone before the stop. One that cannot be read
    // is left out, while the asked thread above is required.
    for (DWORD tid : proc::ListThreads(processId)) {
        CoreThread t;
        if (tid != threadId &&
            ReadThread(static_cast<pid_t>(tid), stopped.SignalOf(static_cast<pid_t>(tid)), &t))
            threads.push_back(t);
    }

    // A name of its own in the folder, created 0600.
    // The file calls keep a volume's size: a full one fails the dump.
    std::u16string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> g(g_nameLock);
        // CREATE_NEW makes the host decide whether a name is free, also against other processes.
        // Just "file exists" moves on to the next number; another error ends the search and stays
        // as the last error.
        for (unsigned n = 0; file == INVALID_HANDLE_VALUE && n < 1000; ++n) {
            char leaf[64];
            snprintf(leaf, sizeof leaf, "Dump_%u_%u_%u.kdmp", static_cast<unsigned>(processId),
                     static_cast<unsigned>(threadId), n);
            name = settings.folder + u"\\" + ToUtf16(leaf);
            file = CreateOwnerOnlyFile(name.c_str(), GENERIC_WRITE, CREATE_NEW);
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // WriteElfCore hands back an errno value only, so the layer's own error is kept here for the
    // caller.
    DWORD sinkError = 0;
    auto sink = [&](const void* data, size_t bytes, uint64_t offset) -> int {
        LARGE_INTEGER at;
        // The offset is set for each piece because the writer skips over holes between segments.
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD written = 0;
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
            !WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr) ||
            written != bytes) {
            sinkError = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
            return EIO;
        }
        return 0;
    };
    uint64_t size = 0;
    int rc = WriteElfCore(sink, static_cast<pid_t>(processId), threads, settings.maxSize, &size);
    // DeleteFileW refuses a file that is still open, so the handle is closed before the failure
    // path below.
    CloseHandle(file);
    stopped.Release();
    if (rc != 0) {
        DeleteFileW(name.c_str());
        // The sink's error is the most exact and comes first; EFBIG, a size limit too small for
        // the notes, is reported as a full disk.
        SetLastError(sinkError ? sinkError : rc == EFBIG ? ERROR_DISK_FULL : ErrorFromErrno(rc));
        return FALSE;
    }
    // The dump is complete by now: a fault or failure in listing it leaves the file in place and
    // the call still succeeds.
    if (!CheckFault(u"ErrorReporting", "list", &fault)) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
            // The registry value has 32 bits, so a larger size is listed as 0xFFFFFFFF.
            DWORD bytes = static_cast<DWORD>(std::min<uint64_t>(size, 0xFFFFFFFFu));
            RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bytes),
                           sizeof bytes);
            RegCloseKey(key);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
