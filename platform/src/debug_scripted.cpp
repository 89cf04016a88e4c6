// The scripted debug backend.
#include "platform/debug_scripted.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/format.h"

namespace plat {

namespace {
DEBUG_EVENT MakeEvent(DWORD code, DWORD pid, DWORD tid) {
    DEBUG_EVENT e{};
    e.dwDebugEventCode = code;
    e.dwProcessId = pid;
    e.dwThreadId = tid;
    return e;
}
LPVOID Ptr(DWORD address) { return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(address)); }
}  // namespace

void ScriptedDebugBackend::AddEvent(const DEBUG_EVENT& event) {
    std::lock_guard<std::mutex> g(lock_);
    steps_.push_back(Step{Step::Event, event, 0});
}
void ScriptedDebugBackend::AddTimeout() {
    std::lock_guard<std::mutex> g(lock_);
    steps_.push_back(Step{Step::Timeout, DEBUG_EVENT{}, 0});
}
void ScriptedDebugBackend::AddThrow(DWORD code) {
    std::lock_guard<std::mutex> g(lock_);
    steps_.push_back(Step{Step::Throw, DEBUG_EVENT{}, code});
}
void ScriptedDebugBackend::AddCreateThread(DWORD pid, DWORD tid, DWORD threadLocalBase) {
    DEBUG_EVENT e = MakeEvent(CREATE_THREAD_DEBUG_EVENT, pid, tid);
    e.u.CreateThread.lpThreadLocalBase = Ptr(threadLocalBase);
    AddEvent(e);
}
void ScriptedDebugBackend::AddExitThread(DWORD pid, DWORD tid) {
    AddEvent(MakeEvent(EXIT_THREAD_DEBUG_EVENT, pid, tid));
}
void ScriptedDebugBackend::AddLoadDll(DWORD pid, DWORD tid, DWORD base, DWORD name,
                                      bool unicode) {
    DEBUG_EVENT e = MakeEvent(LOAD_DLL_DEBUG_EVENT, pid, tid);
    e.u.LoadDll.lpBaseOfDll = Ptr(base);
    e.u.LoadDll.lpImageName = Ptr(name);
    e.u.LoadDll.fUnicode = unicode ? 1 : 0;
    AddEvent(e);
}
void ScriptedDebugBackend::AddDebugString(DWORD pid, DWORD tid, DWORD address, bool unicode,
                                          WORD length) {
    DEBUG_EVENT e = MakeEvent(OUTPUT_DEBUG_STRING_EVENT, pid, tid);
    e.u.DebugString.lpDebugStringData = static_cast<LPSTR>(Ptr(address));
    e.u.DebugString.fUnicode = unicode ? 1 : 0;
    e.u.DebugString.nDebugStringLength = length;
    AddEvent(e);
}
void ScriptedDebugBackend::AddException(DWORD pid, DWORD tid, DWORD code, DWORD address,
                                        bool firstChance) {
    DEBUG_EVENT e = MakeEvent(EXCEPTION_DEBUG_EVENT, pid, tid);
    e.u.Exception.ExceptionRecord.ExceptionCode = code;
    e.u.Exception.ExceptionRecord.ExceptionAddress = Ptr(address);
    e.u.Exception.dwFirstChance = firstChance ? 1 : 0;
    AddEvent(e);
}

void ScriptedDebugBackend::SetMemory(DWORD address, const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    memory_[address] = bytes;
}
void ScriptedDebugBackend::SetWideString(DWORD address, const std::u16string& text) {
    // Followed by zeros, as a name in a page of the process would be.
    std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    bytes.resize(std::max<size_t>(bytes.size(), 2 * MAX_PATH), '\0');
    SetMemory(address, bytes);
}
void ScriptedDebugBackend::SetContext(DWORD tid, const CONTEXT& context) {
    std::lock_guard<std::mutex> g(lock_);
    contexts_[tid] = context;
}
void ScriptedDebugBackend::SetThreadTimes(DWORD tid, uint64_t kernel, uint64_t user) {
    std::lock_guard<std::mutex> g(lock_);
    times_[tid] = {kernel, user};
}
void ScriptedDebugBackend::SetPriority(DWORD tid, int priority) {
    std::lock_guard<std::mutex> g(lock_);
    priorities_[tid] = priority;
}

