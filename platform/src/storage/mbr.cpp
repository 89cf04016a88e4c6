// Reading and changing the MBR and EBR chain of a store.
#include "mbr.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/errors.h"

namespace plat::storage {

namespace {

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters: 00 08 00 00 reads as 2048.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
// The buffer must reach past offset 511; ReadTable turns away sector sizes below 512 before it
// gets here.
bool HasSignature(const uint8_t* s) {
    return s[kSignatureOffset] == 0x55 && s[kSignatureOffset + 1] == 0xAA;
}
void PutSignature(uint8_t* s) {
    s[kSignatureOffset] = 0x55;
    s[kSignatureOffset + 1] = 0xAA;
}

// CHS of an LBA on the conventional 255-head, 63-sector geometry; beyond
// cylinder 1023 the "use LBA" marker.
void PutChs(uint8_t* p, uint64_t lba) {
    // LBA 2048 gives cylinder 0, head 32 (2048 / 63) and sector 33 (remainder 32, plus 1, because
    // CHS sectors count from 1).
    uint64_t c = lba / (255 * 63);
    uint32_t h = static_cast<uint32_t>((lba / 63) % 255);
    uint32_t s = static_cast<uint32_t>(lba % 63) + 1;
    if (c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<uint8_t>(h);
    // The cylinder has ten bits: its upper two share this byte with the six-bit sector, in bits 6
    // and 7, and the low eight follow in the next byte. The marker for large addresses thus comes
    // out as FE FF FF.
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c & 0xFF);
}

// An entry whose start is `rel` from its table's base and whose absolute
// first sector is `abs`.
void PutEntry(uint8_t* e, uint8_t boot, uint8_t type, uint64_t rel, uint64_t count, uint64_t abs) {
    // The count must not be zero, since the end address is that of the last sector, abs + count -
    // 1. Only the CHS fields use abs; the 32-bit start field holds rel, which for a logical
    // partition is counted from its boot record.
    e[0] = boot;
    PutChs(e + 1, abs);
    e[4] = type;
    PutChs(e + 5, abs + count - 1);
    PutLe32(e + 8, static_cast<uint32_t>(rel));
    PutLe32(e + 12, static_cast<uint32_t>(count));
}

// Keeps the entry bytes on disk when they already say the same (so the CHS
// bytes another tool wrote stay as they are).
void MergeEntry(uint8_t* e, uint8_t boot, uint8_t type, uint64_t rel, uint64_t count,
                uint64_t abs) {
    if (e[0] == boot && e[4] == type && Le32(e + 8) == rel && Le32(e + 12) == count) return;
    PutEntry(e, boot, type, rel, count, abs);
}

// Rounds v up to a multiple of a and leaves exact multiples alone: with a = 2048, 2049 becomes
// 4096 and 4096 stays.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
// One MiB expressed in sectors: 2048 for 512-byte sectors, 256 for 4096-byte ones. A zero sector
// size counts as 512 to avoid dividing by zero, and sectors above 1 MiB give 1 so that AlignUp has
// a usable divisor.
uint64_t Alignment(uint32_t sectorSize) {
    uint64_t a = (1u << 20) / (sectorSize ? sectorSize : 512);
    return a ? a : 1;
}
// MBR entries hold 32-bit sector numbers: nothing is placed beyond them.
uint64_t Limit(uint64_t sectors) { return std::min<uint64_t>(sectors, 0xFFFFFFFFull); }

// Half-open: end is the first sector after the range, so neighbours that merely touch do not
// overlap.
struct Range {
    uint64_t start, end;
};
bool Overlaps(const std::vector<Range>& used, uint64_t start, uint64_t end) {
    for (const Range& r : used)
        if (start < r.end && r.start < end) return true;
    return false;
}

// Where a new partition could go.
struct Candidate {
    // Logical goes into the existing extended partition, Primary takes an MBR slot of its own, and
    // NewContainer makes an extended partition with one logical partition inside it.
    enum Kind { Logical, Primary, NewContainer } kind;
    size_t index;       // Logical: position in the chain
    uint64_t ebr;       // Logical, NewContainer: its EBR
    uint64_t start;     // first sector of the partition
    uint64_t maxCount;  // the largest partition that fits
    uint64_t gapEnd;    // NewContainer: the end of the container
};

// Sorts its own copy of the ranges and sweeps pos over them. With [0, 2048) and [4096, 8192) used
// and a limit of 10000, the gaps are [2048, 4096) and [8192, 10000).
std::vector<Range> FreeGaps(std::vector<Range> used, uint64_t from, uint64_t to) {
    std::sort(used.begin(), used.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> gaps;
    uint64_t pos = from;
    for (const Range& r : used) {
        if (r.start > pos && pos < to) gaps.push_back({pos, std::min(r.start, to)});
        // Taking the larger value keeps pos from moving back when one range ends inside an earlier
        // one.
        pos = std::max(pos, r.end);
    }
    if (pos < to) gaps.push_back({pos, to});
    return gaps;
}

// The order of the result is the order of preference, because CreateTablePart takes the first
// candidate that is large enough: gaps in an existing extended partition come before gaps outside
// it.
std::vector<Candidate> Candidates(const Table& t, uint64_t sectors, uint32_t sectorSize) {
    std::vector<Candidate> out;
    const uint64_t align = Alignment(sectorSize);
    const uint64_t lim = Limit(sectors);
    // Without a signature the disk counts as empty, since CreateTablePart formats it first. At
    // 100000 sectors of 512 bytes the single candidate starts at 2048 and holds 97952.
    if (!t.signature) {
        if (lim > align) out.push_back({Candidate::Primary, 0, 0, align, lim - align, lim});
        return out;
    }
    if (t.extSlot >= 0) {
        const uint64_t extEnd = std::min(t.extStart + t.extCount, lim);
        const std::vector<TablePart>& L = t.logicals;
        for (size_t i = 0; i <= L.size(); ++i) {
            // A new boot record goes directly behind the previous logical partition, or at the
            // container's start for the first, and the data begins at the next aligned sector. An
            // empty container at 2048 puts the record at 2048 and the partition at 4096.
            uint64_t ebr = i == 0 ? t.extStart : L[i - 1].End();
            uint64_t start = AlignUp(ebr + 1, align);
            uint64_t end;
            // Ending one sector short of the old first partition leaves room for its moved boot
            // record, which CreateTablePart places at the new partition's End().
            if (i == 0 && !L.empty()) {
                // The first EBR stays at the container's start; the partition
                // that had it gets a new one right after the new partition.
                end = L[0].start - 1;
            } else {
                // A gap in the middle ends at the next boot record, not at the next partition's
                // data; the last one runs to the container's end.
                end = i < L.size() ? L[i].ebr : extEnd;
            }
            if (start < end) out.push_back({Candidate::Logical, i, ebr, start, end - start, 0});
        }
    }
    if (t.usedSlots < 4) {
        // The first alignment unit counts as used, which keeps partitions off the MBR and the
        // sectors behind it. The extended partition is blocked as a whole, because its inner gaps
        // were offered above.
        std::vector<Range> used{{0, align}};
        for (const TablePart& p : t.primaries) used.push_back({p.start, p.End()});
        if (t.extSlot >= 0) used.push_back({t.extStart, t.extStart + t.extCount});
        std::vector<Range> gaps = FreeGaps(used, 0, lim);
        // A primary is allowed if an extended partition already exists or if a slot would still be
        // left for one afterwards.
        if (t.extSlot >= 0 || t.usedSlots < 3) {
            for (const Range& g : gaps) {
                uint64_t start = AlignUp(g.start, align);
                if (start < g.end)
                    out.push_back({Candidate::Primary, 0, 0, start, g.end - start, g.end});
            }
        } else {
            // The last slot is kept for an extended partition over the largest gap.
            std::sort(gaps.begin(), gaps.end(), [](const Range& a, const Range& b) {
                return a.end - a.start > b.end - b.start;
            });
            for (const Range& g : gaps) {
                // The container and its first boot record start at cs, and the data one alignment
                // unit later: a gap from 4096 with 2048-sector alignment gives a record at 4096
                // and a partition at 6144.
                uint64_t cs = AlignUp(g.start, align);
                uint64_t start = cs + align;
                if (start < g.end)
                    out.push_back({Candidate::NewContainer, 0, cs, start, g.end - start, g.end});
            }
        }
    }
    return out;
}

// Owns one sector's bytes. They start as zeros, and both the building of new records and the
// clearing of old ones depend on that.
class Sector {
  public:
    explicit Sector(uint32_t size) : data_(size, 0) {}
    uint8_t* data() { return data_.data(); }
    uint8_t* entry(int i) { return data_.data() + kEntryOffset + kEntrySize * i; }
    void clear() { std::fill(data_.begin(), data_.end(), 0); }
    bool operator==(const Sector& o) const { return data_ == o.data_; }

  private:
    std::vector<uint8_t> data_;
};

// Writes the MBR entries as the given list, in order, empty slots after them.
uint32_t WriteMbrEntries(SectorIo& io, const std::vector<std::vector<uint8_t>>& entries) {
    // Sector 0 is read first so that the boot code and disk signature outside the four entries
    // survive the rewrite.
    Sector s(io.SectorSize());
    if (!io.ReadSector(0, s.data())) return ERROR_READ_FAULT;
    for (int i = 0; i < 4; ++i) {
        if (i < static_cast<int>(entries.size()))
            std::memcpy(s.entry(i), entries[i].data(), kEntrySize);
        else
            std::memset(s.entry(i), 0, kEntrySize);
    }
    PutSignature(s.data());
    return io.WriteSector(0, s.data()) ? 0 : ERROR_WRITE_FAULT;
}

// Copies the raw entries, CHS bytes included, and closes up empty slots, so an index in the result
// need not equal the slot number.
std::vector<std::vector<uint8_t>> UsedSlots(const Table& t) {
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < 4; ++i)
        if (t.slots[i][4] != 0) v.emplace_back(t.slots[i], t.slots[i] + kEntrySize);
    return v;
}

// Rewrites the chain of extended boot records from `was` to `now` (both in
// chain order). Records are written last to first, so every link written
// points at a record already in place; records no longer used are cleared.
uint32_t WriteChain(SectorIo& io, const Table& t, const std::vector<TablePart>& was,
                    const std::vector<TablePart>& now) {
    const uint32_t ss = io.SectorSize();
    // The test compares before decrementing, so the unsigned k ends cleanly at 0 and an empty list
    // skips the loop.
    for (size_t k = now.size(); k-- > 0;) {
        const TablePart& p = now[k];
        Sector s(ss);
        // A sector that already held a boot record is read so its other bytes are kept. Any other
        // sector held free space, so the record is built from zeros instead of from leftover
        // content.
        bool wasEbr =
            std::any_of(was.begin(), was.end(), [&](const TablePart& w) { return w.ebr == p.ebr; });
        if (wasEbr && !io.ReadSector(p.ebr, s.data())) return ERROR_READ_FAULT;
        Sector before = s;
        // A logical partition's start is relative to its own boot record, while the link below is
        // relative to the container's start.
        MergeEntry(s.entry(0), p.boot, p.type, p.start - p.ebr, p.count, p.start);
        if (k + 1 < now.size()) {
            const TablePart& n = now[k + 1];
            // The link's count spans the next record through the end of its partition. With the
            // container at 2048, the next record at 10240 and its partition ending at 14336, the
            // link holds start 8192 and count 4096.
            MergeEntry(s.entry(1), 0, 0x05, n.ebr - t.extStart, n.End() - n.ebr, n.ebr);
        } else {
            std::memset(s.entry(1), 0, kEntrySize);
        }
        PutSignature(s.data());
        // An unchanged record is not written again, so a change near the end of the chain leaves
        // earlier, identical records alone.
        if (!wasEbr || !(s == before))
            if (!io.WriteSector(p.ebr, s.data())) return ERROR_WRITE_FAULT;
    }
    for (const TablePart& w : was) {
        bool kept =
            std::any_of(now.begin(), now.end(), [&](const TablePart& p) { return p.ebr == w.ebr; });
        // A former record's sector may now lie inside a partition's data, where writing zeros
        // would destroy contents.
        bool inData = std::any_of(now.begin(), now.end(), [&](const TablePart& p) {
            return w.ebr >= p.start && w.ebr < p.End();
        });
        // The check for zero keeps the clearing away from sector 0, which holds the MBR.
        if (kept || inData || w.ebr == 0) continue;
        Sector zero(ss);
        if (!io.WriteSector(w.ebr, zero.data())) return ERROR_WRITE_FAULT;
    }
    return 0;
}

}  // namespace

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool ReadTable(SectorIo& io, Table* t) {
    *t = Table{};
    const uint32_t ss = io.SectorSize();
    const uint64_t n = io.Sectors();
    // Keeps the first reason only, so problem names the earliest fault found even when later ones
    // follow.
    auto damage = [&](const char* why) {
        if (!t->damaged) t->problem = why;
        t->damaged = true;
    };
    if (ss < 512 || n == 0) {
        damage("no sectors");
        return false;
    }
    Sector s(ss);
    if (!io.ReadSector(0, s.data())) {
        damage("sector 0 unreadable");
        return false;
    }
    t->blank = std::all_of(s.data(), s.data() + ss, [](uint8_t b) { return b == 0; });
    t->signature = HasSignature(s.data());
    // A missing signature is a successful read of an empty table, not damage; blank tells an
    // all-zero sector from one with other content.
    if (!t->signature) return true;

    // Starting with sector 0 as used makes the overlap test guard the MBR as well.
    std::vector<Range> used{{0, 1}};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s.entry(i);
        // The raw bytes are kept and the slot is counted before any check, so a rejected entry
        // still occupies its slot.
        std::memcpy(t->slots[i], e, kEntrySize);
        uint8_t type = e[4];
        if (type == 0) continue;
        ++t->usedSlots;
        // Both values are 32-bit on disk but added in 64 bits, so the sum cannot wrap round and
        // slip under the disk size.
        uint64_t start = Le32(e + 8), count = Le32(e + 12);
        if (count == 0 || start == 0 || start + count > n) {
            damage("an entry lies outside the disk");
            continue;
        }
        if (Overlaps(used, start, start + count)) {
            damage("entries overlap");
            continue;
        }
        if (IsExtendedType(type)) {
            if (t->extSlot >= 0) {
                damage("more than one extended partition");
                continue;
            }
            t->extSlot = i;
            t->extStart = start;
            t->extCount = count;
        } else {
            TablePart p;
            p.start = start;
            p.count = count;
            p.type = type;
            p.boot = e[0];
            p.slot = i;
            t->primaries.push_back(p);
        }
        used.push_back({start, start + count});
    }

