// Block I/O and Disk I/O over ranges of a store image file.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"

namespace uefi_host::detail {

// One open image file, shared by the views onto it. The descriptor closes when the last shared_ptr
// goes away. A copy of this struct would close the same descriptor twice, so pass the pointer and
// not the value.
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

// Reads until size bytes are delivered, because pread64 may return fewer than asked. An
// interrupted call is retried; another error fails the whole read and may leave the buffer partly
// filled.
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

// The size test comes first so that p[0] is not touched for an empty range and size - 1 cannot
// wrap around.
bool AllZero(const UINT8* p, size_t size) {
    // Each byte equals the one before it, and the first is zero.
    return size == 0 || (p[0] == 0 && std::memcmp(p, p + 1, size - 1) == 0);
}

// KEEP_SIZE means that a hole punched past the image's end does not lengthen the file; FullPread
// still returns zeros there. If the file system cannot punch holes, the zeros are written out by
// the loop below like other data.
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
        // A return of 0 counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
        off += UINT64(n);
    }
    return true;
}

// On the host, due timers fire at each entry, faults come from the device
// profile, and the bytes are those of the store image file.
struct ViewBackend {
    static void Enter() { detail::Enter(); }
    static bool Fault(const char* point, EFI_STATUS* st) { return detail::Fault(point, st); }
    static EFI_STATUS Read(const Backing& b, UINT64 off, UINTN size, void* buf) {
        return FullPread(b.fd, buf, size, off) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
    static EFI_STATUS Write(const Backing& b, UINT64 off, UINTN size, const void* buf) {
        return FullPwrite(b.fd, buf, size, off) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
    static EFI_STATUS Flush(const Backing& b) {
        return fdatasync(b.fd) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
};

}  // namespace

}  // namespace uefi_host::detail

#include "disk_view_glue.h"

namespace uefi_host::detail {

// On failure returns null with a message in *error, which must not be a null pointer. Block sizes
// such as 512 and 4096 pass; 520 does not.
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
    // The length comes from the caller and is not compared with the file. A trailing partial block
    // is dropped: 10000 bytes at 4096 per block give 2 blocks.
    b->blocks = bytes / blockSize;
    b->readOnly = readOnly;
    return b;
}

std::unique_ptr<DiskView> MakeView(std::shared_ptr<Backing> backing, UINT64 firstLba,
                                   UINT64 blocks, bool logicalPartition,
                                   std::vector<UINT8> path) {
    auto v = NewView(std::move(backing), firstLba, blocks, logicalPartition, std::move(path));
    v->handle = NewHandle();
    InstallProtocol(v->handle, gEfiBlockIoProtocolGuid, &v->blockIo.proto);
    InstallProtocol(v->handle, gEfiDiskIoProtocolGuid, &v->diskIo.proto);
    InstallProtocol(v->handle, gEfiDevicePathProtocolGuid, v->path.data());
    return v;
}

// The host firmware registers its boot drive when it starts; it has no other disks.
DiskView* AdoptDisk(EFI_HANDLE) { return nullptr; }

// Takes the view off the handle database but does not free it. An application may still hold the
// protocol pointers, and its calls then get EFI_NO_MEDIA, so the object has to outlive such use. A
// second call does nothing.
void RetireView(DiskView* v) {
    if (v == nullptr || !v->alive) return;
    v->alive = false;
    v->media.MediaPresent = FALSE;
    DestroyHandle(v->handle);
}

}  // namespace uefi_host::detail
