// Threads and synchronisation objects. All waitable objects share one lock and
// condition variable: simple, and tools here wait on a handful of objects.
#include "platform/sync.h"

#include <setjmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/output.h"
#include "platform/systrace.h"
#include "platform/wstr.h"
#include "kernel_objects.h"

namespace plat {

// Implements Win32-style threads, events, semaphores, mutexes and waits on top of pthreads and the
// C++ library. Kernel-style objects derive from Waitable, and WaitImpl drives them: under KLock it
// asks Signaled, calls Acquire once the wait is satisfied, and otherwise sleeps on KCond and looks
// again. Calls that signal an object change it under KLock and then notify everyone, because
// waiters for different objects share one condition. Termination is cooperative: TerminateThread
// marks the record, and the target leaves through EndIfTerminated, which jumps back into
// ThreadMain. Critical sections and interlocked calls bypass all this and map to pthread mutexes
// and atomic builtins.
std::mutex& KLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::condition_variable& KCond() {
    // Allocated once and never freed, so a detached thread can still use it while static
    // destructors run.
    static std::condition_variable* c = new std::condition_variable();
    return *c;
}

namespace {

class Event : public Waitable {
  public:
    Event(bool manual, bool state) : manual_(manual), state_(state) {}
    bool Signaled(DWORD) const override { return state_; }
    void Acquire(DWORD) override {
        // An auto-reset event lets one waiter through per set; a manual-reset one stays signalled
        // until it is reset.
        if (!manual_) state_ = false;
    }
    bool manual_;
    bool state_;
};

class Semaphore : public Waitable {
  public:
    Semaphore(LONG count, LONG max) : count_(count), max_(max) {}
    bool Signaled(DWORD) const override { return count_ > 0; }
    // Relies on Signaled having returned true under the same hold of KLock; that keeps the count
    // from going below zero.
    void Acquire(DWORD) override { --count_; }
    LONG count_, max_;
};

// Recursive ownership by thread id, with owner_ 0 meaning free. A thread that waits twice has
// depth_ 2 and must call ReleaseMutex twice before another thread can get in.
class Mutex : public Waitable {
  public:
    bool Signaled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
    void Acquire(DWORD tid) override {
        owner_ = tid;
        ++depth_;
    }
    DWORD owner_ = 0;
    int depth_ = 0;
};

// Shared by the running thread and its handles. Acquire changes nothing, so once done_ is set
// every later wait on the thread succeeds too.
class Thread : public Waitable {
  public:
    bool Signaled(DWORD) const override { return done_; }
    void Acquire(DWORD) override {}
    bool done_ = false;
    // The start gate: ThreadMain does not call start_ until this or killed_ is set.
    bool started_ = false;
    bool killed_ = false;  // terminated: ends at its next wait
    DWORD exitCode_ = STILL_ACTIVE;
    // Zero until the new thread has stored its own id; CreateThread waits for that.
    DWORD id_ = 0;
    int priority_ = 251;
    LPTHREAD_START_ROUTINE start_ = nullptr;
    LPVOID param_ = nullptr;
};

// Guarded by KLock. The weak pointers keep a name from holding its object alive, so an entry may
// have expired and lock() must be checked.
std::map<std::u16string, std::weak_ptr<HandleObject>>& Names() {
    static auto* m = new std::map<std::u16string, std::weak_ptr<HandleObject>>();
    return *m;
}

// Opens the object of type T that already has this name, or makes one. For an existing object make
// is not called, so the caller's initial state, count or ownership has no effect. A null or empty
// name always gives a new object.
template <class T, class Make>
HANDLE CreateNamed(LPCWSTR name, Make make) {
    if (name && *name) {
        std::lock_guard<std::mutex> g(KLock());
        auto it = Names().find(name);
        if (it != Names().end()) {
            if (auto existing = std::dynamic_pointer_cast<T>(it->second.lock())) {
                // Runs with KLock held, so InsertHandle must not take that lock itself.
                HANDLE h = InsertHandle(existing);
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    std::shared_ptr<T> obj = make();
    if (name && *name) {
        std::lock_guard<std::mutex> g(KLock());
        Names()[name] = obj;
    }
    HANDLE h = InsertHandle(obj);
    // Clears any older error, so that ERROR_ALREADY_EXISTS after a create call reliably means an
    // existing object was opened.
    SetLastError(ERROR_SUCCESS);
    return h;
}

// The layer's record of the calling thread (null on threads it did not
// start), and where a terminated thread leaves its start routine.
thread_local Thread* t_self = nullptr;
// Valid only while this thread's ThreadMain frame is live, which is why a jump is made only when
// t_self is set.
thread_local sigjmp_buf t_terminated;

// Takes over the heap-allocated shared_ptr from CreateThread. Its local copy keeps the record
// alive even if every handle is closed while the thread runs.
void* ThreadMain(void* arg) {
    auto* holder = static_cast<std::shared_ptr<Thread>*>(arg);
    std::shared_ptr<Thread> t = *holder;
    delete holder;
    {
        std::unique_lock<std::mutex> g(KLock());
        t->id_ = static_cast<DWORD>(syscall(SYS_gettid));
        KCond().notify_all();
        // A thread terminated while still suspended never runs.
        KCond().wait(g, [&] { return t->started_ || t->killed_; });
        if (t->killed_) {
            g.unlock();
            KCond().notify_all();
            return nullptr;
        }
    }
    t_self = t.get();
    SysTraceThread(kSysTraceThreadStart);
    // Returns 0 on the direct call and 1 when EndIfTerminated jumps here, which skips the block:
    // TerminateThread has already set the exit code and done_.
    if (sigsetjmp(t_terminated, 0) == 0) {
        DWORD code = t->start_(t->param_);
        std::lock_guard<std::mutex> g(KLock());
        // If the thread was terminated with code 7 and its routine still returned 0, the exit code
        // stays 7.
        if (!t->killed_) t->exitCode_ = code;
        t->done_ = true;
    }
    SysTraceThread(kSysTraceThreadEnd);
    t_self = nullptr;
    KCond().notify_all();
    return nullptr;
}

// A terminated thread ends when it next waits: it never runs the tool's
// code again, and it holds no lock of the layer or the tool when it goes.
// Called with the kernel lock held; the caller's wait list is released first.
void EndIfTerminated(std::unique_lock<std::mutex>& g, std::vector<std::shared_ptr<Waitable>>& objs) {
    if (!t_self || !t_self->killed_) return;
    // siglongjmp runs no destructors for the frames it leaves. The references must be dropped and
    // the lock released by hand, or the objects would leak and KLock would stay held for good.
    objs.clear();
    objs.shrink_to_fit();
    g.unlock();
    siglongjmp(t_terminated, 1);
}

// Common body of both wait calls. Every handle is resolved before KLock is taken, and the shared
// pointers in objs keep the objects alive if a handle is closed during the wait.
DWORD WaitImpl(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objs;
    for (DWORD i = 0; i < count; ++i) {
        auto w = std::dynamic_pointer_cast<Waitable>(LookupHandle(handles[i]));
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs.push_back(std::move(w));
    }
    // Only a wait that may block flushes the console; a poll with ms 0 skips it.
    if (ms != 0) FlushPendingConsole();
    DWORD tid = GetCurrentThreadId();
    // Fixed once, before the loop, so wakeups meant for other objects do not extend the timeout.
    // For INFINITE the value is not used.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(ms == INFINITE ? 0 : RealMicrosFor(ms));
    std::unique_lock<std::mutex> g(KLock());
    for (;;) {
        EndIfTerminated(g, objs);
        if (all) {
            // Nothing is acquired until all objects are signalled at once, so an unfinished
            // wait-all takes none of them.
            bool ready = true;
            for (auto& o : objs) ready = ready && o->Signaled(tid);
            if (ready) {
                for (auto& o : objs) o->Acquire(tid);
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins: with objects 1 and 2 signalled, only object 1 is
            // acquired and the result is WAIT_OBJECT_0 + 1.
            for (DWORD i = 0; i < count; ++i) {
                if (objs[i]->Signaled(tid)) {
                    objs[i]->Acquire(tid);
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (ms == 0) return WAIT_TIMEOUT;
        if (ms == INFINITE) {
            // The check above and this sleep share one hold of KLock, so a signal cannot slip in
            // between. Any wakeup, spurious ones included, just repeats the check.
            KCond().wait(g);
        } else if (KCond().wait_until(g, deadline) == std::cv_status::timeout) {
            // One last look: the object may have been signalled at the deadline.
            if (std::chrono::steady_clock::now() >= deadline) {
                // For wait-any, a signalled object sends the loop round again to be acquired; the
                // lock stays held in between, so no other thread can take it first.
                bool any = false;
                for (auto& o : objs) any = any || o->Signaled(tid);
                if (!any || all) return WAIT_TIMEOUT;
            }
        }
    }
}

}  // namespace

// Starts a thread created with CREATE_SUSPENDED (ResumeThread, debug_api.cpp).
bool ResumeLocalThread(HANDLE h, DWORD* previous);
// The priority of a thread of a debuggee (debug_api.cpp); false for other handles.
bool DebuggeeThreadPriority(HANDLE thread, int* priority);

// Lets code outside a wait honour a termination. It takes KLock, so the caller must not hold it,
// and the jump skips the destructors of the caller's frames as well.
void EndIfTerminated() {
    if (!t_self) return;
    std::unique_lock<std::mutex> g(KLock());
    std::vector<std::shared_ptr<Waitable>> none;
    EndIfTerminated(g, none);
}

}  // namespace plat

using namespace plat;

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // Recursive, so the owning thread may enter again; each enter needs its own leave.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &a);
    pthread_mutexattr_destroy(&a);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }
void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }
void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0;
}

namespace {
// Has its own lock, separate from KLock.
struct EventWatchers {
    std::mutex lock;
    std::map<std::u16string, std::function<void()>> pending;  // called once, then dropped
};
EventWatchers& Watchers() {
    static auto* w = new EventWatchers();
    return *w;
}
}  // namespace

// Registers a one-shot callback for the next CreateEventW with this name, whether that call makes
// or opens the event. A second registration under the same name replaces the first.
void plat::WatchNamedEvent(std::u16string name, std::function<void()> watcher) {
    EventWatchers& w = Watchers();
    std::lock_guard<std::mutex> g(w.lock);
    w.pending[std::move(name)] = std::move(watcher);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    HANDLE h = CreateNamed<Event>(
        name, [&] { return std::make_shared<Event>(manualReset != 0, initialState != 0); });
    if (name && *name && h != nullptr) {
        std::function<void()> watcher;
        {
            EventWatchers& w = Watchers();
            std::lock_guard<std::mutex> g(w.lock);
            auto it = w.pending.find(name);
            if (it != w.pending.end()) {
                watcher = std::move(it->second);
                w.pending.erase(it);
            }
        }
        // Called after the watcher lock is released, so the callback may register another watch.
        // The last error is saved around it because the caller may test for ERROR_ALREADY_EXISTS.
        if (watcher) {
            DWORD err = GetLastError();
            watcher();
            SetLastError(err);
        }
    }
    return h;
}

static BOOL SetEventState(HANDLE h, int op) {
    auto e = LookupHandleAs<Event>(h);
    if (!e) return FALSE;
    {
        std::lock_guard<std::mutex> g(KLock());
        e->state_ = op != 0;
    }
    // Clearing an event cannot satisfy a waiter, so only setting it wakes them.
    if (op) KCond().notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE h) { return SetEventState(h, 1); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, 0); }
BOOL PulseEvent(HANDLE h) {
    // Waiters that are there now see it; later ones do not.
    if (!SetEventState(h, 1)) return FALSE;
    std::this_thread::yield();
    return SetEventState(h, 0);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCWSTR name) {
    // Establishes 0 <= count_ <= max_ and is checked before the name, so bad counts fail even if
    // the semaphore exists.
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed<Semaphore>(name,
                                  [&] { return std::make_shared<Semaphore>(initial, maximum); });
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous) {
    auto s = LookupHandleAs<Semaphore>(h);
    if (!s) return FALSE;
    {
        std::lock_guard<std::mutex> g(KLock());
        // All or nothing: with count_ 4 and max_ 5, releasing 2 would give 6, so the call fails
        // and count_ stays 4.
        if (count <= 0 || s->count_ + count > s->max_) {
            SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_TOO_MANY_POSTS on the device
            return FALSE;
        }
        if (previous) *previous = s->count_;
        s->count_ += count;
    }
    KCond().notify_all();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    DWORD tid = GetCurrentThreadId();
    return CreateNamed<Mutex>(name, [&] {
        auto m = std::make_shared<Mutex>();
        // Runs only for a new mutex; opening an existing one by name never grants ownership, and
        // the caller must wait for it.
        if (initialOwner) {
            m->owner_ = tid;
            m->depth_ = 1;
        }
        return m;
    });
}

BOOL ReleaseMutex(HANDLE h) {
    auto m = LookupHandleAs<Mutex>(h);
    if (!m) return FALSE;
    {
        std::lock_guard<std::mutex> g(KLock());
        if (m->owner_ != GetCurrentThreadId() || m->depth_ <= 0) {
            SetLastError(288);  // ERROR_NOT_OWNER
            return FALSE;
        }
        // Only the outermost release frees the mutex.
        if (--m->depth_ == 0) m->owner_ = 0;
    }
    KCond().notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitImpl(1, &h, false, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    return WaitImpl(count, handles, waitAll != 0, ms);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto t = std::make_shared<Thread>();
    t->start_ = start;
    t->param_ = param;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads; their end is seen through done_ instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Smaller sizes, 0 included, leave the default stack size.
    if (stackSize >= 65536) pthread_attr_setstacksize(&attr, stackSize);
    pthread_t pt;
    auto* holder = new std::shared_ptr<Thread>(t);
    int rc = pthread_create(&pt, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // ThreadMain never ran, so the holder is still owned here.
        delete holder;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE h = InsertHandle(t);
    {
        std::unique_lock<std::mutex> g(KLock());
        // The id is known only once the new thread runs, and it must be there before threadId is
        // filled in.
        KCond().wait(g, [&] { return t->id_ != 0; });
        if (threadId) *threadId = t->id_;
        // CREATE_SUSPENDED (4): the thread waits at its start until resumed.
        t->started_ = (flags & 4u) == 0;
    }
    KCond().notify_all();
    return h;
}

// Sets *previous to 1 if the thread was still held at its start, else 0; previous must not be
// null.
bool plat::ResumeLocalThread(HANDLE h, DWORD* previous) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t) return false;
    {
        std::lock_guard<std::mutex> g(KLock());
        *previous = t->started_ ? 0u : 1u;
        t->started_ = true;
    }
    KCond().notify_all();
    return true;
}

BOOL TerminateThread(HANDLE h, DWORD exitCode) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t) return FALSE;
    {
        std::lock_guard<std::mutex> g(KLock());
        // A finished thread keeps its own exit code. Otherwise done_ is set at once, so waiters on
        // the handle are released even though the target may run on until its next wait.
        if (!t->done_) {
            t->killed_ = true;
            t->exitCode_ = exitCode;
            t->done_ = true;
        }
    }
    KCond().notify_all();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT code) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ExitProcess(code);
}

