// Quillon over the "EFI1:" driver: the variable calls are one driver request
// each; the crash data, the reboot state and the auto-recover mode are
// variables of the crash vendor that Quillon reads and writes the same way.
#include "platform/quillon.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/efi_driver.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"

const GUID QUILLON_CRASH_VENDOR = {
    0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}};

namespace {

const WCHAR kCrashData[] = u"CrashData";
const WCHAR kCrashState[] = u"CrashState";
const WCHAR kAutoRecoverMode[] = u"AutoRecoverMode";
constexpr DWORD kAttributes =
    UEFI_VARIABLE_NON_VOLATILE | UEFI_VARIABLE_BOOTSERVICE_ACCESS | UEFI_VARIABLE_RUNTIME_ACCESS;

// The reboot state as "CrashState" holds it.
struct RebootStateRecord {
    DWORD state;
    DWORD reserved;
    ULONGLONG when;
};
static_assert(sizeof(RebootStateRecord) == 16);

uint32_t addressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

LONG statusOfError(DWORD error) {
    switch (error) {
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
            return UEFI_INVALID_PARAMETER;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_NOT_FOUND:
            return UEFI_NOT_FOUND;
        case ERROR_INSUFFICIENT_BUFFER:
            return UEFI_BUFFER_TOO_SMALL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return UEFI_OUT_OF_RESOURCES;
        case ERROR_WRITE_PROTECT:
            return UEFI_WRITE_PROTECTED;
        case ERROR_NOT_SUPPORTED:
            return UEFI_UNSUPPORTED;
        default:
            return UEFI_DEVICE_ERROR;
    }
}

LONG request(HANDLE efi, DWORD code, EfiVariableRequest* r) {
    DWORD returned = 0;
    if (!DeviceIoControl(efi, code, r, sizeof *r, nullptr, 0, &returned, nullptr))
        return statusOfError(GetLastError());
    return static_cast<LONG>(r->status);
}

ULONGLONG deviceNow() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Reads a variable of the crash vendor that must have exactly `size` bytes.
// A variable of another size is damaged: a device error.
LONG readFixed(HANDLE efi, const WCHAR* name, void* data, DWORD size) {
    DWORD got = size;
    LONG st = UEFIGetVariable(efi, name, &QUILLON_CRASH_VENDOR, nullptr, &got, data);
    if (st == UEFI_BUFFER_TOO_SMALL || (st == UEFI_SUCCESS && got != size))
        return UEFI_DEVICE_ERROR;
    return st;
}

LONG writeFixed(HANDLE efi, const WCHAR* name, const void* data, DWORD size) {
    return UEFISetVariable(efi, name, &QUILLON_CRASH_VENDOR, kAttributes, size, data);
}

}  // namespace

LONG UEFIGetVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD* attributes, DWORD* size,
                     void* data) {
    if (name == nullptr || vendor == nullptr || size == nullptr) return UEFI_INVALID_PARAMETER;
    EfiVariableRequest r = {};
    r.nameAddress = addressOf(name);
    r.vendor = *vendor;
    r.dataAddress = addressOf(data);
    r.dataSize = *size;
    LONG st = request(efi, IOCTL_EFI_GET_VARIABLE, &r);
    if (st == UEFI_SUCCESS || st == UEFI_BUFFER_TOO_SMALL) *size = r.dataSize;
    if (st == UEFI_SUCCESS && attributes != nullptr) *attributes = r.attributes;
    return st;
}

LONG UEFISetVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD attributes, DWORD size,
                     const void* data) {
    if (name == nullptr || vendor == nullptr) return UEFI_INVALID_PARAMETER;
    EfiVariableRequest r = {};
    r.nameAddress = addressOf(name);
    r.vendor = *vendor;
    r.attributes = attributes;
    r.dataAddress = addressOf(data);
    r.dataSize = size;
    return request(efi, IOCTL_EFI_SET_VARIABLE, &r);
}

LONG UEFIGetNextVariableName(HANDLE efi, DWORD* nameSize, LPWSTR name, GUID* vendor) {
    if (nameSize == nullptr || name == nullptr || vendor == nullptr) return UEFI_INVALID_PARAMETER;
    EfiVariableRequest r = {};
    r.nameAddress = addressOf(name);
    r.nameSize = *nameSize;
    r.vendor = *vendor;
    LONG st = request(efi, IOCTL_EFI_GET_NEXT_VARIABLE_NAME, &r);
    if (st == UEFI_SUCCESS) *vendor = r.vendor;
    if (st == UEFI_SUCCESS || st == UEFI_BUFFER_TOO_SMALL) *nameSize = r.nameSize;
    return st;
}

LONG UEFIGetCrashData(HANDLE efi, UEFI_CRASH_RECORD* record) {
    if (record == nullptr) return UEFI_INVALID_PARAMETER;
    UEFI_CRASH_RECORD got;
    LONG st = readFixed(efi, kCrashData, &got, sizeof got);
    if (st == UEFI_SUCCESS) *record = got;
    return st;
}

