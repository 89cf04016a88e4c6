// The table code on random and hand-made disks held in memory: whatever the
// bytes, reading ends, what it accepts is consistent, and a change either
// leaves the disk as it was or yields a valid table that keeps every
// partition where it was and writes no sector of any partition's data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "../src/storage/mbr.h"
#include "platform/errors.h"

namespace {

using plat::storage::Table;
using plat::storage::TablePart;

class MemoryDisk : public plat::storage::SectorIo {
  public:
    explicit MemoryDisk(uint64_t sectors) : sectors_(sectors) {}
    uint64_t Sectors() const override { return sectors_; }
    uint32_t SectorSize() const override { return 512; }
    bool ReadSector(uint64_t lba, uint8_t* b) override {
        if (lba >= sectors_) return false;
        ++reads;
        auto it = data.find(lba);
        if (it == data.end())
            std::memset(b, 0, 512);
        else
            std::memcpy(b, it->second.data(), 512);
        return true;
    }
    bool WriteSector(uint64_t lba, const uint8_t* b) override {
        if (lba >= sectors_) return false;
        written.insert(lba);
        data[lba].assign(b, b + 512);
        return true;
    }
    std::vector<uint8_t>& At(uint64_t lba) {
        auto& v = data[lba];
        v.resize(512);
        return v;
    }
    std::map<uint64_t, std::vector<uint8_t>> data;
    std::set<uint64_t> written;
    uint64_t reads = 0;

  private:
    uint64_t sectors_;
};

void Put(std::vector<uint8_t>& s, int slot, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t* e = &s[446 + 16 * slot];
    e[4] = type;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &count, 4);
    s[510] = 0x55;
    s[511] = 0xAA;
}

void CheckConsistent(const Table& t, uint64_t sectors) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const TablePart& p : t.parts) {
        ASSERT_GT(p.count, 0u);
        ASSERT_GE(p.start, 1u);
        ASSERT_LE(p.End(), sectors);
        if (p.slot < 0) {
            ASSERT_GE(p.start, t.extStart);
            ASSERT_LE(p.End(), t.extStart + t.extCount);
            ASSERT_LT(p.ebr, p.start);
            ranges.push_back({p.ebr, p.End()});
        } else {
            ranges.push_back({p.start, p.End()});
        }
    }
    for (size_t i = 0; i < ranges.size(); ++i)
        for (size_t j = i + 1; j < ranges.size(); ++j)
            ASSERT_TRUE(ranges[i].second <= ranges[j].first || ranges[j].second <= ranges[i].first);
    ASSERT_LE(t.logicals.size(), plat::storage::kMaxLogicals);
}

// Sectors a change may write: the MBR and the records of the chain, never a
// sector of a partition that was there before.
void CheckWrites(const MemoryDisk& d, const Table& before) {
    for (uint64_t lba : d.written)
        for (const TablePart& p : before.parts)
            ASSERT_FALSE(lba >= p.start && lba < p.End()) << "wrote sector " << lba;
}

