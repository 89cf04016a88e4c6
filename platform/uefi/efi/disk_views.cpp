// Disk views on real firmware: the partitioner's disks and partitions as
// ranges of a whole disk that the firmware offers (its Block I/O for the
// geometry, its Disk I/O for the bytes), and the views it makes installed as
// handles of their own with Block I/O, Disk I/O and a device path.
#include <memory>

#include "../src/internal.h"

namespace uefi_host::detail {

struct Backing {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    EFI_DISK_IO_PROTOCOL* diskIo = nullptr;
    UINT32 blockSize = 512;
    bool readOnly = false;
    // The firmware's media id at each transfer: the disk's own, not the view's.
    UINT32 MediaId() const { return blockIo->Media->MediaId; }
};

namespace {

UINT32 g_nextMediaId = 1;

// Views of whole disks the partitioner was asked about; made at first use.
std::vector<std::unique_ptr<DiskView>>& Adopted() {
    static std::vector<std::unique_ptr<DiskView>> views;
    return views;
}

DiskView* ViewOf(EFI_BLOCK_IO_PROTOCOL* p) {
    return p ? reinterpret_cast<DiskView::BlockIo*>(p)->view : nullptr;
}
DiskView* ViewOf(EFI_DISK_IO_PROTOCOL* p) {
    return p ? reinterpret_cast<DiskView::DiskIo*>(p)->view : nullptr;
}

EFI_STATUS CheckMedia(const DiskView* v, UINT32 mediaId) {
    if (v == nullptr) return EFI_INVALID_PARAMETER;
    if (!v->alive) return EFI_NO_MEDIA;
    if (mediaId != v->media.MediaId) return EFI_MEDIA_CHANGED;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BioReset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI BioRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size,
                          VOID* buf) {
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (buf == nullptr) return EFI_INVALID_PARAMETER;
    if (size % v->BlockSize()) return EFI_BAD_BUFFER_SIZE;
    return v->ReadBlocks(lba, size / v->BlockSize(), buf);
}

EFI_STATUS EFIAPI BioWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size,
                           const VOID* buf) {
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (buf == nullptr) return EFI_INVALID_PARAMETER;
    if (size % v->BlockSize()) return EFI_BAD_BUFFER_SIZE;
    return v->WriteBlocks(lba, size / v->BlockSize(), buf);
}

EFI_STATUS EFIAPI BioFlush(EFI_BLOCK_IO_PROTOCOL* This) {
    DiskView* v = ViewOf(This);
    if (v == nullptr) return EFI_INVALID_PARAMETER;
    if (!v->alive) return EFI_NO_MEDIA;
    EFI_BLOCK_IO_PROTOCOL* disk = v->backing->blockIo;
    return disk->FlushBlocks(disk);
}

EFI_STATUS EFIAPI DioRead(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                          VOID* buf) {
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    return v->ReadBytes(off, size, buf);
}

EFI_STATUS EFIAPI DioWrite(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                           const VOID* buf) {
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    return v->WriteBytes(off, size, buf);
}

}  // namespace

UINT32 DiskView::BlockSize() const { return backing->blockSize; }

EFI_STATUS DiskView::ReadBlocks(UINT64 lba, UINTN count, void* buf) const {
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    return ReadBytes(lba * BlockSize(), count * BlockSize(), buf);
}

EFI_STATUS DiskView::WriteBlocks(UINT64 lba, UINTN count, const void* buf) const {
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    return WriteBytes(lba * BlockSize(), count * BlockSize(), buf);
}

EFI_STATUS DiskView::ReadBytes(UINT64 off, UINTN size, void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    EFI_DISK_IO_PROTOCOL* io = backing->diskIo;
    return io->ReadDisk(io, backing->MediaId(), firstLba * BlockSize() + off, size, buf);
}

EFI_STATUS DiskView::WriteBytes(UINT64 off, UINTN size, const void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (backing->readOnly) return EFI_WRITE_PROTECTED;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    EFI_DISK_IO_PROTOCOL* io = backing->diskIo;
    return io->WriteDisk(io, backing->MediaId(), firstLba * BlockSize() + off, size, buf);
}

