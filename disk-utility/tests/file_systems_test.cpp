// FormatPart, ScanPartition and FoskParts against the store image, checked
// with sfdisk, fsck.fat/fsck.exfat, exfatlabel and the boot sectors.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// The extent of one partition of a dump copied out to a file of its own, for
// the checkers.
std::string Extract(const std::string& image, const SfdiskPart& p, unsigned sector,
                    const std::string& out) {
    // skip_bytes and count_bytes make dd take both numbers as bytes while it still copies in 1 MiB
    // blocks. The table counts in sectors, hence the products: start 2048 at 512 bytes is offset
    // 1048576.
    Sh("dd if=" + image + " of=" + out + " bs=1M iflag=skip_bytes,count_bytes conv=sparse " +
       "status=none skip=" + std::to_string(p.start * sector) + " count=" +
       std::to_string(p.size * sector));
    return out;
}

// The size is in MiB whatever the sector size, so stores of 512 and 4096 bytes a sector have the
// same capacity and differ only in their sector count.
std::string SectorProfile(unsigned mib, unsigned sector) {
    return "[[stores]]\nname = \"DSK1:\"\nsize_mib = " + std::to_string(mib) +
           "\nsector_size = " + std::to_string(sector) + "\n";
}

class FileSystemsTest : public TembrakDevice {
  protected:
    // The sector size is not read from the profile. A caller that passes a profile with other
    // sectors must pass the same size here, or every byte offset worked out from the table is
    // wrong.
    explicit FileSystemsTest(const std::string& profile = StoreProfile(), unsigned sector = 512)
        : TembrakDevice(profile), sector_(sector) {}
    // The table as sfdisk reads it in the store's sectors: a store of larger
    // sectors through a read-only loop device of that sector size. Empty
    // when no loop device can be had.
    std::string SectorDump() const {
        if (sector_ == 512) return Dump();
        int status = 1;
        std::string dev = Sh("losetup -f --show -r --sector-size " + std::to_string(sector_) +
                                 " " + Image(),
                             &status);
        while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
        if (status != 0 || dev.rfind("/dev/", 0) != 0) return "";
        std::string out = Sh("sfdisk --dump " + dev);
        // Detached after each dump, because every call attaches a new loop device and the tests
        // dump the table many times.
        Sh("losetup -d " + dev);
        return out;
    }
    // The data partitions of the dump (the extended container left out).
    std::vector<SfdiskPart> DataParts() {
        std::vector<SfdiskPart> out;
        // The order of the dump is kept, and the layout test relies on it when it pairs parts[i]
        // with names[i]. Logical partitions inside the container have types of their own and stay
        // in.
        for (const SfdiskPart& p : Parts(SectorDump()))
            if (p.type != "5" && p.type != "f") out.push_back(p);
        return out;
    }
    // Each call overwrites the same extent.img, and the layout test then reads the label from that
    // file, so exfatlabel must run after the Fsck of the same partition. With -n the checkers only
    // report and repair nothing.
    std::string Fsck(const SfdiskPart& p, bool exfat, int* status) {
        std::string file = Extract(Image(), p, sector_, root_.Path("extent.img"));
        return Sh(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + file, status);
    }
    // Whether sfdisk cannot read the store here (one of larger sectors with
    // no loop device to be had); the store is made first.
    bool NoSectorDump() {
        Out({"ListStores"});
        // A 512-byte store never gets as far as the dump, so it needs no loop device and is never
        // skipped.
        return sector_ != 512 && SectorDump().empty();
    }
    // Turns the sector numbers of the table into byte offsets in the image.
    const unsigned sector_;
};

// A 3 GiB store has room for the whole layout and for the 2600 MB partition; the default store of
// FileSystemsTest is too small for the layout.
class FoskPartsTest : public FileSystemsTest {
  protected:
    FoskPartsTest() : FileSystemsTest(SectorProfile(3072, 512)) {}
};

// The layout and the formats on stores of either sector size.
class SectorSizes : public FileSystemsTest, public ::testing::WithParamInterface<unsigned> {
  protected:
    // GetParam is static, so it can be used here although the WithParamInterface base is not
    // constructed yet. Both arguments take it, which keeps the profile and sector_ in step.
    SectorSizes() : FileSystemsTest(SectorProfile(3072, GetParam()), GetParam()) {}
};
// Runs every TEST_P of the fixture twice, once for each sector size.
INSTANTIATE_TEST_SUITE_P(Stores, SectorSizes, ::testing::Values(512u, 4096u));

