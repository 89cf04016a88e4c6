// Runtime services of the host firmware: variables over the device's variable
// store, the time of the platform clock, reset.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/uefivars.h"

namespace uefi_host::detail {
namespace {

// Fills a table of runtime services whose entries check their arguments and pass the work on to
// the platform's clock, variable store and output. The three variable calls follow one path:
// Enter, null checks, then Fault, which can end the call with a status of its own, and only then
// the store. GUIDs cross to the store's own type as a plain byte copy. RuntimeServices returns the
// address of one static table, so callers share it.
plat::uefivars::Guid ToVarGuid(const EFI_GUID& g) {
    plat::uefivars::Guid out;
    std::memcpy(&out, &g, sizeof out);
    return out;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME* t, EFI_TIME_CAPABILITIES* caps) {
    Enter();
    if (t == nullptr) return EFI_INVALID_PARAMETER;
    // One reading of the clock, kept to its 100 ns.
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    std::memset(t, 0, sizeof *t);
    t->Year = st.wYear;
    t->Month = UINT8(st.wMonth);
    t->Day = UINT8(st.wDay);
    t->Hour = UINT8(st.wHour);
    t->Minute = UINT8(st.wMinute);
    t->Second = UINT8(st.wSecond);
    t->Nanosecond = UINT32(units % 10000000u) * 100u;
    t->TimeZone = 0x07FF;  // unspecified
    if (caps) {
        caps->Resolution = 10000000;  // counts a second: the clock keeps 100 ns
        caps->Accuracy = 50000000;
        caps->SetsToZero = FALSE;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                              UINTN* dataSize, VOID* data) {
    Enter();
    if (name == nullptr || vendor == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("GetVariable", &st)) return st;
    UINT32 size = *dataSize;
    st = plat::uefivars::GetVariable(name, ToVarGuid(*vendor), attributes, &size, data);
    // The size also goes back when the buffer was too small, so the caller can allocate and retry.
    // Other failures leave *dataSize as it was.
    if (st == EFI_SUCCESS || st == EFI_BUFFER_TOO_SMALL) *dataSize = size;
    return st;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* vendor) {
    Enter();
    if (nameSize == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("GetNextVariableName", &st)) return st;
    UINT32 size = *nameSize;
    // The store works on a copy, so the caller's GUID changes only on success.
    plat::uefivars::Guid g = ToVarGuid(*vendor);
    st = plat::uefivars::GetNextVariableName(&size, name, &g);
    if (st == EFI_SUCCESS) std::memcpy(vendor, &g, sizeof g);
    if (st == EFI_SUCCESS || st == EFI_BUFFER_TOO_SMALL) *nameSize = size;
    return st;
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes,
                              UINTN dataSize, const VOID* data) {
    Enter();
    if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("SetVariable", &st)) return st;
    return plat::uefivars::SetVariable(name, ToVarGuid(*vendor), attributes, dataSize, data);
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE, EFI_STATUS status, UINTN, VOID*) {
    // Flushed first, because std::exit does not return. Reset type and data are ignored; only the
    // status picks the exit code.
    plat::FlushOutput();
    std::exit(status == EFI_SUCCESS ? 0 : 1);
}

// The clock cannot be set and there are no wake-up timers or capsules here:
// those slots stay null.
EFI_RUNTIME_SERVICES g_rt = {
    .Hdr = {0x56524553544e5552ull, 0x00020046u, sizeof(EFI_RUNTIME_SERVICES), 0, 0},
    .GetTime = GetTime,
    .GetVariable = GetVariable,
    .GetNextVariableName = GetNextVariableName,
    .SetVariable = SetVariable,
    .ResetSystem = ResetSystem,
};

}  // namespace

EFI_RUNTIME_SERVICES* RuntimeServices() { return &g_rt; }

}  // namespace uefi_host::detail
