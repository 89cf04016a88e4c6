/*
 * Installs a fixed table of partition images on a virtual disk, then stamps the package version
 * into the disk's boot area. WriteImages walks the table in order; for each selected row the
 * partition is found or created, and each of its files is loaded into memory and expanded through
 * Disk I/O. A one-second timer shares one progress context across the images and reports while
 * they are written. The version record comes last and only after every selected image succeeded,
 * so its presence vouches for the whole set.
 */
#include "write_images.h"

#include "image_files.h"
#include "lzma_file.h"
#include "media_files.h"
#include "sparse_image.h"
#include "version_record.h"

// Must equal the number of rows in g_images, since the loops here rely on it for their bounds.
const UINT32 g_imageCount = 3;
// Row order matters: images are written in this order, and the last row with InstallAlways set,
// now system.img, marks where the recorded free space begins.
const ImageEntry g_images[] = {
    {u"root.img",
     1,
     0,
     {0, 0},
     0x83,
     {0xC705A2D9, 0x3296, 0x4520, {0xAB, 0x02, 0x5A, 0xCC, 0x53, 0x1A, 0x5D, 0xEA}}},
    {u"system.img",
     1,
     0,
     {0, 0},
     0x83,
     {0x7F930CB4, 0xE33F, 0x45C4, {0xA9, 0x37, 0xF3, 0xB7, 0x59, 0x9E, 0x4B, 0x94}}},
    {u"cache.img",
     0,
     0,
     {0, 0},
     0x83,
     {0x7AC1CD42, 0xE15E, 0x4F6C, {0xBB, 0x4A, 0x5D, 0x9B, 0x71, 0x21, 0x49, 0x68}}},
};

namespace {

constexpr UINT64 kTickPeriod = 10000000;  // one second in 100 ns units
// With 512-byte blocks this aligns partitions to 2048 * 512 = 1048576 bytes, or 1 MiB.
constexpr UINT32 kAlignmentBlocks = 2048;

// Writes expanded bytes through the partition's Disk I/O.
class DiskSink : public SparseSink {
  public:
    DiskSink(EFI_DISK_IO_PROTOCOL* diskIo, UINT32 mediaId) : diskIo_(diskIo), mediaId_(mediaId) {}
    // Disk I/O takes byte offsets relative to the partition's handle, so expanded data need not be
    // block aligned. The media ID has to be the current one or the firmware refuses the write.
    EFI_STATUS Write(UINT64 offset, UINTN size, const VOID* data) override {
        return diskIo_->WriteDisk(diskIo_, mediaId_, offset, size, data);
    }

  private:
    EFI_DISK_IO_PROTOCOL* diskIo_;
    UINT32 mediaId_;
};

// The timer of one image: created, started and, on every way out, stopped.
class ProgressTimer {
  public:
    // A timer that can't be created or started is only logged; the image is then written without
    // ticks.
    explicit ProgressTimer(ProgressContext* context) {
        EFI_STATUS status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                             ProgressTick, context, &event_);
        if (!EFI_ERROR(status)) status = gBS->SetTimer(event_, TimerPeriodic, kTickPeriod);
        if (EFI_ERROR(status))
            DEBUG((DEBUG_ERROR, "Unable to start the progress timer: %r\n", status));
    }
    ~ProgressTimer() {
        if (event_ != nullptr) {
            // The timer is cancelled before its event is closed. This ends the ticks before the
            // caller's ProgressContext can go out of scope.
            gBS->SetTimer(event_, TimerCancel, 0);
            gBS->CloseEvent(event_);
        }
    }
    // A copy would close the same event a second time.
    ProgressTimer(const ProgressTimer&) = delete;
    ProgressTimer& operator=(const ProgressTimer&) = delete;

  private:
    EFI_EVENT event_ = nullptr;
};