TEST_P(SectorSizes, FoskPartsBuildsTheStandardLayoutAndBuildsItAgain) {
    if (!HasPeer("fsck.exfat") || !HasPeer("exfatlabel")) GTEST_SKIP() << "no exfatprogs";
    if (NoSectorDump()) GTEST_SKIP() << "no loop device for sfdisk";
    // 2048 sectors at 512 bytes, 256 at 4096. Core's 300 MB are then 614400 or 76800 sectors.
    const unsigned long long perMb = (1u << 20) / sector_;
    const char* names[9] = {"Core",     "MachineData", "DataModel1", "DataModel2", "CtbData",
                            "Interrupt", "Customer",   "Extensible", "Extended"};
    // MiB of the first six rows, in the order of `names`. The last three depend on the space left
    // and are checked by bounds further down.
    const unsigned long long fixedMb[6] = {300, 200, 100, 100, 300, 300};
    // The first round starts from an empty store, the second from the layout that the first one
    // left, so only the second may report deletions.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string out = Out({"FoskParts", "DSK1:"});
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(Contains(out, "PartName[" + std::to_string(i) + "]: " + names[i] + "\r\n"));
            EXPECT_TRUE(Contains(out, std::string("Created partition ") + names[i] + "\r\n")) << out;
            // A store that holds the layout already loses it first.
            EXPECT_EQ(Contains(out, std::string("Deleted partition: ") + names[i] + "\r\n"),
                      round == 1);
        }
        for (const char* failure : {"Create Partition FAILED", "Format partition FAILED",
                                    "label failed", "Couldn't"})
            EXPECT_FALSE(Contains(out, failure)) << out;
        std::vector<SfdiskPart> parts = DataParts();
        // Stops the test here on a wrong count, since the loop below indexes all nine entries.
        ASSERT_EQ(parts.size(), 9u) << Dump();
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(names[i]);
            // Partition type 7 is the one exFAT uses.
            EXPECT_EQ(parts[i].type, "7");
            if (i < 6) {
                EXPECT_EQ(parts[i].size, fixedMb[i] * perMb);
            }
            int status = -1;
            std::string fsck = Fsck(parts[i], true, &status);
            EXPECT_EQ(status, 0) << fsck;
            EXPECT_TRUE(Contains(fsck, "clean")) << fsck;
            EXPECT_TRUE(Contains(Sh("exfatlabel " + root_.Path("extent.img")),
                                 std::string("label: ") + names[i]));
            // The volume counts in the store's sectors.
            EXPECT_EQ(std::stoul(Hex(parts[i].start * sector_ + 108, 1), nullptr, 16),
                      sector_ == 512 ? 9u : 12u);
        }
        // Customer is half of what the fixed rows leave; Extended a quarter
        // of what Customer leaves (at least 450 MiB), Extensible the rest.
        EXPECT_GT(parts[6].size * sector_, 800ull << 20);
        // Of 3072 MiB the fixed rows take 1300, so Customer gets about 886 of the remaining 1772.
        // A quarter of what is left then would be about 221, so the 450 minimum applies and
        // Extensible gets about 436. The check lets Extended fall short by up to 1 MiB.
        EXPECT_GE(parts[8].size * sector_, (450ull << 20) - (1u << 20));
        EXPECT_GT(parts[7].size, 0ull);
        // ListParts counts the sizes in the store's sectors.
        const std::string list = Out({"ListParts", "DSK1:"});
        // On a 4096-byte store Core has 76800 sectors; counted as 512-byte ones they would show as
        // 37 MB.
        EXPECT_TRUE(Contains(list, "Part: Core        Fmt:ExFAT Size:  300 MB")) << list;
        char customer[64];
        // The product is taken before the shift, so this is the size in bytes cut down to whole
        // MiB, in the four-character column of the listing.
        snprintf(customer, sizeof customer, "Part: Customer    Fmt:ExFAT Size: %4llu MB",
                 parts[6].size * sector_ >> 20);
        EXPECT_TRUE(Contains(list, customer)) << list;
    }
}

