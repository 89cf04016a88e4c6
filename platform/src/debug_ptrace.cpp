// The ptrace debug backend: debugs one real 32-bit process of this machine.
// Every ptrace request and wait comes from the thread that attached.
#include <asm/ldt.h>
#include <errno.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/wstr.h"
#include "proc_info.h"
#include "stack_walk.h"

#ifndef sigev_notify_thread_id
// Some C library headers offer the thread id field of sigevent only under its internal name.
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace plat {
namespace {

// Ends a blocking wait of the tracer thread at its deadline.
constexpr int kWakeSignal = 41;  // SIGRTMIN + 7 with glibc
// Does nothing, but must be installed: the default action would end the process, and an ignored
// signal would not interrupt waitpid.
void OnWake(int) {}

// What OutputDebugString leaves for the debugger (output.cpp).
struct DebugStringMailbox {
    // The struct is copied byte for byte out of the 32-bit debuggee, so its fields have fixed
    // widths and must match what the sender writes. The address is valid in the debuggee only.
    uint32_t address;
    uint32_t unicode;
    uint32_t length;
};

pid_t Gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Wraps the pointer arguments of ptrace. Failure is -1 with the reason in errno.
long Ptrace(int request, pid_t tid, uintptr_t addr = 0, uintptr_t data = 0) {
    return ptrace(static_cast<__ptrace_request>(request), tid, reinterpret_cast<void*>(addr),
                  reinterpret_cast<void*>(data));
}

// Wait drives the backend: it hands out queued events first, then feeds wait statuses to
// Translate, which returns an event, queues some, or quietly runs the thread on. A thread whose
// event was delivered stays stopped until Continue names it and its suspend count is 0. The thread
// map, queues and module table have no lock of their own; they rely on the calls that change them
// coming from the attaching thread.
class PtraceBackend : public DebugBackend {
public:
    ~PtraceBackend() override {
        if (timerMade_) timer_delete(timer_);
    }

    DWORD Attach(DWORD pid) override;
    DWORD Detach(DWORD pid) override;
    bool Wait(DEBUG_EVENT* event, DWORD ms, DWORD* error) override;
    DWORD Continue(DWORD pid, DWORD tid, DWORD status) override;
    DWORD Suspend(DWORD tid, DWORD* error) override;
    DWORD Resume(DWORD tid, DWORD* error) override;
    DWORD GetContext(DWORD tid, CONTEXT* context) override;
    DWORD ReadMemory(DWORD pid, DWORD address, void* buffer, DWORD size) override;
    DWORD ThreadTimes(DWORD pid, DWORD tid, FILETIME* creation, FILETIME* kernel,
                      FILETIME* user) override;
    int ThreadPriority(DWORD pid, DWORD tid) override;
    bool ProcessExists(DWORD pid) override { return proc::IsProcess(pid); }
    DWORD CallStack(DWORD pid, DWORD tid, std::vector<StackFrame>* frames) override;

private:
    struct Thread {
        // Nested count kept here, not by the kernel: the thread stays in its ptrace stop while
        // this is above 0.
        DWORD suspend = 0;
        bool stopped = false;       // in a ptrace stop
        bool eventPending = false;  // its event is waiting for ContinueDebugEvent
        bool exitStop = false;      // stopped on its way out
        bool announced = false;     // its create-thread event was given
        // Keeps the exit event to one per thread, since both the exit stop and the final wait
        // status can give it.
        bool exitReported = false;
        int signal = 0;             // delivered when it runs again
    };
    struct ModuleInfo {
        DWORD end;
        std::string path;
        // Index into names_, or 0xFFFFFFFF when no slot was free.
        DWORD slot;
    };

    // The kernel accepts ptrace requests only from the thread that attached, so the calls that
    // need ptrace test this first.
    bool OnTracerThread() const { return tracer_.load() == Gettid(); }
    bool StopThread(DWORD tid);
    void Run(DWORD tid, int signal);
    bool Translate(DWORD tid, int status, DEBUG_EVENT* event);
    void CheckModules(bool force);
    void QueueLoad(const proc::Module& m);
    DWORD ThreadLocalBase(DWORD tid);
    bool BlockingWait(uint64_t micros, pid_t* who, int* status);
    DWORD TakeSlot(const std::string& name);
    void FreeSlot(DWORD slot);
    DEBUG_EVENT Event(DWORD code, DWORD tid) const {
        DEBUG_EVENT e{};
        e.dwDebugEventCode = code;
        e.dwProcessId = pid_;
        e.dwThreadId = tid;
        return e;
    }

    // 0 while nothing is attached, which no real thread id equals. Atomic because calls from other
    // threads compare against it.
    std::atomic<pid_t> tracer_{0};
    std::atomic<bool> attached_{false};
    DWORD pid_ = 0;
    std::atomic<bool> exited_{false};
    std::map<DWORD, Thread> threads_;
    // Events ready to be handed out. One status or one module check can yield several, and Wait
    // empties this before it takes a new status.
    std::deque<DEBUG_EVENT> queued_;
    std::deque<std::pair<DWORD, int>> raw_;  // statuses taken while stopping a thread
    // The memory map as last read; an identical text means the modules need no comparison.
    std::string maps_;
    std::chrono::steady_clock::time_point mapsChecked_{};
    std::map<DWORD, ModuleInfo> modules_;  // by base
    // Guards the two name tables, because ReadMemory serves names without requiring the tracer
    // thread.
    std::mutex namesLock_;
    std::vector<std::u16string> names_;  // image-name slots
    std::vector<bool> slotUsed_;
    std::unique_ptr<StackWalker> walker_;
    // One walk per stopped thread: the walk is asked for again, block by block.
    std::map<DWORD, std::vector<StackFrame>> stacks_;
    bool timerMade_ = false;
    timer_t timer_{};
};

DWORD PtraceBackend::TakeSlot(const std::string& name) {
    std::lock_guard<std::mutex> g(namesLock_);
    // The slots fill the 32-bit address space from kImageNameArea to its top, and the unsigned
    // subtraction wraps to that size. Were the area to start at 0xFFFF0000 with slots of 0x1000,
    // this would give 0x10000 / 0x1000 = 16.
    const DWORD slots = (0u - kImageNameArea) / kImageNameSlot;
    if (names_.empty()) {
        names_.resize(slots);
        slotUsed_.assign(slots, false);
    }
    for (DWORD i = 0; i < slots; ++i) {
        if (slotUsed_[i]) continue;
        slotUsed_[i] = true;
        names_[i] = ToUtf16(name);
        if (names_[i].size() > MAX_PATH - 1) names_[i].resize(MAX_PATH - 1);
        return i;
    }
    return 0xFFFFFFFFu;
}

void PtraceBackend::FreeSlot(DWORD slot) {
    std::lock_guard<std::mutex> g(namesLock_);
    // The bound check makes the 0xFFFFFFFF of a full table a no-op. The text stays behind, but
    // ReadMemory refuses a slot that is not marked used.
    if (slot < slotUsed_.size()) slotUsed_[slot] = false;
}

void PtraceBackend::Run(DWORD tid, int signal) {
    Thread& t = threads_[tid];
    // A running thread changes its stack, so the cached walk must go before it is let loose.
    stacks_.erase(tid);
    // ESRCH means the thread is gone or no longer in a stop, so it counts as running and its final
    // status is left to the event loop. After another error it stays marked stopped and keeps its
    // signal.
    if (Ptrace(PTRACE_CONT, static_cast<pid_t>(tid), 0, static_cast<uintptr_t>(signal)) == 0 ||
        errno == ESRCH) {
        t.stopped = false;
        t.signal = 0;
    }
}

// Brings a running thread into a ptrace stop. A status that arrives before the
// interrupt stop (a signal, a clone, an exit) is kept for the event loop; the
// interrupt stop that follows it later is then taken as a plain stop.
bool PtraceBackend::StopThread(DWORD tid) {
    Thread& t = threads_[tid];
    if (t.stopped) return true;
    if (Ptrace(PTRACE_INTERRUPT, static_cast<pid_t>(tid)) != 0) return false;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(tid), &status, __WALL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A thread not yet announced does not take this path: its first stop must reach Translate
        // through raw_, or its create-thread event would be lost.
        if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_STOP &&
            WSTOPSIG(status) == SIGTRAP && t.announced) {
            t.stopped = true;
            return true;
        }
        raw_.push_back({tid, status});
        // A status that is no stop means the thread has ended, so there is nothing to hold.
        if (!WIFSTOPPED(status)) return false;
        t.stopped = true;
        return true;
    }
}

