// FormatPart, ScanPartition and FoskParts against the store image, checked
// with sfdisk, fsck.fat/fsck.exfat, exfatlabel and the boot sectors.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// The extent of one partition of a dump copied out to a file of its own, for
// the checkers.
std::string Extract(const std::string& image, const SfdiskPart& p, const std::string& out) {
    Sh("dd if=" + image + " of=" + out + " bs=1M iflag=skip_bytes,count_bytes conv=sparse " +
       "status=none skip=" + std::to_string(p.start * 512) + " count=" +
       std::to_string(p.size * 512));
    return out;
}

class FileSystemsTest : public TembrakDevice {
  protected:
    using TembrakDevice::TembrakDevice;
    // The data partitions of the dump (the extended container left out).
    std::vector<SfdiskPart> DataParts() {
        std::vector<SfdiskPart> out;
        for (const SfdiskPart& p : Parts(Dump()))
            if (p.type != "5" && p.type != "f") out.push_back(p);
        return out;
    }
    std::string Fsck(const SfdiskPart& p, bool exfat, int* status) {
        std::string file = Extract(Image(), p, root_.Path("extent.img"));
        return Sh(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + file, status);
    }
};

class FoskPartsTest : public FileSystemsTest {
  protected:
    FoskPartsTest()
        : FileSystemsTest("[[stores]]\nname = \"DSK1:\"\nsize_mib = 3072\nsector_size = 512\n") {}
};

TEST_F(FoskPartsTest, BuildsTheStandardLayoutAndBuildsItAgain) {
    if (!HasPeer("fsck.exfat") || !HasPeer("exfatlabel")) GTEST_SKIP() << "no exfatprogs";
    const char* names[9] = {"Core",     "MachineData", "DataModel1", "DataModel2", "CtbData",
                            "Interrupt", "Customer",   "Extensible", "Extended"};
    const unsigned long long fixedMb[6] = {300, 200, 100, 100, 300, 300};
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
        ASSERT_EQ(parts.size(), 9u) << Dump();
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(parts[i].type, "7");
            if (i < 6) {
                EXPECT_EQ(parts[i].size, fixedMb[i] * 2048);
            }
            int status = -1;
            std::string fsck = Fsck(parts[i], true, &status);
            EXPECT_EQ(status, 0) << fsck;
            EXPECT_TRUE(Contains(fsck, "clean")) << fsck;
            EXPECT_TRUE(Contains(Sh("exfatlabel " + root_.Path("extent.img")),
                                 std::string("label: ") + names[i]));
        }
        // Extended is a quarter of what Customer leaves (at least 450 MiB),
        // Extensible the rest.
        EXPECT_GE(parts[8].size, 0xE1000ull - 2048);
        EXPECT_GT(parts[7].size, 0ull);
    }
}

TEST_F(FoskPartsTest, KeepsFat32PartitionsAndEndsAtTheFirstRowItCannotCreate) {
    // Three partitions, one of them FAT32 named Core: it is kept, so the
    // layout's Core cannot be created and the command ends there.
    for (const char* p : {"Core", "Other", "Third"}) Out({"CreatePart", "DSK1:", p, "20"});
    Out({"FormatPart", "DSK1:", "Core", "fat", "1"});
    std::string out = Out({"FoskParts", "DSK1:"});
    EXPECT_FALSE(Contains(out, "Deleted partition: Core\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Deleted partition: Other\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Deleted partition: Third\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Create Partition FAILED: Core \r\n")) << out;
    EXPECT_FALSE(Contains(out, "MachineData\r\nMyCreatePartition")) << out;
}

