// The boot drive's partitions through the platform's MBR partitioner: finding,
// creating, enabling and disabling the mobile-OS partition, clearing the
// platform's own partitions, and emptying the virtual disk.
#include "installer_flow.h"

// FindAndroidPartition looks this GUID up and CreateAndroidPartition creates with it. Both must
// use the same value, or a later start would not find the partition an earlier one made.
EFI_GUID gAndroidPartitionGuid = {
    0x38BC7D24, 0x0775, 0x44A7, {0xBB, 0x94, 0xB9, 0xCC, 0x6B, 0xA2, 0x0C, 0xBA}};

EFI_GUID gPlatformPartitionGuids[2] = {
    {0x7CA6C160, 0xD2CF, 0x4E87, {0xB0, 0x9D, 0x67, 0xD0, 0x55, 0xF2, 0xB6, 0x6A}},
    {0x1227AA3A, 0x80B4, 0x4880, {0xB7, 0xBB, 0xFA, 0x49, 0xE2, 0x05, 0x98, 0xB2}},
};

namespace {

// Enabling and disabling only switch the partition's MBR type byte between these two values; the
// partition and its contents stay where they are.
constexpr UINT8 kTypeEnabled = 0x3C;
constexpr UINT8 kTypeDisabled = 0x3A;
// From this partitioner revision on, GetPartitionTypeGuid is called. With an older one no GUID can
// be compared, so DeletePlatformPartitions spares only the first partition.
constexpr UINT32 kTypeGuidRevision = 0x00020000;

BOOLEAN IsPlatformPartitionGuid(const EFI_GUID* guid) {
    for (const EFI_GUID& g : gPlatformPartitionGuids)
        if (CompareGuid(guid, &g)) return TRUE;
    return FALSE;
}

// True when any of the partitions lies inside the platform's extended partition.
BOOLEAN AnyExtended(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE* handles, UINTN count) {
    BOOLEAN found = FALSE;
    for (UINTN i = 0; i < count; ++i) {
        PartitionAttributes attributes;
        UINT32 extended = 0;
        EFI_STATUS status =
            partitioner->GetPartitionAttributes(partitioner, handles[i], &attributes, &extended);
        // A partition whose attributes cannot be read counts as not extended, and the scan goes on
        // to the next.
        if (!EFI_ERROR(status) && extended == 1) found = TRUE;
    }
    if (found) Print(u"Fenwold: Fosk Extended Partitions Found!\n");
    return found;
}

EFI_STATUS SetPartitionType(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE partition,
                            UINT8 type, BOOLEAN announce) {
    PartitionAttributes attributes;
    EFI_STATUS status = partitioner->GetPartitionAttributes(partitioner, partition, &attributes, NULL);
    if (EFI_ERROR(status)) return status;
    if (attributes.PartitionType == type) return EFI_SUCCESS;
    if (announce) Print(u"Fenwold: Enabling Android partition\n");
    // Only the type byte is ours to change; the boot indicator stays as read.
    attributes.PartitionType = type;
    return partitioner->SetPartitionAttributes(partitioner, partition, &attributes);
}

}  // namespace

// Returns the handle of the whole drive behind the installer image, or NULL when no image in the
// parent chain has a device or the shortened path leads to no block device. Failures are reported
// through DEBUG only; the console line is left to the caller.
EFI_HANDLE GetImagePartHandle() {
    EFI_LOADED_IMAGE_PROTOCOL* image = NULL;
    EFI_STATUS status = gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid,
                                            reinterpret_cast<VOID**>(&image));
    // The image's device: this image's, or the first parent image's that has one.
    for (int depth = 0; !EFI_ERROR(status) && image->DeviceHandle == NULL; ++depth) {
        // The depth limit ends the walk even if the parent links form a loop; a chain that runs
        // out is reported as EFI_NOT_FOUND.
        if (image->ParentHandle == NULL || depth > 64) {
            status = EFI_NOT_FOUND;
            break;
        }
        status = gBS->HandleProtocol(image->ParentHandle, &gEfiLoadedImageProtocolGuid,
                                     reinterpret_cast<VOID**>(&image));
    }
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "FileInstaller:FileInstallerEntryPoint: GetImagePartHandle Error%r\n",
               status));
        return NULL;
    }
    // The physical drive: the device's path without its last node.
    EFI_DEVICE_PATH_PROTOCOL* path = NULL;
    status = gBS->HandleProtocol(image->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                 reinterpret_cast<VOID**>(&path));
    // The path belongs to the device's protocol, so it is duplicated before a node is overwritten.
    EFI_DEVICE_PATH_PROTOCOL* copy = EFI_ERROR(status) ? NULL : DuplicateDevicePath(path);
    EFI_HANDLE drive = NULL;
    if (copy != NULL && !IsDevicePathEnd(copy)) {
        EFI_DEVICE_PATH_PROTOCOL* last = copy;
        for (EFI_DEVICE_PATH_PROTOCOL* node = copy; !IsDevicePathEnd(node);
             node = NextDevicePathNode(node))
            last = node;
        // Turning the last node into an end node cuts it off: a path of controller, disk,
        // partition becomes controller, disk. A path that is empty from the start is skipped
        // above, since it has no node to cut.
        SetDevicePathEndNode(last);
        // LocateDevicePath moves the pointer it is given past the part it matched, so it gets its
        // own variable and copy still points at the allocation to free.
        EFI_DEVICE_PATH_PROTOCOL* remaining = copy;
        if (EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &remaining, &drive)))
            drive = NULL;
    }
    FreePool(copy);
    if (drive == NULL) DEBUG((DEBUG_ERROR, "Error getting handle for physical drive\n"));
    return drive;
}

