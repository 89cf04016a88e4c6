// The debug API over the backend in use: handles of debuggee processes and
// threads, and the calls that take them.
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/handles.h"

namespace plat {

// sync.cpp: starts a thread created with CREATE_SUSPENDED.
bool ResumeLocalThread(HANDLE h, DWORD* previous);

DebugBackend::~DebugBackend() = default;

namespace {

// Guards the choice of backend, not the calls made on it.
std::mutex g_backendLock;
std::shared_ptr<DebugBackend>& BackendSlot() {
    // Not freed, so debug calls made while static objects are destroyed still find a valid slot.
    static auto* slot = new std::shared_ptr<DebugBackend>();
    return *slot;
}

// Holds only the process id: the handle does not keep the process alive or show that it still
// runs.
class DebuggeeProcess : public HandleObject {
public:
    explicit DebuggeeProcess(DWORD pid) : pid_(pid) {}
    DWORD pid_;
};

// Carries both ids because some backend calls look a thread up by process and thread together.
class DebuggeeThread : public HandleObject {
public:
    DebuggeeThread(DWORD pid, DWORD tid) : pid_(pid), tid_(tid) {}
    DWORD pid_, tid_;
};

// Quietly: a handle that is no debuggee thread may be one of the layer's own.
std::shared_ptr<DebuggeeThread> AsDebuggeeThread(HANDLE h) {
    // The last error is put back, so a probe that finds another kind of handle leaves no trace and
    // the caller can choose its own error.
    DWORD saved = GetLastError();
    auto t = std::dynamic_pointer_cast<DebuggeeThread>(LookupHandle(h));
    SetLastError(saved);
    return t;
}

}  // namespace

// Setting a null backend makes the next GetDebugBackend create the ptrace one again.
void SetDebugBackend(std::shared_ptr<DebugBackend> backend) {
    std::lock_guard<std::mutex> g(g_backendLock);
    BackendSlot() = std::move(backend);
}

// Creates the ptrace backend on first use. The caller gets its own shared pointer, so a backend
// that is replaced meanwhile lives until the call on it ends.
std::shared_ptr<DebugBackend> GetDebugBackend() {
    std::lock_guard<std::mutex> g(g_backendLock);
    if (!BackendSlot()) BackendSlot() = MakePtraceDebugBackend();
    return BackendSlot();
}

// Returns 0 for a handle that is not a debuggee thread, without touching the last error.
DWORD DebuggeeThreadId(HANDLE thread) {
    auto t = AsDebuggeeThread(thread);
    return t ? t->tid_ : 0;
}

// sync.cpp asks for the priority of a debuggee thread through this.
bool DebuggeeThreadPriority(HANDLE thread, int* priority) {
    auto t = AsDebuggeeThread(thread);
    if (!t) return false;
    *priority = GetDebugBackend()->ThreadPriority(t->pid_, t->tid_);
    return true;
}

}  // namespace plat

using namespace plat;

BOOL DebugActiveProcess(DWORD processId) {
    // The backend reports by return value, 0 for success or an error code; these wrappers turn
    // that into FALSE and the last error.
    DWORD e = GetDebugBackend()->Attach(processId);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL DebugActiveProcessStop(DWORD processId) {
    DWORD e = GetDebugBackend()->Detach(processId);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}

BOOL WaitForDebugEvent(LPDEBUG_EVENT event, DWORD ms) {
    if (!event) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Preset to a time-out, so a backend that fails without giving a reason reports that.
    DWORD error = ERROR_SEM_TIMEOUT;
    if (!GetDebugBackend()->Wait(event, ms, &error)) {
        SetLastError(error);
        return FALSE;
    }
    // The thread handles of the events are the layer's.
    if (event->dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
        // The backend knows threads by id only. The handle is made here, as the event is
        // delivered, and carries the ids that the later thread calls need.
        event->u.CreateThread.hThread = InsertHandle(
            std::make_shared<DebuggeeThread>(event->dwProcessId, event->dwThreadId));
    } else if (event->dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        event->u.CreateProcessInfo.hThread = InsertHandle(
            std::make_shared<DebuggeeThread>(event->dwProcessId, event->dwThreadId));
        event->u.CreateProcessInfo.hProcess =
            InsertHandle(std::make_shared<DebuggeeProcess>(event->dwProcessId));
    }
    return TRUE;
}

BOOL ContinueDebugEvent(DWORD processId, DWORD threadId, DWORD status) {
    DWORD e = GetDebugBackend()->Continue(processId, threadId, status);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    return TRUE;
}

// The access and inherit arguments are ignored. The process need only exist, not be attached, for
// the handle to be made.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    if (processId == 0 || !GetDebugBackend()->ProcessExists(processId)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return InsertHandle(std::make_shared<DebuggeeProcess>(processId));
}

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, DWORD size,
                       DWORD* read) {
    // Cleared first so that each failure reports zero bytes. The count is either 0 or the full
    // size: a partial copy comes back as an error.
    if (read) *read = 0;
    auto p = LookupHandleAs<DebuggeeProcess>(process);
    if (!p) return FALSE;
    // A null buffer is accepted when size is 0.
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD e = GetDebugBackend()->ReadMemory(
        p->pid_, static_cast<DWORD>(reinterpret_cast<uintptr_t>(address)), buffer, size);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    if (read) *read = size;
    return TRUE;
}