TEST_F(FileSystemsTest, FoskPartsOnAStoreTooSmallForTheLayout) {
    std::string out = Out({"FoskParts", "DSK1:"});
    EXPECT_TRUE(Contains(out, "Create Partition FAILED: Core \r\n")) << out;
    EXPECT_FALSE(Contains(out, "MachineData, Size")) << out;
    EXPECT_EQ(Out({"FoskParts"}), "FoskParts <Disk Name>\r\n\tFoskParts DSK1: \r\n");
    EXPECT_EQ(Out({"FoskParts", "DSK9:"}).find("Couldn't open the storage device: DSK9:\r\n"),
              Out({"FoskParts", "DSK9:"}).find("Couldn't"));
}

TEST_F(FileSystemsTest, FormatPartMakesTheFileSystemAskedForAndScanFindsItClean) {
    if (!HasPeer("fsck.fat") || !HasPeer("fsck.exfat")) GTEST_SKIP() << "no fsck";
    Out({"CreatePart", "DSK1:", "Customer", "40"});
    struct Row {
        std::string type, kb;
        bool exfat;
        unsigned clusterShiftOrSectors;  // exFAT: log2 sectors per cluster; FAT: sectors
    };
    const Row rows[] = {{"fat", "4", false, 8}, {"EXFAT", "16", true, 5}, {"Other", "1", false, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(Out({"FormatPart", "DSK1:", "Customer", r.type, r.kb}),
                  "   DismountPartition FAILED!!!!  err: 21\r\nFormatting Volume: \r\n");
        std::vector<SfdiskPart> parts = DataParts();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].type, r.exfat ? "7" : "c");
        unsigned long long boot = parts[0].start * 512;
        if (r.exfat) {
            EXPECT_EQ(Hex(boot + 3, 8), "4558464154202020");  // "EXFAT   "
            EXPECT_EQ(std::stoul(Hex(boot + 109, 1), nullptr, 16), r.clusterShiftOrSectors);
        } else {
            EXPECT_EQ(Hex(boot + 82, 8), "4641543332202020");  // "FAT32   "
            EXPECT_EQ(std::stoul(Hex(boot + 13, 1), nullptr, 16), r.clusterShiftOrSectors);
            EXPECT_EQ(Hex(boot + 16, 1), "01");  // one FAT
            EXPECT_EQ(Hex(boot + 71, 11), "437573746f6d6572202020");  // labelled "Customer"
        }
        int status = -1;
        std::string fsck = Fsck(parts[0], r.exfat, &status);
        EXPECT_EQ(status, 0) << fsck;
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
    Out({"Mount", "DSK1:"});
    root_.WriteFile("fs/Customer/old.txt", "old");
    // The scan dismounts the volume to check it and mounts it again.
    Out({"ScanPartition", "DSK1:", "customer"});
    EXPECT_EQ(root_.ReadFile("fs/Customer/old.txt"), "old");
    Out({"FormatPart", "DSK1:", "Customer", "exfat", "4"});
    Out({"Mount", "DSK1:"});
    EXPECT_FALSE(std::filesystem::exists(root_.Path("fs/Customer/old.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(root_.Path("fs/Customer")));
}

TEST_F(FileSystemsTest, FailuresThePartsReport) {
    Out({"CreatePart", "DSK1:", "Customer", "20"});
    Out({"CreatePart", "DSK1:", "core", "20"});
    Out({"FormatPart", "DSK1:", "core", "exfat", "4"});
    const std::string errResults =
        "   dwFatVersion          0\r\n   dwNumFats             0\r\n"
        "   dwReservedSectors     0\r\n   dwRootSectors         0\r\n"
        "   dwTotalSectors        0\r\n   dwSectorsPerFat       0\r\n"
        "   dwTotalSectors        0\r\n\r\n";
    const std::string dismount = "   DismountPartition FAILED!!!!  err: 21\r\nFormatting Volume: \r\n";
    struct Row {
        std::string profile;
        std::vector<std::string> args;
        std::string out;
    };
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
        Profile(r.profile);
        EXPECT_EQ(Out(r.args), r.out) << r.args[0] << " " << r.profile;
    }
}

}  // namespace
}  // namespace tembrak_test
