// The hardware timer "QZQ1:" and its mapped microsecond counter, and the
// memory-mapped file calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ce.h"
#include "platform/mapping.h"
#include "platform/qzq1.h"
#include "platform/registers.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

HANDLE OpenTimer() {
    return CreateFileW(u"QZQ1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Turns the call into one value for the tests to compare: 0 on success, else the last error.
// `size` is separate from the struct so that a test can claim a shorter request than it holds.
DWORD Map(HANDLE h, TimerMapRequest* r, DWORD size = sizeof(TimerMapRequest)) {
    if (DeviceIoControl(h, IOCTL_USER_MAP_TIMER, r, size, nullptr, 0, nullptr, nullptr)) return 0;
    return GetLastError();
}

TEST(HardwareTimer, CounterCountsDownInDeviceMicroseconds) {
    // Device time runs 1000 times as fast as real time here.
    TempDeviceRoot root("time_scale = 0.001\n");
    HANDLE h = OpenTimer();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TimerMapRequest r = {TIMER_MAP_SELECTOR_USEC, 0, {0, 0}};
    ASSERT_EQ(Map(h, &r), 0u);
    ASSERT_NE(r.mappedAddress, 0u);
    // The driver returns the window's address as an integer; the counter sits at a fixed offset
    // inside the window.
    auto* counter = reinterpret_cast<volatile ULONG*>(r.mappedAddress + kTimerCounterOffset);
    ULONG before = READ_REGISTER_ULONG(counter);
    Sleep(2000);
    ULONG after = READ_REGISTER_ULONG(counter);
    // The counter runs down, so the earlier reading minus the later one is the time passed, and
    // unsigned subtraction keeps that right across a wrap through zero. Sleep(2000) is 2,000,000
    // device microseconds, about 2 ms of real time at this scale. The upper bound of 600,000,000
    // is 0.6 s of real time.
    EXPECT_GE(before - after, 2000000u);
    EXPECT_LT(before - after, 600000000u);  // generous on a loaded machine
    // A plain load of the window sees the last reading.
    EXPECT_EQ(*counter, after);
    // The window is the same for every request of the process.
    TimerMapRequest again = {TIMER_MAP_SELECTOR_USEC, 0, {0, 0}};
    ASSERT_EQ(Map(h, &again), 0u);
    EXPECT_EQ(again.mappedAddress, r.mappedAddress);
    CloseHandle(h);
}

TEST(HardwareTimer, RequestChecksAndProfile) {
    TempDeviceRoot root;
    HANDLE h = OpenTimer();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // An unknown selector is refused and leaves mappedAddress at zero.
    TimerMapRequest r = {1, 0, {0, 0}};
    EXPECT_EQ(Map(h, &r), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(r.mappedAddress, 0u);
    r.selector = TIMER_MAP_SELECTOR_USEC;
    // The selector is valid by now, so the short size of 12 alone causes the refusal.
    EXPECT_EQ(Map(h, &r, 12), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DeviceIoControl(h, 0x1B2014, &r, sizeof(r), nullptr, 0, nullptr, nullptr));
    CloseHandle(h);

    root.WriteProfile("[[faults]]\ndevice = \"QZQ1:\"\nrequest = 0x1B2010\nerror = 31\n");
    h = OpenTimer();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The same request with a good selector and full size now fails with the profile's 31, so the
    // error comes from the fault entry.
    EXPECT_EQ(Map(h, &r), 31u);
    CloseHandle(h);

    root.WriteProfile("[drivers.qzq1]\npresent = false\n");
    EXPECT_EQ(OpenTimer(), INVALID_HANDLE_VALUE);
}

TEST(FileMapping, ViewHoldsTheFileAndOutlivesItsHandles) {
    TempDeviceRoot root;
    // 12388 bytes: three whole pages and 100 bytes of a fourth, so the view ends inside a page.
    std::string data(3 * 4096 + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    root.WriteFile("fs/m.bin", data);
    root.WriteFile("fs/empty.bin", "");
    HANDLE f = CreateFileForMappingW(u"\\m.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // read-only mapping
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 0), nullptr);  // not on a page
    // One byte more than the file holds.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, static_cast<DWORD>(data.size()) + 1), nullptr);
    const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    // Both handles go before the view is read, so the view alone has to keep the mapping alive.
    CloseHandle(m);
    CloseHandle(f);
    EXPECT_EQ(memcmp(view, data.data(), data.size()), 0);
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The first call ended the view, so the same address is no longer one to unmap.
    EXPECT_FALSE(UnmapViewOfFile(view));

    f = CreateFileForMappingW(u"\\empty.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // A maximum size of 0 means the size of the file, and an empty file has nothing to map.
    EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    // The file was opened for reading only. It is still empty, so this error shows that access is
    // checked before the size.
    EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(f);
}

}  // namespace
