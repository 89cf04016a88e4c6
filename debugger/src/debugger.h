// CDebugger: the engine of one debugging session. A debugger thread attaches
// to the target, follows its debug events and, whenever a wait times out, runs
// the command lines that the console thread (or the script) queued.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/debug.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "writers.h"

class Command;
class CDebugger;

// What the console thread shares with its engine. The engine may end while the
// console thread waits for a line; it then finds no engine and ends.
struct ConsoleLink {
    CRITICAL_SECTION lock;
    CDebugger* engine;
    std::atomic<bool> inputEnded{false};  // no more lines can come
    explicit ConsoleLink(CDebugger* e) : engine(e) { InitializeCriticalSection(&lock); }
    ~ConsoleLink() { DeleteCriticalSection(&lock); }
};

// The managed-stack helper's entry points.
typedef DWORD (*PFN_DebuggerGetStackOnly)(HANDLE process, DWORD threadLocalBase,
                                          DWORD runtimeBase, char* frames, DWORD* count);
typedef DWORD (*PFN_DebuggerGetStackOnlyEx)(HANDLE process, DWORD threadLocalBase,
                                            DWORD runtimeBase, char* frames, DWORD* count,
                                            DWORD verbose);

class CDebugger {
public:
    CDebugger();
    virtual ~CDebugger();

    void QueueScript(const std::u16string& script);
    void QueueCommand(const std::string& line);
    void Attach(DWORD processId, DWORD kernelProcessId);
    bool ProcessCommands();
    void Go();
    void Break();
    bool RequireBreakState(const std::string& line);
    void PrintVersion();
    void PrintContext(const CONTEXT& context);
    void PrintThreadList();
    void PrintHelp();
    Command* FindCommand(const std::string& name);
    Command* ParseCommand(const std::string& line, std::string* base, std::string* args);
    void RegisterCommands();
    HANDLE GetThreadHandle(DWORD threadId);

    // Output (writers).
    void Printf(const char* format, ...);
    void OpenLog(const char* path);
    void CloseLog();
    // The installed writer, or null.
    IStreamWriter* Writer() { return writer; }

    // Stacks and dumps of the threads.
    void DumpThreadStacks(DWORD threadId, DWORD threadLocalBase, bool managedOnly);
    void ReplaceStackHelper(const std::string& args);
    bool CaptureCurrentThreadDump(DWORD threadId);

    DWORD ProcessId() const { return processId; }
    DWORD KernelProcessId() const { return kernelProcessId; }
    HANDLE Process() const { return process; }
    int State();
    // The modules (base -> load record), for "lm".
    std::map<DWORD, LOAD_DLL_DEBUG_INFO> Modules();

private:
    bool StartDebuggerThread(DWORD processId);
    static DWORD DebuggerThreadProc(LPVOID self);
    static DWORD ConsoleThreadProc(LPVOID self);
    void DebugEventLoop();
    void HandleEvent(const DEBUG_EVENT& event, DWORD* status);
    void OnException(const DEBUG_EVENT& event);
    void OnCreateThread(const DEBUG_EVENT& event);
    void AddThread(DWORD threadId, HANDLE thread, DWORD threadLocalBase);
    void OnExitThread(const DEBUG_EVENT& event);
    void RemoveThread(DWORD threadId);
    void OnLoadDll(const DEBUG_EVENT& event);
    void AddModule(const LOAD_DLL_DEBUG_INFO& info);
    void RemoveModule(DWORD base);
    void OnOutputDebugString(const DEBUG_EVENT& event);
    bool RunBuiltIn(const std::string& line, const std::string& base, const std::string& args,
                    bool* exitRan);
    void ReadContext(HANDLE thread);
    static void ConsoleLoop(const std::shared_ptr<ConsoleLink>& link);
    void StopConsole();

public:
    HANDLE debuggerThread = INVALID_HANDLE_VALUE;
    DWORD debuggerThreadId = 0;
    DWORD processId = 0;
    DWORD kernelProcessId = 0;
    HANDLE doneEvent = nullptr;
    CRITICAL_SECTION threadLock;
    std::map<DWORD, HANDLE> threadHandles;
    std::map<DWORD, DWORD> threadLocalBases;
    DWORD runtimeBase = 0;
    DWORD currentThreadId = 0;
    CRITICAL_SECTION moduleLock;
    std::map<DWORD, LOAD_DLL_DEBUG_INFO> modules;
    CONTEXT context{};
    bool initialPhase = false;
    bool verbose = false;
    std::deque<std::string> commandQueue;
    CRITICAL_SECTION queueLock;
    HMODULE stackHelper = nullptr;
    PFN_DebuggerGetStackOnly getStackOnly = nullptr;
    PFN_DebuggerGetStackOnlyEx getStackOnlyEx = nullptr;
    IStreamWriter* writer = nullptr;
    HANDLE process = nullptr;
    std::map<std::string, std::unique_ptr<Command>> commands;
    int state = 0;
    HANDLE currentThread = nullptr;
    HANDLE consoleThread = nullptr;
    bool consoleStarted = false;
    bool processExited = false;
    std::shared_ptr<ConsoleLink> consoleLink;
};

CDebugger* CreateDebugger();

