// The core library's debug API. A debugger attaches to a process, waits for its
// debug events, continues each one, suspends and resumes its threads and reads
// its memory and registers.
//
// The simulated device's processes are this machine's 32-bit processes, so the
// default backend debugs them over ptrace: every ptrace request is made by the
// thread that called DebugActiveProcess, which must also be the thread that
// waits for and continues the events. A scripted backend (debug_scripted.h)
// replays a list of events against a fake address space for tests.
//
// How Linux is shown as the device's debug events:
// - Attaching reports CREATE_PROCESS_DEBUG_EVENT, then CREATE_THREAD_DEBUG_EVENT
//   for every thread (the main thread included) and LOAD_DLL_DEBUG_EVENT for
//   every ELF file mapped in the process (the executable included). The threads
//   stay stopped until their create-thread event is continued.
// - Modules are the ELF files in /proc/PID/maps; loads and unloads after the
//   attach are found by comparing the mappings at every wait. The image name of
//   a load record is readable with ReadProcessMemory at lpImageName (UTF-16):
//   the name lives in the top page of the 32-bit address space, which the
//   kernel never maps for a 32-bit process.
// - A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or a breakpoint trap is an
//   exception event of the thread that took it, at the faulting instruction;
//   continuing with DBG_EXCEPTION_NOT_HANDLED delivers the signal. Other
//   signals reach the process without an event.
// - OutputDebugString in a process built on this layer raises a reserved
//   signal that the backend turns into OUTPUT_DEBUG_STRING_EVENT.
// - Every exiting thread gives EXIT_THREAD_DEBUG_EVENT; the end of the last one
//   gives EXIT_PROCESS_DEBUG_EVENT.
// - Suspend counts are the layer's: a thread with a count above 0 is held in a
//   ptrace stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

#define EXCEPTION_DEBUG_EVENT 1u
#define CREATE_THREAD_DEBUG_EVENT 2u
#define CREATE_PROCESS_DEBUG_EVENT 3u
#define EXIT_THREAD_DEBUG_EVENT 4u
#define EXIT_PROCESS_DEBUG_EVENT 5u
#define LOAD_DLL_DEBUG_EVENT 6u
#define UNLOAD_DLL_DEBUG_EVENT 7u
#define OUTPUT_DEBUG_STRING_EVENT 8u
#define RIP_EVENT 9u

#define DBG_CONTINUE 0x00010002u
#define DBG_CONTROL_BREAK 0x40010008u
#define DBG_CONTROL_C 0x40010005u
#define DBG_EXCEPTION_NOT_HANDLED 0x80010001u

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_SINGLE_STEP 0x80000004u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u

#define EXCEPTION_MAXIMUM_PARAMETERS 15

// The reserved real-time signal of OutputDebugString (SIGRTMIN + 6 with glibc).
#define PLAT_DEBUG_STRING_SIGNAL 40

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct EXCEPTION_DEBUG_INFO {
    EXCEPTION_RECORD ExceptionRecord;
    DWORD dwFirstChance;
};

typedef DWORD (*LPTHREAD_START_ROUTINE_DBG)(LPVOID);

struct CREATE_THREAD_DEBUG_INFO {
    HANDLE hThread;
    LPVOID lpThreadLocalBase;
    LPTHREAD_START_ROUTINE_DBG lpStartAddress;
};

struct CREATE_PROCESS_DEBUG_INFO {
    HANDLE hFile;
    HANDLE hProcess;
    HANDLE hThread;
    LPVOID lpBaseOfImage;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpThreadLocalBase;
    LPTHREAD_START_ROUTINE_DBG lpStartAddress;
    LPVOID lpImageName;
    WORD fUnicode;
};

struct EXIT_THREAD_DEBUG_INFO {
    DWORD dwExitCode;
};
struct EXIT_PROCESS_DEBUG_INFO {
    DWORD dwExitCode;
};

struct LOAD_DLL_DEBUG_INFO {
    HANDLE hFile;
    LPVOID lpBaseOfDll;
    DWORD dwDebugInfoFileOffset;
    DWORD nDebugInfoSize;
    LPVOID lpImageName;
    WORD fUnicode;
};
static_assert(sizeof(LOAD_DLL_DEBUG_INFO) == 24);

struct UNLOAD_DLL_DEBUG_INFO {
    LPVOID lpBaseOfDll;
};

struct OUTPUT_DEBUG_STRING_INFO {
    LPSTR lpDebugStringData;
    WORD fUnicode;
    WORD nDebugStringLength;
};

struct RIP_INFO {
    DWORD dwError;
    DWORD dwType;
};

struct DEBUG_EVENT {
    DWORD dwDebugEventCode;
    DWORD dwProcessId;
    DWORD dwThreadId;
    union {
        EXCEPTION_DEBUG_INFO Exception;
        CREATE_THREAD_DEBUG_INFO CreateThread;
        CREATE_PROCESS_DEBUG_INFO CreateProcessInfo;
        EXIT_THREAD_DEBUG_INFO ExitThread;
        EXIT_PROCESS_DEBUG_INFO ExitProcess;
        LOAD_DLL_DEBUG_INFO LoadDll;
        UNLOAD_DLL_DEBUG_INFO UnloadDll;
        OUTPUT_DEBUG_STRING_INFO DebugString;
        RIP_INFO RipInfo;
    } u;
};
typedef DEBUG_EVENT* LPDEBUG_EVENT;