DWORD SuspendThread(HANDLE thread) {
    auto t = AsDebuggeeThread(thread);
    if (!t) {
        // A valid handle that is no debuggee thread, such as one of the layer's own threads, is
        // told apart from a handle that does not exist.
        SetLastError(LookupHandle(thread) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    DWORD error = 0;
    DWORD previous = GetDebugBackend()->Suspend(t->tid_, &error);
    // 0xFFFFFFFF marks failure. Other values are the suspend count before the call, so 0 is a
    // success.
    if (previous == 0xFFFFFFFFu) SetLastError(error);
    return previous;
}

DWORD ResumeThread(HANDLE thread) {
    auto t = AsDebuggeeThread(thread);
    // Unlike SuspendThread, this also serves the layer's own threads, which may have been created
    // suspended.
    if (!t) {
        DWORD previous = 0;
        if (ResumeLocalThread(thread, &previous)) return previous;
        return 0xFFFFFFFFu;
    }
    DWORD error = 0;
    DWORD previous = GetDebugBackend()->Resume(t->tid_, &error);
    if (previous == 0xFFFFFFFFu) SetLastError(error);
    return previous;
}

BOOL GetThreadContext(HANDLE thread, LPCONTEXT context) {
    auto t = AsDebuggeeThread(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!context) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller's flags are restored after the call, whatever the backend writes there.
    DWORD flags = context->ContextFlags;
    DWORD e = GetDebugBackend()->GetContext(t->tid_, context);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    context->ContextFlags = flags;
    return TRUE;
}

BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                    FILETIME* user) {
    auto t = AsDebuggeeThread(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Read into locals first, so a failure leaves the caller's values alone and each output
    // pointer may be null.
    FILETIME c{}, k{}, u{};
    DWORD e = GetDebugBackend()->ThreadTimes(t->pid_, t->tid_, &c, &k, &u);
    if (e) {
        SetLastError(e);
        return FALSE;
    }
    if (creation) *creation = c;
    if (exit) *exit = FILETIME{};
    if (kernel) *kernel = k;
    if (user) *user = u;
    return TRUE;
}

ULONG GetThreadCallStack(HANDLE thread, ULONG maxFrames, LPVOID frames, DWORD flags, DWORD skip) {
    auto t = AsDebuggeeThread(thread);
    // Only the CallSnapshotEx layout is written below, so a caller that does not ask for the
    // extended form is refused rather than handed records of another size.
    if (!t || !frames || !(flags & STACKSNAP_EXTENDED_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<StackFrame> stack;
    DWORD e = GetDebugBackend()->CallStack(t->pid_, t->tid_, &stack);
    if (e) {
        SetLastError(e);
        return 0;
    }
    auto* out = static_cast<CallSnapshotEx*>(frames);
    ULONG n = 0;
    // Skip and maxFrames let a caller fetch a deep stack in blocks. With 10 frames, skip 8 and
    // room for 4, frames 8 and 9 are copied and 2 is returned. A skip past the end returns 0
    // without setting an error.
    for (size_t i = skip; i < stack.size() && n < maxFrames; ++i, ++n) {
        const StackFrame& f = stack[i];
        out[n] = CallSnapshotEx{f.pc, f.sp, t->pid_, {f.params[0], f.params[1], f.params[2], f.params[3]}};
    }
    return n;
}
