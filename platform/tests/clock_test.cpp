// The device clock's file time: its resolution, and the offset another
// process of the device sets.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>

#include "platform/test_support.h"
#include "uefi/host.h"
#include "uefi/lib.h"

namespace {

uint64_t FileTimeNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t HostFileTimeNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100 + 116444736000000000ull;
}

TEST(ClockTest, FileTimeKeepsTheHostClocksResolution) {
    plat::testing::TempDeviceRoot root;
    // Readings a few microseconds apart: with only whole milliseconds every
    // one of them would be a multiple of 10,000 units and most would repeat.
    int belowMillisecond = 0, distinct = 0;
    uint64_t last = 0;
    for (int i = 0; i < 200; ++i) {
        const uint64_t t = FileTimeNow();
        if (t % 10000 != 0) ++belowMillisecond;
        if (t != last) ++distinct;
        last = t;
        const uint64_t until = HostFileTimeNow() + 50;  // 5 us
        while (HostFileTimeNow() < until) {
        }
    }
    EXPECT_GT(belowMillisecond, 100);
    EXPECT_GT(distinct, 100);
    // And it is the host's time, not somewhere near it.
    const int64_t apart = static_cast<int64_t>(FileTimeNow() - HostFileTimeNow());
    EXPECT_LT(apart < 0 ? -apart : apart, 10000000);
}

TEST(ClockTest, AnOffsetAnotherProcessWritesIsFollowedWithinAMillisecond) {
    plat::testing::TempDeviceRoot root;
    const uint64_t before = FileTimeNow();
    const int64_t day = 864000000000ll;
    root.WriteFile("clock_offset", std::to_string(day) + "\n");
    Sleep(3);
    const uint64_t after = FileTimeNow();
    EXPECT_GE(after - before, static_cast<uint64_t>(day));
    EXPECT_LT(after - before, static_cast<uint64_t>(day) + 10000000);

    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    const uint64_t whole = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_LT(whole > after ? whole - after : after - whole, 10000000u);
}

TEST(ClockTest, FirmwareTimeCarriesTheSubMillisecondPart) {
    plat::testing::TempDeviceRoot root;
    uefi_host::Firmware firmware;
    ASSERT_TRUE(firmware.Ok()) << firmware.Error();
    int belowMillisecond = 0;
    for (int i = 0; i < 50; ++i) {
        EFI_TIME t;
        ASSERT_EQ(gRT->GetTime(&t, nullptr), EFI_SUCCESS);
        if (t.Nanosecond % 1000000 != 0) ++belowMillisecond;
        EXPECT_LT(t.Nanosecond, 1000000000u);
    }
    EXPECT_GT(belowMillisecond, 25);
}

}  // namespace