    if (t->extSlot >= 0) {
        const uint64_t extEnd = t->extStart + t->extCount;
        uint64_t ebr = t->extStart;
        for (bool first = true;; first = false) {
            // Bounds the work on a long chain; the partitions collected so far stay in the table,
            // which is marked damaged.
            if (t->logicals.size() >= kMaxLogicals) {
                damage("extended chain too long");
                break;
            }
            Sector r(ss);
            // Unlike a failure on sector 0, this still returns true, with the primaries and the
            // logical partitions found so far.
            if (!io.ReadSector(ebr, r.data())) {
                damage("extended boot record unreadable");
                break;
            }
            if (!HasSignature(r.data())) {
                // An extended partition with nothing in it yet.
                if (!first) damage("extended boot record without signature");
                break;
            }
            const uint8_t* e0 = r.entry(0);
            const uint8_t* e1 = r.entry(1);
            // A record may have an empty first entry and still link onward; the next record must
            // then merely lie after this one.
            uint64_t lastEnd = ebr + 1;
            uint64_t rel = Le32(e0 + 8), count = Le32(e0 + 12);
            if (e0[4] != 0 && count != 0) {
                if (IsExtendedType(e0[4])) {
                    damage("extended partition nested in a logical entry");
                    break;
                }
                if (rel == 0 || ebr + rel + count > extEnd) {
                    damage("a logical partition lies outside its extended partition");
                    break;
                }
                TablePart p;
                p.start = ebr + rel;
                p.count = count;
                p.type = e0[4];
                p.boot = e0[0];
                p.ebr = ebr;
                t->logicals.push_back(p);
                lastEnd = p.End();
            }
            uint64_t link = Le32(e1 + 8);
            if (e1[4] == 0) break;
            if (!IsExtendedType(e1[4])) {
                damage("bad link in an extended boot record");
                break;
            }
            // Links count from the container's start, not from the current record: container 2048
            // plus link 8192 leads to sector 10240.
            uint64_t next = t->extStart + link;
            // Demanding that each record lie beyond the previous one and its partition rules out
            // loops and overlaps, so the walk ends.
            if (next < lastEnd || next <= ebr || next >= extEnd) {
                damage("extended chain does not advance");
                break;
            }
            ebr = next;
        }
    }

