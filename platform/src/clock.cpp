#include "platform/clock.h"
#include "kernel_objects.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/output.h"
#include "platform/profile.h"
#include "platform/root.h"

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
    plat::EndIfTerminated();
    if (ms != 0) plat::FlushPendingConsole();
    uint64_t us = plat::RealMicrosFor(ms);
    // In pieces a 32-bit time_t holds: the longest wait at the largest
    // time_scale is some 136 years, past what one timespec can say.
    constexpr uint64_t kPiece = 1000000000ull * 1000000ull;  // 1e9 s
    while (us > 0) {
        const uint64_t piece = us < kPiece ? us : kPiece;
        us -= piece;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(piece / 1000000ull);
        ts.tv_nsec = static_cast<long>((piece % 1000000ull) * 1000);
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    plat::EndIfTerminated();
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

namespace {

// 100-ns units between 1601-01-01 (FILETIME) and 1970-01-01 (the host's epoch).
constexpr int64_t kEpochDelta = 11644473600ll * 10000000ll;

// The device clock is the host's clock plus an offset that SetSystemTime
// keeps in the device root, so that every process of the device sees the
// clock where it was set and the host's own clock is never touched.
std::string OffsetPath() { return plat::RootPath("clock_offset"); }

// SetSystemTime of this process: the cached offset is stale at once.
std::atomic<bool> g_offsetChanged{false};

// The offset as last read, the host time (100-ns units) it was read at and
// the root it was read from. A throughput loop reads the time after every
// send or receive, so a reading within a millisecond of the last check of the
// same root takes the cached value without a lock; another process's
// SetSystemTime is seen within that millisecond.
std::atomic<int64_t> g_offset{0};
std::atomic<int64_t> g_offsetCheckedAt{0};
std::atomic<uint64_t> g_offsetRoot{~0ull};
constexpr int64_t kOffsetRecheck = 10000;  // 1 ms

int64_t ClockOffset(int64_t hostNow) {
    const int64_t since = hostNow - g_offsetCheckedAt.load(std::memory_order_acquire);
    if (since >= 0 && since < kOffsetRecheck && !g_offsetChanged.load(std::memory_order_acquire) &&
        g_offsetRoot.load(std::memory_order_acquire) == plat::DeviceRootGeneration())
        return g_offset.load(std::memory_order_acquire);

    static std::mutex lock;
    static std::string cachedPath;
    static struct stat cachedStat = {};
    static int64_t cached = 0;
    std::lock_guard<std::mutex> g(lock);
    g_offsetChanged.store(false);
    const uint64_t rootGeneration = plat::DeviceRootGeneration();
    const std::string path = OffsetPath();
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        cachedPath.clear();
        cached = 0;
    } else if (path != cachedPath || sb.st_ino != cachedStat.st_ino ||
               sb.st_mtim.tv_sec != cachedStat.st_mtim.tv_sec ||
               sb.st_mtim.tv_nsec != cachedStat.st_mtim.tv_nsec ||
               sb.st_size != cachedStat.st_size) {
        cached = 0;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            long long v = 0;
            if (std::fscanf(f, "%lld", &v) == 1) cached = v;
            std::fclose(f);
        }
        cachedPath = path;
        cachedStat = sb;
    }
    g_offset.store(cached, std::memory_order_release);
    g_offsetRoot.store(rootGeneration, std::memory_order_release);
    g_offsetCheckedAt.store(hostNow, std::memory_order_release);
    return cached;
}

int64_t HostFileTimeNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10000000ll + ts.tv_nsec / 100 + kEpochDelta;
}

// The device's UTC time in FILETIME units.
int64_t DeviceFileTimeNow() {
    const int64_t host = HostFileTimeNow();
    return host + ClockOffset(host);
}

FILETIME ToFileTime(int64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return ft;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* st) {
    FILETIME ft = ToFileTime(DeviceFileTimeNow());
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    const int64_t v = DeviceFileTimeNow() - kEpochDelta;
    time_t secs = static_cast<time_t>(v / 10000000ll);
    struct tm t;
    localtime_r(&secs, &t);
    FromTm(t, static_cast<long>(v % 10000000ll) * 100, st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    // Straight from the host clock: a FILETIME counts 100 ns, and a detour
    // through SYSTEMTIME would keep only whole milliseconds.
    *ft = ToFileTime(DeviceFileTimeNow());
}

BOOL SetSystemTime(const SYSTEMTIME* st) {
    FILETIME ft;
    if (!SystemTimeToFileTime(st, &ft)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t wanted =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    const int64_t offset = wanted - HostFileTimeNow();
    const std::string text = std::to_string(offset) + "\n";
    const bool written = plat::WriteFileAtomic(OffsetPath(), text.data(), text.size());
    g_offsetChanged = true;
    if (!written) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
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

BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local) {
    if (!ft || !local) return FALSE;
    uint64_t v = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    time_t tt = static_cast<time_t>(static_cast<int64_t>(v / 10000000ull) - 11644473600ll);
    struct tm t;
    if (!localtime_r(&tt, &t)) return FALSE;
    v += static_cast<uint64_t>(static_cast<int64_t>(t.tm_gmtoff) * 10000000ll);
    local->dwLowDateTime = static_cast<DWORD>(v);
    local->dwHighDateTime = static_cast<DWORD>(v >> 32);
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