DWORD PtraceBackend::ThreadLocalBase(DWORD tid) {
    user_regs_struct regs{};
    if (Ptrace(PTRACE_GETREGS, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&regs)))
        return 0;
    user_desc desc{};
    // The low three bits of a selector are the privilege level and table flag, and the rest is the
    // descriptor index: 0x63 >> 3 = 12. The base of that descriptor is the thread's local storage.
    unsigned index = static_cast<unsigned>(regs.xgs) >> 3;
    desc.entry_number = index;
    if (Ptrace(PTRACE_GET_THREAD_AREA, static_cast<pid_t>(tid), index,
               reinterpret_cast<uintptr_t>(&desc)))
        return 0;
    return desc.base_addr;
}

DWORD PtraceBackend::Attach(DWORD pid) {
    // One process at a time: the thread map, queues and pid_ describe a single debuggee.
    if (attached_) return ERROR_BUSY;
    if (!proc::IsProcess(pid)) return ERROR_INVALID_PARAMETER;
    if (pid == static_cast<DWORD>(getpid())) return ERROR_ACCESS_DENIED;
    tracer_ = Gettid();
    pid_ = pid;
    exited_ = false;
    threads_.clear();
    queued_.clear();
    raw_.clear();
    // With the clone option the kernel attaches new threads by itself. The exit option stops a
    // thread before it is gone, while its registers can still be read.
    const long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT;
    std::vector<DWORD> order;
    // Threads may start while we seize the others: list again until none is new.
    for (bool grew = true; grew;) {
        grew = false;
        for (DWORD tid : proc::ListThreads(pid)) {
            if (threads_.count(tid)) continue;
            // Seizing attaches without stopping, so the process goes on starting threads during
            // the loop. A seize that fails does not set grew, so a thread that cannot be taken
            // does not keep the loop going.
            if (Ptrace(PTRACE_SEIZE, static_cast<pid_t>(tid), 0, static_cast<uintptr_t>(options))) {
                int err = errno;
                if (tid != pid) continue;  // a thread that ended meanwhile
                tracer_ = 0;
                return err == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
            }
            threads_[tid].announced = true;
            order.push_back(tid);
            grew = true;
        }
    }
    if (order.empty()) {
        tracer_ = 0;
        return ERROR_INVALID_PARAMETER;
    }
    attached_ = true;
    // Freeze the process, then report what it holds, as the device does.
    for (DWORD tid : order) Ptrace(PTRACE_INTERRUPT, static_cast<pid_t>(tid));
    // The interrupts were all sent before this first wait, so the threads stop side by side and
    // not one after another. A different status that comes first is kept for Translate, so that a
    // signal or exit just before the attach is not lost.
    for (DWORD tid : order) {
        Thread& t = threads_[tid];
        t.announced = true;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(static_cast<pid_t>(tid), &status, __WALL);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_STOP &&
                WSTOPSIG(status) == SIGTRAP) {
                t.stopped = true;
                break;
            }
            raw_.push_back({tid, status});
            if (WIFSTOPPED(status)) t.stopped = true;
            break;
        }
    }
    std::vector<proc::Module> modules;
    proc::ReadModules(pid, &modules, &maps_);
    mapsChecked_ = std::chrono::steady_clock::now();
    // The queue order matters to a debugger: the process first, then its threads, then its
    // modules. The first module listed supplies the image base, which stays null if none was
    // found.
    DEBUG_EVENT created = Event(CREATE_PROCESS_DEBUG_EVENT, pid);
    if (!modules.empty())
        created.u.CreateProcessInfo.lpBaseOfImage =
            reinterpret_cast<LPVOID>(static_cast<uintptr_t>(modules.front().base));
    queued_.push_back(created);
    for (DWORD tid : order) {
        Thread& t = threads_[tid];
        // A thread that ended before it could be stopped gets no create event.
        if (!t.stopped) continue;
        DEBUG_EVENT e = Event(CREATE_THREAD_DEBUG_EVENT, tid);
        e.u.CreateThread.lpThreadLocalBase =
            reinterpret_cast<LPVOID>(static_cast<uintptr_t>(ThreadLocalBase(tid)));
        // Set when the event is queued, not when it is delivered, so that statuses handled in
        // between do not let the thread run.
        t.eventPending = true;
        queued_.push_back(e);
    }
    modules_.clear();
    for (const proc::Module& m : modules) QueueLoad(m);
    return 0;
}

