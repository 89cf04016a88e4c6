// The platform clock. All waits, sleeps, tick counts and performance counters
// follow it. The profile's `time_scale` (default 1) multiplies every real wait:
// with 0.01 a Sleep(1000) takes 10 ms of real time while the device's clocks
// still advance by 1000 ms, so long waits run fast with the same output.
#pragma once

#include "platform/types.h"

void Sleep(DWORD ms);
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
// Sets the device's clock (UTC). The host's clock is never changed: the
// device keeps the difference in its root (clock_offset, 100-ns units as
// text), and every reader of the device time in every process follows it.
BOOL SetSystemTime(const SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local);

namespace plat {
double TimeScale();
// Device milliseconds since the process started its clock (monotonic).
uint64_t DeviceMillis();
// Device microseconds, monotonic.
uint64_t DeviceMicros();
// The real duration, in microseconds, of a device wait of `ms` milliseconds.
uint64_t RealMicrosFor(DWORD ms);
}  // namespace plat