    // Logical partitions take the place of the extended slot, so with primaries in slots 0 and 2
    // and the container in slot 1 they are listed between the two.
    for (int i = 0; i < 4; ++i) {
        if (i == t->extSlot) {
            t->parts.insert(t->parts.end(), t->logicals.begin(), t->logicals.end());
            continue;
        }
        for (const TablePart& p : t->primaries)
            if (p.slot == i) t->parts.push_back(p);
    }
    return true;
}

uint32_t FormatTable(SectorIo& io) {
    Sector s(io.SectorSize());
    std::random_device rd;
    uint32_t sig = rd();
    // Keeps the disk signature from being zero when the random draw happens to be.
    if (sig == 0) sig = 0x1D15C0DE;
    PutLe32(s.data() + kDiskSignatureOffset, sig);
    PutSignature(s.data());
    if (!io.WriteSector(0, s.data())) return ERROR_WRITE_FAULT;
    // The sectors between the table and the first partition may hold a
    // partitioning tool's records about the partitions just discarded.
    const uint64_t reserved = std::min<uint64_t>(1 + 3584 / io.SectorSize(), io.Sectors());
    // With 512-byte sectors reserved is 1 + 7 = 8, so sectors 1 to 7 are cleared; with 4096-byte
    // sectors it is 1 and the loop does not run.
    Sector zero(io.SectorSize()), cur(io.SectorSize());
    for (uint64_t lba = 1; lba < reserved; ++lba) {
        if (!io.ReadSector(lba, cur.data())) return ERROR_READ_FAULT;
        // Sectors that are already zero are only read, which saves needless writes.
        if (cur == zero) continue;
        if (!io.WriteSector(lba, zero.data())) return ERROR_WRITE_FAULT;
    }
    return 0;
}

