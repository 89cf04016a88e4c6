// Quillon (Quillon.dll): the platform library that reaches the UEFI variables,
// the crash data, the reboot state and the auto-recover mode through the UEFI
// variable driver. Every call takes first a handle of "EFI1:" that the caller
// opened (read and write, no sharing, existing device). Programs link it, or
// load it by name with LoadLibraryW(u"Quillon.dll").
//
// Results are UEFI status values as signed 32-bit numbers: 0 success, negative
// failure. A handle that is not open gives UEFI_INVALID_PARAMETER; a driver request that fails
// gives the status of its last-error value (ERROR_FILE_NOT_FOUND: UEFI_NOT_FOUND,
// ERROR_INVALID_PARAMETER: UEFI_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER:
// UEFI_BUFFER_TOO_SMALL, memory errors: UEFI_OUT_OF_RESOURCES, ERROR_WRITE_PROTECT:
// UEFI_WRITE_PROTECTED, ERROR_NOT_SUPPORTED: UEFI_UNSUPPORTED, any other:
// UEFI_DEVICE_ERROR).
#pragma once

#include <cstdint>

#include "platform/types.h"

constexpr LONG UEFI_SUCCESS = 0;
constexpr LONG UEFI_INVALID_PARAMETER = static_cast<LONG>(0x80000002u);
constexpr LONG UEFI_UNSUPPORTED = static_cast<LONG>(0x80000003u);
constexpr LONG UEFI_BUFFER_TOO_SMALL = static_cast<LONG>(0x80000005u);
constexpr LONG UEFI_DEVICE_ERROR = static_cast<LONG>(0x80000007u);
constexpr LONG UEFI_WRITE_PROTECTED = static_cast<LONG>(0x80000008u);
constexpr LONG UEFI_OUT_OF_RESOURCES = static_cast<LONG>(0x80000009u);
constexpr LONG UEFI_NOT_FOUND = static_cast<LONG>(0x8000000Eu);

// Variable attributes.
constexpr DWORD UEFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr DWORD UEFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr DWORD UEFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// The vendor of the crash data, the reboot state and the auto-recover mode:
// 845E3285-C67C-4F4B-9AA4-0AE91BD35089. Quillon keeps them in the variables
// "CrashData", "CrashState" and "AutoRecoverMode" of this vendor.
extern const GUID QUILLON_CRASH_VENDOR;

// The crash record of UEFIGetCrashData: the device time of the crash (a
// FILETIME, 100-ns units since 1601, as the device clock gave it when the data
// was written), then the four values of the last WriteCrashDataToNVRam.
struct UEFI_CRASH_RECORD {
    DWORD crashTimeLow;
    DWORD crashTimeHigh;
    DWORD values[4];
};
static_assert(sizeof(UEFI_CRASH_RECORD) == 24);

// The word every IsOkToAutoRecover call passes second: the version of the
// question asked. Any other value is refused with UEFI_INVALID_PARAMETER.
constexpr DWORD QUILLON_AUTORECOVER_QUERY = 0x51410001;

// A crash less than this long after a recovery reboot stops the next automatic
// recovery (100-ns units: 30 minutes of the device clock).
constexpr ULONGLONG QUILLON_RECOVERY_WINDOW = 30ull * 60 * 10000000;

// Reads a variable. *size is the buffer's size in bytes; it is set to the
// data's size on success and on UEFI_BUFFER_TOO_SMALL (nothing copied then).
// attributes may be null. UEFI_NOT_FOUND when there is no such variable.
LONG UEFIGetVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD* attributes, DWORD* size,
                     void* data);
// Writes a variable; size 0 deletes it (UEFI_NOT_FOUND when there is none).
// An existing variable keeps its attributes: another set is refused.
LONG UEFISetVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD attributes, DWORD size,
                     const void* data);
// Enumerates the store in a stable order. *nameSize is the name buffer's size
// in bytes; start with an empty name. Gives the next name and vendor, or
// UEFI_BUFFER_TOO_SMALL with the size needed, or UEFI_NOT_FOUND after the last.
LONG UEFIGetNextVariableName(HANDLE efi, DWORD* nameSize, LPWSTR name, GUID* vendor);

// The crash record; UEFI_NOT_FOUND when no crash data was written.
LONG UEFIGetCrashData(HANDLE efi, UEFI_CRASH_RECORD* record);
// Writes the crash data with the device's current time.
LONG WriteCrashDataToNVRam(HANDLE efi, DWORD value0, DWORD value1, DWORD value2, DWORD value3);
// The reboot state (bit 0: the last boot was an automatic recovery) and the
// device time at which it was set (0 when it never was). With no reboot state
// kept both are 0 and the result is UEFI_SUCCESS. when may be null.
LONG UEFIGetRebootState(HANDLE efi, DWORD* state, ULONGLONG* when);
// Sets the reboot state (0 or 1) and notes the device time.
LONG UEFISetRebootState(HANDLE efi, DWORD state);
// The auto-recover mode word (bit 0: recover automatically); 0 when it was never
// set. SetAutoRecoverMode keeps the whole word.
LONG GetAutoRecoverMode(HANDLE efi, DWORD* mode);
LONG SetAutoRecoverMode(HANDLE efi, DWORD mode);
// Whether the system may recover automatically from the crash it is booting
// after: 1 when it may, 0 when it may not, a negative status on failure.
// It may not when the mode's bit 0 is clear, nor when the crash data was
// written less than QUILLON_RECOVERY_WINDOW after a reboot state of 1 was set.
// reserved1 and reserved2 must be 0, query QUILLON_AUTORECOVER_QUERY.
LONG IsOkToAutoRecover(HANDLE efi, DWORD reserved1, DWORD query, DWORD reserved2);
// Forgets the recovery history. Bit 0 of what: delete the reboot state (other
// bits must be 0). 0 on success, also when there was nothing to delete.
LONG AutoRecoverReset(HANDLE efi, DWORD what);