TEST_F(FoskPartsTest, AVolumeOfMoreThan2GiBFormats) {
    if (!HasPeer("fsck.exfat")) GTEST_SKIP() << "no exfatprogs";
    // 2600 MiB are 2726297600 bytes, more than a signed 32-bit number holds, so a byte size or
    // offset kept in one would break here.
    Out({"CreatePart", "DSK1:", "Big", "2600"});
    // The dismount line belongs to the expected output of a format that succeeds: the test has not
    // mounted this partition.
    EXPECT_EQ(Out({"FormatPart", "DSK1:", "Big", "exfat", "32"}),
              "   DismountPartition FAILED!!!!  err: 21\r\nFormatting Volume: \r\n");
    std::vector<SfdiskPart> parts = DataParts();
    ASSERT_EQ(parts.size(), 1u);
    int status = -1;
    std::string fsck = Fsck(parts[0], true, &status);
    EXPECT_EQ(status, 0) << fsck;
}

TEST_F(FoskPartsTest, KeepsFat32PartitionsAndEndsAtTheFirstRowItCannotCreate) {
    // Three partitions, one of them FAT32 named Core: it is kept, so the
    // layout's Core cannot be created and the command ends there.
    for (const char* p : {"Core", "Other", "Third"}) Out({"CreatePart", "DSK1:", p, "20"});
    // Only this format makes Core FAT32. The other two stay unformatted and are deleted, which
    // shows that the file system decides what is kept.
    Out({"FormatPart", "DSK1:", "Core", "fat", "1"});
    std::string out = Out({"FoskParts", "DSK1:"});
    EXPECT_FALSE(Contains(out, "Deleted partition: Core\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Deleted partition: Other\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Deleted partition: Third\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Create Partition FAILED: Core \r\n")) << out;
    // MachineData is the row after Core, so a create trace behind its name would mean that the
    // command went on after the failure.
    EXPECT_FALSE(Contains(out, "MachineData\r\nMyCreatePartition")) << out;
}

TEST_F(FileSystemsTest, FoskPartsOnAStoreTooSmallForTheLayout) {
    std::string out = Out({"FoskParts", "DSK1:"});
    // Core is the first row of the layout and needs 300 MB, so the command already ends there.
    EXPECT_TRUE(Contains(out, "Create Partition FAILED: Core \r\n")) << out;
    EXPECT_FALSE(Contains(out, "MachineData, Size")) << out;
    EXPECT_EQ(Out({"FoskParts"}), "FoskParts <Disk Name>\r\n\tFoskParts DSK1: \r\n");
    EXPECT_EQ(Out({"FoskParts", "DSK9:"}).find("Couldn't open the storage device: DSK9:\r\n"),
              Out({"FoskParts", "DSK9:"}).find("Couldn't"));
}

