// The fixture and the four tests of the crash-data library, run in this order.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/quillon.h"
#include "stavrel_checks.h"

class TestQuillon : public testing::Test {
  protected:
    void SetUp() override {
        m_hEfi = CreateFileW(u"EFI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_hEfi == INVALID_HANDLE_VALUE || m_hEfi == nullptr)
            NKDbgPrintfW(u"CreateFile failed for EFI driver : Error: %d\r\n", GetLastError());
    }

    void TearDown() override {
        if (AutoRecoverReset(m_hEfi, 1) != 0)
            NKDbgPrintfW(u"\r\nStavrel: TearDown: Failed in call to AutoRecoverReset");
        if (DeleteCrashData(m_hEfi) < 0)
            NKDbgPrintfW(u"\r\nStavrel: TearDown: Failed in call to DeleteCrashData");
        if (m_hEfi != INVALID_HANDLE_VALUE) CloseHandle(m_hEfi);
    }

    HANDLE m_hEfi = INVALID_HANDLE_VALUE;
};

TEST_F(TestQuillon, TestRebootMode) {
    BOOL Status = FALSE;
    DWORD originalMode = 0;
    if (GetAutoRecoverMode(m_hEfi, &originalMode) == 0) {
        const DWORD modifiedMode = ~originalMode & 1;
        NKDbgPrintfW(u"TestRebootMode: originalRebootMode: 0x%08X modifiedRebootMode: 0x%08X\r\n",
                     originalMode, modifiedMode);
        DWORD readBack = 0;
        if (SetAutoRecoverMode(m_hEfi, modifiedMode) == 0 &&
            GetAutoRecoverMode(m_hEfi, &readBack) == 0 && readBack == modifiedMode) {
            NKDbgPrintfW(u"TestRebootMode: Successfully tested setting reboot mode\r\n");
            Status = TRUE;
        }
    } else {
        originalMode = 0;
    }
    if (SetAutoRecoverMode(m_hEfi, originalMode) != 0) {
        NKDbgPrintfW(u"TestRebootMode: Unable to restore original RebootMode");
        Status = FALSE;
    }
    ASSERT_TRUE(Status != FALSE);
}

TEST_F(TestQuillon, TestRebootState) {
    BOOL Status = FALSE;
    DWORD originalState = 0;
    ULONGLONG unused = 0;
    if (UEFIGetRebootState(m_hEfi, &originalState, &unused) >= 0) {
        const DWORD modifiedState = ~originalState & 1;
        NKDbgPrintfW(
            u"TestRebootState: originalRebootState: 0x%08X modifiedRebootState: 0x%08X\r\n",
            originalState, modifiedState);
        DWORD readBack = 0;
        if (UEFISetRebootState(m_hEfi, modifiedState) >= 0 &&
            UEFIGetRebootState(m_hEfi, &readBack, &unused) >= 0 && readBack == modifiedState) {
            NKDbgPrintfW(u"TestRebootState: Successfully tested setting reboot state\r\n");
            Status = TRUE;
        }
    } else {
        originalState = 0;
    }
    if (UEFISetRebootState(m_hEfi, originalState) < 0) {
        NKDbgPrintfW(u"TestRebootState: Unable to restore original RebootState");
        Status = FALSE;
    }
    ASSERT_TRUE(Status != FALSE);
}

TEST_F(TestQuillon, TestCrashData) {
    BOOL Status = FALSE;
    UEFI_CRASH_RECORD record = {};
    if (WriteCrashDataToNVRam(m_hEfi, 0xAABBCC, 0x11223344, 0, 6) != 0) {
        NKDbgPrintfW(u"TestCrashData: Unable to write crash data to Nvram\r\n");
    } else if (UEFIGetCrashData(m_hEfi, &record) < 0) {
        NKDbgPrintfW(u"TestCrashData: Unable to get crash data from Nvram\r\n");
    } else if (record.values[0] == 0xAABBCC && record.values[1] == 0x11223344 &&
               record.values[2] == 0 && record.values[3] == 6) {
        NKDbgPrintfW(u"TestCrashData: Successfully tested writing crash data\r\n");
        Status = TRUE;
    }
    ASSERT_TRUE(Status != FALSE);
}

TEST_F(TestQuillon, TestAutoRecover) {
    BOOL Status = FALSE;
    if (!VerifyAutoRebootMode(m_hEfi))
        NKDbgPrintfW(u"TestCrashData: VerifyAutoRebootMode failed\r\n");
    else if (!VerifyRebootState(m_hEfi))
        NKDbgPrintfW(u"TestCrashData: VerifyRebootState failed\r\n");
    else if (!VerifyAutoRecover(m_hEfi))
        NKDbgPrintfW(u"TestCrashData: VerifyAutoRecover failed\r\n");
    else
        Status = TRUE;
    ASSERT_TRUE(Status != FALSE);
}
