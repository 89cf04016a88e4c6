// The debugger engine: the debugger thread, the debug-event loop, the event
// handlers, the console thread and the command queue.
#include "debugger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "dumps.h"
#include "platform/console_input.h"
#include "stacks.h"
#include "platform/clock.h"
#include "platform/debug_scripted.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/output.h"
#include "platform/window.h"
#include "platform/wstr.h"
#include "settings.h"

namespace {

const char kRuntimeModule[] = "mscoree3_5.dll";
constexpr DWORD kContextFlags = 0x47;
// What an escaping C++ exception is reported as (the device's code for one).
constexpr DWORD kCppExceptionCode = 0xE06D7363u;

LRESULT DebuggerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD AddressOf(LPCVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// Splits a script at every ';', keeping no empty piece.
std::deque<std::string> SplitScript(const std::string& text) {
    std::deque<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool AllHexDigits(const std::string& s) {
    if (s.empty() || s.size() > 8) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
}

// A time in 100-ns units as hours, minutes, seconds and milliseconds.
struct SplitTime {
    long long hours, minutes, seconds, ms;
};
SplitTime SplitFileTime(const FILETIME& ft) {
    long long t = static_cast<long long>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                         ft.dwLowDateTime);
    long long total = t / 10000;
    return SplitTime{total / 3600000, (total / 60000) % 60, (total / 1000) % 60, total % 1000};
}

}  // namespace

CDebugger* CreateDebugger() { return new (std::nothrow) CDebugger(); }

CDebugger::CDebugger() {
    doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&threadLock);
    InitializeCriticalSection(&moduleLock);
    InitializeCriticalSection(&queueLock);
    verbose = Settings::Instance()->verbose;
    stackHelper = LoadLibraryW(u"CFDBGHelp.dll");
    if (stackHelper) {
        getStackOnly = reinterpret_cast<PFN_DebuggerGetStackOnly>(
            GetProcAddress(stackHelper, "DebuggerGetStackOnly"));
        getStackOnlyEx = reinterpret_cast<PFN_DebuggerGetStackOnlyEx>(
            GetProcAddress(stackHelper, "DebuggerGetStackOnlyEx"));
    }
    writer = new FileStreamWriter(stdout);
}

CDebugger::~CDebugger() {
    StopConsole();
    CloseLog();
    if (doneEvent) CloseHandle(doneEvent);
    if (process) CloseHandle(process);
    for (auto& [id, handle] : threadHandles) CloseHandle(handle);
    if (debuggerThread != INVALID_HANDLE_VALUE) CloseHandle(debuggerThread);
    DeleteCriticalSection(&threadLock);
    DeleteCriticalSection(&moduleLock);
    DeleteCriticalSection(&queueLock);
    if (stackHelper) FreeLibrary(stackHelper);
}

void CDebugger::QueueScript(const std::u16string& script) {
    if (script.empty()) return;
    std::deque<std::string> pieces = SplitScript(plat::ToUtf8(script));
    if (pieces.empty()) return;
    Printf("Command line script input:\r\n");
    int i = 0;
    for (const std::string& piece : pieces) {
        Printf(" %d) %s\r\n", i++, piece.c_str());
        QueueCommand(piece);
    }
}

void CDebugger::QueueCommand(const std::string& line) {
    EnterCriticalSection(&queueLock);
    commandQueue.push_back(line);
    LeaveCriticalSection(&queueLock);
}

void CDebugger::Attach(DWORD id, DWORD kernelId) {
    kernelProcessId = kernelId;
    if (!StartDebuggerThread(id)) {
        Printf("Failed to attach to process %x\n\r", id);
        return;
    }
    WaitForSingleObject(doneEvent, INFINITE);
    DebugActiveProcessStop(processId);
}

