// Access to the colour video pipeline driver "CVD1:". Every driver call of the
// server goes through these wrappers so that "-dummyDriver" can stand in for
// the driver with canned answers that walk pages through their events.
#pragma once

#include <cstdint>

#include "platform/ce.h"
#include "platform/cvd.h"

// Same arguments and results as CreateFileW, CloseHandle and DeviceIoControl.
// In dummy mode the handle is 1 and nothing is opened or closed.
HANDLE drvCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL drvCloseHandle(HANDLE h);
BOOL drvIoctl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
              LPDWORD returned, LPOVERLAPPED overlapped);

// Prints the driver's error and event logs on the console. 0 when the buffer
// cannot be allocated, else 1.
int svrDumpDriverLogs();

// Names of event types and video error codes as the logs print them; values
// outside the tables give "eVideoEventUnknown" / "eVideoErrorUnknown".
const char* svrEventName(uint32_t type);
const char* svrVideoErrorName(uint32_t code);

// The dummy driver's sequence position, for tests in process: the number of
// waits it has answered since the process started.
uint32_t drvDummyWaits();
