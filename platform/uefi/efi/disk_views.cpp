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

// Views of whole disks the partitioner was asked about; made at first use.
std::vector<std::unique_ptr<DiskView>>& Adopted() {
    static std::vector<std::unique_ptr<DiskView>> views;
    return views;
}

// The firmware's own disk protocols do the work; there are no host timers to
// run at entry and no device profile to inject faults.
struct ViewBackend {
    static void Enter() {}
    static bool Fault(const char*, EFI_STATUS*) { return false; }
    static EFI_STATUS Read(const Backing& b, UINT64 off, UINTN size, void* buf) {
        return b.diskIo->ReadDisk(b.diskIo, b.MediaId(), off, size, buf);
    }
    static EFI_STATUS Write(const Backing& b, UINT64 off, UINTN size, const void* buf) {
        return b.diskIo->WriteDisk(b.diskIo, b.MediaId(), off, size, buf);
    }
    static EFI_STATUS Flush(const Backing& b) { return b.blockIo->FlushBlocks(b.blockIo); }
};

}  // namespace

}  // namespace uefi_host::detail

#include "../src/disk_view_glue.h"

namespace uefi_host::detail {

std::unique_ptr<DiskView> MakeView(std::shared_ptr<Backing> backing, UINT64 firstLba, UINT64 blocks,
                                   bool logicalPartition, std::vector<UINT8> path) {
    auto v = NewView(std::move(backing), firstLba, blocks, logicalPartition, std::move(path));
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