TEST_P(SectorSizes, FormatPartMakesTheFileSystemAskedForAndScanFindsItClean) {
    if (!HasPeer("fsck.fat") || !HasPeer("fsck.exfat")) GTEST_SKIP() << "no fsck";
    if (NoSectorDump()) GTEST_SKIP() << "no loop device for sfdisk";
    // One partition serves all rows. Each format replaces the file system of the row before, so
    // the checks also cover a change between FAT and exFAT.
    Out({"CreatePart", "DSK1:", "Customer", "40"});
    struct Row {
        std::string type, kb;
        bool exfat;
        // exFAT: log2 sectors per cluster; FAT: sectors per cluster (the
        // store's sectors; 0: the cluster is smaller than one, and refused)
        unsigned clusterShiftOrSectors;
    };
    const bool large = sector_ == 4096;
    // 16 KB are 32 sectors of 512 bytes (shift 5) or 4 of 4096 (shift 2). Type names match in any
    // case, and an unknown one such as "Other" gives FAT. A 4 KB exFAT row at 4096 bytes would
    // need another mark for refusal, because shift 0 also means one sector per cluster.
    const Row rows[] = {{"fat", "4", false, large ? 1u : 8u},
                        {"EXFAT", "16", true, large ? 2u : 5u},
                        {"Other", "1", false, large ? 0u : 2u},
                        {"exfat", "2", true, large ? 0u : 2u}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type + " " + r.kb);
        const std::string out = Out({"FormatPart", "DSK1:", "Customer", r.type, r.kb});
        // A refused format makes no new volume to look at, so the remaining checks are skipped for
        // this row.
        if (r.clusterShiftOrSectors == 0) {
            EXPECT_TRUE(Contains(out, "ERR: Could not FormatParition \"DSK1:\", err 87.\r\n"))
                << out;
            continue;
        }
        EXPECT_EQ(out, "   DismountPartition FAILED!!!!  err: 21\r\nFormatting Volume: \r\n");
        std::vector<SfdiskPart> parts = DataParts();
        ASSERT_EQ(parts.size(), 1u);
        // Formatting also sets the type in the partition table: 7 for exFAT, c for FAT32. The size
        // must stay as CreatePart made it.
        EXPECT_EQ(parts[0].type, r.exfat ? "7" : "c");
        EXPECT_EQ(parts[0].size * sector_, 40ull << 20);
        unsigned long long boot = parts[0].start * sector_;
        if (r.exfat) {
            EXPECT_EQ(Hex(boot + 3, 8), "4558464154202020");  // "EXFAT   "
            EXPECT_EQ(std::stoul(Hex(boot + 108, 1), nullptr, 16), large ? 12u : 9u);
            EXPECT_EQ(std::stoul(Hex(boot + 109, 1), nullptr, 16), r.clusterShiftOrSectors);
        } else {
            // FAT32 is expected even for small volumes: 40 MB in 4 KB clusters are 10240 clusters,
            // which by count alone would be FAT16.
            EXPECT_EQ(Hex(boot + 82, 8), "4641543332202020");  // "FAT32   "
            // The bytes are in disk order, low byte first: "0010" is 0x1000, or 4096, and "0002"
            // is 0x0200, or 512.
            EXPECT_EQ(Hex(boot + 11, 2), large ? "0010" : "0002");  // bytes per sector
            EXPECT_EQ(std::stoul(Hex(boot + 13, 1), nullptr, 16), r.clusterShiftOrSectors);
            EXPECT_EQ(Hex(boot + 16, 1), "01");  // one FAT
            // The label field is 11 bytes, so the eight letters are followed by three spaces. The
            // partition name keeps its lower-case letters.
            EXPECT_EQ(Hex(boot + 71, 11), "437573746f6d6572202020");  // labelled "Customer"
        }
        int status = -1;
        std::string fsck = Fsck(parts[0], r.exfat, &status);
        EXPECT_EQ(status, 0) << fsck;
        EXPECT_TRUE(Contains(Out({"ListParts", "DSK1:"}),
                             std::string("Part: Customer    Fmt:") + (r.exfat ? "ExFAT" : "FAT32") +
                                 " Size:   40 MB"));
        // The whole report is compared, so an added line or a nonzero count on a freshly formatted
        // volume fails the test.
        EXPECT_EQ(Out({"ScanPartition", "DSK1:", "Customer"}),
                  "ScanPartition: lost clusters:       0\r\n"
                  "ScanPartition: invalid clusters:    0\r\n"
                  "ScanPartition: lost chains:         0\r\n"
                  "ScanPartition: invalid directories: 0\r\n"
                  "ScanPartition: invalid files:       0\r\n"
                  "ScanPartition: total errors:        0\r\n"
                  "ScanPartition: percent fragmented:  0%\r\n"
                  "ScanPartition: all fats consistent: TRUE\r\n"
                  "ScanPartition: errors not fixed:    FALSE\r\n");
    }
}