// Writes one table row's image; the image's parts and timer never outlive it.
EFI_STATUS WriteImage(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE disk, const ImageEntry& row,
                      UINT64 alignment, bool* containerCreated, ProgressContext* progress) {
    Print(u"\nInstalling %s... ", row.Name);
    if (!FindImageFile(row.Name)) {
        Print(u"\nFenwold: unable to find file %s\n", row.Name);
        return EFI_NOT_FOUND;
    }
    // From here on, each way out passes the list to FreeImageFileList, including the failure just
    // below.
    ImageFileList list;
    EFI_STATUS status = GetImageFilesInOrder(row.Name, &list);
    if (EFI_ERROR(status)) {
        Print(u"\nFenwold: unable to open file %s\n", row.Name);
        FreeImageFileList(&list);
        return status;
    }
    Print(u"\nFenwold: Processing %s Compression: %d NumSplits: %d\n", row.Name,
          (UINT32)list.Compressed, list.Count);

    EFI_HANDLE partition = nullptr;
    // A partition that is found keeps its size and type; only a newly created one is sized from
    // the image and given the row's type byte.
    if (EFI_ERROR(partitioner->FindPartition(partitioner, disk, &row.PartitionGuid, &partition))) {
        Print(u"\nPartition does not exist, creating it\n");
        if (row.Extended && !*containerCreated) {
            EFI_HANDLE container = nullptr;
            partitioner->CreateAlignedPartition(partitioner, disk, 0, alignment,
                                                MBR_PARTITION_EXTENDED, nullptr, &container);
            *containerCreated = true;
        }
        // The size is that of the expanded image, not of the sparse or compressed files, because
        // the expanded bytes are what land on the partition.
        status = partitioner->CreateAlignedPartition(
            partitioner, disk, list.UnsparseSize, alignment,
            row.Extended ? MBR_PARTITION_LOGICAL : MBR_PARTITION_PRIMARY, &row.PartitionGuid,
            &partition);
        if (EFI_ERROR(status)) {
            Print(u"\nFenwold: unable to create the partition: %r\n", status);
            FreeImageFileList(&list);
            return status;
        }
        PartitionAttributes attributes = {0, (UINT8)row.MbrType, {0, 0}};
        status = partitioner->SetPartitionAttributes(partitioner, partition, &attributes);
        if (EFI_ERROR(status)) {
            Print(u"Fenwold: SetPartitionAttributes failed: %r\n", status);
            FreeImageFileList(&list);
            return status;
        }
    }

    // Declared after the partition exists and destroyed on return, so ticks cover the writing but
    // not the lookup or creation.
    ProgressTimer timer(progress);
    UINT64 start = 0, end = 0;
    // The LBAs serve only the log. Their status is kept apart so that a failure here doesn't stop
    // the image from being written.
    EFI_STATUS lbaStatus = partitioner->GetPartitionLbas(partitioner, partition, &start, &end);
    if (EFI_ERROR(lbaStatus))
        DEBUG((DEBUG_ERROR,
               "ERROR: AndroidPartitionValidateTest: unable to get the system partition LBAs: %r\n",
               lbaStatus));
    else
        DEBUG((DEBUG_INFO,
               "\nWriteImages: Image: %s StartPartitionLBA: 0x%16X EndPartitionLBA: 0x%16X\n",
               row.Name, start, end));

    status = EFI_SUCCESS;
    for (UINTN i = 0; i < list.Count; i++) {
        // This name is for the log only, such as "root.img.0.lz" for the first compressed part;
        // the files themselves are already open in the list.
        CHAR16 part[64];
        if (list.Compressed)
            UnicodeSPrint(part, sizeof part, u"%s.%d%s", row.Name, i, u".lz");
        else
            UnicodeSPrint(part, sizeof part, u"%s", row.Name);
        DEBUG((DEBUG_INFO, "Processing file: %s split index: %d\n", part, i));
        // Each part is expanded against the whole partition, with no offset derived from i. Where
        // its data goes must therefore come from the sparse image itself.
        status = WriteSpareImage(list.Files[i], list.Compressed, partition);
        list.Files[i]->Close(list.Files[i]);
        // The closed file is cleared before FreeImageFileList sees the list. After a failed part,
        // the later files are still in it, open.
        list.Files[i] = nullptr;
        if (EFI_ERROR(status)) {
            Print(u"\nFenwold: unable to write the partition: %r split file index:%d\n", status, i);
            break;
        }
    }
    if (!EFI_ERROR(status)) DEBUG((DEBUG_INFO, "Done processing: %s\n", row.Name));
    FreeImageFileList(&list);
    return status;
}