bool CDebugger::StartDebuggerThread(DWORD id) {
    processId = id;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DebuggerWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x40000006u));
    wc.lpszClassName = u"Tarvo Debugger Window";
    Printf("Attempting to attach to %x\r\n", id);
    if (!RegisterClassW(&wc)) {
        DWORD e = GetLastError();
        if (e == ERROR_CLASS_ALREADY_EXISTS) {
            Printf("Class was already registred, I suppose that's alright.\r\n");
        } else {
            Printf("Failed because we couldn't register a window class: err = %x\r\n", e);
            return false;
        }
    }
    Printf("Creating debugger thread.\r\n");
    debuggerThread = CreateThread(nullptr, 0, DebuggerThreadProc, this, 0, &debuggerThreadId);
    if (!debuggerThread) {
        debuggerThread = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

DWORD CDebugger::DebuggerThreadProc(LPVOID param) {
    CDebugger* self = static_cast<CDebugger*>(param);
    self->process = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, self->processId);
    if (!DebugActiveProcess(self->processId)) {
        DWORD e = GetLastError();
        self->Printf("ERROR!  DebugActiveProcess %x failed! err = %x\r\n", self->processId, e);
    } else {
        self->Printf("Attached to process 0x%08X (%d)!\r\n", self->processId, self->processId);
        self->Printf("Loading debugger commands...\r\n");
        self->RegisterCommands();
        self->Printf("Waiting for initial debug events...\r\n");
        bool escaped = false;
        DWORD code = 0;
        try {
            self->DebugEventLoop();
        } catch (const plat::DebugScriptError& e) {
            escaped = true;
            code = e.code;
        } catch (...) {
            escaped = true;
            code = kCppExceptionCode;
        }
        if (escaped) {
            self->Printf("Closing debugger due to an exception (%08x)!\r\n", code);
            self->CloseLog();
            self->Go();
        } else {
            self->CloseLog();
        }
        DebugActiveProcessStop(self->processId);
    }
    plat::FlushOutput();
    SetEvent(self->doneEvent);
    return 0;
}

void CDebugger::DebugEventLoop() {
    initialPhase = true;
    consoleLink = std::make_shared<ConsoleLink>(this);
    consoleThread = CreateThread(nullptr, 0, ConsoleThreadProc,
                                 new std::shared_ptr<ConsoleLink>(consoleLink), CREATE_SUSPENDED,
                                 nullptr);
    DWORD timeout = 5000;
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, timeout)) {
            GetLastError();
            timeout = 250;
            if (initialPhase) {
                initialPhase = false;
                Go();
                PrintVersion();
                Printf("Ready!  Type 'break' and hit return to begin\r\n");
                EnterCriticalSection(&threadLock);
                if (!threadHandles.empty()) currentThreadId = threadHandles.begin()->first;
                LeaveCriticalSection(&threadLock);
                bool exit = ProcessCommands();
                plat::FlushOutput();
                if (exit) break;
                if (consoleThread) {
                    consoleStarted = true;
                    ResumeThread(consoleThread);
                }
            }
            bool exit = ProcessCommands();
            plat::FlushOutput();
            if (exit) break;
            // With the target gone and the console's input over, nothing
            // can happen any more.
            if (processExited && consoleLink && consoleLink->inputEnded) break;
            continue;
        }
        DWORD status = DBG_CONTINUE;
        HandleEvent(event, &status);
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

void CDebugger::StopConsole() {
    if (!consoleLink) return;
    EnterCriticalSection(&consoleLink->lock);
    consoleLink->engine = nullptr;
    LeaveCriticalSection(&consoleLink->lock);
    // A console that never started starts now, finds no engine and ends.
    if (consoleThread && !consoleStarted) ResumeThread(consoleThread);
    if (consoleThread) CloseHandle(consoleThread);
    consoleThread = nullptr;
    consoleLink.reset();
}

void CDebugger::HandleEvent(const DEBUG_EVENT& event, DWORD* status) {
    *status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT: {
        DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
        if (code == DBG_CONTROL_C || code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP)
            break;
        OnException(event);
        *status = DBG_EXCEPTION_NOT_HANDLED;
        break;
    }
    case CREATE_THREAD_DEBUG_EVENT: OnCreateThread(event); break;
    case CREATE_PROCESS_DEBUG_EVENT:
        // The layer's handles of the event are not kept.
        if (event.u.CreateProcessInfo.hThread) CloseHandle(event.u.CreateProcessInfo.hThread);
        if (event.u.CreateProcessInfo.hProcess) CloseHandle(event.u.CreateProcessInfo.hProcess);
        *status = DBG_CONTROL_BREAK;
        break;
    case EXIT_THREAD_DEBUG_EVENT: OnExitThread(event); break;
    case EXIT_PROCESS_DEBUG_EVENT:
        Printf("Process exiting...\r\n");
        processExited = true;
        break;
    case LOAD_DLL_DEBUG_EVENT: OnLoadDll(event); break;
    case UNLOAD_DLL_DEBUG_EVENT: RemoveModule(AddressOf(event.u.UnloadDll.lpBaseOfDll)); break;
    case OUTPUT_DEBUG_STRING_EVENT: OnOutputDebugString(event); break;
    case RIP_EVENT: Printf("RIP event (whatever that is)...\r\n"); break;
    default: break;
    }
    plat::FlushOutput();
}

