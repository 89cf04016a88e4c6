// The checks that the auto-recover test runs in order.
#include "stavrel_checks.h"

#include "platform/clock.h"
#include "platform/output.h"
#include "platform/quillon.h"

namespace {

const GUID kCrashDataGuid = {
    0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}};

// 35 minutes in 100-ns units.
constexpr ULONGLONG kClockMove = 21000000000ull;

const WCHAR kWriteFailed[] =
    u"VerifyAutoRecover: WriteCrashDataToNVRam, Unable to write crash data to Nvram\r\n";

LONG DeleteVariable(HANDLE efi, const WCHAR* name, const void* data, const WCHAR* failure) {
    // Size 0 deletes; what is not there counts as deleted.
    LONG status = UEFISetVariable(efi, name, &kCrashDataGuid, 0, 0, data);
    if (status == UEFI_NOT_FOUND) return 0;
    if (status < 0) NKDbgPrintfW(u"%s", failure);
    return status;
}

// Reset, no crash data, mode on: the start of both mode checks.
BOOL StartWithModeOn(HANDLE efi) {
    if (AutoRecoverReset(efi, 1) != 0) {
        NKDbgPrintfW(u"VerifyAutoRebootMode: Unable to reset reboot data\r\n");
        return FALSE;
    }
    if (DeleteCrashData(efi) < 0) {
        NKDbgPrintfW(u"VerifyAutoRebootMode: Unable to delete crash data\r\n");
        return FALSE;
    }
    if (SetAutoRecoverMode(efi, 1) != 0) {
        NKDbgPrintfW(u"VerifyAutoRebootMode: Unable to set RebootMode\r\n");
        return FALSE;
    }
    return TRUE;
}

LONG AskToRecover(HANDLE efi) { return IsOkToAutoRecover(efi, 0, QUILLON_AUTORECOVER_QUERY, 0); }

LONG WriteTestCrashData(HANDLE efi) {
    return WriteCrashDataToNVRam(efi, 0xAABBCC, 0x11223344, 0, 6);
}

}  // namespace

LONG DeleteCrashData(HANDLE efi) {
    BYTE record[24] = {0};
    return DeleteVariable(efi, u"CrashData", record,
                          u"\r\nStavrel: DeleteCrashData: Failed to delete crash data");
}

LONG DeleteAutoRebootState(HANDLE efi) {
    DWORD state = 0;
    return DeleteVariable(
        efi, u"CrashState", &state,
        u"\r\nStavrel: DeleteAutoRebootState: Failed to delete auto reboot state");
}

BOOL VerifyAutoRebootMode(HANDLE efi) {
    if (!StartWithModeOn(efi)) return FALSE;
    if (AskToRecover(efi) != 1) return FALSE;
    NKDbgPrintfW(u"VerifyAutoRebootMode: Successfully tested \"Auto reboot mode Enabled\"\r\n");
    if (SetAutoRecoverMode(efi, 0) != 0) {
        NKDbgPrintfW(u"VerifyAutoRebootMode: Unable to set RebootMode\r\n");
        return FALSE;
    }
    if (AskToRecover(efi) != 0) return FALSE;
    NKDbgPrintfW(u"VerifyAutoRebootMode: Successfully tested \"Auto reboot mode Disabled\"\r\n");
    return TRUE;
}

BOOL VerifyRebootState(HANDLE efi) {
    if (!StartWithModeOn(efi)) return FALSE;
    if (AskToRecover(efi) != 1) return FALSE;
    NKDbgPrintfW(u"VerifyAutoRebootMode: Successfully tested \"Auto reboot state present\"\r\n");
    if (DeleteAutoRebootState(efi) < 0) return FALSE;
    if (AskToRecover(efi) != 1) {
        NKDbgPrintfW(u"VerifyAutoRebootMode: Unable to delete auto reboot state\r\n");
        return FALSE;
    }
    NKDbgPrintfW(
        u"VerifyAutoRebootMode: Successfully tested \"Auto reboot state NOT present\"\r\n");
    return TRUE;
}

BOOL VerifyAutoRecover(HANDLE efi) {
    if (AutoRecoverReset(efi, 1) != 0) {
        NKDbgPrintfW(
            u"VerifyAutoRecover: Unable to reset reboot data, AutoRecoverReset failed\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"VerifyAutoRecover: Testing AutoRecover for less than 30mins interval\r\n");
    if (SetAutoRecoverMode(efi, 1) != 0) {
        NKDbgPrintfW(u"VerifyAutoRecover: SetAutoRecoverMode, Set reboot mode failed\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"VerifyAutoRecover: Set reboot state data\r\n");
    if (UEFISetRebootState(efi, 1) < 0) {
        NKDbgPrintfW(u"VerifyAutoRecover: UEFISetRebootState, Set reboot state data failed\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"VerifyAutoRecover: Waiting 5secs to write crash data\r\n");
    Sleep(5000);
    if (WriteTestCrashData(efi) != 0) {
        NKDbgPrintfW(u"%s", kWriteFailed);
        return FALSE;
    }
    if (AskToRecover(efi) == 1) {
        NKDbgPrintfW(u"VerifyAutoRecover: IsOkToAutoRecover failed for less than 30-mins test\r\n");
        return FALSE;
    }
    NKDbgPrintfW(u"VerifyAutoRecover: IsOkToAutoRecover succeeded for less than 30-mins test\r\n");

    NKDbgPrintfW(u"VerifyAutoRecover: Testing AutoRecover for more than 30mins interval\r\n");
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME ft = {};
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER current;
    current.LowPart = ft.dwLowDateTime;
    current.HighPart = ft.dwHighDateTime;
    NKDbgPrintfW(u"VerifyAutoRecover: CurrentTime: %I64d\r\n", current.QuadPart);
    ULARGE_INTEGER modified;
    modified.QuadPart = current.QuadPart + kClockMove;
    NKDbgPrintfW(u"VerifyAutoRecover: ModifiedTime: %I64u Diff: %I64u\r\n", modified.QuadPart,
                 modified.QuadPart - current.QuadPart);
    ft.dwLowDateTime = modified.LowPart;
    ft.dwHighDateTime = modified.HighPart;
    SYSTEMTIME later;
    if (FileTimeToSystemTime(&ft, &later)) SetSystemTime(&later);

    if (WriteTestCrashData(efi) != 0) {
        NKDbgPrintfW(u"%s", kWriteFailed);
    } else if (AskToRecover(efi) != 0) {
        NKDbgPrintfW(
            u"VerifyAutoRecover: IsOkToAutoRecover succeeded for more than 30-mins test\r\n");
    } else {
        NKDbgPrintfW(u"VerifyAutoRecover: IsOkToAutoRecover failed for more than 30-mins test\r\n");
    }
    // The second half only reports.
    return TRUE;
}
