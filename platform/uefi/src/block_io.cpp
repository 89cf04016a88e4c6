// Block I/O and Disk I/O over ranges of a store image file.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"

namespace uefi_host::detail {

struct Backing {
    int fd = -1;
    UINT64 blocks = 0;
    UINT32 blockSize = 512;
    bool readOnly = false;
    ~Backing() {
        if (fd >= 0) close(fd);
    }
};

namespace {

UINT32 g_nextMediaId = 1;

bool FullPread(int fd, void* buf, size_t size, UINT64 off) {
    UINT8* p = static_cast<UINT8*>(buf);
    while (size) {
        ssize_t n = pread64(fd, p, size, off64_t(off));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            std::memset(p, 0, size);  // past the image's end reads as zeros
            return true;
        }
        p += n;
        size -= size_t(n);
        off += UINT64(n);
    }
    return true;
}

bool AllZero(const UINT8* p, size_t size) {
    // Each byte equals the one before it, and the first is zero.
    return size == 0 || (p[0] == 0 && std::memcmp(p, p + 1, size - 1) == 0);
}

bool FullPwrite(int fd, const void* buf, size_t size, UINT64 off) {
    const UINT8* p = static_cast<const UINT8*>(buf);
    // A large run of zeros becomes a hole in the sparse image, as a thinly
    // provisioned disk keeps it: it reads back as zeros and costs no space.
    if (size >= 64 * 1024 && AllZero(p, size) &&
        fallocate64(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off64_t(off), off64_t(size)) == 0)
        return true;
    while (size) {
        ssize_t n = pwrite64(fd, p, size, off64_t(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        off += UINT64(n);
    }
    return true;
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

EFI_STATUS EFIAPI BioRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba,
                          UINTN size, VOID* buf) {
    Enter();
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (buf == nullptr) return EFI_INVALID_PARAMETER;
    if (size % v->BlockSize()) return EFI_BAD_BUFFER_SIZE;
    if (Fault("ReadBlocks", &st)) return st;
    return v->ReadBlocks(lba, size / v->BlockSize(), buf);
}

EFI_STATUS EFIAPI BioWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba,
                           UINTN size, const VOID* buf) {
    Enter();
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (buf == nullptr) return EFI_INVALID_PARAMETER;
    if (size % v->BlockSize()) return EFI_BAD_BUFFER_SIZE;
    if (Fault("WriteBlocks", &st)) return st;
    return v->WriteBlocks(lba, size / v->BlockSize(), buf);
}

EFI_STATUS EFIAPI BioFlush(EFI_BLOCK_IO_PROTOCOL* This) {
    DiskView* v = ViewOf(This);
    if (v == nullptr) return EFI_INVALID_PARAMETER;
    if (!v->alive) return EFI_NO_MEDIA;
    return fdatasync(v->backing->fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI DioRead(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                          VOID* buf) {
    Enter();
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (Fault("ReadDisk", &st)) return st;
    return v->ReadBytes(off, size, buf);
}

EFI_STATUS EFIAPI DioWrite(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                           const VOID* buf) {
    Enter();
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) return st;
    if (Fault("WriteDisk", &st)) return st;
    return v->WriteBytes(off, size, buf);
}

}  // namespace

UINT32 DiskView::BlockSize() const { return backing->blockSize; }

EFI_STATUS DiskView::ReadBlocks(UINT64 lba, UINTN count, void* buf) const {
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    if (count == 0) return EFI_SUCCESS;
    return FullPread(backing->fd, buf, size_t(count) * BlockSize(), (firstLba + lba) * BlockSize())
               ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskView::WriteBlocks(UINT64 lba, UINTN count, const void* buf) const {
    if (backing->readOnly) return EFI_WRITE_PROTECTED;
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    if (count == 0) return EFI_SUCCESS;
    return FullPwrite(backing->fd, buf, size_t(count) * BlockSize(), (firstLba + lba) * BlockSize())
               ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskView::ReadBytes(UINT64 off, UINTN size, void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    return FullPread(backing->fd, buf, size, firstLba * BlockSize() + off) ? EFI_SUCCESS
                                                                           : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskView::WriteBytes(UINT64 off, UINTN size, const void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (backing->readOnly) return EFI_WRITE_PROTECTED;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    return FullPwrite(backing->fd, buf, size, firstLba * BlockSize() + off) ? EFI_SUCCESS
                                                                            : EFI_DEVICE_ERROR;
}

std::shared_ptr<Backing> OpenBacking(const std::string& path, UINT64 bytes, UINT32 blockSize,
                                     bool readOnly, std::string* error) {
    if (blockSize == 0 || blockSize % 512) {
        *error = "bad sector size";
        return nullptr;
    }
    int fd = open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto b = std::make_shared<Backing>();
    b->fd = fd;
    b->blockSize = blockSize;
    b->blocks = bytes / blockSize;
    b->readOnly = readOnly;
    return b;
}

std::unique_ptr<DiskView> MakeView(std::shared_ptr<Backing> backing, UINT64 firstLba,
                                   UINT64 blocks, bool logicalPartition,
                                   std::vector<UINT8> path) {
    auto v = std::make_unique<DiskView>();
    v->backing = std::move(backing);
    v->firstLba = firstLba;
    v->blocks = blocks;
    std::memset(&v->media, 0, sizeof v->media);
    v->media.MediaId = g_nextMediaId++;
    v->media.MediaPresent = TRUE;
    v->media.LogicalPartition = logicalPartition ? TRUE : FALSE;
    v->media.ReadOnly = v->backing->readOnly ? TRUE : FALSE;
    v->media.BlockSize = v->backing->blockSize;
    v->media.IoAlign = 0;
    v->media.LastBlock = blocks ? blocks - 1 : 0;
    v->media.LogicalBlocksPerPhysicalBlock = 1;
    v->blockIo.proto = {EFI_BLOCK_IO_PROTOCOL_REVISION2, &v->media, BioReset, BioRead, BioWrite,
                        BioFlush};
    v->blockIo.view = v.get();
    v->diskIo.proto = {EFI_DISK_IO_PROTOCOL_REVISION, DioRead, DioWrite};
    v->diskIo.view = v.get();
    std::vector<UINT8> end = EndNode();
    path.insert(path.end(), end.begin(), end.end());
    v->path = std::move(path);
    v->handle = NewHandle();
    InstallProtocol(v->handle, gEfiBlockIoProtocolGuid, &v->blockIo.proto);
    InstallProtocol(v->handle, gEfiDiskIoProtocolGuid, &v->diskIo.proto);
    InstallProtocol(v->handle, gEfiDevicePathProtocolGuid, v->path.data());
    return v;
}

// The host firmware registers its boot drive when it starts; it has no other disks.
DiskView* AdoptDisk(EFI_HANDLE) { return nullptr; }

void RetireView(DiskView* v) {
    if (v == nullptr || !v->alive) return;
    v->alive = false;
    v->media.MediaPresent = FALSE;
    DestroyHandle(v->handle);
}

}  // namespace uefi_host::detail