DWORD PtraceBackend::Detach(DWORD pid) {
    if (!attached_ || pid != pid_ || !OnTracerThread()) return 0;
    // PTRACE_DETACH works only on a stopped thread, so the running ones are stopped first. That
    // can add statuses to raw_, which is why raw_ is read after this loop.
    for (auto& [tid, t] : threads_) {
        if (!t.stopped && !t.exitStop) StopThread(tid);
    }
    // A signal that was taken but not yet delivered goes to the process.
    std::map<DWORD, int> signals;
    // High bits of zero mark a stop for a signal, not for a ptrace event. Such a signal has not
    // reached the process yet and would vanish with the detach. The debug-string signal is left
    // out because it is only a message to the debugger.
    for (auto& [tid, status] : raw_) {
        if (WIFSTOPPED(status) && (status >> 16) == 0 &&
            WSTOPSIG(status) != PLAT_DEBUG_STRING_SIGNAL)
            signals[tid] = WSTOPSIG(status);
    }
    for (auto& [tid, t] : threads_) {
        // A signal still in raw_ wins over the one remembered in the thread, since it is the later
        // of the two.
        int sig = signals.count(tid) ? signals[tid] : t.signal;
        Ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), 0, static_cast<uintptr_t>(sig));
    }
    threads_.clear();
    raw_.clear();
    queued_.clear();
    // The slots are released before the table that records them is cleared.
    for (auto& [base, m] : modules_) FreeSlot(m.slot);
    modules_.clear();
    attached_ = false;
    tracer_ = 0;
    walker_.reset();
    stacks_.clear();
    return 0;
}

