// Threads and synchronisation objects of the core library, on the platform
// clock. Handles of events, semaphores, mutexes and threads are waitable.
#pragma once

#include <pthread.h>

#include "platform/types.h"

// Gives threads, events, semaphores and mutexes one waitable HANDLE form, so the same two wait
// calls serve them, while critical sections stay outside it as memory the caller owns. A wait
// returns its outcome and the index of a signalled object in one DWORD, so rule out WAIT_FAILED
// before using the result as an index.
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_FAILED 0xFFFFFFFFu
// A running thread reports this as its exit code, so a thread that itself returns 259 looks
// unfinished.
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64u

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

// The mutex lives inside the caller's object, so initialise it before entering and do not copy or
// move it while in use.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
BOOL PulseEvent(HANDLE h);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, DWORD stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE h, LPDWORD code);
// Ends a thread with the exit code: its handle is signalled at once, and the
// thread itself ends at its next wait or sleep (a thread blocked in one ends now),
// so it never dies inside a lock it holds.
BOOL TerminateThread(HANDLE h, DWORD exitCode);
// Only the current process can be ended here (GetCurrentProcess()).
BOOL TerminateProcess(HANDLE process, UINT code);
// Ends the process at once with the exit code; console output is flushed first.
[[noreturn]] void ExitProcess(UINT code);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
BOOL SetThreadPriority(HANDLE h, int priority);
int GetThreadPriority(HANDLE h);
BOOL CeSetThreadPriority(HANDLE h, int priority);
int CeGetThreadPriority(HANDLE h);

LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

#include <functional>
#include <string>

namespace plat {
// A driver that signals a named event of its own registers a watcher for the
// name: it is called once per process, when the process first creates or
// opens that event, and may start a thread that sets it (opening the event by
// name itself).
void WatchNamedEvent(std::u16string name, std::function<void()> watcher);
}  // namespace plat
