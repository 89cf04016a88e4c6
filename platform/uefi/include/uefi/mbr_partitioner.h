// The platform's MBR partitioner protocol: partitions of a disk in its MBR (and
// EBR chain), a type GUID per partition, and a partition mounted as a virtual
// disk with its own MBR. The table on the disk is the truth: every call reads
// it again. Each function takes the interface first and returns a status.
#pragma once

#include "uefi/types.h"

#define MBR_PARTITIONER_PROTOCOL_GUID \
    {0x06978B21, 0xF1F0, 0x4085, {0x86, 0xB1, 0xCD, 0xE0, 0x66, 0x47, 0x79, 0xD1}}
#define MBR_PARTITIONER_PROTOCOL_REVISION 0x00030002u
extern EFI_GUID gMbrPartitionerProtocolGuid;

// Bytes 0 and 1 of a partition's table entry as the partitioner hands them out.
struct PartitionAttributes {
    UINT8 BootIndicator;
    UINT8 PartitionType;
    UINT8 Reserved[2];
};
static_assert(sizeof(PartitionAttributes) == 4);

// The size of the boot area in front of the disk signature and the table.
#define MBR_BOOT_AREA_SIZE 440u

// CreateAlignedPartition kinds.
#define MBR_PARTITION_PRIMARY 0ull
#define MBR_PARTITION_EXTENDED 1ull
#define MBR_PARTITION_LOGICAL 2ull

// CreateMbrPartition's size argument: all of the largest free area.
#define MBR_PARTITION_SIZE_ALL 0xFFFFFFFFull

struct MBR_PARTITIONER_PROTOCOL;
typedef MBR_PARTITIONER_PROTOCOL* PMBRP;
struct MBR_PARTITIONER_PROTOCOL {
    UINT32 Revision;
    // Writes an empty MBR (no partitions, a fresh disk signature, zero boot area).
    EFI_STATUS(EFIAPI* InitDiskMbr)(PMBRP This, EFI_HANDLE Disk);
    // Copies the first *Size (at most 440) bytes of the MBR; EFI_NOT_FOUND
    // when the disk holds no MBR.
    EFI_STATUS(EFIAPI* ReadMbrBootArea)(PMBRP This, EFI_HANDLE Disk, UINTN* Size, VOID* Buffer);
    // Writes the first Size (at most 440) bytes; the signature and table stay.
    EFI_STATUS(EFIAPI* WriteMbrBootArea)(PMBRP This, EFI_HANDLE Disk, UINTN Size,
                                         const VOID* Buffer);
    VOID* Reserved16;
    VOID* Reserved20;
    // Every partition of the disk in table order (primaries, then the logical
    // partitions of the extended one; the container itself is not listed). The
    // caller frees the array with FreePool.
    EFI_STATUS(EFIAPI* GetPartitionHandles)(PMBRP This, EFI_HANDLE Disk, UINTN* Count,
                                            EFI_HANDLE** Handles);
    // *Extended (optional) is 1 for a logical partition inside an extended one.
    EFI_STATUS(EFIAPI* GetPartitionAttributes)(PMBRP This, EFI_HANDLE Partition,
                                               PartitionAttributes* Attributes,
                                               UINT32* Extended);
    // Writes the boot indicator and the type byte into the partition's entry.
    EFI_STATUS(EFIAPI* SetPartitionAttributes)(PMBRP This, EFI_HANDLE Partition,
                                               const PartitionAttributes* Attributes);
    VOID* Reserved36;
    EFI_STATUS(EFIAPI* DeleteMbrPartition)(PMBRP This, EFI_HANDLE Partition);
    // A primary partition of SizeInBlocks (MBR_PARTITION_SIZE_ALL: the whole
    // largest free area) 1 MiB-aligned, at or after StartLba (0: anywhere).
    EFI_STATUS(EFIAPI* CreateMbrPartition)(PMBRP This, EFI_HANDLE Disk, UINT64 SizeInBlocks,
                                           UINT64 StartLba, const EFI_GUID* TypeGuid,
                                           EFI_HANDLE* Partition);
    // EFI_NOT_FOUND when no type GUID is recorded for the partition.
    EFI_STATUS(EFIAPI* GetPartitionTypeGuid)(PMBRP This, EFI_HANDLE Partition, EFI_GUID* Guid);
    // The first partition with that type GUID; EFI_NOT_FOUND when there is none.
    EFI_STATUS(EFIAPI* FindPartition)(PMBRP This, EFI_HANDLE Disk, const EFI_GUID* TypeGuid,
                                      EFI_HANDLE* Partition);
    // First and last block, relative to the disk the partition is on.
    EFI_STATUS(EFIAPI* GetPartitionLbas)(PMBRP This, EFI_HANDLE Partition, UINT64* StartLba,
                                         UINT64* EndLba);
    VOID* Reserved60;
    VOID* Reserved64;
    // A disk handle (Block I/O, Disk I/O, device path) whose blocks are the
    // partition's; the cookie ends the mount.
    EFI_STATUS(EFIAPI* MountAsVirtualDisk)(PMBRP This, EFI_HANDLE Partition, EFI_HANDLE* Disk,
                                           VOID** Cookie);
    EFI_STATUS(EFIAPI* UnmountVirtualDisk)(PMBRP This, VOID* Cookie);
    // Size and alignment in bytes. Kind 0 primary, 1 extended container (size 0:
    // the rest of the free area), 2 logical inside the container. TypeGuid may
    // be null (no GUID recorded).
    EFI_STATUS(EFIAPI* CreateAlignedPartition)(PMBRP This, EFI_HANDLE Disk, UINT64 SizeInBytes,
                                               UINT64 AlignmentInBytes, UINT64 Kind,
                                               const EFI_GUID* TypeGuid, EFI_HANDLE* Partition);
};
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, InitDiskMbr) == 4);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, ReadMbrBootArea) == 8);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, WriteMbrBootArea) == 12);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, GetPartitionHandles) == 24);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, GetPartitionAttributes) == 28);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, SetPartitionAttributes) == 32);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, DeleteMbrPartition) == 40);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, CreateMbrPartition) == 44);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, GetPartitionTypeGuid) == 48);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, FindPartition) == 52);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, GetPartitionLbas) == 56);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, MountAsVirtualDisk) == 68);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, UnmountVirtualDisk) == 72);
static_assert(offsetof(MBR_PARTITIONER_PROTOCOL, CreateAlignedPartition) == 76);
static_assert(sizeof(MBR_PARTITIONER_PROTOCOL) == 80);