void CDebugger::OnException(const DEBUG_EVENT& event) {
    const EXCEPTION_RECORD& r = event.u.Exception.ExceptionRecord;
    if (event.u.Exception.dwFirstChance)
        Printf("First-Chance Exception 0x%x on thread 0x%x at 0x%x\r\n", r.ExceptionCode,
               event.dwThreadId, AddressOf(r.ExceptionAddress));
    EnterCriticalSection(&threadLock);
    auto handle = threadHandles.find(event.dwThreadId);
    if (handle != threadHandles.end()) {
        auto base = threadLocalBases.find(event.dwThreadId);
        if (base != threadLocalBases.end()) {
            DumpThreadStacks(event.dwThreadId, base->second, false);
        } else {
            Printf("Couldn't find enough information to try and dump .net thread stack\r\n");
            FileStreamWriter console(stdout);
            IStreamWriter* out = writer ? writer : &console;
            PrintNativeCallStack(out, handle->second);
            WriteString(out, "\r\n");
        }
    }
    LeaveCriticalSection(&threadLock);
}

void CDebugger::OnCreateThread(const DEBUG_EVENT& event) {
    if (initialPhase)
        SuspendThread(event.u.CreateThread.hThread);
    else
        Printf("Thread %x started...\r\n", event.dwThreadId);
    AddThread(event.dwThreadId, event.u.CreateThread.hThread,
              AddressOf(event.u.CreateThread.lpThreadLocalBase));
}

void CDebugger::AddThread(DWORD threadId, HANDLE thread, DWORD threadLocalBase) {
    EnterCriticalSection(&threadLock);
    if (!threadHandles.count(threadId))
        threadHandles[threadId] = thread;
    else if (threadHandles[threadId] != thread)
        CloseHandle(thread);  // the table keeps the first handle of the id
    if (!threadLocalBases.count(threadId)) {
        Printf("Thread started threadId = %08x threadstart = %08x\n\r", threadId, threadLocalBase);
        threadLocalBases[threadId] = threadLocalBase;
    }
    LeaveCriticalSection(&threadLock);
}

void CDebugger::OnExitThread(const DEBUG_EVENT& event) {
    RemoveThread(event.dwThreadId);
    Printf("Thread 0x%x exiting...\r\n", event.dwThreadId);
}

void CDebugger::RemoveThread(DWORD threadId) {
    EnterCriticalSection(&threadLock);
    auto it = threadHandles.find(threadId);
    if (it != threadHandles.end()) {
        // The current thread's handle goes with it, so no command uses a closed handle.
        if (currentThread == it->second) currentThread = nullptr;
        CloseHandle(it->second);
        threadHandles.erase(it);
    }
    threadLocalBases.erase(threadId);
    LeaveCriticalSection(&threadLock);
}

void CDebugger::OnLoadDll(const DEBUG_EVENT& event) { AddModule(event.u.LoadDll); }

void CDebugger::AddModule(const LOAD_DLL_DEBUG_INFO& info) {
    EnterCriticalSection(&moduleLock);
    DWORD base = AddressOf(info.lpBaseOfDll);
    if (!modules.count(base)) modules[base] = info;
    WCHAR name[MAX_PATH] = {};
    DWORD read = 0;
    if (ReadProcessMemory(process, info.lpImageName, name, (MAX_PATH - 1) * sizeof(WCHAR), &read)) {
        name[MAX_PATH - 1] = 0;
        wprintf(u"%08x\t%s\n\r", base, name);
        if (strcmp(plat::ToUtf8(name).c_str(), kRuntimeModule) == 0) runtimeBase = base;
    }
    LeaveCriticalSection(&moduleLock);
}

void CDebugger::RemoveModule(DWORD base) {
    EnterCriticalSection(&moduleLock);
    modules.erase(base);
    LeaveCriticalSection(&moduleLock);
}

std::map<DWORD, LOAD_DLL_DEBUG_INFO> CDebugger::Modules() {
    EnterCriticalSection(&moduleLock);
    auto copy = modules;
    LeaveCriticalSection(&moduleLock);
    return copy;
}

