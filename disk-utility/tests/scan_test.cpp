// ScanPartition's counters on volumes laid out by hand in the store image:
// files stored in one piece and in two, and clusters allocated to no file,
// on FAT32 and exFAT at both sector sizes; fsck.fat agrees after the repair.
#include <cstring>
#include <fstream>

#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The first partition of the store's image, read and patched in place.
class ImageVolume {
  public:
    ImageVolume(const std::string& image, unsigned sector) : path_(image) {
        std::string mbr = Read(0, 512);
        base_ = static_cast<uint64_t>(Get32(mbr, 454)) * sector;
        boot_ = Read(base_, 512);
    }
    const std::string& boot() const { return boot_; }
    std::string Read(uint64_t at, size_t n) const {
        std::ifstream f(path_, std::ios::binary);
        std::string out(n, '\0');
        f.seekg(static_cast<std::streamoff>(at));
        f.read(out.data(), static_cast<std::streamsize>(n));
        return out;
    }
    // Bytes at an offset of the volume.
    void Write(uint64_t at, const std::string& bytes) const {
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(base_ + at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Write32(uint64_t at, uint32_t v) const {
        Write(at, std::string(reinterpret_cast<const char*>(&v), 4));
    }
    uint64_t base() const { return base_; }

  private:
    std::string path_;
    uint64_t base_ = 0;
    std::string boot_;
};

std::string ScanLines(unsigned lost, unsigned chains, unsigned errors, unsigned percent,
                      bool notFixed, unsigned invalid = 0) {
    return "ScanPartition: lost clusters:       " + std::to_string(lost) +
           "\r\nScanPartition: invalid clusters:    " + std::to_string(invalid) +
           "\r\nScanPartition: lost chains:         " + std::to_string(chains) +
           "\r\nScanPartition: invalid directories: 0\r\n"
           "ScanPartition: invalid files:       0\r\n"
           "ScanPartition: total errors:        " +
           std::to_string(errors) +
           "\r\nScanPartition: percent fragmented:  " + std::to_string(percent) +
           "%\r\nScanPartition: all fats consistent: TRUE\r\n"
           "ScanPartition: errors not fixed:    " +
           (notFixed ? "TRUE" : "FALSE") + "\r\n";
}

class ScanFigures : public TembrakDevice, public ::testing::WithParamInterface<unsigned> {
  protected:
    ScanFigures()
        : TembrakDevice("[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\nsector_size = " +
                        std::to_string(GetParam()) + "\n") {}
    unsigned sector() const { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Stores, ScanFigures, ::testing::Values(512u, 4096u));

TEST_P(ScanFigures, Fat32FragmentsAndLostChainsComeFromTheVolume) {
    if (!HasPeer("fsck.fat")) GTEST_SKIP() << "no dosfstools";
    Out({"CreatePart", "DSK1:", "Customer", "40"});
    Out({"FormatPart", "DSK1:", "Customer", "fat", "4"});
    ImageVolume v(Image(), sector());
    const std::string& b = v.boot();
    const uint32_t bps = static_cast<uint8_t>(b[11]) | static_cast<uint8_t>(b[12]) << 8;
    const uint32_t reserved = static_cast<uint8_t>(b[14]) | static_cast<uint8_t>(b[15]) << 8;
    const uint32_t fats = static_cast<uint8_t>(b[16]), fatSectors = Get32(b, 36);
    const uint32_t clusterBytes = bps * static_cast<uint8_t>(b[13]);
    const uint64_t data = (reserved + uint64_t(fats) * fatSectors) * bps;
    ASSERT_EQ(bps, sector());
    auto fat = [&](uint32_t cluster, uint32_t next) {
        for (uint32_t i = 0; i < fats; ++i)
            v.Write32((reserved + uint64_t(i) * fatSectors) * bps + 4 * cluster, next);
    };
    // Two files of two clusters in the root (cluster 2): A in one piece (3,
    // 4), B in two (5, 7). Two chains no entry holds: 20-22 and 30.
    auto entry = [&](const char* name, uint32_t first, uint32_t size) {
        std::string e(32, '\0');
        std::memcpy(e.data(), name, 11);
        e[11] = 0x20;
        e[26] = static_cast<char>(first);
        std::memcpy(e.data() + 28, &size, 4);
        return e;
    };
    const std::string root = v.Read(v.base() + data, 64);
    size_t slot = root.substr(0, 1) == std::string(1, '\0') ? 0 : 32;  // past the label
    v.Write(data + slot,
            entry("A       TXT", 3, 2 * clusterBytes) + entry("B       TXT", 5, 2 * clusterBytes));
    const uint32_t end = 0x0FFFFFFF;
    fat(3, 4), fat(4, end), fat(5, 7), fat(7, end);
    fat(20, 21), fat(21, 22), fat(22, end), fat(30, end);

    // The read-only check (the volume is not mounted, so it is not
    // dismounted) and the repairing one count the same. (fsck.fat's second
    // finding, the free-cluster summary, counts as an invalid cluster.)
    const std::string found = ScanLines(4, 2, 2, 50, true, 1);
    EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}), found);
    Out({"Mount", "DSK1:"});
    const std::string repaired = Out({"ScanPartition", "DSK1:", "Customer"});
    EXPECT_TRUE(Contains(repaired, "ScanPartition: lost clusters:       4\r\n")) << repaired;
    EXPECT_TRUE(Contains(repaired, "ScanPartition: lost chains:         2\r\n")) << repaired;
    EXPECT_TRUE(Contains(repaired, "ScanPartition: percent fragmented:  50%\r\n")) << repaired;
    EXPECT_TRUE(Contains(repaired, "ScanPartition: errors not fixed:    FALSE\r\n")) << repaired;
    // The repair kept the two chains as files of their own (one piece each):
    // nothing is lost now, and one file in four is fragmented.
    EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}), ScanLines(0, 0, 0, 25, false));
    std::string extent = root_.Path("extent.img");
    Sh("dd if=" + Image() + " of=" + extent + " bs=512 iflag=skip_bytes,count_bytes status=none" +
       " skip=" + std::to_string(v.base()) + " count=" + std::to_string(40u << 20));
    int status = -1;
    std::string fsck = Sh("fsck.fat -n " + extent, &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_TRUE(Contains(fsck, "5 files")) << fsck;  // the label's entry and four files
}

