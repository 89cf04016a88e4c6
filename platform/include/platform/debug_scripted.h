// The scripted debug backend: replays a list of debug events against a fake
// process (memory, thread contexts, times and priorities), so every text path
// of a debugger is testable without a debuggee. It records what the debugger
// asked of it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug.h"

namespace plat {

class ScriptedDebugBackend : public DebugBackend {
public:
    // The script: events in order; a time-out step makes one wait time out
    // (waits time out anyway once the script is done); a throw step makes the
    // wait throw DebugScriptError with the code.
    void AddEvent(const DEBUG_EVENT& event);
    void AddTimeout();
    void AddThrow(DWORD code);
    // Helpers for common events of process `pid`.
    void AddCreateThread(DWORD pid, DWORD tid, DWORD threadLocalBase);
    void AddExitThread(DWORD pid, DWORD tid);
    void AddLoadDll(DWORD pid, DWORD tid, DWORD base, DWORD imageNameAddress, bool unicode = true);
    void AddDebugString(DWORD pid, DWORD tid, DWORD address, bool unicode, WORD length);
    void AddException(DWORD pid, DWORD tid, DWORD code, DWORD address, bool firstChance = true);

    // The fake process.
    void SetProcess(DWORD pid) { processes_.push_back(pid); }
    void SetAttachError(DWORD error) { attachError_ = error; }
    void SetMemory(DWORD address, const std::string& bytes);
    void SetWideString(DWORD address, const std::u16string& text);
    void SetContext(DWORD tid, const CONTEXT& context);
    void SetThreadTimes(DWORD tid, uint64_t kernel100ns, uint64_t user100ns);
    void SetPriority(DWORD tid, int priority);
    void SetCallStack(DWORD tid, const std::vector<StackFrame>& frames);

    // What the debugger did: "attach 10", "continue 10 11 0x00010002",
    // "suspend 11", "resume 11", "detach 10", one entry per call.
    std::vector<std::string> Calls();
    DWORD SuspendCount(DWORD tid);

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
    bool ProcessExists(DWORD pid) override;
    DWORD CallStack(DWORD pid, DWORD tid, std::vector<StackFrame>* frames) override;

private:
    struct Step {
        enum Kind { Event, Timeout, Throw } kind;
        DEBUG_EVENT event;
        DWORD code;
    };
    std::mutex lock_;
    std::deque<Step> steps_;
    std::vector<DWORD> processes_;
    DWORD attachError_ = 0;
    std::map<DWORD, std::string> memory_;  // by start address
    std::map<DWORD, CONTEXT> contexts_;
    std::map<DWORD, std::pair<uint64_t, uint64_t>> times_;
    std::map<DWORD, int> priorities_;
    std::map<DWORD, DWORD> suspend_;
    std::map<DWORD, std::vector<StackFrame>> stacks_;
    std::vector<std::string> calls_;
};

// Thrown by a throw step of the script.
struct DebugScriptError {
    DWORD code;
};

}  // namespace plat