void CDebugger::OnOutputDebugString(const DEBUG_EVENT& event) {
    // Two NULs after the 1024 bytes end a narrow and a wide text alike. The
    // read is as long as the string says (at most 1024 bytes), so a string at
    // the end of its mapping is read too.
    char buffer[1026] = {};
    const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
    DWORD unit = info.fUnicode ? 2 : 1;
    DWORD size = 1024;
    if (info.nDebugStringLength) size = std::min<DWORD>(1024, info.nDebugStringLength * unit);
    DWORD read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, buffer, size, &read)) return;
    if (info.fUnicode) {
        WCHAR text[513] = {};
        memcpy(text, buffer, 1024);
        Printf("PID=0x%08x TID=0x%08x : %S", event.dwProcessId, event.dwThreadId, text);
    } else {
        Printf("PID=0x%08x TID=0x%08x : %s", event.dwProcessId, event.dwThreadId, buffer);
    }
}

DWORD CDebugger::ConsoleThreadProc(LPVOID param) {
    auto* holder = static_cast<std::shared_ptr<ConsoleLink>*>(param);
    std::shared_ptr<ConsoleLink> link = *holder;
    delete holder;
    ConsoleLoop(link);
    return 0;
}

void CDebugger::ConsoleLoop(const std::shared_ptr<ConsoleLink>& link) {
    // Runs `f` on the engine while it exists; false once it is gone.
    auto withEngine = [&](auto f) {
        EnterCriticalSection(&link->lock);
        bool alive = link->engine != nullptr;
        if (alive) f(link->engine);
        LeaveCriticalSection(&link->lock);
        return alive;
    };
    for (;;) {
        if (!withEngine([](CDebugger*) {})) return;
        ce_printf("\r\ndbg:> ");
        plat::FlushOutput();
        char line[1024];
        bool cut = false;
        if (!ReadConsoleLine(line, sizeof line, &cut)) {
            // No more input can come: stop reading; the session goes on
            // watching the target.
            link->inputEnded = true;
            return;
        }
        if (cut) {
            ce_printf("Line too long (more than %d characters), ignored.\r\n",
                      static_cast<int>(sizeof line - 1));
            continue;
        }
        if (!withEngine([&](CDebugger* e) { e->QueueCommand(line); })) return;
        if (strcmp(line, "exit") == 0) return;
        Sleep(50);
        for (;;) {
            size_t waiting = 0;
            if (!withEngine([&](CDebugger* e) {
                    EnterCriticalSection(&e->queueLock);
                    waiting = e->commandQueue.size();
                    LeaveCriticalSection(&e->queueLock);
                }))
                return;
            if (waiting == 0) break;
            Sleep(100);
        }
    }
}

int CDebugger::State() {
    EnterCriticalSection(&threadLock);
    int s = state;
    LeaveCriticalSection(&threadLock);
    return s;
}

bool CDebugger::ProcessCommands() {
    EnterCriticalSection(&queueLock);
    if (commandQueue.empty()) {
        LeaveCriticalSection(&queueLock);
        return false;
    }
    bool exitRan = false;
    while (!commandQueue.empty()) {
        std::string line = commandQueue.front();
        commandQueue.pop_front();
        if (line.empty()) continue;
        std::string base, args;
        Command* command = ParseCommand(line, &base, &args);
        Printf(">%s\r\n", line.c_str());
        if (command) {
            if (command->RequiredState() == State())
                command->Execute(args);
            else
                Printf("Cannot execute command, debugger is not in the correct state.\r\n");
        } else if (!RunBuiltIn(line, base, args, &exitRan)) {
            Printf("Sorry, didn't understand this command: %s\r\n", line.c_str());
        }
        plat::FlushOutput();
    }
    LeaveCriticalSection(&queueLock);
    return exitRan;
}

Command* CDebugger::FindCommand(const std::string& name) {
    auto it = commands.find(name);
    return it == commands.end() ? nullptr : it->second.get();
}

Command* CDebugger::ParseCommand(const std::string& line, std::string* base, std::string* args) {
    base->clear();
    args->clear();
    if (line.empty()) return nullptr;
    if (Command* one = FindCommand(line.substr(0, 1))) {
        *base = line.substr(0, 1);
        *args = line.substr(1);
        return one;
    }
    size_t blank = line.find(' ');
    if (blank == std::string::npos) {
        *base = line;
    } else {
        *base = line.substr(0, blank);
        *args = line.substr(blank + 1);
    }
    return FindCommand(*base);
}

