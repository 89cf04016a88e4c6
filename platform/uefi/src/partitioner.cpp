// The platform's MBR partitioner protocol over a firmware's disks: the host
// firmware's store images, or, built into the platform's boot-service driver,
// the block devices of real firmware. The backend (internal.h) supplies the
// disk views, the call log and the fault points.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "mbr_layout.h"

namespace uefi_host::detail {
namespace {

using mbr::Layout;

// The default counts blocks, not bytes, so with 4096-byte blocks it comes to 8 MiB.
constexpr UINT64 kDefaultAlignBlocks = 2048;  // 1 MiB of 512-byte blocks
// Marks the device path node that MountAsVirtualDisk appends, which sets the virtual disk's path
// apart from that of its partition.
const EFI_GUID kVirtualDiskNodeGuid = {
    0x5A1D6E83, 0x2C47, 0x4B0E, {0x9D, 0x13, 0x6F, 0x40, 0xB2, 0x88, 0x1C, 0x55}};

struct Disk;
// A partition handed out as a handle. Start and count are relative to the disk and serve as its
// identity: Locate looks them up in the table again, so attributes are not cached here.
struct Partition {
    Disk* disk;
    UINT64 start;
    UINT64 count;
    std::unique_ptr<DiskView> view;
};
// A disk the partitioner works on. For a registered disk the view is borrowed and owned stays
// empty; for a virtual disk view points into owned.
struct Disk {
    DiskView* view;                    // the disk's blocks
    std::unique_ptr<DiskView> owned;   // a virtual disk's own view
    Partition* mountedFrom = nullptr;  // a virtual disk's partition
    bool alive = true;
};

// Made at first use: a firmware image runs no static constructors.
std::vector<std::unique_ptr<Disk>>& AllDisks() {
    // Each Disk is allocated on its own, so its address holds while the vector grows.
    // Partition::disk and the mount cookies are raw pointers that depend on this.
    static std::vector<std::unique_ptr<Disk>> disks;
    return disks;
}
// Every partition handle ever made.
std::vector<std::unique_ptr<Partition>>& AllParts() {
    // Retired partitions stay in the list with a dead view and are freed in ResetPartitioner.
    static std::vector<std::unique_ptr<Partition>> parts;
    return parts;
}
MBR_PARTITIONER_PROTOCOL g_proto;
bool g_protoReady = false;

// Finds the live disk behind a handle, or null. An unknown handle is offered to AdoptDisk and
// registered on success, so the next lookup finds it in the list.
Disk* DiskOf(EFI_HANDLE h) {
    if (h == nullptr) return nullptr;
    for (auto& d : AllDisks())
        if (d->alive && d->view->alive && d->view->handle == h) return d.get();
    // A whole disk the firmware offers that was not asked about before.
    DiskView* adopted = AdoptDisk(h);
    if (adopted == nullptr) return nullptr;
    AddPartitionerDisk(adopted);
    // Relies on AddPartitionerDisk appending the new disk at the end.
    return AllDisks().back().get();
}

// Retired views do not match, so a handle to a deleted partition gives null and the services
// answer EFI_INVALID_PARAMETER.
Partition* PartOf(EFI_HANDLE h) {
    if (h == nullptr) return nullptr;
    for (auto& p : AllParts())
        if (p->view && p->view->alive && p->view->handle == h) return p.get();
    return nullptr;
}

void Retire(Partition* p) {
    if (p && p->view) RetireView(p->view.get());
}

// Notes the call and runs its fault point; true when the call is to fail.
bool Begin(const char* name, EFI_STATUS* st) {
    // Due timer notifications run before the call is logged and before its fault point is checked.
    // The services call Begin before they look at their arguments, so a faulted call is logged but
    // touches no disk.
    Enter();
    NoteCall(name);
    return Fault(name, st);
}

// The partition handle for a table entry, made once per (disk, start, size).
Partition* HandleFor(Disk* d, const Layout& l, const mbr::Part& part) {
    // Asking again for an unchanged partition returns the same handle, so callers can compare
    // handles between calls.
    for (auto& p : AllParts()) {
        if (p->disk == d && p->view && p->view->alive && p->start == part.start &&
            p->count == part.count)
            return p.get();
    }
    // A stale handle at the same start (the partition was re-made elsewhere) dies.
    for (auto& p : AllParts())
        if (p->disk == d && p->view && p->view->alive && p->start == part.start) Retire(p.get());
    auto np = std::make_unique<Partition>();
    np->disk = d;
    np->start = part.start;
    np->count = part.count;
    // The stored path ends in a 4-byte end node, which must go before another node can follow.
    // MakeView expects the path without it.
    std::vector<UINT8> path(d->view->path.begin(), d->view->path.end() - 4);
    HARDDRIVE_DEVICE_PATH hd;
    std::memset(&hd, 0, sizeof hd);
    hd.Header.Type = MEDIA_DEVICE_PATH;
    hd.Header.SubType = MEDIA_HARDDRIVE_DP;
    SetDevicePathNodeLength(&hd.Header, sizeof hd);
    // Primary slots 0-3 become numbers 1-4, and logical partitions count from 5 in chain order.
    hd.PartitionNumber = UINT32(part.logical ? 5 + part.slot : part.slot + 1);
    hd.PartitionStart = part.start;
    hd.PartitionSize = part.count;
    std::vector<UINT8> s(d->view->BlockSize());
    // If the block cannot be read, the signature keeps the zeros from the memset and the handle is
    // still made.
    if (!EFI_ERROR(d->view->ReadBlocks(0, 1, s.data())))
        std::memcpy(hd.Signature, s.data() + mbr::kDiskSignatureOffset, 4);
    hd.MBRType = MBR_TYPE_PCAT;
    hd.SignatureType = SIGNATURE_TYPE_MBR;
    const UINT8* hb = reinterpret_cast<const UINT8*>(&hd);
    path.insert(path.end(), hb, hb + sizeof hd);
    // Adding firstLba turns the disk-relative start into a block of the backing. A partition at
    // 2048 on a virtual disk that begins at 4096 lies at block 6144 there.
    np->view = MakeView(d->view->backing, d->view->firstLba + part.start, part.count, true,
                        std::move(path));
    (void)l;
    AllParts().push_back(std::move(np));
    return AllParts().back().get();
}

// The partition's current entry in its disk's table.
EFI_STATUS Locate(Partition* p, Layout* l, mbr::Part* found) {
    // The table is read afresh on each call, so the caller edits current data. A partition whose
    // entry has gone or changed its extent gives EFI_NOT_FOUND.
    EFI_STATUS st = mbr::Read(*p->disk->view, l);
    if (EFI_ERROR(st)) return st;
    for (auto& e : l->Parts()) {
        if (e.start == p->start && e.count == p->count) {
            *found = e;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

struct Gap {
    UINT64 start, end;  // [start, end)
};

// Returns the parts of [from, to) that no used range covers, in ascending order. With [2048, 4096)
// and [6144, 8192) used, the range 8 to 10000 leaves [8, 2048), [4096, 6144) and [8192, 10000).
std::vector<Gap> Gaps(std::vector<Gap> used, UINT64 from, UINT64 to) {
    std::sort(used.begin(), used.end(), [](const Gap& a, const Gap& b) { return a.start < b.start; });
    std::vector<Gap> out;
    UINT64 at = from;
    for (auto& u : used) {
        // A range that ends at or before the sweep position adds nothing; this also handles ranges
        // nested in earlier ones.
        if (u.end <= at) continue;
        if (u.start > at) out.push_back({at, std::min(u.start, to)});
        // Taking the maximum keeps the position from moving back when ranges overlap.
        at = std::max(at, u.end);
        if (at >= to) break;
    }
    if (at < to) out.push_back({at, to});
    return out;
}

// Rounds up to a multiple of a, which need not be a power of two: 5000 with 2048 gives 6144, and
// 4096 stays 4096. An alignment of 0 or 1 changes nothing.
UINT64 AlignUp(UINT64 v, UINT64 a) { return a <= 1 ? v : (v + a - 1) / a * a; }

// Space past what a 32-bit table entry can express is not offered, so starts and sizes picked
// below this limit survive the narrowing in CreatePrimary.
UINT64 Limit(const DiskView& v) { return std::min<UINT64>(v.blocks, mbr::kMaxLba); }

// Free areas of the disk outside the primaries and the container.
std::vector<Gap> TopGaps(const DiskView& v, const Layout& l) {
    // The container counts as one used range, so no primary lands among the logical partitions.
    // The search starts behind the MBR and the GUID record.
    std::vector<Gap> used;
    for (int i = 0; i < 4; ++i)
        if (l.slots[i].type != 0 && l.slots[i].count != 0)
            used.push_back({l.slots[i].start, UINT64(l.slots[i].start) + l.slots[i].count});
    return Gaps(used, l.ReservedBlocks(v.BlockSize()), Limit(v));
}

// Picks [start, start + count): count == 0 asks for all of the largest area.
bool Place(const std::vector<Gap>& gaps, UINT64 count, UINT64 align, UINT64 minStart,
           UINT64* outStart, UINT64* outCount) {
    bool found = false;
    for (auto& g : gaps) {
        // minStart is a lower bound, not an exact position. Rounding can push the start past the
        // area's end: [8, 2048) aligned to 2048 starts at 2048 and is skipped.
        UINT64 s = AlignUp(std::max(g.start, minStart), align);
        if (s >= g.end) continue;
        UINT64 avail = g.end - s;
        if (count == 0) {
            // Areas are compared by what is left after alignment; on a tie the earlier one stays.
            if (!found || avail > *outCount) {
                *outStart = s;
                *outCount = avail;
                found = true;
            }
        } else if (avail >= count) {
            *outStart = s;
            *outCount = count;
            // A fixed size takes the first area that fits, not the tightest.
            return true;
        }
    }
    return found;
}

// A slot is free only when type and count are both zero. An entry with a type but no blocks is not
// listed by Parts, yet it still occupies its slot.
int FreeSlot(const Layout& l) {
    for (int i = 0; i < 4; ++i)
        if (l.slots[i].type == 0 && l.slots[i].count == 0) return i;
    return -1;
}

EFI_STATUS RecordGuid(const DiskView& v, Layout& l, UINT64 start, UINT64 count,
                      const EFI_GUID* guid) {
    // An old record at this start goes first, even when no new GUID is given, so a new partition
    // does not inherit the type of an earlier one.
    l.guids.erase(std::remove_if(l.guids.begin(), l.guids.end(),
                                 [&](const mbr::GuidEntry& g) { return g.start == start; }),
                  l.guids.end());
    if (guid) l.guids.push_back({start, count, *guid});
    return mbr::WriteGuids(v, l);
}

// Reads the table, giving a blank disk a fresh MBR first.
EFI_STATUS ReadForCreate(Disk* d, Layout* l) {
    EFI_STATUS st = mbr::Read(*d->view, l);
    if (EFI_ERROR(st)) return st;
    if (!l->hasMbr) {
        st = mbr::Init(*d->view);
        if (EFI_ERROR(st)) return st;
        // Reading again fills the layout from what Init wrote, so hasMbr is set and the slots are
        // empty.
        st = mbr::Read(*d->view, l);
    }
    return st;
}

// Looks the new partition up through Parts, which supplies the slot index that HandleFor turns
// into a partition number. Null means that no partition starts there.
Partition* PartitionAt(Disk* d, const Layout& l, UINT64 start) {
    for (auto& e : l.Parts())
        if (e.start == start) return HandleFor(d, l, e);
    return nullptr;
}

// Writes the table entry first, then either an empty EBR for a container or the GUID record for a
// partition. Start and count must fit in 32 bits; the callers ensure this by placing within Limit.
EFI_STATUS CreatePrimary(Disk* d, Layout& l, UINT64 start, UINT64 count, UINT8 type,
                         const EFI_GUID* guid, EFI_HANDLE* out) {
    int slot = FreeSlot(l);
    if (slot < 0) return EFI_OUT_OF_RESOURCES;
    l.slots[slot] = {0, type, UINT32(start), UINT32(count)};
    EFI_STATUS st = mbr::WriteSlots(*d->view, l);
    if (EFI_ERROR(st)) return st;
    if (mbr::IsExtendedType(type)) {
        l.extSlot = slot;
        l.extStart = start;
        l.extCount = count;
        // With an empty chain WriteChain clears the container's first block, so old data there is
        // not read as logical partitions.
        l.chain.clear();
        st = mbr::WriteChain(*d->view, l);
        if (EFI_ERROR(st)) return st;
    }
    if (!mbr::IsExtendedType(type)) {
        st = RecordGuid(*d->view, l, start, count, guid);
        if (EFI_ERROR(st)) return st;
    }
    if (out) {
        // A container is not among the Parts and has no view, so its handle is null even on
        // success.
        if (mbr::IsExtendedType(type)) {
            *out = nullptr;
        } else {
            Partition* p = PartitionAt(d, l, start);
            *out = p ? p->view->handle : nullptr;
        }
    }
    return EFI_SUCCESS;
}

// Places a logical partition at the first fit inside the container. With a container at 2048, an
// alignment of 2048 and a size of 4096, the first gets its EBR at 2048 and starts at 4096; the
// next gets its EBR at 8192 and starts at 10240.
EFI_STATUS CreateLogical(Disk* d, Layout& l, UINT64 count, UINT64 align, UINT8 type,
                         const EFI_GUID* guid, EFI_HANDLE* out) {
    if (l.extSlot < 0) return EFI_NOT_FOUND;
    const UINT64 extEnd = l.extStart + l.extCount;
    // Areas after each EBR's partition up to the next EBR (or the container's end).
    size_t insertAt = 0;
    UINT64 ebr = 0, start = 0;
    bool ok = false;
    if (l.chain.empty()) {
        // Read begins the chain at the container's first block, so the first EBR has to be there.
        ebr = l.extStart;
        start = AlignUp(ebr + 1, align);
        ok = start < extEnd && extEnd - start >= count;
        insertAt = 0;
    } else {
        for (size_t i = 0; i < l.chain.size() && !ok; ++i) {
            UINT64 from = l.chain[i].start + l.chain[i].count;
            UINT64 to = i + 1 < l.chain.size() ? l.chain[i + 1].ebr : extEnd;
            UINT64 e = from;
            // At least one block is kept before the partition for its EBR, even when the area
            // itself begins aligned.
            UINT64 s = AlignUp(e + 1, align);
            // The order of the tests matters: to - s would wrap around if s lay past the end.
            if (s < to && to - s >= count) {
                ebr = e;
                start = s;
                insertAt = i + 1;
                ok = true;
            }
        }
    }
    if (!ok) return EFI_OUT_OF_RESOURCES;
    // Inserting behind the preceding partition keeps the EBRs ascending, which Read requires to
    // follow a link. WriteChain then rewrites the whole chain, so the neighbours link to the new
    // EBR.
    l.chain.insert(l.chain.begin() + ptrdiff_t(insertAt), mbr::Logical{ebr, start, count, 0, type});
    EFI_STATUS st = mbr::WriteChain(*d->view, l);
    if (EFI_ERROR(st)) return st;
    st = RecordGuid(*d->view, l, start, count, guid);
    if (EFI_ERROR(st)) return st;
    if (out) {
        Partition* p = PartitionAt(d, l, start);
        *out = p ? p->view->handle : nullptr;
    }
    return EFI_SUCCESS;
}

// ---- The protocol ----
EFI_STATUS EFIAPI InitDiskMbr(PMBRP, EFI_HANDLE disk) {
    EFI_STATUS st;
    if (Begin("InitDiskMbr", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr) return EFI_INVALID_PARAMETER;
    // The old table is about to go, so handles to its partitions are retired before the disk is
    // written.
    for (auto& p : AllParts())
        if (p->disk == d) Retire(p.get());
    return mbr::Init(*d->view);
}

// On entry size holds the buffer's capacity, on return the bytes copied, at most
// MBR_BOOT_AREA_SIZE. A disk without the MBR signature gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI ReadMbrBootArea(PMBRP, EFI_HANDLE disk, UINTN* size, VOID* buf) {
    EFI_STATUS st;
    if (Begin("ReadMbrBootArea", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || size == nullptr || buf == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<UINT8> s(d->view->BlockSize());
    st = d->view->ReadBlocks(0, 1, s.data());
    if (EFI_ERROR(st)) return st;
    if (s[510] != 0x55 || s[511] != 0xAA) return EFI_NOT_FOUND;
    UINTN n = std::min<UINTN>(*size, MBR_BOOT_AREA_SIZE);
    std::memcpy(buf, s.data(), n);
    *size = n;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteMbrBootArea(PMBRP, EFI_HANDLE disk, UINTN size, const VOID* buf) {
    EFI_STATUS st;
    if (Begin("WriteMbrBootArea", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || buf == nullptr || size > MBR_BOOT_AREA_SIZE) return EFI_INVALID_PARAMETER;
    // The whole block is read and written back, so the bytes past size keep their content.
    std::vector<UINT8> s(d->view->BlockSize());
    st = d->view->ReadBlocks(0, 1, s.data());
    if (EFI_ERROR(st)) return st;
    if (s[510] != 0x55 || s[511] != 0xAA) return EFI_NOT_FOUND;
    std::memcpy(s.data(), buf, size);
    return d->view->WriteBlocks(0, 1, s.data());
}

// Returns the handles in the order of Parts, making those that do not exist yet. The array comes
// from pool and passes to the caller.
EFI_STATUS EFIAPI GetPartitionHandles(PMBRP, EFI_HANDLE disk, UINTN* count, EFI_HANDLE** handles) {
    EFI_STATUS st;
    if (Begin("GetPartitionHandles", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || count == nullptr || handles == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    st = mbr::Read(*d->view, &l);
    if (EFI_ERROR(st)) return st;
    std::vector<mbr::Part> parts = l.Parts();
    // Room for at least one handle is requested, so a disk without partitions still yields an
    // array, with a count of zero.
    EFI_HANDLE* arr = static_cast<EFI_HANDLE*>(
        AllocateZeroPool(UINTN(std::max<size_t>(1, parts.size()) * sizeof(EFI_HANDLE))));
    if (arr == nullptr) return EFI_OUT_OF_RESOURCES;
    for (size_t i = 0; i < parts.size(); ++i) arr[i] = HandleFor(d, l, parts[i])->view->handle;
    *count = UINTN(parts.size());
    *handles = arr;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPartitionAttributes(PMBRP, EFI_HANDLE part, PartitionAttributes* attr,
                                         UINT32* extended) {
    EFI_STATUS st;
    if (Begin("GetPartitionAttributes", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr || attr == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    std::memset(attr, 0, sizeof *attr);
    attr->BootIndicator = e.boot;
    attr->PartitionType = e.type;
    // The optional result is 1 for a logical partition and 0 for a primary one.
    if (extended) *extended = e.logical ? 1 : 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetPartitionAttributes(PMBRP, EFI_HANDLE part, const PartitionAttributes* attr) {
    EFI_STATUS st;
    if (Begin("SetPartitionAttributes", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr || attr == nullptr) return EFI_INVALID_PARAMETER;
    // The type byte may not turn a partition into a container or an empty slot.
    if (attr->PartitionType == 0 || mbr::IsExtendedType(attr->PartitionType))
        return EFI_INVALID_PARAMETER;
    // Only the two values of the MBR active flag are accepted: 0 and 0x80.
    if (attr->BootIndicator != 0 && attr->BootIndicator != 0x80) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    // The slot indexes the chain for a logical partition and the MBR for a primary one, and the
    // matching structure is written back. The extent does not change, so the handle and the GUID
    // record still match.
    if (e.logical) {
        l.chain[size_t(e.slot)].boot = attr->BootIndicator;
        l.chain[size_t(e.slot)].type = attr->PartitionType;
        return mbr::WriteChain(*p->disk->view, l);
    }
    l.slots[e.slot].boot = attr->BootIndicator;
    l.slots[e.slot].type = attr->PartitionType;
    return mbr::WriteSlots(*p->disk->view, l);
}

// Removes the table entry first and retires the handle only once that write has succeeded, so the
// handle still resolves after a failed write. The GUID record is cleaned up last.
EFI_STATUS EFIAPI DeleteMbrPartition(PMBRP, EFI_HANDLE part) {
    EFI_STATUS st;
    if (Begin("DeleteMbrPartition", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    const DiskView& v = *p->disk->view;
    if (e.logical) {
        size_t i = size_t(e.slot);
        std::vector<UINT8> zero(v.BlockSize(), 0);
        if (i == 0 && l.chain.size() > 1) {
            // The first EBR stays at the container's start: the next partition's
            // entry moves into it.
            st = v.WriteBlocks(l.chain[1].ebr, 1, zero.data());
            if (EFI_ERROR(st)) return st;
            // With EBRs at 2048 and 8192 and the second partition at 10240, that partition stays
            // in place and is now described by the EBR at 2048, with a relative start of 8192.
            l.chain[1].ebr = l.chain[0].ebr;
        } else if (i != 0) {
            // Zeroing the block removes its signature, so it no longer reads as an EBR. WriteChain
            // then links the previous EBR past it.
            st = v.WriteBlocks(l.chain[i].ebr, 1, zero.data());
            if (EFI_ERROR(st)) return st;
        }
        l.chain.erase(l.chain.begin() + ptrdiff_t(i));
        if (l.chain.empty()) {
            // The last logical partition takes its empty container with it.
            st = v.WriteBlocks(l.extStart, 1, zero.data());
            if (EFI_ERROR(st)) return st;
            l.slots[l.extSlot] = mbr::Entry();
            st = mbr::WriteSlots(v, l);
        } else {
            st = mbr::WriteChain(v, l);
        }
    } else {
        l.slots[e.slot] = mbr::Entry();
        st = mbr::WriteSlots(v, l);
    }
    if (EFI_ERROR(st)) return st;
    Retire(p);
    Layout fresh;
    // The table is read again because the layout above may still list the deleted partition or its
    // container. The status of this cleanup is not returned.
    if (!EFI_ERROR(mbr::Read(v, &fresh))) {
        fresh.guids.erase(std::remove_if(fresh.guids.begin(), fresh.guids.end(),
                                         [&](const mbr::GuidEntry& g) { return g.start == e.start; }),
                          fresh.guids.end());
        mbr::WriteGuids(v, fresh);
    }
    return EFI_SUCCESS;
}

// Creates a primary partition at or after startLba, rounded up to the default alignment: 5000
// becomes 6144. The handle is cleared before the disk is read, so later failures leave it null.
EFI_STATUS EFIAPI CreateMbrPartition(PMBRP, EFI_HANDLE disk, UINT64 sizeBlocks, UINT64 startLba,
                                     const EFI_GUID* guid, EFI_HANDLE* out) {
    EFI_STATUS st;
    if (Begin("CreateMbrPartition", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || out == nullptr || sizeBlocks == 0) return EFI_INVALID_PARAMETER;
    *out = nullptr;
    Layout l;
    st = ReadForCreate(d, &l);
    if (EFI_ERROR(st)) return st;
    if (FreeSlot(l) < 0) return EFI_OUT_OF_RESOURCES;
    // Zero tells Place to take the largest area. A caller's own zero was refused above, so it
    // cannot be mistaken for this request.
    UINT64 want = sizeBlocks >= MBR_PARTITION_SIZE_ALL ? 0 : sizeBlocks;
    UINT64 s = 0, c = 0;
    if (!Place(TopGaps(*d->view, l), want, kDefaultAlignBlocks, startLba, &s, &c))
        return EFI_OUT_OF_RESOURCES;
    return CreatePrimary(d, l, s, c, 0x83, guid, out);
}

EFI_STATUS EFIAPI GetPartitionTypeGuid(PMBRP, EFI_HANDLE part, EFI_GUID* guid) {
    EFI_STATUS st;
    if (Begin("GetPartitionTypeGuid", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    // A partition made without a GUID has no record and gives EFI_NOT_FOUND.
    const mbr::GuidEntry* g = l.GuidOf(e.start, e.count);
    if (g == nullptr) return EFI_NOT_FOUND;
    *guid = g->guid;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindPartition(PMBRP, EFI_HANDLE disk, const EFI_GUID* guid, EFI_HANDLE* out) {
    EFI_STATUS st;
    if (Begin("FindPartition", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || guid == nullptr || out == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    st = mbr::Read(*d->view, &l);
    if (EFI_ERROR(st)) return st;
    // The first match in the order of Parts wins, so primaries come before logical partitions.
    // Partitions without a GUID record are passed over.
    for (auto& e : l.Parts()) {
        const mbr::GuidEntry* g = l.GuidOf(e.start, e.count);
        if (g && g->guid == *guid) {
            *out = HandleFor(d, l, e)->view->handle;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

// The end is the last block inside the partition: start 2048 with 4096 blocks gives 6143. Both
// values count from the start of the partition's disk, which may be a virtual one.
EFI_STATUS EFIAPI GetPartitionLbas(PMBRP, EFI_HANDLE part, UINT64* start, UINT64* end) {
    EFI_STATUS st;
    if (Begin("GetPartitionLbas", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr || start == nullptr || end == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    *start = e.start;
    *end = e.start + e.count - 1;
    return EFI_SUCCESS;
}

// Offers a partition's blocks as a disk of its own, which can then be partitioned in turn. The new
// view shares the partition's backing, so writes through either reach the same blocks.
EFI_STATUS EFIAPI MountAsVirtualDisk(PMBRP, EFI_HANDLE part, EFI_HANDLE* disk, VOID** cookie) {
    EFI_STATUS st;
    if (Begin("MountAsVirtualDisk", &st)) return st;
    Partition* p = PartOf(part);
    if (p == nullptr || disk == nullptr || cookie == nullptr) return EFI_INVALID_PARAMETER;
    Layout l;
    mbr::Part e;
    st = Locate(p, &l, &e);
    if (EFI_ERROR(st)) return st;
    auto d = std::make_unique<Disk>();
    std::vector<UINT8> path(p->view->path.begin(), p->view->path.end() - 4);
    std::vector<UINT8> node = VendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVirtualDiskNodeGuid);
    path.insert(path.end(), node.begin(), node.end());
    d->owned = MakeView(p->view->backing, p->view->firstLba, p->count, false, std::move(path));
    d->view = d->owned.get();
    d->mountedFrom = p;
    *disk = d->view->handle;
    *cookie = d.get();
    // The handle and the cookie are taken before the move, which leaves d empty. The Disk keeps
    // its address, so the cookie stays valid.
    AllDisks().push_back(std::move(d));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnmountVirtualDisk(PMBRP, VOID* cookie) {
    EFI_STATUS st;
    if (Begin("UnmountVirtualDisk", &st)) return st;
    for (auto& d : AllDisks()) {
        // The cookie is only compared, not dereferenced, so an unknown value or a second unmount
        // ends in EFI_INVALID_PARAMETER.
        if (d.get() == cookie && d->alive && d->mountedFrom != nullptr) {
            // Partitions made on the virtual disk are retired before the disk's own view.
            for (auto& p : AllParts())
                if (p->disk == d.get()) Retire(p.get());
            RetireView(d->view);
            // The Disk stays in the list, since retired partitions still point to it.
            d->alive = false;
            return EFI_SUCCESS;
        }
    }
    return EFI_INVALID_PARAMETER;
}

// Sizes and alignment come in bytes here, unlike in CreateMbrPartition. The size is rounded up to
// whole blocks, so 1000000 bytes become 1954 blocks of 512.
EFI_STATUS EFIAPI CreateAlignedPartition(PMBRP, EFI_HANDLE disk, UINT64 sizeBytes,
                                         UINT64 alignBytes, UINT64 kind, const EFI_GUID* guid,
                                         EFI_HANDLE* out) {
    EFI_STATUS st;
    if (Begin("CreateAlignedPartition", &st)) return st;
    Disk* d = DiskOf(disk);
    if (d == nullptr || kind > MBR_PARTITION_LOGICAL) return EFI_INVALID_PARAMETER;
    if (out) *out = nullptr;
    const UINT32 bs = d->view->BlockSize();
    if (alignBytes % bs) return EFI_INVALID_PARAMETER;
    const UINT64 align = alignBytes ? alignBytes / bs : kDefaultAlignBlocks;
    const UINT64 count = (sizeBytes + bs - 1) / bs;
    // A size of zero is allowed for a container only, where Place takes it as the largest free
    // area.
    if (kind != MBR_PARTITION_EXTENDED && count == 0) return EFI_INVALID_PARAMETER;
    if (count > mbr::kMaxLba) return EFI_OUT_OF_RESOURCES;
    Layout l;
    st = ReadForCreate(d, &l);
    if (EFI_ERROR(st)) return st;
    // Logical partitions branch off before the slot check because they live in the container and
    // need no MBR slot of their own.
    if (kind == MBR_PARTITION_LOGICAL) return CreateLogical(d, l, count, align, 0x83, guid, out);
    // A disk gets one container, since Layout follows a single chain.
    if (kind == MBR_PARTITION_EXTENDED && l.extSlot >= 0) return EFI_ALREADY_STARTED;
    if (FreeSlot(l) < 0) return EFI_OUT_OF_RESOURCES;
    UINT64 s = 0, c = 0;
    if (!Place(TopGaps(*d->view, l), count, align, 0, &s, &c)) return EFI_OUT_OF_RESOURCES;
    return CreatePrimary(d, l, s, c, kind == MBR_PARTITION_EXTENDED ? mbr::kTypeExtendedLba : 0x83,
                         kind == MBR_PARTITION_EXTENDED ? nullptr : guid, out);
}

}  // namespace

MBR_PARTITIONER_PROTOCOL* MakePartitioner(UINT32 revision) {
    // The members are filled by position, so this order must follow the protocol's declaration;
    // unsupported entries are null. The struct is shared, so a later call overwrites the revision
    // for earlier callers too.
    g_proto = {revision,          InitDiskMbr,
               ReadMbrBootArea,   WriteMbrBootArea,
               nullptr,           nullptr,
               GetPartitionHandles, GetPartitionAttributes,
               SetPartitionAttributes, nullptr,
               DeleteMbrPartition, CreateMbrPartition,
               GetPartitionTypeGuid, FindPartition,
               GetPartitionLbas,  nullptr,
               nullptr,           MountAsVirtualDisk,
               UnmountVirtualDisk, CreateAlignedPartition};
    g_protoReady = true;
    return &g_proto;
}

// The view is borrowed and has to outlive its registration, which lasts until ResetPartitioner.
// DiskOf depends on the new entry being the last.
void AddPartitionerDisk(DiskView* view) {
    auto d = std::make_unique<Disk>();
    d->view = view;
    AllDisks().push_back(std::move(d));
}

void ResetPartitioner() {
    // Views are retired while the lists still hold them, then partitions are freed before the
    // disks they point to. Borrowed disk views are left to their owner.
    for (auto& p : AllParts()) Retire(p.get());
    for (auto& d : AllDisks())
        if (d->owned) RetireView(d->owned.get());
    AllParts().clear();
    AllDisks().clear();
    g_protoReady = false;
}

}  // namespace uefi_host::detail