DWORD PtraceBackend::CallStack(DWORD pid, DWORD tid, std::vector<StackFrame>* frames) {
    frames->clear();
    auto it = threads_.find(tid);
    if (!attached_ || pid != pid_ || !OnTracerThread() || it == threads_.end())
        return ERROR_INVALID_HANDLE;
    // Registers and stack hold still only in a stop.
    if (!it->second.stopped) return ERROR_ACCESS_DENIED;
    // A caller that reads the stack in blocks asks for the same walk several times. The cached one
    // serves until Run lets the thread go or the memory map changes.
    auto cached = stacks_.find(tid);
    if (cached != stacks_.end()) {
        *frames = cached->second;
        return 0;
    }
    if (!walker_) walker_ = std::make_unique<StackWalker>(static_cast<pid_t>(pid_));
    walker_->Walk(static_cast<pid_t>(tid), 256, frames);
    stacks_[tid] = *frames;
    return 0;
}

void PtraceBackend::CheckModules(bool force) {
    auto now = std::chrono::steady_clock::now();
    // Reading the map is costly next to the polling of Wait, so it happens at most every 100 ms
    // unless forced.
    if (!force && now - mapsChecked_ < std::chrono::milliseconds(100)) return;
    mapsChecked_ = now;
    std::string text;
    // A map that cannot be read changes nothing: the known modules stay, and no unload events are
    // made up.
    if (!proc::ReadMapsText(pid_, &text) || text == maps_) return;
    maps_ = text;
    // The walker's data and the cached stacks were worked out from the old map.
    if (walker_) walker_->Invalidate();
    stacks_.clear();
    std::vector<proc::Module> now_ = proc::ModulesFromMaps(pid_, text);
    // Holds pointers into now_, which must not be changed while this is in use.
    std::map<DWORD, const proc::Module*> current;
    for (const proc::Module& m : now_) current[m.base] = &m;
    for (auto it = modules_.begin(); it != modules_.end();) {
        auto c = current.find(it->first);
        // A module is the same only if both base and path match. If b.so took the base of a.so
        // between two checks, a.so is unloaded and erased here, and the loop below finds the base
        // free and queues the load of b.so.
        if (c != current.end() && c->second->path == it->second.path) {
            it->second.end = c->second->end;
            ++it;
            continue;
        }
        DEBUG_EVENT e = Event(UNLOAD_DLL_DEBUG_EVENT, pid_);
        e.u.UnloadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(it->first));
        queued_.push_back(e);
        FreeSlot(it->second.slot);
        it = modules_.erase(it);
    }
    for (const proc::Module& m : now_) {
        if (!modules_.count(m.base)) QueueLoad(m);
    }
}

// Enters a module and queues its load event; its name goes to a name slot.
void PtraceBackend::QueueLoad(const proc::Module& m) {
    DWORD slot = TakeSlot(proc::BaseName(m.path));
    modules_[m.base] = ModuleInfo{m.end, m.path, slot};
    DEBUG_EVENT e = Event(LOAD_DLL_DEBUG_EVENT, pid_);
    e.u.LoadDll.lpBaseOfDll = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(m.base));
    // This address is not read from the debuggee: ReadMemory recognises the range and answers from
    // names_, so a debugger can fetch the name like other memory.
    e.u.LoadDll.lpImageName = reinterpret_cast<LPVOID>(
        static_cast<uintptr_t>(kImageNameArea + slot * kImageNameSlot));
    e.u.LoadDll.fUnicode = 1;
    queued_.push_back(e);
}

