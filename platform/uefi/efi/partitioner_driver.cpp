// The platform's MBR partitioner as a boot-service driver: it installs the
// protocol on a handle of its own and stays resident. The disks it works on are
// the ones the firmware's Block I/O offers, named by their handles.
#include "../src/internal.h"
#include "image.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    SetImageTables(imageHandle, systemTable);
    EFI_HANDLE handle = nullptr;
    return gBS->InstallProtocolInterface(
        &handle, &gMbrPartitionerProtocolGuid, EFI_NATIVE_INTERFACE,
        uefi_host::detail::MakePartitioner(MBR_PARTITIONER_PROTOCOL_REVISION));
}