uint32_t CreateTablePart(SectorIo& io, uint64_t count, uint8_t type, TablePart* created) {
    // The count has to fit the entry's 32-bit field. Type 0 would mark the slot as empty, and
    // extended partitions are made below only when one is needed.
    if (count == 0 || count > 0xFFFFFFFFull || type == 0 || IsExtendedType(type))
        return ERROR_INVALID_PARAMETER;
    Table t;
    if (!ReadTable(io, &t)) return ERROR_READ_FAULT;
    if (t.damaged) return ERROR_DISK_CORRUPT;
    if (!t.signature) {
        if (uint32_t e = FormatTable(io)) return e;
        // The table is read again because t still describes the disk before formatting, with
        // signature false.
        if (!ReadTable(io, &t)) return ERROR_READ_FAULT;
    }
    const uint64_t align = Alignment(io.SectorSize());
    for (const Candidate& c : Candidates(t, io.Sectors(), io.SectorSize())) {
        if (c.maxCount < count) continue;
        TablePart p;
        p.start = c.start;
        p.count = count;
        p.type = type;
        if (c.kind == Candidate::Logical) {
            std::vector<TablePart> now = t.logicals;
            p.ebr = c.ebr;
            // The new partition takes over the record at the container's start, where the MBR
            // entry points, so the old first partition's record moves to the sector right behind
            // the new one.
            if (c.index == 0 && !now.empty()) now[0].ebr = p.End();
            now.insert(now.begin() + static_cast<ptrdiff_t>(c.index), p);
            if (uint32_t e = WriteChain(io, t, t.logicals, now)) return e;
        } else if (c.kind == Candidate::Primary) {
            std::vector<std::vector<uint8_t>> entries = UsedSlots(t);
            std::vector<uint8_t> e(kEntrySize, 0);
            PutEntry(e.data(), 0, type, p.start, count, p.start);
            // Primaries stay ahead of the extended entry, so that slot order
            // and the order of enumeration agree.
            size_t at = entries.size();
            for (size_t i = 0; i < entries.size(); ++i)
                if (IsExtendedType(entries[i][4])) at = i;
            entries.insert(entries.begin() + static_cast<ptrdiff_t>(at), e);
            if (uint32_t err = WriteMbrEntries(io, entries)) return err;
            // The position in the compacted list is the slot, since WriteMbrEntries stores the
            // list from slot 0 on.
            p.slot = static_cast<int>(at);
        } else {
            (void)align;
            // The chain goes to disk before the MBR entry that leads to it, so a failure in
            // between leaves the old table in force. The empty previous chain makes WriteChain
            // build the record from zeros.
            Table fake = t;
            fake.extStart = c.ebr;
            fake.extCount = c.gapEnd - c.ebr;
            p.ebr = c.ebr;
            if (uint32_t e = WriteChain(io, fake, {}, {p})) return e;
            std::vector<std::vector<uint8_t>> entries = UsedSlots(t);
            std::vector<uint8_t> e(kEntrySize, 0);
            PutEntry(e.data(), 0, 0x05, fake.extStart, fake.extCount, fake.extStart);
            entries.push_back(e);
            if (uint32_t err = WriteMbrEntries(io, entries)) return err;
        }
        if (created) *created = p;
        return 0;
    }
    // Reached when no single gap is large enough, even if the free sectors together would be.
    return ERROR_DISK_FULL;
}