// Maps a signal to the exception a debugger expects. 0 means the signal is no exception, and
// Translate then passes it on to the process.
DWORD ExceptionCode(int sig, int code) {
    switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_DATATYPE_MISALIGNMENT;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    case SIGTRAP: return code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default: return 0;
    }
}

// Turns one wait status into a debug event (true) or handles it quietly.
bool PtraceBackend::Translate(DWORD tid, int status, DEBUG_EVENT* event) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        auto it = threads_.find(tid);
        bool wasKnown = it != threads_.end();
        // A thread that is killed outright may never show its exit stop, so the exit event it
        // still owes is made from the final status. A death by signal gives 128 plus its number:
        // SIGKILL, 9, gives 137.
        bool owesExit = wasKnown && it->second.announced && !it->second.exitReported;
        if (wasKnown) threads_.erase(it);
        if (owesExit) {
            DEBUG_EVENT e = Event(EXIT_THREAD_DEBUG_EVENT, tid);
            e.u.ExitThread.dwExitCode =
                WIFEXITED(status) ? WEXITSTATUS(status) : 128u + WTERMSIG(status);
            queued_.push_back(e);
        }
        // The process has ended once its last thread is gone; exited_ keeps this event to one.
        // Events here are queued because one status can yield two, so the false returned below
        // does not mean nothing happened: Wait looks at the queue again.
        if (threads_.empty() && !exited_) {
            exited_ = true;
            DEBUG_EVENT e = Event(EXIT_PROCESS_DEBUG_EVENT, tid);
            e.u.ExitProcess.dwExitCode =
                WIFEXITED(status) ? WEXITSTATUS(status) : 128u + WTERMSIG(status);
            queued_.push_back(e);
        }
        return false;
    }
    if (!WIFSTOPPED(status)) return false;
    // The first stop of a new thread can arrive before the clone event of its parent. Whichever
    // comes first creates the entry, unannounced.
    Thread& t = threads_[tid];
    t.stopped = true;
    int sig = WSTOPSIG(status);
    // The low 16 bits hold the ordinary stop status; the bits above hold the ptrace event, or 0
    // for a plain signal stop.
    int ev = status >> 16;
    if (ev == PTRACE_EVENT_CLONE) {
        unsigned long child = 0;
        Ptrace(PTRACE_GETEVENTMSG, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&child));
        if (child) threads_[static_cast<DWORD>(child)];
        // The test repeated through this function: a thread runs on only if it is neither
        // suspended nor waiting for its ContinueDebugEvent.
        if (t.suspend == 0 && !t.eventPending) Run(tid, 0);
        return false;
    }
    if (ev == PTRACE_EVENT_EXIT) {
        unsigned long code = 0;
        Ptrace(PTRACE_GETEVENTMSG, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&code));
        t.exitStop = true;
        // A thread the debugger has not heard of ends without an event, so no exit is reported
        // without a create.
        if (!t.announced || t.exitReported) {
            Run(tid, 0);
            return false;
        }
        t.exitReported = true;
        t.eventPending = true;
        *event = Event(EXIT_THREAD_DEBUG_EVENT, tid);
        // The message has the form of a wait status, with the exit code in bits 8 to 15: exit(3)
        // gives 0x300, and this yields 3.
        event->u.ExitThread.dwExitCode = static_cast<DWORD>((code >> 8) & 0xff);
        return true;
    }
    if (ev == PTRACE_EVENT_STOP) {
        if (sig == SIGTRAP || sig == SIGSTOP) {
            // The first stop of a thread started after the attach. It is held here until the
            // debugger has seen its create event.
            if (!t.announced) {
                t.announced = true;
                t.eventPending = true;
                *event = Event(CREATE_THREAD_DEBUG_EVENT, tid);
                event->u.CreateThread.lpThreadLocalBase =
                    reinterpret_cast<LPVOID>(static_cast<uintptr_t>(ThreadLocalBase(tid)));
                return true;
            }
            // A plain stop for a known thread, such as a late answer to an interrupt whose
            // StopThread had already returned with another status.
            if (t.suspend == 0 && !t.eventPending) Run(tid, 0);
            return false;
        }
        // A group stop: let it sit as job control wants unless we hold the thread.
        if (t.suspend == 0 && !t.eventPending) {
            // Listening leaves the thread stopped yet lets the kernel report when job control
            // wakes it. It no longer accepts requests that need a ptrace stop, so stopped is
            // cleared and StopThread would interrupt it afresh.
            if (Ptrace(PTRACE_LISTEN, static_cast<pid_t>(tid)) == 0) t.stopped = false;
        }
        return false;
    }
    if (ev != 0) {  // exec and other events: nothing to report
        if (t.suspend == 0 && !t.eventPending) Run(tid, 0);
        return false;
    }
    siginfo_t info{};
    Ptrace(PTRACE_GETSIGINFO, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&info));
    // Only a signal queued by the debuggee itself counts as a debug string. The same number from
    // elsewhere falls through and is treated as an ordinary signal.
    if (sig == PLAT_DEBUG_STRING_SIGNAL && info.si_code == SI_QUEUE &&
        info.si_pid == static_cast<pid_t>(pid_)) {
        DebugStringMailbox box{};
        uintptr_t at = reinterpret_cast<uintptr_t>(info.si_value.sival_ptr);
        // The signal only carries the mailbox address, so it is not delivered to the process.
        t.signal = 0;
        if (ReadMemory(pid_, static_cast<DWORD>(at), &box, sizeof box) == 0) {
            t.eventPending = true;
            *event = Event(OUTPUT_DEBUG_STRING_EVENT, tid);
            event->u.DebugString.lpDebugStringData =
                reinterpret_cast<LPSTR>(static_cast<uintptr_t>(box.address));
            event->u.DebugString.fUnicode = box.unicode ? 1 : 0;
            // The event field has 16 bits; a length of 70000 is given as 65535 and not wrapped to
            // 4464.
            event->u.DebugString.nDebugStringLength =
                static_cast<WORD>(box.length > 0xFFFF ? 0xFFFF : box.length);
            return true;
        }
        if (t.suspend == 0) Run(tid, 0);
        return false;
    }
    DWORD code = ExceptionCode(sig, info.si_code);
    // Without an exception code, as for SIGUSR1, the signal goes straight on. If the thread is
    // held, the signal stays in the entry and Resume or Continue can pass it along.
    if (code == 0 || !t.announced) {
        t.signal = sig;  // not the debugger's business: the process gets it
        if (t.suspend == 0 && !t.eventPending) Run(tid, sig);
        return false;
    }
    user_regs_struct regs{};
    Ptrace(PTRACE_GETREGS, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&regs));
    // Kept until Continue decides: DBG_EXCEPTION_NOT_HANDLED delivers it, and other answers drop
    // it.
    t.signal = sig;
    t.eventPending = true;
    *event = Event(EXCEPTION_DEBUG_EVENT, tid);
    EXCEPTION_RECORD& r = event->u.Exception.ExceptionRecord;
    r.ExceptionCode = code;
    r.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(regs.eip));
    if (sig == SIGSEGV || sig == SIGBUS) {
        r.NumberParameters = 2;
        r.ExceptionInformation[0] = 0;
        r.ExceptionInformation[1] = reinterpret_cast<uintptr_t>(info.si_addr);
    }
    event->u.Exception.dwFirstChance = 1;
    return true;
}