[[noreturn]] void ExitProcess(UINT code) {
    // _exit runs no exit handlers and flushes no stdio buffers, so both flushes must come first.
    FlushSysTrace();
    FlushOutput();
    _exit(static_cast<int>(code));
}

// Gives STILL_ACTIVE until the thread has returned or been terminated.
BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t) return FALSE;
    std::lock_guard<std::mutex> g(KLock());
    if (code) *code = t->exitCode_;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    // The same gettid value that ThreadMain stores in id_, cached per thread to save a system call
    // on each wait.
    thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

namespace {
// Recorded per thread and reported back; the host scheduler is not told.
thread_local int t_priority = 251;
}
BOOL SetThreadPriority(HANDLE, int priority) {
    t_priority = priority;
    return TRUE;
}
int GetThreadPriority(HANDLE) { return t_priority; }
BOOL CeSetThreadPriority(HANDLE, int priority) {
    if (priority < 0 || priority > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_priority = priority;
    return TRUE;
}
int CeGetThreadPriority(HANDLE h) {
    int priority = 0;
    // A debuggee's thread is asked first; other handles give the calling thread's own value.
    if (h != GetCurrentThread() && plat::DebuggeeThreadPriority(h, &priority)) return priority;
    return t_priority;
}

LONG InterlockedIncrement(LONG volatile* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* t, LONG v) {
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* t, LONG exchange, LONG comparand) {
    LONG expected = comparand;
    __atomic_compare_exchange_n(t, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    // The builtin writes the current value into expected on a mismatch, so this is the old value
    // either way. With *t at 5, comparand 5 stores the new value and returns 5; comparand 4 stores
    // nothing and also returns 5.
    return expected;
}