bool CDebugger::RunBuiltIn(const std::string& line, const std::string& base,
                           const std::string& args, bool* exitRan) {
    FileStreamWriter console(stdout);
    IStreamWriter* out = writer ? writer : &console;
    if (line == "g") {
        Go();
    } else if (line == "help") {
        PrintHelp();
        Printf("\r\n");
        int s = State();
        if (s == 1) Printf("Break state, type 'g' at the prompt to continue the process\r\n");
        if (s == 2) Printf("Running, type 'break' at the prompt to break\r\n");
    } else if (line == "exit") {
        Go();
        *exitRan = true;
    } else if (line == "state") {
        int s = State();
        Printf(s == 1   ? "State: debugging (broken)...\r\n"
               : s == 2 ? "State: running (attached)...\r\n"
                        : "State: unknown...\r\n");
    } else if (base == "break" && !args.empty()) {
        // The magnitude in 64 bits, so no text can make the wait longer than the cap.
        long long n = strtoll(args.c_str(), nullptr, 10);
        if (n < 0) n = n == LLONG_MIN ? LLONG_MAX : -n;
        DWORD ms = static_cast<DWORD>(std::min<long long>(n, 300000));
        if (State() == 1) Go();
        Printf("Waiting %d ms\r\n", static_cast<int>(ms));
        plat::FlushOutput();
        Sleep(ms);
        Break();
    } else if (base == "break") {
        Break();
    } else if (line == "de e" || line == "de d") {
    } else if (base == ".logopen") {
        OpenLog(args.empty() ? "\\MachineData\\log\\debug.log" : args.c_str());
    } else if (line == ".logclose") {
        CloseLog();
    } else if (base == ".alt_cfdbg") {
        ReplaceStackHelper(args);
    } else if (line == "kb") {
        HANDLE h = GetThreadHandle(currentThreadId);
        if (h) {
            PrintNativeCallStack(out, h);
            WriteString(out, "\r\n");
        }
    } else if (base == "!CleanDumpDirs") {
        CleanDumpDirectories();
    } else if (base == "!DumpRingBuffers") {
        if (args.empty())
            Printf("No arguments specified, please provide a full path for the ring buffer dump "
                   "file");
        else
            DumpRingBuffers(plat::UserPath(plat::ToUtf16(args).c_str()).c_str());
    } else if (base == "setdebug") {
        if (args == "on")
            verbose = true;
        else if (args == "off")
            verbose = false;
        else
            Printf("Expect setdebug to take 'on' or 'off'.  ex: setdebug on\r\n");
    } else if (base == "!dump") {
        if (RequireBreakState(line)) {
            if (CaptureCurrentThreadDump(currentThreadId))
                Printf("Dumpfile created...\r\n");
            else
                Printf("Failed to create a crash dump for thread 0x%08x...\r\n", currentThreadId);
        }
    } else if (line == "!clrstack" || line == "!dumpstack") {
        if (RequireBreakState(line)) {
            EnterCriticalSection(&threadLock);
            auto it = threadLocalBases.find(currentThreadId);
            if (it != threadLocalBases.end())
                DumpThreadStacks(it->first, it->second, line == "!clrstack");
            LeaveCriticalSection(&threadLock);
        }
    } else if (line == "~*e!dump") {
        if (RequireBreakState(line)) {
            EnterCriticalSection(&threadLock);
            auto ids = threadHandles;
            LeaveCriticalSection(&threadLock);
            for (auto& [id, h] : ids) {
                if (CaptureCurrentThreadDump(id))
                    Printf("Dumpfile of thread 0x%08x created.\r\n", id);
                else
                    Printf("Failed to create a crash dump for thread 0x%08x...\r\n", id);
            }
        }
    } else if (line == "~*e!clrstack" || line == "~*e!dumpstack") {
        if (RequireBreakState(line)) {
            EnterCriticalSection(&threadLock);
            auto bases = threadLocalBases;
            for (auto& [id, tls] : bases) DumpThreadStacks(id, tls, line == "~*e!clrstack");
            LeaveCriticalSection(&threadLock);
        }
    } else if (line == "~* kb" || line == "~*kb") {
        if (RequireBreakState(line)) {
            EnterCriticalSection(&threadLock);
            auto handles = threadHandles;
            for (auto& [id, h] : handles) {
                char text[64];
                _snprintf(text, sizeof text, "Thread stack for thread handle: 0x%08X\r\n",
                          AddressOf(h));
                WriteString(out, text);
                PrintNativeCallStack(out, h);
                WriteString(out, "\r\n");
            }
            LeaveCriticalSection(&threadLock);
        }
    } else if (line == "r") {
        if (RequireBreakState(line)) {
            EnterCriticalSection(&threadLock);
            if (!currentThread && !threadHandles.empty()) {
                currentThreadId = threadHandles.begin()->first;
                currentThread = threadHandles.begin()->second;
            }
            HANDLE h = currentThread;
            LeaveCriticalSection(&threadLock);
            if (h) {
                ReadContext(h);
                Printf("\n\rCurrent Thread: %08x\n\r", currentThreadId);
                Printf("      Priority: %d\n\r", CeGetThreadPriority(h));
                PrintContext(context);
            }
        }
    } else if (line == ".version") {
        PrintVersion();
    } else if (line == "~" || line == "~*") {
        if (RequireBreakState(line)) PrintThreadList();
    } else if (base == "~" && AllHexDigits(args)) {
        Printf("cmd: %s, args: %s, basecmd: %s\r\n", line.c_str(), args.c_str(), base.c_str());
        if (RequireBreakState(line)) {
            DWORD id = static_cast<DWORD>(strtoul(args.c_str(), nullptr, 16));
            EnterCriticalSection(&threadLock);
            if (threadLocalBases.count(id)) {
                auto h = threadHandles.find(id);
                if (h != threadHandles.end()) {
                    currentThreadId = id;
                    currentThread = h->second;
                    ReadContext(currentThread);
                    Printf("\n\rCurrent Thread is now: %08x\n\r", id);
                    Printf("Priority = %d\n\r", CeGetThreadPriority(currentThread));
                    PrintContext(context);
                } else {
                    // Without a handle the thread cannot be the current one.
                    Printf("Failed to set thread context.");
                }
            }
            LeaveCriticalSection(&threadLock);
        }
    } else {
        return false;
    }
    return true;
}