// The device's thread context record (a 32-bit ARM machine). The ptrace backend
// fills it from the i386 registers of a stopped thread: R0 eax, R1 ebx, R2 ecx,
// R3 edx, R4 esi, R5 edi, R6 ebp, R7 to R12 zero, Sp esp, Lr the word at esp
// (the return address while a call is entered), Pc eip, Psr eflags.
#define CONTEXT_CONTROL 0x1u
#define CONTEXT_INTEGER 0x2u
#define CONTEXT_FLOATING_POINT 0x4u
#define CONTEXT_FULL 0x47u
struct CONTEXT {
    DWORD ContextFlags;
    DWORD R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12;
    DWORD Sp;
    DWORD Lr;
    DWORD Pc;
    DWORD Psr;
    DWORD Fpscr;
    DWORD FpExc;
    DWORD S[33];
    DWORD FpExtra[8];
};
typedef CONTEXT* LPCONTEXT;

#define PROCESS_VM_READ 0x10u
#define PROCESS_VM_WRITE 0x20u
#define PROCESS_ALL_ACCESS 0x1F0FFFu
#define ERROR_PARTIAL_COPY 299u
#define ERROR_SEM_TIMEOUT 121u

BOOL DebugActiveProcess(DWORD processId);
// Ends debugging of the process; the threads run on as they were before the
// attach. A call from a thread that does not debug the process does nothing
// and succeeds.
BOOL DebugActiveProcessStop(DWORD processId);
BOOL WaitForDebugEvent(LPDEBUG_EVENT event, DWORD ms);
BOOL ContinueDebugEvent(DWORD processId, DWORD threadId, DWORD status);

// A handle of the debuggee (memory reads); null with ERROR_INVALID_PARAMETER
// for an id that is no process.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
// All or nothing: a read that cannot be completed fails with ERROR_PARTIAL_COPY
// (ERROR_NOACCESS when nothing at the address is mapped).
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, DWORD size,
                       DWORD* read);

// Thread handles of debug events and the layer's own threads (CreateThread with
// CREATE_SUSPENDED starts when resumed). Both return the previous suspend
// count, 0xFFFFFFFF on failure.
#define CREATE_SUSPENDED 0x4u
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);
BOOL GetThreadContext(HANDLE thread, LPCONTEXT context);
BOOL GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                    FILETIME* user);

// The call stack of a stopped thread of a debuggee, innermost frame first,
// unwound from its DWARF call-frame information. With STACKSNAP_EXTENDED_INFO
// each frame is a CallSnapshotEx: dwReturnAddr the frame's address (the pc of
// the innermost frame, the return address of the others), dwFramePtr its stack
// pointer, dwCurProc the process id, dwParams the four words at its stack
// pointer. `skip` frames are left out. The number of frames written; 0 for a
// thread that is running, gone, or no debuggee thread.
#define STACKSNAP_EXTENDED_INFO 2u
struct CallSnapshotEx {
    DWORD dwReturnAddr;
    DWORD dwFramePtr;
    DWORD dwCurProc;
    DWORD dwParams[4];
};
static_assert(sizeof(CallSnapshotEx) == 28);
ULONG GetThreadCallStack(HANDLE thread, ULONG maxFrames, LPVOID frames, DWORD flags, DWORD skip);

namespace plat {

// One frame of a call stack, with the name of its function where known.
struct StackFrame {
    DWORD pc = 0;
    DWORD sp = 0;
    DWORD params[4] = {};
};

// One debugging backend. Threads are named by their ids; the layer turns the
// handles of the API into ids.
class DebugBackend {
public:
    virtual ~DebugBackend();
    // 0 on success, else the last-error value.
    virtual DWORD Attach(DWORD pid) = 0;
    virtual DWORD Detach(DWORD pid) = 0;
    // False with the last-error value in *error (ERROR_SEM_TIMEOUT on time-out).
    virtual bool Wait(DEBUG_EVENT* event, DWORD ms, DWORD* error) = 0;
    virtual DWORD Continue(DWORD pid, DWORD tid, DWORD status) = 0;
    // The previous count, or 0xFFFFFFFF with the error in *error.
    virtual DWORD Suspend(DWORD tid, DWORD* error) = 0;
    virtual DWORD Resume(DWORD tid, DWORD* error) = 0;
    virtual DWORD GetContext(DWORD tid, CONTEXT* context) = 0;
    // All or nothing, as ReadProcessMemory.
    virtual DWORD ReadMemory(DWORD pid, DWORD address, void* buffer, DWORD size) = 0;
    // 100-ns units; 0 on success.
    virtual DWORD ThreadTimes(DWORD pid, DWORD tid, FILETIME* creation, FILETIME* kernel,
                              FILETIME* user) = 0;
    // On the device's scale (0 highest, 255 lowest; 251 normal).
    virtual int ThreadPriority(DWORD pid, DWORD tid) = 0;
    // Whether the process exists (OpenProcess).
    virtual bool ProcessExists(DWORD pid) = 0;
    // The frames of a stopped thread, innermost first (at most 256).
    virtual DWORD CallStack(DWORD pid, DWORD tid, std::vector<StackFrame>* frames) = 0;
};

// The backend in use; by default the ptrace backend. Null restores it.
void SetDebugBackend(std::shared_ptr<DebugBackend> backend);
std::shared_ptr<DebugBackend> GetDebugBackend();
std::shared_ptr<DebugBackend> MakePtraceDebugBackend();

// The thread id behind a handle of a debug event (0 when it is none).
DWORD DebuggeeThreadId(HANDLE thread);
// The top page of a 32-bit address space, never mapped for a 32-bit process:
// the layer keeps the image names of load records there.
constexpr DWORD kImageNameArea = 0xFFFFE000u;
constexpr DWORD kImageNameSlot = 16u;

}  // namespace plat