std::vector<std::string> ScriptedDebugBackend::Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}
DWORD ScriptedDebugBackend::SuspendCount(DWORD tid) {
    std::lock_guard<std::mutex> g(lock_);
    return suspend_[tid];
}

DWORD ScriptedDebugBackend::Attach(DWORD pid) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(FormatA("attach %u", pid));
    return attachError_;
}
DWORD ScriptedDebugBackend::Detach(DWORD pid) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(FormatA("detach %u", pid));
    return 0;
}

bool ScriptedDebugBackend::Wait(DEBUG_EVENT* event, DWORD ms, DWORD* error) {
    Step step{Step::Timeout, DEBUG_EVENT{}, 0};
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!steps_.empty()) {
            step = steps_.front();
            steps_.pop_front();
        }
    }
    if (step.kind == Step::Event) {
        *event = step.event;
        return true;
    }
    if (step.kind == Step::Throw) throw DebugScriptError{step.code};
    Sleep(ms);
    *error = ERROR_SEM_TIMEOUT;
    return false;
}

DWORD ScriptedDebugBackend::Continue(DWORD pid, DWORD tid, DWORD status) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(FormatA("continue %u %u 0x%08x", pid, tid, status));
    return 0;
}
DWORD ScriptedDebugBackend::Suspend(DWORD tid, DWORD*) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(FormatA("suspend %u", tid));
    return suspend_[tid]++;
}
DWORD ScriptedDebugBackend::Resume(DWORD tid, DWORD*) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(FormatA("resume %u", tid));
    DWORD& count = suspend_[tid];
    DWORD previous = count;
    if (count) --count;
    return previous;
}
DWORD ScriptedDebugBackend::GetContext(DWORD tid, CONTEXT* context) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = contexts_.find(tid);
    if (it == contexts_.end()) return ERROR_INVALID_HANDLE;
    *context = it->second;
    return 0;
}
DWORD ScriptedDebugBackend::ReadMemory(DWORD, DWORD address, void* buffer, DWORD size) {
    std::lock_guard<std::mutex> g(lock_);
    // The block holding the start must hold the whole range.
    auto it = memory_.upper_bound(address);
    if (it == memory_.begin()) return ERROR_NOACCESS;
    --it;
    uint64_t offset = address - it->first;
    if (offset >= it->second.size()) return ERROR_NOACCESS;
    if (offset + size > it->second.size()) return ERROR_PARTIAL_COPY;
    memcpy(buffer, it->second.data() + offset, size);
    return 0;
}
DWORD ScriptedDebugBackend::ThreadTimes(DWORD, DWORD tid, FILETIME* creation, FILETIME* kernel,
                                        FILETIME* user) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = times_.find(tid);
    if (it == times_.end()) return ERROR_INVALID_HANDLE;
    *creation = FILETIME{};
    kernel->dwLowDateTime = static_cast<DWORD>(it->second.first);
    kernel->dwHighDateTime = static_cast<DWORD>(it->second.first >> 32);
    user->dwLowDateTime = static_cast<DWORD>(it->second.second);
    user->dwHighDateTime = static_cast<DWORD>(it->second.second >> 32);
    return 0;
}
int ScriptedDebugBackend::ThreadPriority(DWORD, DWORD tid) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = priorities_.find(tid);
    return it == priorities_.end() ? 251 : it->second;
}
void ScriptedDebugBackend::SetCallStack(DWORD tid, const std::vector<StackFrame>& frames) {
    std::lock_guard<std::mutex> g(lock_);
    stacks_[tid] = frames;
}
DWORD ScriptedDebugBackend::CallStack(DWORD, DWORD tid, std::vector<StackFrame>* frames) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = stacks_.find(tid);
    if (it == stacks_.end()) return ERROR_INVALID_HANDLE;
    *frames = it->second;
    return 0;
}
bool ScriptedDebugBackend::ProcessExists(DWORD pid) {
    std::lock_guard<std::mutex> g(lock_);
    return std::find(processes_.begin(), processes_.end(), pid) != processes_.end();
}

}  // namespace plat