BOOLEAN CheckMediaSize(EFI_HANDLE drive) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(drive, &gEfiBlockIoProtocolGuid,
                                      reinterpret_cast<VOID**>(&blockIo))))
        return FALSE;
    // This is the offset of the last block, one block less than the capacity. The shifted value
    // exceeds 1 from 8 GiB (2 << 32) up, so with 512-byte blocks LastBlock must be at least
    // 16,777,216.
    const UINT64 size = blockIo->Media->LastBlock * blockIo->Media->BlockSize;
    if ((size >> 32) > 1) return TRUE;
    Print(u"WARNING: Mass storage device is too small to support Android!\n");
    return FALSE;
}

// The partitioner's status is passed on unchanged, so the caller can tell a missing partition
// (EFI_NOT_FOUND) from a failed search.
EFI_STATUS FindAndroidPartition(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE drive,
                                EFI_HANDLE* partition) {
    EFI_STATUS status = partitioner->FindPartition(partitioner, drive, &gAndroidPartitionGuid, partition);
    if (status == EFI_SUCCESS) {
        Print(u"Fenwold: Android partition exists\n");
    } else if (status == EFI_NOT_FOUND) {
        Print(u"Fenwold: Android partition doesn't exist\n");
    } else {
        Print(u"Fenwold: Unable to FindPartition: %r\n", status);
    }
    return status;
}

EFI_STATUS EnableAndroidPartition(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE partition) {
    return SetPartitionType(partitioner, partition, kTypeEnabled, TRUE);
}

EFI_STATUS DisableAndroidPartition(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE partition) {
    return SetPartitionType(partitioner, partition, kTypeDisabled, FALSE);
}

// A failed query gives FALSE, the same answer as a drive without extended partitions; only the
// printed line tells them apart.
BOOLEAN HasPlatformExtendedPartitions(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE drive) {
    UINTN count = 0;
    EFI_HANDLE* handles = NULL;
    if (EFI_ERROR(partitioner->GetPartitionHandles(partitioner, drive, &count, &handles))) {
        Print(u"Fenwold: Failed to get partition Handles\n");
        return FALSE;
    }
    BOOLEAN found = AnyExtended(partitioner, handles, count);
    FreePool(handles);
    return found;
}

// Deletes nothing unless at least one partition is extended, so a drive without the platform's
// layout keeps its table.
EFI_STATUS DeletePlatformPartitions(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE drive) {
    UINTN count = 0;
    EFI_HANDLE* handles = NULL;
    EFI_STATUS status = partitioner->GetPartitionHandles(partitioner, drive, &count, &handles);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: Failed to get partition Handles\n");
        return status;
    }
    if (AnyExtended(partitioner, handles, count)) {
        Print(u"Deleting Fosk Partitions\n");
        // From the last down to the second: the first partition is never deleted.
        for (UINTN i = count; i-- > 1;) {
            if (partitioner->Revision >= kTypeGuidRevision) {
                EFI_GUID type;
                status = partitioner->GetPartitionTypeGuid(partitioner, handles[i], &type);
                // Only a GUID that was read and matches spares the partition; if the query fails,
                // the partition is deleted like any other.
                if (!EFI_ERROR(status) && IsPlatformPartitionGuid(&type)) continue;
            }
            Print(u"Deleting partition: %d...\n", i);
            status = partitioner->DeleteMbrPartition(partitioner, handles[i]);
        }
    }
    FreePool(handles);
    return status;
}

EFI_STATUS CreateAndroidPartition(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE drive,
                                  EFI_HANDLE* partition) {
    // A failed clean-up is only a warning. Creation is tried anyway, and its own status decides
    // the result.
    if (EFI_ERROR(DeletePlatformPartitions(partitioner, drive)))
        Print(u"Fenwold: Warning: Delete partitions failed \n");
    Print(u"Fenwold: Creating Android partition ...\n");
    EFI_STATUS status = partitioner->CreateMbrPartition(partitioner, drive, 0xFFFFFFFFull, 0,
                                                        &gAndroidPartitionGuid, partition);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: Error: Unable to create the partition\n");
        return status;
    }
    // The new partition gets the enabled type at once, so no separate EnableAndroidPartition call
    // has to follow.
    PartitionAttributes attributes = {0, kTypeEnabled, {0, 0}};
    status = partitioner->SetPartitionAttributes(partitioner, *partition, &attributes);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: SetPartitionAttributes failed: %r\n", status);
        return status;
    }
    Print(u"Fenwold: Android partition created.\n");
    return EFI_SUCCESS;
}

// Empties the given disk without looking at types or GUIDs, so it must be handed the virtual disk
// and not the boot drive. A partition that cannot be deleted is reported and the loop goes on;
// once the handles were obtained the result is EFI_SUCCESS.
EFI_STATUS DeleteAndroidPartitions(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE disk) {
    UINTN count = 0;
    EFI_HANDLE* handles = NULL;
    EFI_STATUS status = partitioner->GetPartitionHandles(partitioner, disk, &count, &handles);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: Failed to get Android partition Handles\n");
        return status;
    }
    Print(u"Deleting Android Partitions\n");
    for (UINTN i = 0; i < count; ++i) {
        status = partitioner->DeleteMbrPartition(partitioner, handles[i]);
        if (EFI_ERROR(status)) Print(u"Fenwold: unable to delete andriod partition %d: %r\n", i, status);
    }
    FreePool(handles);
    return EFI_SUCCESS;
}