// Finds the partition by its exact first sector and changes table sectors only; the partition's
// own contents stay on disk.
uint32_t DeleteTablePart(SectorIo& io, uint64_t start) {
    Table t;
    if (!ReadTable(io, &t)) return ERROR_READ_FAULT;
    if (t.damaged) return ERROR_DISK_CORRUPT;
    for (const TablePart& p : t.primaries) {
        if (p.start != start) continue;
        std::vector<std::vector<uint8_t>> entries;
        for (int i = 0; i < 4; ++i)
            if (t.slots[i][4] != 0 && i != p.slot)
                entries.emplace_back(t.slots[i], t.slots[i] + kEntrySize);
        // Later entries move up: removing slot 0 of three turns slots 1 and 2 into 0 and 1, so
        // slot numbers do not outlast a deletion.
        return WriteMbrEntries(io, entries);
    }
    for (size_t k = 0; k < t.logicals.size(); ++k) {
        if (t.logicals[k].start != start) continue;
        std::vector<TablePart> now = t.logicals;
        now.erase(now.begin() + static_cast<ptrdiff_t>(k));
        if (!now.empty()) {
            // The MBR entry still points at the container's start, so the new first partition must
            // have its boot record there; WriteChain then clears the one it leaves behind.
            if (k == 0) now[0].ebr = t.extStart;
            return WriteChain(io, t, t.logicals, now);
        }
        // The last logical partition went: so does the extended partition.
        std::vector<std::vector<uint8_t>> entries;
        for (int i = 0; i < 4; ++i)
            if (t.slots[i][4] != 0 && i != t.extSlot)
                entries.emplace_back(t.slots[i], t.slots[i] + kEntrySize);
        // The MBR entry goes first, so if clearing the record fails, nothing in the table leads to
        // it any more.
        if (uint32_t e = WriteMbrEntries(io, entries)) return e;
        Sector zero(io.SectorSize());
        return io.WriteSector(t.extStart, zero.data()) ? 0 : ERROR_WRITE_FAULT;
    }
    return ERROR_FILE_NOT_FOUND;
}

