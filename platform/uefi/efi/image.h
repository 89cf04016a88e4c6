// Entry of a firmware image of the platform. The firmware's loader enters an
// image at the gnu-efi start code, which relocates it and calls efi_main with
// the image handle and the system table (plain C calls on 32-bit firmware).
#pragma once

#include "uefi/uefi.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Sets the library's table pointers for this image, as the library's
// constructor does before an application's entry.
inline void SetImageTables(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    gImageHandle = imageHandle;
    gST = systemTable;
    gBS = systemTable->BootServices;
    gRT = systemTable->RuntimeServices;
}
