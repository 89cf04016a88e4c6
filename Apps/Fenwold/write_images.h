// Writing the partition images into the super partition's virtual disk, and
// recording the installed package version in its MBR boot area.
#pragma once

#include "fenwold_efi.h"

struct ImageEntry {
    const CHAR16* Name;
    UINT8 InstallAlways;  // 1: whenever the package version changed; 0: on a fresh install only
    UINT8 Extended;       // 1: a logical partition inside an extended container
    UINT8 Reserved[2];
    UINT32 MbrType;  // type byte given to a created partition
    EFI_GUID PartitionGuid;
};
static_assert(sizeof(ImageEntry) == 28);

extern const UINT32 g_imageCount;
extern const ImageEntry g_images[];

struct ProgressContext {
    INSTALL_PROGRESS_PROTOCOL* Progress;  // null when the platform has none
    UINT32 Ticks;
};

// Writes the selected images (all of them when Fresh) and then the version
// record; BootArea is the 440-byte area the caller read, updated in place.
EFI_STATUS WriteImages(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE VirtualDisk,
                       EFI_HANDLE SuperPartition, UINT8* BootArea, const CHAR8* PakVersion,
                       BOOLEAN Fresh);

// Expands one sparse image file (plain, or one LZMA-alone stream) onto the
// partition from its first byte.
EFI_STATUS WriteSpareImage(EFI_FILE_PROTOCOL* File, BOOLEAN Compressed, EFI_HANDLE Partition);

EFI_STATUS GetLastUpgradablePartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE VirtualDisk,
                                      EFI_HANDLE* Partition);
EFI_STATUS GetMediaId(EFI_HANDLE Partition, UINT32* MediaId);

// The one-second timer notification while an image is written.
VOID EFIAPI ProgressTick(EFI_EVENT Event, VOID* Context);
