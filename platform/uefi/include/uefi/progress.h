// The platform's optional installation-progress protocol. On the host it keeps
// counts of its calls (tests read them) and draws nothing.
#pragma once

#include "uefi/types.h"

#define INSTALL_PROGRESS_PROTOCOL_GUID \
    {0x83191A11, 0xB072, 0x4953, {0x97, 0x89, 0xFD, 0x5A, 0xFB, 0xF6, 0x65, 0x78}}
extern EFI_GUID gInstallProgressProtocolGuid;

struct INSTALL_PROGRESS_PROTOCOL;
struct INSTALL_PROGRESS_PROTOCOL {
    UINT32 Revision;
    // Shows the progress indicator.
    EFI_STATUS(EFIAPI* Begin)(INSTALL_PROGRESS_PROTOCOL* This);
    // Hides it.
    EFI_STATUS(EFIAPI* End)(INSTALL_PROGRESS_PROTOCOL* This);
    // Advances it by one step.
    EFI_STATUS(EFIAPI* Tick)(INSTALL_PROGRESS_PROTOCOL* This);
    VOID* Reserved16;
    // Sets the mode and the range of the indicator.
    EFI_STATUS(EFIAPI* SetMode)(INSTALL_PROGRESS_PROTOCOL* This, UINTN Mode, UINTN Steps);
};
static_assert(offsetof(INSTALL_PROGRESS_PROTOCOL, Begin) == 4);
static_assert(offsetof(INSTALL_PROGRESS_PROTOCOL, Tick) == 12);
static_assert(offsetof(INSTALL_PROGRESS_PROTOCOL, SetMode) == 20);