void CDebugger::ReadContext(HANDLE thread) {
    context = CONTEXT{};
    context.ContextFlags = kContextFlags;
    GetThreadContext(thread, &context);
}

bool CDebugger::RequireBreakState(const std::string& line) {
    if (State() == 1) return true;
    Printf("Cannot execute '%s' unless you are in the break state; type break and re-execute "
           "command.\r\n",
           line.c_str());
    return false;
}

void CDebugger::Go() {
    EnterCriticalSection(&threadLock);
    for (auto& [id, h] : threadHandles) ResumeThread(h);
    if (verbose) Printf("Threads resumed...\r\n");
    state = 2;
    LeaveCriticalSection(&threadLock);
}

void CDebugger::Break() {
    EnterCriticalSection(&threadLock);
    for (auto& [id, h] : threadHandles) SuspendThread(h);
    if (verbose) Printf("Threads suspended...\r\n");
    state = 1;
    LeaveCriticalSection(&threadLock);
}

HANDLE CDebugger::GetThreadHandle(DWORD threadId) {
    EnterCriticalSection(&threadLock);
    auto it = threadHandles.find(threadId);
    HANDLE h = it == threadHandles.end() ? nullptr : it->second;
    LeaveCriticalSection(&threadLock);
    return h;
}

void CDebugger::PrintThreadList() {
    Printf("\n\rThread List\r\n");
    Printf("\n\rIdx  hThread    Priority Kernel Time  : User Time\r\n");
    EnterCriticalSection(&threadLock);
    int n = 1;
    for (auto& [id, tls] : threadLocalBases) {
        auto h = threadHandles.find(id);
        HANDLE handle = h == threadHandles.end() ? nullptr : h->second;
        FILETIME created, exited, kernel, user;
        int priority = handle ? CeGetThreadPriority(handle) : 0;
        if (handle && GetThreadTimes(handle, &created, &exited, &kernel, &user)) {
            SplitTime k = SplitFileTime(kernel), u = SplitFileTime(user);
            Printf("%03d) 0x%08x %03d      %2.2d:%2.2d:%2.2d.%3.3d : %2.2d:%2.2d:%2.2d.%3.3d\r\n", n,
                   id, priority, static_cast<int>(k.hours), static_cast<int>(k.minutes),
                   static_cast<int>(k.seconds), static_cast<int>(k.ms), static_cast<int>(u.hours),
                   static_cast<int>(u.minutes), static_cast<int>(u.seconds),
                   static_cast<int>(u.ms));
        } else {
            ce_printf("Failed to get thread times\r\n");
            Printf("%03d) 0x%08x %03d      No Thread Times", n, id, priority);
        }
        ++n;
    }
    LeaveCriticalSection(&threadLock);
}