namespace {
// Here field is a byte offset within the 16-byte entry: 0 for the boot indicator, 4 for the type.
// The remaining bytes of the sector are written back as read.
uint32_t PatchEntry(SectorIo& io, uint64_t start, int field, uint8_t value) {
    Table t;
    if (!ReadTable(io, &t)) return ERROR_READ_FAULT;
    for (const TablePart& p : t.parts) {
        if (p.start != start) continue;
        // A primary's entry is in its slot of sector 0; a logical partition's is the first entry
        // of its own boot record.
        uint64_t lba = p.slot >= 0 ? 0 : p.ebr;
        int index = p.slot >= 0 ? p.slot : 0;
        Sector s(io.SectorSize());
        if (!io.ReadSector(lba, s.data())) return ERROR_READ_FAULT;
        s.entry(index)[field] = value;
        return io.WriteSector(lba, s.data()) ? 0 : ERROR_WRITE_FAULT;
    }
    return ERROR_FILE_NOT_FOUND;
}
}  // namespace

uint32_t SetTablePartBoot(SectorIo& io, uint64_t start, uint8_t boot) {
    return PatchEntry(io, start, 0, boot);
}

uint32_t SetTablePartType(SectorIo& io, uint64_t start, uint8_t type) {
    // Type 0 would make the entry read as empty, and an extended type would make the reader treat
    // the partition as a container.
    if (type == 0 || IsExtendedType(type)) return ERROR_INVALID_PARAMETER;
    return PatchEntry(io, start, 4, type);
}

void FreeSpace(const Table& t, uint64_t sectors, uint32_t sectorSize, uint64_t* free,
               uint64_t* biggest) {
    // The alignment unit at the front counts as used: 100000 sectors of 512 bytes with one
    // partition of 20000 leave 100000 - 22048 = 77952 free.
    uint64_t used = Alignment(sectorSize);
    for (const TablePart& p : t.parts) used += p.count;
    *free = sectors > used ? sectors - used : 0;
    *biggest = 0;
    // CreateTablePart refuses a damaged table, so the largest possible partition stays 0 although
    // the free total is still reported.
    if (t.damaged) return;
    // Uses the same candidates as CreateTablePart, so the two agree on what fits. Sectors beyond
    // the 32-bit limit can count as free without enlarging this figure.
    for (const Candidate& c : Candidates(t, sectors, sectorSize))
        *biggest = std::max(*biggest, std::min<uint64_t>(c.maxCount, 0xFFFFFFFFull));
}

}  // namespace plat::storage
