/*
 * Gives device code its Windows-style waits, tick counters and calendar time. The host's monotonic
 * clock, counted from program start and divided by the profile's time_scale, feeds the tick count
 * and the performance counter, while Sleep multiplies by the same factor, so waits and counters
 * agree. Calendar time comes from the host's real-time clock and is not scaled.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/profile.h"

namespace plat {

namespace {

uint64_t RealMicrosNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// Taken during static initialisation, so device time counts from about program start.
const uint64_t g_start = RealMicrosNow();

}  // namespace

double TimeScale() {
    // Read once per profile: every wait asks for it.
    static std::atomic<uint64_t> generation{0};
    static std::atomic<double> scale{1.0};
    uint64_t gen = ProfileGeneration();
    // The scale is stored before the generation, so a thread that sees the new generation also
    // sees its scale. Zero or negative values fall back to 1.0, since DeviceMicros divides by the
    // result.
    if (generation.load() != gen) {
        double s = ProfileNumber("time_scale", 1.0);
        scale.store(s > 0 ? s : 1.0);
        generation.store(gen);
    }
    return scale.load();
}

uint64_t DeviceMicros() {
    // Device time runs 1/time_scale as fast as real time, so that a device wait
    // of N ms, which takes N * time_scale real ms, advances the clock by N ms.
    double elapsed = static_cast<double>(RealMicrosNow() - g_start);
    return static_cast<uint64_t>(elapsed / TimeScale());
}

uint64_t DeviceMillis() { return DeviceMicros() / 1000; }

// With time_scale 0.1, 1000 device ms become 1000 * 1000 * 0.1 = 100000 real microseconds.
uint64_t RealMicrosFor(DWORD ms) {
    return static_cast<uint64_t>(static_cast<double>(ms) * 1000.0 * TimeScale());
}

}  // namespace plat

void Sleep(DWORD ms) {
    uint64_t us = plat::RealMicrosFor(ms);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000ull);
    ts.tv_nsec = static_cast<long>((us % 1000000ull) * 1000);
    // nanosleep writes the time left back into ts, so after a signal the wait resumes rather than
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Wraps to 0 after 2^32 device ms, about 49.7 days, so intervals need unsigned subtraction.
DWORD GetTickCount() { return static_cast<DWORD>(plat::DeviceMillis()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = static_cast<LONGLONG>(plat::DeviceMicros());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    // Must match the microseconds that QueryPerformanceCounter returns.
    frequency->QuadPart = 1000000;
    return TRUE;
}

namespace {

void FromTm(const struct tm& t, long nsec, SYSTEMTIME* st) {
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    st->wSecond = static_cast<WORD>(t.tm_sec);
    st->wMilliseconds = static_cast<WORD>(nsec / 1000000);
}

}  // namespace

void GetSystemTime(SYSTEMTIME* st) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    gmtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, st);
}

// Going through SYSTEMTIME limits the result to whole milliseconds.
void GetSystemTimeAsFileTime(FILETIME* ft) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    SystemTimeToFileTime(&st, ft);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
        return FALSE;
    struct tm t = {};
    t.tm_year = st->wYear - 1900;
    t.tm_mon = st->wMonth - 1;
    t.tm_mday = st->wDay;
    t.tm_hour = st->wHour;
    t.tm_min = st->wMinute;
    t.tm_sec = st->wSecond;
    time_t secs = timegm(&t);
    // FILETIME counts 100 ns units from 1601, which is 11644473600 seconds before the Unix epoch,
    // so Unix time 0 becomes 116444736000000000.
    int64_t v = (static_cast<int64_t>(secs) + 11644473600ll) * 10000000ll +
                static_cast<int64_t>(st->wMilliseconds) * 10000ll;
    ft->dwLowDateTime = static_cast<DWORD>(v);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st) return FALSE;
    uint64_t v = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    int64_t secs = static_cast<int64_t>(v / 10000000ull) - 11644473600ll;
    time_t tt = static_cast<time_t>(secs);
    struct tm t;
    if (!gmtime_r(&tt, &t)) return FALSE;
    // The remainder is in 100 ns units: 1234567 becomes 123456700 ns, which FromTm cuts to 123 ms.
    FromTm(t, static_cast<long>((v % 10000000ull) * 100), st);
    return TRUE;
}