void CDebugger::PrintContext(const CONTEXT& c) {
    Printf("\r\n\r\nThread Context:\r\n R0=%08x  R1=%08x  R2=%08x  R3=%08x R4=%08x\r\n R5=%08x  "
           "R6=%08x  R7=%08x  R8=%08x R9=%08x\r\nR10=%08x R11=%08x R12=%08x\r\n SP=%08x  LR=%08x  "
           "PC=%08x PSR=%08x\r\nContext Flags=%08x\r\n",
           c.R0, c.R1, c.R2, c.R3, c.R4, c.R5, c.R6, c.R7, c.R8, c.R9, c.R10, c.R11, c.R12, c.Sp,
           c.Lr, c.Pc, c.Psr, c.ContextFlags);
}

void CDebugger::PrintVersion() {
    Printf("Debugger Version: %s\r\n", kKelvixVersion);
    WCHAR path[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) {
        Printf("Can't get filename...\r\n");
        return;
    }
    plat::UserPath image(path);
    HANDLE file = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Printf("Failed to load %S...\r\n", path);
        return;
    }
    FILETIME created, local;
    SYSTEMTIME st;
    if (GetFileTime(file, &created, nullptr, nullptr) && FileTimeToLocalFileTime(&created, &local) &&
        FileTimeToSystemTime(&local, &st)) {
        Printf("kelvix date: %02d-%02d-%04d %02d:%02d:%02d.%03d\r\n", st.wMonth, st.wDay,
               st.wYear, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    }
    CloseHandle(file);
}

void CDebugger::PrintHelp() {
    static const char* const kLines[] = {
        "Commands for the current thread:\r\n",
        " kb            -> Dumps the native callstack for the current thread.\r\n",
        " !clrstack     -> Dumps managed callstack for the current thread.\r\n",
        " !dump         -> Creates a dump file for the current thread.\r\n",
        " !dumpstack    -> Dumps managed and native callstacks for the current thread.\r\n",
        "~ [threadid]   -> Sets context to this thread (e.g. ~ 19c4000a (note NO 0x!).\r\n",
        "!dump          -> Creates a dump file for the current thread.\r\n",
        "\r\n",
        "Commands for for all threads:\r\n",
        " ~* kb         -> Dumps all callstacks for all threads.\r\n",
        " ~*e!dumpstack -> Dumps managed and native callstacks for all threads.\r\n",
        " ~*e!clrstack  -> Dumps managed callstacks for all threads.\r\n",
        " ~*e!dump      -> Creates a dump file for all threads.\r\n",
        "~*\t\t\t  -> Lists all threads and thread times.\r\n",
        " !CleanDumpDirs   -> Cleans the dump file directories.\r\n",
        " !DumpRingBuffers -> Dumps in-memory ring buffers.\r\n",
        "\r\n",
        "Other stuff:\r\n",
        "lm [-v]         -> Shows all loaded modules, -v adds additional information.\r\n",
        "exit            -> Detaches and exits.\r\n",
        "state           -> Prints the debugger state (break, runnng, unknown).\r\n",
        ".logopen        -> Opens a log file (/machinedata/log/debug.log).\r\n",
        ".logclose       -> Closes the log file.\r\n",
        "setdebug [cmd]  -> Sets verbose debug level, cmd is on or off.\r\n",
        "break [timeout] -> Breaks the process for debugging, if you specify a timeout (in ms) "
        "then break will happen after those ms have elapsed.\r\n",
    };
    for (const char* line : kLines) Printf("%s", line);
    FileStreamWriter console(stdout);
    IStreamWriter* out = writer ? writer : &console;
    for (auto& [name, command] : commands) command->Help(out);
}

void CDebugger::RegisterCommands() {
    auto lm = std::make_unique<ListModulesCommand>(this);
    commands[lm->Name()] = std::move(lm);
    auto dd = std::make_unique<DDCommand>(this);
    commands[dd->Name()] = std::move(dd);
}
