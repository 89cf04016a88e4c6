#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include "platform/ce.h"
#include "platform/debug.h"
#include "platform/msgqueue.h"
#include "platform/test_support.h"

namespace {

HANDLE Queue(DWORD flags, DWORD max, BOOL read, DWORD count = 0) {
    MSGQUEUEOPTIONS o = {sizeof o, flags, count, max, read};
    return CreateMsgQueue(nullptr, &o);
}

HANDLE Writer(HANDLE reader) {
    MSGQUEUEOPTIONS o = {sizeof o, 0, 0, 0, FALSE};
    return OpenMsgQueue(nullptr, reader, &o);
}

TEST(MsgQueue, WholeMessagesInOrderWithTheQueueRules) {
    plat::testing::TempDeviceRoot root("time_scale = 0.01\n");
    HANDLE r = Queue(MSGQUEUE_NOPRECOMMIT, 100, TRUE);
    ASSERT_NE(r, nullptr);
    BYTE buf[200];
    DWORD n = 0, flags = 0;
    // No writer and no broken pipes allowed.
    EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &n, 0, &flags));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    HANDLE w = Writer(r);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &n, 100, &flags));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    BYTE a[3] = {1, 2, 3}, b[100], big[101] = {};
    memset(b, 9, sizeof b);
    EXPECT_TRUE(WriteMsgQueue(w, a, 3, 0, 0));
    EXPECT_TRUE(WriteMsgQueue(w, b, 100, 0, 0));
    EXPECT_FALSE(WriteMsgQueue(w, big, 101, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(WriteMsgQueue(r, a, 3, 0, 0));  // a read end does not write
    MSGQUEUEINFO info = {sizeof info};
    ASSERT_TRUE(GetMsgQueueInfo(r, &info));
    EXPECT_EQ(info.dwCurrentMessages, 2u);
    EXPECT_EQ(info.wNumWriters, 1);
    EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &n, 0, &flags));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buf[2], 3);
    // A buffer too small for the next message: its first bytes, then it is gone.
    EXPECT_FALSE(ReadMsgQueue(r, buf, 10, &n, 0, &flags));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseMsgQueue(w));
    EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &n, INFINITE, &flags));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(CloseMsgQueue(r));
    EXPECT_FALSE(CloseMsgQueue(r));
}

TEST(MsgQueue, AFullQueueTimesOutAndAReaderWakesOnAWrite) {
    plat::testing::TempDeviceRoot root("time_scale = 0.01\n");
    HANDLE r = Queue(MSGQUEUE_ALLOW_BROKEN, 8, TRUE, 1);
    HANDLE w = Writer(r);
    BYTE x = 5;
    EXPECT_TRUE(WriteMsgQueue(w, &x, 1, 0, 0));
    EXPECT_FALSE(WriteMsgQueue(w, &x, 1, 50, 0));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    BYTE buf[8];
    DWORD n, flags;
    ASSERT_TRUE(ReadMsgQueue(r, buf, 8, &n, 0, &flags));
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[2] = {ev, r};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(WriteMsgQueue(w, &x, 1, 0, 0));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
    CloseMsgQueue(w);
    CloseMsgQueue(r);
    CloseHandle(ev);
}

DWORD Mark(LPVOID p) {
    *static_cast<volatile LONG*>(p) = 1;
    return 3;
}

TEST(Threads, ASuspendedThreadStartsOnlyWhenResumed) {
    volatile LONG ran = 0;
    HANDLE t = CreateThread(nullptr, 0, Mark, const_cast<LONG*>(&ran), CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);
}

DWORD SleepForever(LPVOID p) {
    for (;;) {
        InterlockedIncrement(static_cast<LONG*>(p));
        Sleep(10);
    }
}

int TaskCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A terminated thread is seen ended at once, keeps the exit code it was given,
// and really ends at its next sleep; one terminated while suspended never runs.
TEST(Threads, TerminatedThreadsEndAtTheirNextSleepAndSuspendedOnesNeverRun) {
    const int before = TaskCount();
    volatile LONG beats = 0;
    HANDLE t = CreateThread(nullptr, 0, SleepForever, const_cast<LONG*>(&beats), 0, nullptr);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 1000 && beats == 0; ++i) Sleep(10);
    ASSERT_GT(beats, 0);
    EXPECT_TRUE(TerminateThread(t, 7));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    int now = TaskCount();
    for (int i = 0; i < 1000 && now > before; ++i) {
        Sleep(10);
        now = TaskCount();
    }
    EXPECT_EQ(now, before);
    const LONG last = beats;
    Sleep(100);
    EXPECT_EQ(beats, last);
    CloseHandle(t);

    volatile LONG ran = 0;
    HANDLE s = CreateThread(nullptr, 0, Mark, const_cast<LONG*>(&ran), CREATE_SUSPENDED, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(TerminateThread(s, 3));
    ResumeThread(s);
    now = TaskCount();
    for (int i = 0; i < 1000 && now > before; ++i) {
        Sleep(10);
        now = TaskCount();
    }
    EXPECT_EQ(now, before);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(GetExitCodeThread(s, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(s);
}

}  // namespace