std::unique_ptr<DiskView> MakeView(std::shared_ptr<Backing> backing, UINT64 firstLba, UINT64 blocks,
                                   bool logicalPartition, std::vector<UINT8> path) {
    auto v = std::make_unique<DiskView>();
    v->backing = std::move(backing);
    v->firstLba = firstLba;
    v->blocks = blocks;
    SetMem(&v->media, sizeof v->media, 0);
    v->media.MediaId = g_nextMediaId++;
    v->media.MediaPresent = TRUE;
    v->media.LogicalPartition = logicalPartition ? TRUE : FALSE;
    v->media.ReadOnly = v->backing->readOnly ? TRUE : FALSE;
    v->media.BlockSize = v->backing->blockSize;
    v->media.LastBlock = blocks ? blocks - 1 : 0;
    v->media.LogicalBlocksPerPhysicalBlock = 1;
    v->blockIo.proto = {
        EFI_BLOCK_IO_PROTOCOL_REVISION2, &v->media, BioReset, BioRead, BioWrite, BioFlush};
    v->blockIo.view = v.get();
    v->diskIo.proto = {EFI_DISK_IO_PROTOCOL_REVISION, DioRead, DioWrite};
    v->diskIo.view = v.get();
    std::vector<UINT8> end = EndNode();
    path.insert(path.end(), end.begin(), end.end());
    v->path = std::move(path);
    // One protocol at a time: a partition's path may equal that of the
    // firmware's own handle for it, which an install of several at once refuses.
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                  &v->blockIo.proto);
    if (h != nullptr) {
        gBS->InstallProtocolInterface(&h, &gEfiDiskIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                      &v->diskIo.proto);
        gBS->InstallProtocolInterface(&h, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                      v->path.data());
    } else {
        v->alive = false;
    }
    v->handle = h;
    return v;
}

void RetireView(DiskView* v) {
    if (v == nullptr || !v->alive) return;
    v->alive = false;
    v->media.MediaPresent = FALSE;
    gBS->UninstallProtocolInterface(v->handle, &gEfiDevicePathProtocolGuid, v->path.data());
    gBS->UninstallProtocolInterface(v->handle, &gEfiDiskIoProtocolGuid, &v->diskIo.proto);
    gBS->UninstallProtocolInterface(v->handle, &gEfiBlockIoProtocolGuid, &v->blockIo.proto);
}

DiskView* AdoptDisk(EFI_HANDLE handle) {
    EFI_BLOCK_IO_PROTOCOL* blockIo = nullptr;
    EFI_DISK_IO_PROTOCOL* diskIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handle, &gEfiBlockIoProtocolGuid, (VOID**)&blockIo)) ||
        EFI_ERROR(gBS->HandleProtocol(handle, &gEfiDiskIoProtocolGuid, (VOID**)&diskIo)))
        return nullptr;
    const EFI_BLOCK_IO_MEDIA* media = blockIo->Media;
    // Whole disks only: a partition of the firmware's is not a disk to partition.
    if (media == nullptr || !media->MediaPresent || media->LogicalPartition ||
        media->BlockSize == 0 || media->BlockSize % 512)
        return nullptr;
    for (auto& v : Adopted())
        if (v->handle == handle) return v.get();
    // Not make_shared: its deleter lookup needs run-time type information.
    std::shared_ptr<Backing> backing(new Backing);
    backing->blockIo = blockIo;
    backing->diskIo = diskIo;
    backing->blockSize = media->BlockSize;
    backing->readOnly = media->ReadOnly != 0;
    auto v = std::make_unique<DiskView>();
    v->backing = backing;
    v->firstLba = 0;
    v->blocks = media->LastBlock + 1;
    v->media = *media;
    v->handle = handle;
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, (VOID**)&path)))
        v->path = PathBytes(path);
    std::vector<UINT8> end = EndNode();
    v->path.insert(v->path.end(), end.begin(), end.end());
    Adopted().push_back(std::move(v));
    return Adopted().back().get();
}

}  // namespace uefi_host::detail