TEST_F(FileSystemsTest, FormattingEmptiesTheVolumeAndScanRemountsIt) {
    Out({"CreatePart", "DSK1:", "Customer", "20"});
    Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
    // The volume's files appear under fs/Customer once it is mounted, so this comes before the
    // file is written.
    Out({"Mount", "DSK1:"});
    root_.WriteFile("fs/Customer/old.txt", "old");
    // The scan dismounts the volume to check it and mounts it again.
    Out({"ScanPartition", "DSK1:", "customer"});
    // Shows two things at once: the volume is mounted again with its data, and the scan found
    // Customer by its lower-case name.
    EXPECT_EQ(root_.ReadFile("fs/Customer/old.txt"), "old");
    Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
    // Mounted again so that the next check looks into the new volume. The directory check after it
    // rules out that old.txt is gone merely because nothing is mounted.
    Out({"Mount", "DSK1:"});
    EXPECT_FALSE(std::filesystem::exists(root_.Path("fs/Customer/old.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(root_.Path("fs/Customer")));
}

// Customer stays unformatted and core gets exFAT, so the scan rows can tell a volume without a
// file system (error 1005) from a good one that meets an injected fault (error 31).
TEST_F(FileSystemsTest, FailuresThePartsReport) {
    Out({"CreatePart", "DSK1:", "Customer", "20"});
    Out({"CreatePart", "DSK1:", "core", "20"});
    Out({"FormatPart", "DSK1:", "core", "exfat", "4"});
    // The result block that follows a failed format, all zeros. dwTotalSectors appears twice in
    // the real output, so both lines must stay.
    const std::string errResults =
        "   dwFatVersion          0\r\n   dwNumFats             0\r\n"
        "   dwReservedSectors     0\r\n   dwRootSectors         0\r\n"
        "   dwTotalSectors        0\r\n   dwSectorsPerFat       0\r\n"
        "   dwTotalSectors        0\r\n\r\n";
    // Printed only by rows that get as far as formatting. A missing partition or library ends the
    // command before it.
    const std::string dismount = "   DismountPartition FAILED!!!!  err: 21\r\nFormatting Volume: \r\n";
    struct Row {
        std::string profile;
        std::vector<std::string> args;
        std::string out;
    };
    // No FormatPart row here succeeds, and the later scan of Customer depends on that: a row that
    // formats it would turn error 1005 into a normal report. ScanPartition without arguments picks
    // core.
    const std::vector<Row> rows = {
        {"", {"FormatPart", "DSK1:", "Customer", "exfat"},
         "FormatPart <Disk Name>  <Part Name>  <Format Type exfat/fat> <Cluster Size in KB>\r\n"
         "\tFormatPart DSK1: Customer exfat 16\r\n"},
        {"", {"FormatPart", "DSK9:x", "Customer", "exfat", "4"}, "\r\nCould not open drive DSK9:x\r\n\r\n"},
        {"", {"FormatPart", "DSK1:", "Missing", "exfat", "4"}, ""},
        // A cluster size the file system does not have.
        {"", {"FormatPart", "DSK1:", "Customer", "exfat", "3"},
         dismount + "ERR: Could not FormatParition \"DSK1:\", err 87.\r\n" + errResults},
        {"[libraries.\"fatutil.dll\"]\npresent = false\n",
         {"FormatPart", "DSK1:", "Customer", "exfat", "4"}, "ERR: Can't find fatutil.dll!\r\n"},
        {"[[faults]]\ndevice = \"fatutil.dll\"\nrequest = \"FormatVolumeEx\"\nerror = 31\n",
         {"FormatPart", "DSK1:", "Customer", "exfat", "4"},
         dismount + "ERR: Could not FormatParition \"DSK1:\", err 31.\r\n" + errResults},
        {"", {"ScanPartition", "DSK9:", "core"},
         "Store Open failed for DSK9:, error: 2\r\n\r\nCould not open Partition DSK9:\r\n\r\n"},
        {"", {"ScanPartition", "DSK1:", "Missing"},
         "Part Open failed for Missing, error: 2\r\n\r\nScanPartition returned 2\r\n\r\n"},
        {"", {"ScanPartition", "DSK1:", "Customer"},
         "ScanPartition of Customer FAILED, error: 1005\r\n\r\nScanPartition returned 1005\r\n\r\n"},
        {"[[faults]]\ndevice = \"fatutil.dll\"\nrequest = \"ScanVolumeEx\"\nerror = 31\n",
         {"ScanPartition"}, "ScanPartition of core FAILED, error: 31\r\n\r\nScanPartition returned 31\r\n\r\n"},
        {"[libraries.\"fatutil.dll\"]\npresent = false\n", {"ScanPartition"},
         "ERR: Can't find fatutil.dll!\r\n\r\nScanPartition returned 126\r\n\r\n"},
    };
    for (const Row& r : rows) {
        // Set before each command, so that the missing library or the injected fault of the row is
        // in place when the command runs.
        Profile(r.profile);
        EXPECT_EQ(Out(r.args), r.out) << r.args[0] << " " << r.profile;
    }
}

}  // namespace
}  // namespace tembrak_test
