// The installer's flow: the mobile-OS partition on the boot drive, its enable
// state, and the images in its virtual disk.
#pragma once

#include "uefi/uefi.h"

// Build-time switches.
extern UINT8 g_waitForDebugger;
extern UINT8 g_keepVirtualDiskMounted;

extern EFI_GUID gAndroidPartitionGuid;
extern EFI_GUID gAndroidVariableGuid;
// The platform's own partitions, which partition clean-up keeps.
extern EFI_GUID gPlatformPartitionGuids[2];

// Runs once from start to end; main passes it to the host as the image's entry point.
EFI_STATUS EFIAPI InstallerMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// NULL means no drive was found, which InstallerMain reports as EFI_NOT_FOUND.
EFI_HANDLE GetImagePartHandle();
BOOLEAN CheckMediaSize(EFI_HANDLE Drive);
// EFI_NOT_FOUND tells the caller to create the partition; other errors stop the run.
EFI_STATUS FindAndroidPartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Drive,
                                EFI_HANDLE* Partition);
BOOLEAN IsAndroidEnabled();
BOOLEAN IsFreshInstallRequested();
EFI_STATUS ResetAndroidFreshInstallFlag();
EFI_STATUS EnableAndroidPartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Partition);
EFI_STATUS DisableAndroidPartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Partition);
BOOLEAN HasPlatformExtendedPartitions(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Drive);
EFI_STATUS DeletePlatformPartitions(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Drive);
EFI_STATUS CreateAndroidPartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Drive,
                                  EFI_HANDLE* Partition);
// Disk is the mounted virtual disk, not the boot drive that the calls above take.
EFI_STATUS DeleteAndroidPartitions(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE Disk);
// SuperPartition must already exist; it is mounted as the virtual disk that receives the images.
EFI_STATUS InstallImages(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE SuperPartition);