// Gathers all LBAs before touching bootArea, so a failed lookup leaves both the buffer and the
// disk as they were. If only the final write fails, the buffer already holds the new record.
EFI_STATUS RecordVersion(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE disk,
                         EFI_HANDLE superPartition, UINT8* bootArea, const CHAR8* pakVersion) {
    EFI_HANDLE last = nullptr;
    EFI_STATUS status = GetLastUpgradablePartition(partitioner, disk, &last);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: unable to get the system.img partition handle: %r\n", status);
        return status;
    }
    UINT64 lastStart = 0, lastEnd = 0;
    status = partitioner->GetPartitionLbas(partitioner, last, &lastStart, &lastEnd);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: unable to get the system partition LBAs: %r\n", status);
        return status;
    }
    UINT64 superStart = 0, superEnd = 0;
    status = partitioner->GetPartitionLbas(partitioner, superPartition, &superStart, &superEnd);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: unable to get the Android partition LBAs: %r\n", status);
        return status;
    }
    FillVersionRecord(bootArea, pakVersion, lastEnd, superStart, superEnd);
    status = partitioner->WriteMbrBootArea(partitioner, disk, MBR_BOOT_AREA_SIZE, bootArea);
    if (EFI_ERROR(status)) Print(u"Fenwold: unable to write MBR version data: %r\n", status);
    return status;
}

}  // namespace

// Runs as a timer notification at TPL_CALLBACK, interrupting the image write. Ticks isn't reset
// between images, so the line breaks at 0, 30, 60 and so on count over the whole installation.
VOID EFIAPI ProgressTick(EFI_EVENT Event, VOID* Context) {
    ProgressContext* context = (ProgressContext*)Context;
    if (context->Ticks % 30 == 0) DEBUG((DEBUG_INFO, "\n"));
    DEBUG((DEBUG_INFO, "."));
    if (context->Progress != nullptr) context->Progress->Tick(context->Progress);
    context->Ticks++;
}

// MediaId is set only on success.
EFI_STATUS GetMediaId(EFI_HANDLE Partition, UINT32* MediaId) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    EFI_STATUS status = gBS->HandleProtocol(Partition, &gEfiBlockIoProtocolGuid, (VOID**)&blockIo);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "Unable to get block io for handle: %r\n", status));
        return status;
    }
    *MediaId = blockIo->Media->MediaId;
    return EFI_SUCCESS;
}

EFI_STATUS GetLastUpgradablePartition(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE VirtualDisk,
                                      EFI_HANDLE* Partition) {
    const ImageEntry* last = nullptr;
    // Later matches replace earlier ones, so rows for fresh installs only, such as cache.img, are
    // passed over even when they stand last.
    for (UINT32 i = 0; i < g_imageCount; i++)
        if (g_images[i].InstallAlways) last = &g_images[i];
    EFI_STATUS status =
        last ? Partitioner->FindPartition(Partitioner, VirtualDisk, &last->PartitionGuid, Partition)
             : EFI_NOT_FOUND;
    if (EFI_ERROR(status))
        Print(u"Fenwold: unable to get the last upgradable partition handle: %r\n", status);
    return status;
}

