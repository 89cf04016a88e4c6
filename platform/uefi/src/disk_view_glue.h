// The part of a disk view that is the same over every backing: the Block I/O
// and Disk I/O entry points with their checks, and the arithmetic that places
// a view's blocks and bytes on its backing disk. Both builds share it so that
// a partition behaves alike on the host and on real firmware; only the way
// the bytes reach the disk differs.
//
// Included once per build, by the file that defines the backing (block_io.cpp
// on the host, efi/disk_views.cpp on real firmware), after `struct Backing`
// (with `blockSize` and `readOnly`) and after `struct ViewBackend` (in the
// unnamed namespace of uefi_host::detail) with:
//   static void Enter();                              // at each transfer's entry
//   static bool Fault(const char* point, EFI_STATUS*);  // an injected failure
//   static EFI_STATUS Read(const Backing&, UINT64 offset, UINTN size, void* buf);
//   static EFI_STATUS Write(const Backing&, UINT64 offset, UINTN size, const void* buf);
//   static EFI_STATUS Flush(const Backing&);
// Offsets given to Read and Write are bytes on the backing, already bounds
// checked against the view; sizes are never zero.
#ifndef PLATFORM_UEFI_DISK_VIEW_GLUE_H
#define PLATFORM_UEFI_DISK_VIEW_GLUE_H

#include "internal.h"

namespace uefi_host::detail {

namespace {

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

// What a Block I/O transfer checks before it reaches the view; null with
// *status when it goes no further.
DiskView* BlockTransfer(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, UINTN size, const VOID* buf,
                        const char* faultPoint, EFI_STATUS* status) {
    ViewBackend::Enter();
    DiskView* v = ViewOf(This);
    EFI_STATUS st = CheckMedia(v, mediaId);
    if (EFI_ERROR(st)) {
        *status = st;
        return nullptr;
    }
    if (buf == nullptr) st = EFI_INVALID_PARAMETER;
    else if (size % v->BlockSize()) st = EFI_BAD_BUFFER_SIZE;
    else if (!ViewBackend::Fault(faultPoint, &st)) return v;
    *status = st;
    return nullptr;
}

EFI_STATUS EFIAPI BioRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size,
                          VOID* buf) {
    EFI_STATUS st;
    DiskView* v = BlockTransfer(This, mediaId, size, buf, "ReadBlocks", &st);
    return v ? v->ReadBlocks(lba, size / v->BlockSize(), buf) : st;
}

EFI_STATUS EFIAPI BioWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 mediaId, EFI_LBA lba, UINTN size,
                           const VOID* buf) {
    EFI_STATUS st;
    DiskView* v = BlockTransfer(This, mediaId, size, buf, "WriteBlocks", &st);
    return v ? v->WriteBlocks(lba, size / v->BlockSize(), buf) : st;
}

EFI_STATUS EFIAPI BioFlush(EFI_BLOCK_IO_PROTOCOL* This) {
    DiskView* v = ViewOf(This);
    if (v == nullptr) return EFI_INVALID_PARAMETER;
    if (!v->alive) return EFI_NO_MEDIA;
    return ViewBackend::Flush(*v->backing);
}

// What a Disk I/O transfer checks before it reaches the view; null with
// *status when it goes no further.
DiskView* ByteTransfer(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, const char* faultPoint,
                       EFI_STATUS* status) {
    ViewBackend::Enter();
    DiskView* v = ViewOf(This);
    *status = CheckMedia(v, mediaId);
    if (EFI_ERROR(*status) || ViewBackend::Fault(faultPoint, status)) return nullptr;
    return v;
}

EFI_STATUS EFIAPI DioRead(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                          VOID* buf) {
    EFI_STATUS st;
    DiskView* v = ByteTransfer(This, mediaId, "ReadDisk", &st);
    return v ? v->ReadBytes(off, size, buf) : st;
}

EFI_STATUS EFIAPI DioWrite(EFI_DISK_IO_PROTOCOL* This, UINT32 mediaId, UINT64 off, UINTN size,
                           const VOID* buf) {
    EFI_STATUS st;
    DiskView* v = ByteTransfer(This, mediaId, "WriteDisk", &st);
    return v ? v->WriteBytes(off, size, buf) : st;
}

UINT32 g_nextMediaId = 1;

// A view of [firstLba, firstLba + blocks) of the backing with its own media
// id and protocol tables, and its device path ended; not yet installed.
std::unique_ptr<DiskView> NewView(std::shared_ptr<Backing> backing, UINT64 firstLba, UINT64 blocks,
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
    return v;
}

}  // namespace

UINT32 DiskView::BlockSize() const { return backing->blockSize; }

EFI_STATUS DiskView::ReadBlocks(UINT64 lba, UINTN count, void* buf) const {
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    if (count == 0) return EFI_SUCCESS;
    return ViewBackend::Read(*backing, (firstLba + lba) * BlockSize(), count * BlockSize(), buf);
}

EFI_STATUS DiskView::WriteBlocks(UINT64 lba, UINTN count, const void* buf) const {
    if (backing->readOnly) return EFI_WRITE_PROTECTED;
    if (lba > blocks || count > blocks - lba) return EFI_INVALID_PARAMETER;
    if (count == 0) return EFI_SUCCESS;
    return ViewBackend::Write(*backing, (firstLba + lba) * BlockSize(), count * BlockSize(), buf);
}

EFI_STATUS DiskView::ReadBytes(UINT64 off, UINTN size, void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    return ViewBackend::Read(*backing, firstLba * BlockSize() + off, size, buf);
}

EFI_STATUS DiskView::WriteBytes(UINT64 off, UINTN size, const void* buf) const {
    const UINT64 total = blocks * BlockSize();
    if (size && buf == nullptr) return EFI_INVALID_PARAMETER;
    if (backing->readOnly) return EFI_WRITE_PROTECTED;
    if (off > total || size > total - off) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    return ViewBackend::Write(*backing, firstLba * BlockSize() + off, size, buf);
}

}  // namespace uefi_host::detail

#endif  // PLATFORM_UEFI_DISK_VIEW_GLUE_H