TEST_P(ScanFigures, ExfatClustersNoFileHoldsAreLostChainsLeftAsTheyAre) {
    if (!HasPeer("fsck.exfat")) GTEST_SKIP() << "no exfatprogs";
    Out({"CreatePart", "DSK1:", "Customer", "40"});
    Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
    EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}), ScanLines(0, 0, 0, 0, false));
    ImageVolume v(Image(), sector());
    const std::string& b = v.boot();
    const uint32_t bps = 1u << static_cast<uint8_t>(b[108]);
    const uint64_t heap = uint64_t(Get32(b, 88)) * bps;
    ASSERT_EQ(bps, sector());
    // The allocation bitmap is the first cluster of the heap (cluster 2) on a
    // fresh volume: mark clusters 100-102 and 200, which no file holds.
    std::string bitmap = v.Read(v.base() + heap, 64);
    for (uint32_t c : {100u, 101u, 102u, 200u}) bitmap[(c - 2) / 8] |= char(1 << ((c - 2) % 8));
    v.Write(heap, bitmap);
    EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}), ScanLines(4, 2, 2, 0, true));
}

// One exFAT file entry set (file, stream extension, one name entry) with
// its checksums: `name` of one ASCII letter, `first` cluster, `bytes` long.
std::string ExfatFile(char name, uint32_t first, uint64_t bytes, bool contiguous) {
    std::string set(96, '\0');
    set[0] = char(0x85);
    set[1] = 2;
    set[4] = 0x20;
    set[32] = char(0xC0);
    set[33] = char(contiguous ? 0x03 : 0x01);  // allocation possible, no FAT chain
    set[35] = 1;
    uint16_t hash = 0;
    for (uint8_t byte : {uint8_t(name), uint8_t(0)})
        hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    std::memcpy(set.data() + 36, &hash, 2);
    std::memcpy(set.data() + 40, &bytes, 8);
    std::memcpy(set.data() + 52, &first, 4);
    std::memcpy(set.data() + 56, &bytes, 8);
    set[64] = char(0xC1);
    set[66] = name;
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3)
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + uint8_t(set[i]));
    std::memcpy(set.data() + 2, &sum, 2);
    return set;
}

TEST_P(ScanFigures, ExfatFragmentsComeFromTheVolume) {
    if (!HasPeer("fsck.exfat")) GTEST_SKIP() << "no exfatprogs";
    Out({"CreatePart", "DSK1:", "Customer", "40"});
    Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
    ImageVolume v(Image(), sector());
    const std::string& b = v.boot();
    const uint32_t bps = 1u << static_cast<uint8_t>(b[108]);
    const uint32_t clusterBytes = bps << static_cast<uint8_t>(b[109]);
    const uint64_t fat = uint64_t(Get32(b, 80)) * bps, heap = uint64_t(Get32(b, 88)) * bps;
    const uint32_t rootCluster = Get32(b, 96);
    auto at = [&](uint32_t cluster) { return heap + uint64_t(cluster - 2) * clusterBytes; };
    // F in two pieces through the FAT (50, 52), G in one without it (60, 61).
    const std::string root = v.Read(v.base() + at(rootCluster), clusterBytes);
    size_t free = 0;
    while (free < root.size() && root[free] != 0) free += 32;
    v.Write(at(rootCluster) + free, ExfatFile('F', 50, 2ull * clusterBytes, false) +
                                        ExfatFile('G', 60, 2ull * clusterBytes, true));
    v.Write32(fat + 4 * 50, 52);
    v.Write32(fat + 4 * 52, 0xFFFFFFFF);
    std::string bitmap = v.Read(v.base() + heap, 64);
    for (uint32_t c : {50u, 52u, 60u, 61u}) bitmap[(c - 2) / 8] |= char(1 << ((c - 2) % 8));
    v.Write(heap, bitmap);
    std::string extent = root_.Path("extent.img");
    Sh("dd if=" + Image() + " of=" + extent + " bs=512 iflag=skip_bytes,count_bytes status=none" +
       " skip=" + std::to_string(v.base()) + " count=" + std::to_string(40u << 20));
    int status = -1;
    std::string fsck = Sh("fsck.exfat -n " + extent, &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_TRUE(Contains(fsck, "files 2")) << fsck;
    EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}), ScanLines(0, 0, 0, 50, false));
}

}  // namespace
}  // namespace tembrak_test