TEST(MbrTest, RandomTablesAreReadSafelyAndChangedSafely) {
    std::mt19937 rng(20261221);
    const uint64_t sectors = 1 << 18;
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 1000; ++round) {
        MemoryDisk d(sectors);
        // A table of random entries laid out one after another, now and then
        // a wild one, and a chain of records whose links mostly advance but
        // sometimes point anywhere, backwards included.
        auto wild = [&] { return pick(40) == 0; };
        std::vector<uint8_t>& m = d.At(0);
        uint32_t pos = 2048, ext = 0, extEnd = 0;
        for (int slot = 0; slot < 4; ++slot) {
            uint8_t types[] = {0, 0x0C, 0x0C, 0x07, 0x05};
            uint8_t type = wild() ? 0x0F : types[pick(ext ? 4 : 5)];
            if (type == 0) continue;
            uint32_t start = wild() ? rng() : pos + pick(3) * 2048;
            uint32_t count = wild() ? rng() : 2048 * (1 + pick(6));
            if (type == 0x05 || type == 0x0F) {
                count = wild() ? rng() : 2048 * (4 + pick(12));
                ext = start;
                extEnd = start + count;
            }
            Put(m, slot, type, start, count);
            pos = start + count;
        }
        uint64_t ebr = ext;
        for (int r = 0; ext && r < 6 && ebr < sectors; ++r) {
            std::vector<uint8_t>& e = d.At(ebr);
            uint32_t rel = wild() ? rng() : 2048;
            uint32_t count = wild() ? rng() : 1024 * (1 + pick(3));
            Put(e, 0, wild() ? 0x05 : 0x0C, rel, count);
            if (pick(5) == 0) break;
            uint64_t next = wild() ? pick(static_cast<uint32_t>(sectors)) : ebr + rel + count;
            if (next <= ext || next >= extEnd) break;
            Put(e, 1, 0x05, static_cast<uint32_t>(next - ext), 4096);
            ebr = next;
        }
        Table t;
        ASSERT_TRUE(plat::storage::ReadTable(d, &t));
        ASSERT_LT(d.reads, 200u);
        CheckConsistent(t, sectors);
        if (HasFatalFailure()) return;

        d.written.clear();
        std::map<uint64_t, std::vector<uint8_t>> image = d.data;
        TablePart made;
        uint32_t err = plat::storage::CreateTablePart(d, 1 + pick(4096), 0x0C, &made);
        if (err) {
            EXPECT_TRUE(d.written.empty()) << "round " << round << " error " << err;
            EXPECT_EQ(d.data, image);
            continue;
        }
        CheckWrites(d, t);
        Table after;
        ASSERT_TRUE(plat::storage::ReadTable(d, &after));
        EXPECT_FALSE(after.damaged) << after.problem;
        CheckConsistent(after, sectors);
        ASSERT_EQ(after.parts.size(), t.parts.size() + 1) << "round " << round;
        for (const TablePart& p : t.parts) {
            bool kept = false;
            for (const TablePart& q : after.parts)
                kept |= q.start == p.start && q.count == p.count && q.type == p.type;
            EXPECT_TRUE(kept);
        }
        // And deleting it again keeps the others too.
        d.written.clear();
        ASSERT_EQ(plat::storage::DeleteTablePart(d, made.start), 0u);
        CheckWrites(d, t);
        Table back;
        ASSERT_TRUE(plat::storage::ReadTable(d, &back));
        EXPECT_EQ(back.parts.size(), t.parts.size());
    }
}

TEST(MbrTest, FillingAStoreKeepsEveryPartitionAndTheChainValid) {
    MemoryDisk d(1 << 20);
    std::mt19937 rng(7);
    std::vector<TablePart> made;
    // Create until full, deleting one now and then.
    for (int i = 0; i < 300; ++i) {
        TablePart p;
        uint32_t err = plat::storage::CreateTablePart(d, 2048 * (1 + rng() % 8), 0x0C, &p);
        if (err == ERROR_DISK_FULL) break;
        ASSERT_EQ(err, 0u);
        made.push_back(p);
        if (rng() % 4 == 0) {
            size_t k = rng() % made.size();
            ASSERT_EQ(plat::storage::DeleteTablePart(d, made[k].start), 0u);
            made.erase(made.begin() + static_cast<long>(k));
        }
        Table t;
        ASSERT_TRUE(plat::storage::ReadTable(d, &t));
        ASSERT_FALSE(t.damaged) << t.problem;
        CheckConsistent(t, 1 << 20);
        ASSERT_EQ(t.parts.size(), made.size());
        // Each record of the chain sits right after the partition before it.
        for (size_t k = 1; k < t.logicals.size(); ++k)
            if (t.logicals[k].ebr != t.logicals[k - 1].End()) {
                // Only a hole a deletion left may separate them.
                ASSERT_GT(t.logicals[k].ebr, t.logicals[k - 1].End());
            }
    }
    EXPECT_GT(made.size(), 50u);
}

}  // namespace