// waitpid has no time-out, so a timer signal aimed at this thread interrupts it. Returns true only
// with a status in hand; false covers the time-out and errors alike, and Wait simply goes round
// again.
bool PtraceBackend::BlockingWait(uint64_t micros, pid_t* who, int* status) {
    if (!timerMade_) {
        struct sigaction sa{};
        sa.sa_handler = OnWake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the wait must end
        sigaction(kWakeSignal, &sa, nullptr);
        sigevent sev{};
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev.sigev_signo = kWakeSignal;
        sev.sigev_notify_thread_id = Gettid();
        if (timer_create(CLOCK_MONOTONIC, &sev, &timer_) != 0) return false;
        timerMade_ = true;
    }
    itimerspec its{};
    its.it_value.tv_sec = static_cast<time_t>(micros / 1000000);
    its.it_value.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    // An all-zero value would disarm the timer and leave waitpid without a limit, so 0
    // microseconds becomes 1.
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1000;
    its.it_interval.tv_nsec = 2000000;  // fires again should the first one come too early
    timer_settime(timer_, 0, &its, nullptr);
    pid_t r = waitpid(-1, status, __WALL);
    // Saved because the timer call that follows may change errno.
    int err = errno;
    itimerspec off{};
    timer_settime(timer_, 0, &off, nullptr);
    if (r > 0) {
        *who = r;
        return true;
    }
    // With no child to wait for, waitpid returns at once; the sleep keeps the loop in Wait from
    // spinning.
    if (r < 0 && err == ECHILD) {
        usleep(static_cast<useconds_t>(std::min<uint64_t>(micros, 100000)));
    }
    return false;
}

