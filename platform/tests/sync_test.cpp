/*
 * Checks waits on events, semaphores and threads, then the scaled clock. The main thread holds a
 * worker back with an event, releases it and reads its exit code; later waits show what a
 * successful wait takes from the objects. The clock test swaps device roots to show that sleeps
 * and tick counts follow the current one.
 */
#include <gtest/gtest.h>

#include "platform/ce.h"
#include "platform/test_support.h"

namespace {

DWORD Worker(LPVOID p) {
    HANDLE go = static_cast<HANDLE>(p);
    return WaitForSingleObject(go, 5000) == WAIT_OBJECT_0 ? 7 : 9;
}

TEST(Sync, EventsSemaphoresThreadsAndTimeouts) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, Worker, go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);

    HANDLE sem = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    HANDLE auto_ev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[2] = {auto_ev, sem};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    // The wait for both cleared the auto-reset event and took the semaphore from 1 to 0, so
    // neither is signalled now.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));  // over the maximum
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);

    DWORD before = GetTickCount();
    Sleep(20);
    EXPECT_GE(GetTickCount() - before, 19u);
    for (HANDLE h : {go, t, sem, auto_ev}) EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_FAILED);
}

}  // namespace

namespace {

TEST(Clock, TimeScaleFollowsTheProfileOfEachDevice) {
    {
        plat::testing::TempDeviceRoot root("time_scale = 0.01\n");
        EXPECT_DOUBLE_EQ(plat::TimeScale(), 0.01);
        DWORD before = GetTickCount();
        Sleep(2000);  // 20 ms of real time
        EXPECT_GE(GetTickCount() - before, 1900u);
    }
    // The first root ended with its block; without a time_scale key the scale is 1.0.
    plat::testing::TempDeviceRoot plain;
    EXPECT_DOUBLE_EQ(plat::TimeScale(), 1.0);
}

}  // namespace