LONG WriteCrashDataToNVRam(HANDLE efi, DWORD value0, DWORD value1, DWORD value2, DWORD value3) {
    const ULONGLONG now = deviceNow();
    UEFI_CRASH_RECORD record = {
        static_cast<DWORD>(now), static_cast<DWORD>(now >> 32), {value0, value1, value2, value3}};
    return writeFixed(efi, kCrashData, &record, sizeof record);
}

LONG UEFIGetRebootState(HANDLE efi, DWORD* state, ULONGLONG* when) {
    if (state == nullptr) return UEFI_INVALID_PARAMETER;
    RebootStateRecord record = {};
    LONG st = readFixed(efi, kCrashState, &record, sizeof record);
    if (st == UEFI_NOT_FOUND) {
        record = {};
        st = UEFI_SUCCESS;
    }
    if (st != UEFI_SUCCESS) return st;
    *state = record.state;
    if (when != nullptr) *when = record.when;
    return UEFI_SUCCESS;
}

LONG UEFISetRebootState(HANDLE efi, DWORD state) {
    if (state > 1) return UEFI_INVALID_PARAMETER;
    RebootStateRecord record = {state, 0, deviceNow()};
    return writeFixed(efi, kCrashState, &record, sizeof record);
}

LONG GetAutoRecoverMode(HANDLE efi, DWORD* mode) {
    if (mode == nullptr) return UEFI_INVALID_PARAMETER;
    DWORD word = 0;
    LONG st = readFixed(efi, kAutoRecoverMode, &word, sizeof word);
    if (st == UEFI_NOT_FOUND) {
        word = 0;
        st = UEFI_SUCCESS;
    }
    if (st == UEFI_SUCCESS) *mode = word;
    return st;
}

LONG SetAutoRecoverMode(HANDLE efi, DWORD mode) {
    return writeFixed(efi, kAutoRecoverMode, &mode, sizeof mode);
}

LONG IsOkToAutoRecover(HANDLE efi, DWORD reserved1, DWORD query, DWORD reserved2) {
    if (reserved1 != 0 || reserved2 != 0 || query != QUILLON_AUTORECOVER_QUERY)
        return UEFI_INVALID_PARAMETER;
    DWORD mode = 0;
    LONG st = GetAutoRecoverMode(efi, &mode);
    if (st != UEFI_SUCCESS) return st;
    if ((mode & 1) == 0) return 0;
    UEFI_CRASH_RECORD crash;
    st = UEFIGetCrashData(efi, &crash);
    if (st == UEFI_NOT_FOUND) return 1;
    if (st != UEFI_SUCCESS) return st;
    DWORD state = 0;
    ULONGLONG recovered = 0;
    st = UEFIGetRebootState(efi, &state, &recovered);
    if (st != UEFI_SUCCESS) return st;
    if ((state & 1) == 0) return 1;
    const ULONGLONG crashed =
        (static_cast<ULONGLONG>(crash.crashTimeHigh) << 32) | crash.crashTimeLow;
    // A crash soon after an automatic recovery means the recovery did not
    // help: stop and let someone look, rather than reboot in a loop.
    if (crashed >= recovered && crashed - recovered < QUILLON_RECOVERY_WINDOW) return 0;
    return 1;
}

LONG AutoRecoverReset(HANDLE efi, DWORD what) {
    if ((what & ~1u) != 0) return UEFI_INVALID_PARAMETER;
    if ((what & 1) == 0) return UEFI_SUCCESS;
    LONG st = UEFISetVariable(efi, kCrashState, &QUILLON_CRASH_VENDOR, 0, 0, nullptr);
    return st == UEFI_NOT_FOUND ? UEFI_SUCCESS : st;
}

PLAT_REGISTER_LIBRARY(u"Quillon.dll", {"UEFIGetVariable", plat::LibraryProc(&UEFIGetVariable)},
                      {"UEFISetVariable", plat::LibraryProc(&UEFISetVariable)},
                      {"UEFIGetNextVariableName", plat::LibraryProc(&UEFIGetNextVariableName)},
                      {"UEFIGetCrashData", plat::LibraryProc(&UEFIGetCrashData)},
                      {"WriteCrashDataToNVRam", plat::LibraryProc(&WriteCrashDataToNVRam)},
                      {"UEFIGetRebootState", plat::LibraryProc(&UEFIGetRebootState)},
                      {"UEFISetRebootState", plat::LibraryProc(&UEFISetRebootState)},
                      {"GetAutoRecoverMode", plat::LibraryProc(&GetAutoRecoverMode)},
                      {"SetAutoRecoverMode", plat::LibraryProc(&SetAutoRecoverMode)},
                      {"IsOkToAutoRecover", plat::LibraryProc(&IsOkToAutoRecover)},
                      {"AutoRecoverReset", plat::LibraryProc(&AutoRecoverReset)});