// The time-out is in device time and is scaled to real time. The deadline is tested only after the
// queues, a non-blocking wait and the module check, so even ms = 0 delivers an event that is
// ready.
bool PtraceBackend::Wait(DEBUG_EVENT* event, DWORD ms, DWORD* error) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(RealMicrosFor(ms));
    for (;;) {
        if (!queued_.empty()) {
            *event = queued_.front();
            queued_.pop_front();
            return true;
        }
        if (attached_ && OnTracerThread()) {
            bool produced = false;
            // Older statuses go first to keep events in order. The loop stops at the first event,
            // since only one can be returned.
            while (!raw_.empty() && !produced) {
                auto [tid, status] = raw_.front();
                raw_.pop_front();
                produced = Translate(tid, status, event);
            }
            if (produced) return true;
            // Statuses handled quietly may have queued exit events, which come before a newer
            // status.
            if (!queued_.empty()) continue;
            int status = 0;
            pid_t who = waitpid(-1, &status, __WALL | WNOHANG);
            if (who > 0) {
                if (Translate(static_cast<DWORD>(who), status, event)) return true;
                continue;
            }
            if (!exited_) {
                CheckModules(false);
                if (!queued_.empty()) continue;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            *error = ERROR_SEM_TIMEOUT;
            return false;
        }
        uint64_t left = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
        // Sleeping in pieces of at most 200 ms lets the loop look at the state again before the
        // deadline.
        if (!attached_ || !OnTracerThread() || exited_) {
            // Nothing can arrive: the whole time-out passes.
            usleep(static_cast<useconds_t>(std::min<uint64_t>(left, 200000)));
            continue;
        }
        pid_t who = 0;
        int status = 0;
        // The wait is cut to 100 ms because loading a library raises no ptrace event here; only
        // the module check on the next round finds it.
        if (BlockingWait(std::min<uint64_t>(left, 100000), &who, &status)) {
            if (Translate(static_cast<DWORD>(who), status, event)) return true;
        }
    }
}

DWORD PtraceBackend::Continue(DWORD, DWORD tid, DWORD status) {
    if (!OnTracerThread()) return attached_ ? ERROR_ACCESS_DENIED : 0;
    auto it = threads_.find(tid);
    // Success for a thread that is gone: after a final exit event its entry has already been
    // erased.
    if (it == threads_.end()) return 0;
    Thread& t = it->second;
    // Module events hold no thread of their own, so continuing one may have nothing to release.
    if (!t.eventPending) return 0;
    t.eventPending = false;
    // Handled means the process never sees the signal: a SIGSEGV is dropped and the thread goes on
    // from its current registers.
    if (status != DBG_EXCEPTION_NOT_HANDLED) t.signal = 0;
    // A thread on its way out is let go even if its suspend count is above 0.
    if (t.exitStop) {
        Run(tid, 0);
        return 0;
    }
    if (t.suspend > 0) return 0;  // held until resumed
    Run(tid, t.signal);
    return 0;
}

DWORD PtraceBackend::Suspend(DWORD tid, DWORD* error) {
    auto it = threads_.find(tid);
    if (!OnTracerThread() || it == threads_.end()) {
        *error = ERROR_INVALID_HANDLE;
        return 0xFFFFFFFFu;
    }
    Thread& t = it->second;
    DWORD previous = t.suspend;
    // Only the first suspend has to stop the thread; a nested one, or one on a thread stopped for
    // an event, just counts. The count is raised after the stop succeeds, so a failure leaves it
    // unchanged.
    if (previous == 0 && !t.stopped && !t.exitStop && !StopThread(tid)) {
        *error = ERROR_INVALID_HANDLE;
        return 0xFFFFFFFFu;
    }
    t.suspend = previous + 1;
    return previous;
}

DWORD PtraceBackend::Resume(DWORD tid, DWORD* error) {
    auto it = threads_.find(tid);
    if (!OnTracerThread() || it == threads_.end()) {
        *error = ERROR_INVALID_HANDLE;
        return 0xFFFFFFFFu;
    }
    Thread& t = it->second;
    DWORD previous = t.suspend;
    if (previous == 0) return 0;
    t.suspend = previous - 1;
    // After two suspends, the first Resume returns 2 and keeps the thread held; the second returns
    // 1 and runs it. With an event pending it stays stopped, and Continue runs it later.
    if (t.suspend == 0 && t.stopped && !t.eventPending && !t.exitStop) Run(tid, t.signal);
    return previous;
}