// Holds the entire file in memory, decompressed if need be, before the first byte is written. A
// read or decompression failure therefore leaves the partition untouched, while a failure during
// expansion can leave it partly written.
EFI_STATUS WriteSpareImage(EFI_FILE_PROTOCOL* File, BOOLEAN Compressed, EFI_HANDLE Partition) {
    EFI_DISK_IO_PROTOCOL* diskIo = nullptr;
    EFI_STATUS status = gBS->HandleProtocol(Partition, &gEfiDiskIoProtocolGuid, (VOID**)&diskIo);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "Unable to get disk io for handle: %r\n", status));
        return status;
    }
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    status = gBS->HandleProtocol(Partition, &gEfiBlockIoProtocolGuid, (VOID**)&blockIo);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "Unable to get blk io for handle: %r\n", status));
        return status;
    }
    UINT32 mediaId = 0;
    status = GetMediaId(Partition, &mediaId);
    if (EFI_ERROR(status)) {
        DEBUG((DEBUG_ERROR, "WriteSpareImage - GetMediId Failed: %r\n", status));
        return status;
    }
    // Reading has to start at the first byte, wherever earlier use of the open file left its
    // position.
    status = File->SetPosition(File, 0);
    if (EFI_ERROR(status)) return status;

    UINTN size = 0;
    VOID* image = nullptr;
    if (Compressed) {
        DEBUG((DEBUG_INFO, "WriteSpareImage: Decompressing image file\n"));
        status = ReadAndDecompressFileToBuffer(File, &size, &image);
        if (EFI_ERROR(status)) {
            DEBUG((DEBUG_ERROR,
                   "WriteSpareImage - Unable to read compressed sparse image file: %r\n", status));
            return status;
        }
    } else {
        status = ReadFileToBuffer(File, &size, &image);
        if (EFI_ERROR(status)) {
            DEBUG(
                (DEBUG_ERROR, "WriteSpareImage - Unable to read sparse image file: %r\n", status));
            return status;
        }
    }
    // LastBlock is an index, hence the + 1: 512-byte blocks with a LastBlock of 204799 give
    // 104857600 bytes. ExpandSparseImage receives this as the partition's size.
    const UINT64 partitionBytes =
        (UINT64)blockIo->Media->BlockSize * (blockIo->Media->LastBlock + 1);
    DiskSink sink(diskIo, mediaId);
    status = ExpandSparseImage((const UINT8*)image, size, partitionBytes, sink);
    // The buffer belongs to this function once a reader succeeds, and is released whether or not
    // the expansion worked.
    FreePool(image);
    return status;
}

EFI_STATUS WriteImages(MBR_PARTITIONER_PROTOCOL* Partitioner, EFI_HANDLE VirtualDisk,
                       EFI_HANDLE SuperPartition, UINT8* BootArea, const CHAR8* PakVersion,
                       BOOLEAN Fresh) {
    ProgressContext progress = {nullptr, 0};
    // The progress protocol is optional. When it is absent the pointer is set back to null, which
    // ProgressTick tests before each call.
    if (!EFI_ERROR(gBS->LocateProtocol(&gInstallProgressProtocolGuid, nullptr,
                                       (VOID**)&progress.Progress)) &&
        progress.Progress != nullptr) {
        progress.Progress->SetMode(progress.Progress, 0, 1);
        progress.Progress->Begin(progress.Progress);
    } else {
        progress.Progress = nullptr;
    }
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    EFI_STATUS status =
        gBS->HandleProtocol(VirtualDisk, &gEfiBlockIoProtocolGuid, (VOID**)&blockIo);
    if (EFI_ERROR(status)) {
        Print(u"Unable to get blk io: %r\n", status);
        return status;
    }
    const UINT64 alignment = (UINT64)blockIo->Media->BlockSize * kAlignmentBlocks;
    // Kept outside the loop so that extended rows of one run share a container.
    bool containerCreated = false;
    for (UINT32 i = 0; i < g_imageCount; i++) {
        // An upgrade rewrites root.img and system.img but leaves the existing cache partition and
        // its contents alone.
        if (!Fresh && !g_images[i].InstallAlways) continue;
        status = WriteImage(Partitioner, VirtualDisk, g_images[i], alignment, &containerCreated,
                            &progress);
        // An image left unwritten keeps the old record, so the next start tries again.
        if (EFI_ERROR(status)) return status;
    }
    return RecordVersion(Partitioner, VirtualDisk, SuperPartition, BootArea, PakVersion);
}
