// The platform's optional installation-progress protocol as a boot-service
// driver. The machine has no panel: the indicator is kept as text on the debug
// output, so the console shows exactly what the installer printed.
#include "image.h"

namespace {

UINTN g_steps = 0;
UINTN g_ticks = 0;

EFI_STATUS EFIAPI Begin(INSTALL_PROGRESS_PROTOCOL* This) {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    g_ticks = 0;
    DEBUG((DEBUG_INFO, "Progress: begin, %u steps\n", g_steps));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI End(INSTALL_PROGRESS_PROTOCOL* This) {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    DEBUG((DEBUG_INFO, "Progress: end after %u ticks\n", g_ticks));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tick(INSTALL_PROGRESS_PROTOCOL* This) {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    ++g_ticks;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(INSTALL_PROGRESS_PROTOCOL* This, UINTN mode, UINTN steps) {
    if (This == nullptr) return EFI_INVALID_PARAMETER;
    g_steps = steps;
    DEBUG((DEBUG_INFO, "Progress: mode %u\n", mode));
    return EFI_SUCCESS;
}

INSTALL_PROGRESS_PROTOCOL g_progress = {0x00010000u, Begin, End, Tick, nullptr, SetMode};

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    SetImageTables(imageHandle, systemTable);
    EFI_HANDLE handle = nullptr;
    return gBS->InstallProtocolInterface(&handle, &gInstallProgressProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &g_progress);
}