DWORD PtraceBackend::GetContext(DWORD tid, CONTEXT* context) {
    auto it = threads_.find(tid);
    if (!OnTracerThread() || it == threads_.end()) return ERROR_INVALID_HANDLE;
    if (!it->second.stopped) return ERROR_ACCESS_DENIED;
    user_regs_struct regs{};
    if (Ptrace(PTRACE_GETREGS, static_cast<pid_t>(tid), 0, reinterpret_cast<uintptr_t>(&regs)))
        return ERROR_ACCESS_DENIED;
    DWORD flags = context->ContextFlags;
    *context = CONTEXT{};
    context->ContextFlags = flags;
    // The x86 registers are placed in the device's context layout in a fixed order, so a debugger
    // must read R0 as eax, R1 as ebx and so on.
    context->R0 = static_cast<DWORD>(regs.eax);
    context->R1 = static_cast<DWORD>(regs.ebx);
    context->R2 = static_cast<DWORD>(regs.ecx);
    context->R3 = static_cast<DWORD>(regs.edx);
    context->R4 = static_cast<DWORD>(regs.esi);
    context->R5 = static_cast<DWORD>(regs.edi);
    context->R6 = static_cast<DWORD>(regs.ebp);
    context->Sp = static_cast<DWORD>(regs.esp);
    context->Pc = static_cast<DWORD>(regs.eip);
    context->Psr = static_cast<DWORD>(regs.eflags);
    DWORD lr = 0;
    // x86 has no link register, so the word on top of the stack stands in. That is the return
    // address at a function's entry; deeper in, it is whatever was pushed last. It stays 0 if the
    // stack cannot be read.
    if (ReadMemory(pid_, context->Sp, &lr, sizeof lr) == 0) context->Lr = lr;
    return 0;
}

DWORD PtraceBackend::ReadMemory(DWORD pid, DWORD address, void* buffer, DWORD size) {
    if (size == 0) return 0;
    // Addresses from here up are the name slots of TakeSlot, not memory of the debuggee.
    if (address >= kImageNameArea) {
        // The names are the process's: they go with it.
        if (exited_ || pid != pid_) return ERROR_INVALID_HANDLE;
        std::lock_guard<std::mutex> g(namesLock_);
        DWORD offset = address - kImageNameArea;
        DWORD slot = offset / kImageNameSlot;
        // A name can be read only from the start of its slot; an address inside one is refused, as
        // is a slot that was freed.
        if (offset % kImageNameSlot || slot >= slotUsed_.size() || !slotUsed_[slot])
            return ERROR_NOACCESS;
        // Clearing the buffer first supplies the terminating zero when it is longer than the name.
        // A shorter buffer gets only the part that fits.
        memset(buffer, 0, size);
        const std::u16string& name = names_[slot];
        memcpy(buffer, name.data(), std::min<size_t>(size, name.size() * 2));
        return 0;
    }
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    // Needs neither a ptrace stop nor the tracer thread, so it also serves processes that are not
    // attached. The memory may change while it is copied if its threads run.
    ssize_t n = process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return 0;
    // The range ran into memory that cannot be read. The first n bytes are already in the buffer,
    // but the call still counts as failed.
    if (n > 0) return ERROR_PARTIAL_COPY;
    if (errno == ESRCH) return ERROR_INVALID_HANDLE;
    return ERROR_NOACCESS;
}

DWORD PtraceBackend::ThreadTimes(DWORD pid, DWORD tid, FILETIME* creation, FILETIME* kernel,
                                 FILETIME* user) {
    proc::TaskStat st;
    // Taken from the process information of the system, not through ptrace, so the thread may be
    // running and the caller may be on another thread.
    if (!proc::ReadTaskStat(pid, tid, &st)) return ERROR_INVALID_HANDLE;
    auto put = [](FILETIME* ft, uint64_t v) {
        ft->dwLowDateTime = static_cast<DWORD>(v);
        ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
    };
    put(creation, proc::StartFileTime(st));
    put(kernel, proc::TicksTo100ns(st.stime));
    put(user, proc::TicksTo100ns(st.utime));
    return 0;
}

int PtraceBackend::ThreadPriority(DWORD pid, DWORD tid) {
    proc::TaskStat st;
    if (!proc::ReadTaskStat(pid, tid, &st)) return 251;
    return proc::DevicePriority(st);
}

}  // namespace

std::shared_ptr<DebugBackend> MakePtraceDebugBackend() {
    return std::make_shared<PtraceBackend>();
}

}  // namespace plat
