// The installer as a firmware application: the same installer main the host
// firmware starts.
#include "image.h"
#include "installer_flow.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    SetImageTables(imageHandle, systemTable);
    return InstallerMain(imageHandle, systemTable);
}
