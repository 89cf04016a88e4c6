/*
 * Translates between the raw blocks of a disk and the Layout struct. Read fills a Layout from
 * block 0, follows the EBR chain when there is an extended partition, then loads the GUID record
 * behind the MBR. Callers change the Layout in memory and put the changed part back with
 * WriteSlots, WriteChain or WriteGuids, which each write their own blocks. Block numbers are
 * relative to the DiskView, so the same code serves a whole disk and a disk nested in a partition.
 */
#include "mbr_layout.h"

#include <algorithm>
#include <cstring>

namespace uefi_host::detail::mbr {
namespace {

constexpr char kGuidMagic[8] = {'M', 'B', 'R', 'P', 'G', 'U', 'I', 'D'};
constexpr size_t kGuidHeader = 16;
constexpr size_t kGuidEntryBytes = 32;
// (3584 - 16) / 32 gives room for 111 records; the last 16 bytes stay unused.
constexpr size_t kMaxGuids = (kGuidRecordBytes - kGuidHeader) / kGuidEntryBytes;
constexpr size_t kMaxLogicals = 128;

UINT32 Le32(const UINT8* p) {
    return UINT32(p[0]) | UINT32(p[1]) << 8 | UINT32(p[2]) << 16 | UINT32(p[3]) << 24;
}
void Put32(UINT8* p, UINT32 v) {
    p[0] = UINT8(v);
    p[1] = UINT8(v >> 8);
    p[2] = UINT8(v >> 16);
    p[3] = UINT8(v >> 24);
}
UINT64 Le64(const UINT8* p) { return UINT64(Le32(p)) | UINT64(Le32(p + 4)) << 32; }
void Put64(UINT8* p, UINT64 v) {
    Put32(p, UINT32(v));
    Put32(p + 4, UINT32(v >> 32));
}

// The start is returned as stored. In an MBR it counts from the disk's start, in an EBR from a
// base that Read adds.
Entry Decode(const UINT8* p) {
    Entry e;
    e.boot = p[0];
    e.type = p[4];
    e.start = Le32(p + 8);
    e.count = Le32(p + 12);
    return e;
}

void Encode(UINT8* p, const Entry& e) {
    std::memset(p, 0, 16);
    // An empty entry must stay all zero, so this returns before the CHS filler is written.
    if (e.type == 0 && e.count == 0) return;
    p[0] = e.boot;
    // Block addressing only: the CHS fields say "beyond CHS".
    p[1] = 0xFE;
    p[2] = 0xFF;
    p[3] = 0xFF;
    p[4] = e.type;
    p[5] = 0xFE;
    p[6] = 0xFF;
    p[7] = 0xFF;
    Put32(p + 8, e.start);
    Put32(p + 12, e.count);
}

bool HasSignature(const UINT8* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

EFI_STATUS ReadBlock(const DiskView& d, UINT64 lba, std::vector<UINT8>* buf) {
    buf->assign(d.BlockSize(), 0);
    return d.ReadBlocks(lba, 1, buf->data());
}

}  // namespace

bool IsExtendedType(UINT8 t) { return t == 0x05 || t == 0x0F || t == 0x85; }

std::vector<Part> Layout::Parts() const {
    std::vector<Part> out;
    for (int i = 0; i < 4; ++i) {
        if (i == extSlot || slots[i].type == 0 || slots[i].count == 0) continue;
        // The last field keeps the index into slots or chain, so a caller that finds a Part can
        // edit the entry behind it.
        out.push_back({slots[i].start, slots[i].count, slots[i].boot, slots[i].type, false, i});
    }
    for (size_t i = 0; i < chain.size(); ++i)
        out.push_back({chain[i].start, chain[i].count, chain[i].boot, chain[i].type, true, int(i)});
    return out;
}

// The record size is rounded up to whole blocks, plus one for the MBR: 1 + 7 = 8 with 512-byte
// blocks, 1 + 1 = 2 with 4096-byte blocks.
UINT64 Layout::ReservedBlocks(UINT32 bs) const { return 1 + (kGuidRecordBytes + bs - 1) / bs; }

// Both start and size must match, so a record left by a partition of another size is not applied
// to a new one at the same start.
const GuidEntry* Layout::GuidOf(UINT64 start, UINT64 count) const {
    for (auto& g : guids)
        if (g.start == start && g.count == count) return &g;
    return nullptr;
}

EFI_STATUS Read(const DiskView& d, Layout* out) {
    *out = Layout();
    std::vector<UINT8> s;
    EFI_STATUS st = ReadBlock(d, 0, &s);
    if (EFI_ERROR(st)) return st;
    // Success with hasMbr false lets ReadForCreate tell a blank disk from a failed read.
    if (!HasSignature(s.data())) return EFI_SUCCESS;
    out->hasMbr = true;
    const UINT64 blocks = d.blocks;
    for (int i = 0; i < 4; ++i) {
        Entry e = Decode(s.data() + kTableOffset + 16 * i);
        // An entry that does not fit the disk is left out rather than trusted.
        if (e.type != 0 && (e.start == 0 || UINT64(e.start) + e.count > blocks)) e = Entry();
        out->slots[i] = e;
        // The first extended entry becomes the container; a later one stays in slots but its chain
        // is not followed.
        if (out->extSlot < 0 && IsExtendedType(e.type) && e.count) {
            out->extSlot = i;
            out->extStart = e.start;
            out->extCount = e.count;
        }
    }
    if (out->extSlot >= 0) {
        const UINT64 extEnd = out->extStart + out->extCount;
        UINT64 ebr = out->extStart;
        std::vector<UINT8> b;
        while (out->chain.size() < kMaxLogicals) {
            if (EFI_ERROR(ReadBlock(d, ebr, &b)) || !HasSignature(b.data())) break;
            Entry data = Decode(b.data() + kTableOffset);
            Entry link = Decode(b.data() + kTableOffset + 16);
            // An EBR without a usable data entry adds no partition, yet its link is still followed
            // below.
            if (data.type != 0 && data.count != 0 && data.start != 0) {
                UINT64 start = ebr + data.start;
                if (start + data.count <= extEnd)
                    out->chain.push_back({ebr, start, data.count, data.boot, data.type});
            }
            if (!IsExtendedType(link.type) || link.count == 0) break;
            // Links count from the container's start, data entries from their own EBR. With a
            // container at 2048, a link start of 6144 leads to the EBR at 8192, and a data start
            // of 2048 there means block 10240.
            UINT64 next = out->extStart + link.start;
            if (next <= ebr || next >= extEnd) break;  // loops and strays end the chain
            ebr = next;
        }
    }
    // The GUID record.
    const UINT64 reserved = out->ReservedBlocks(d.BlockSize());
    // When a partition or the container covers the reserved blocks, their content belongs to it
    // and is not taken for a GUID record.
    bool overlaps = false;
    for (auto& p : out->Parts())
        if (p.start < reserved) overlaps = true;
    if (out->extSlot >= 0 && out->extStart < reserved) overlaps = true;
    if (!overlaps && d.blocks > reserved) {
        std::vector<UINT8> rec(size_t(reserved - 1) * d.BlockSize());
        if (!EFI_ERROR(d.ReadBlocks(1, UINTN(reserved - 1), rec.data())) &&
            std::memcmp(rec.data(), kGuidMagic, 8) == 0) {
            // The count comes from the disk, so it is capped to keep the loop inside the buffer.
            size_t n = std::min<size_t>(Le32(rec.data() + 12), kMaxGuids);
            for (size_t i = 0; i < n; ++i) {
                const UINT8* e = rec.data() + kGuidHeader + i * kGuidEntryBytes;
                GuidEntry g;
                g.start = Le64(e);
                g.count = Le64(e + 8);
                std::memcpy(&g.guid, e + 16, 16);
                out->guids.push_back(g);
            }
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS WriteSlots(const DiskView& d, const Layout& l) {
    std::vector<UINT8> s;
    // The block is read first because the bytes before the table must survive the write.
    EFI_STATUS st = ReadBlock(d, 0, &s);
    if (EFI_ERROR(st)) return st;
    for (int i = 0; i < 4; ++i) Encode(s.data() + kTableOffset + 16 * i, l.slots[i]);
    s[510] = 0x55;
    s[511] = 0xAA;
    return d.WriteBlocks(0, 1, s.data());
}

EFI_STATUS WriteChain(const DiskView& d, const Layout& l) {
    if (l.extSlot < 0) return EFI_SUCCESS;
    std::vector<UINT8> b(d.BlockSize());
    if (l.chain.empty()) {
        // An empty container: its first EBR holds no entries.
        std::fill(b.begin(), b.end(), 0);
        b[510] = 0x55;
        b[511] = 0xAA;
        return d.WriteBlocks(l.extStart, 1, b.data());
    }
    for (size_t i = 0; i < l.chain.size(); ++i) {
        const Logical& g = l.chain[i];
        std::fill(b.begin(), b.end(), 0);
        // Starts are turned back into the relative form that Read expects: a partition at 4096
        // with its EBR at 2048 is stored with start 2048.
        Entry data{g.boot, g.type, UINT32(g.start - g.ebr), UINT32(g.count)};
        Encode(b.data() + kTableOffset, data);
        if (i + 1 < l.chain.size()) {
            const Logical& n = l.chain[i + 1];
            // The link covers the next EBR up to the end of its partition. The last EBR gets no
            // link, which ends the chain.
            Entry link{0, kTypeExtendedChs, UINT32(n.ebr - l.extStart),
                       UINT32(n.start + n.count - n.ebr)};
            Encode(b.data() + kTableOffset + 16, link);
        }
        b[510] = 0x55;
        b[511] = 0xAA;
        EFI_STATUS st = d.WriteBlocks(g.ebr, 1, b.data());
        if (EFI_ERROR(st)) return st;
    }
    return EFI_SUCCESS;
}

EFI_STATUS WriteGuids(const DiskView& d, const Layout& l) {
    const UINT64 reserved = l.ReservedBlocks(d.BlockSize());
    // Writing the record would overwrite a partition that begins in the reserved blocks, so the
    // call is refused before any write.
    for (auto& p : l.Parts())
        if (p.start < reserved) return EFI_VOLUME_FULL;
    if (l.guids.size() > kMaxGuids) return EFI_OUT_OF_RESOURCES;
    std::vector<UINT8> rec(size_t(reserved - 1) * d.BlockSize(), 0);
    std::memcpy(rec.data(), kGuidMagic, 8);
    Put32(rec.data() + 8, 1);
    Put32(rec.data() + 12, UINT32(l.guids.size()));
    for (size_t i = 0; i < l.guids.size(); ++i) {
        UINT8* e = rec.data() + kGuidHeader + i * kGuidEntryBytes;
        Put64(e, l.guids[i].start);
        Put64(e + 8, l.guids[i].count);
        std::memcpy(e + 16, &l.guids[i].guid, 16);
    }
    return d.WriteBlocks(1, UINTN(reserved - 1), rec.data());
}

UINT32 DiskSignature(const DiskView& d) {
    // Derived from where the disk lies on its device, not drawn at random:
    // two disks of one device differ, and the same install on the same drive
    // leaves the same bytes whichever firmware ran it.
    UINT8 where[16];
    Put64(where, d.firstLba);
    Put64(where + 8, d.blocks);
    UINT32 sig = CalculateCrc32(where, sizeof where);
    // Zero is replaced by 1, so the signature is never zero.
    return sig ? sig : 1;
}

EFI_STATUS Init(const DiskView& d) {
    std::vector<UINT8> s(d.BlockSize(), 0);
    Put32(s.data() + kDiskSignatureOffset, DiskSignature(d));
    s[510] = 0x55;
    s[511] = 0xAA;
    EFI_STATUS st = d.WriteBlocks(0, 1, s.data());
    if (EFI_ERROR(st)) return st;
    // An empty layout has no partitions to collide with, so this writes a record with a count of
    // zero over any old one.
    Layout empty;
    return WriteGuids(d, empty);
}

}  // namespace uefi_host::detail::mbr
