// Store and partition commands end to end, checked on the image with sfdisk
// and xxd: the lifecycle of partitions, the ways CreatePart is called, and the
// read-only mark in the master and extended boot records.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

class PartitionTest : public TembrakDevice {
  protected:
    std::string Create(const std::string& name, const std::string& mb,
                       const std::string& type = "") {
        std::vector<std::string> args{"CreatePart", "DSK1:", name, mb};
        if (!type.empty()) args.push_back(type);
        return Out(args);
    }
    // Data partitions in the table (the extended entry left out).
    std::vector<SfdiskPart> DataParts() {
        std::vector<SfdiskPart> out;
        for (const SfdiskPart& p : Parts(Dump()))
            if (p.type != "5" && p.type != "f" && p.type != "85") out.push_back(p);
        return out;
    }
    void ExpectTableValid() {
        int status = 1;
        std::string out = Sh("sfdisk --verify " + Image(), &status);
        EXPECT_EQ(status, 0) << out;
    }
    // Formats a partition's byte range with mkfs.fat, as a peer would.
    void MkfsFat(const SfdiskPart& p, const std::string& options) {
        int status = 1;
        std::string out = Sh("mkfs.fat " + options + " --offset=" + std::to_string(p.start) + " " +
                                 Image() + " " + std::to_string(p.size / 2),
                             &status);
        ASSERT_EQ(status, 0) << out;
    }
};

TEST_F(PartitionTest, LifecycleAsSfdiskSeesIt) {
    EXPECT_EQ(Create("Core", "16"),
              "MyCreatePartition: Store: DSK1:, PartName: Core, Size: 16\r\n"
              "Failed to write label to partition: Core\r\n"
              "\r\nPartition Created.\r\n\r\n");
    Create("Data", "8");
    Create("Logs", "5");
    Create("Extra", "4");
    std::vector<SfdiskPart> parts = DataParts();
    ASSERT_EQ(parts.size(), 4u) << Dump();
    const unsigned long long sizes[] = {16 * 2048, 8 * 2048, 5 * 2048, 4 * 2048};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(parts[i].size, sizes[i]) << i;
    ExpectTableValid();

    std::string list = Out({"ListParts", "DSK1:"});
    EXPECT_TRUE(
        Contains(list, "Part: Core        Fmt:Unknown Size:   16 MB FreeSpace:      0 MB\r\n"))
        << list;
    EXPECT_TRUE(
        Contains(list, "Part: Logs        Fmt:Unknown Size:   5120 KB FreeSpace:      0 MB\r\n"))
        << list;
    EXPECT_TRUE(Contains(list, "ListParts: get disk free spaced FAILED: \\Core\r\n")) << list;

    // A FAT volume on Core: probed, mounted under its label, listed as mounted.
    MkfsFat(parts[0], "-F 16 -n CORELBL");
    EXPECT_TRUE(Contains(Out({"ListParts", "DSK1:"}), "Part: Core        Fmt:FAT16 "));
    std::string mount = Out({"Mount", "DSK1:"});
    EXPECT_TRUE(Contains(mount, "  Mounted partition: 0, at [\\CORELBL]\r\n")) << mount;
    EXPECT_TRUE(Contains(mount, "Couldn't Mount partition: [] \r\n")) << mount;
    EXPECT_EQ(Out({"Mount", "DSK1:"}).rfind("CORELBL is already mounted at: [\\CORELBL]\r\n", 0),
              0u);
    std::string shown = Out({"ShowMount"});
    EXPECT_TRUE(Contains(shown,
                         "  Mounted Partitions:\r\n"
                         "    CORELBL      FS Type: FAT16  Size:     16 MB\r\n"
                         "\t\t NumSectors: 32768, Bytes: 16777216\r\n"))
        << shown;
    EXPECT_EQ(Out({"RemountPart", "DSK1:", "CORELBL"}), "");

    // Renaming writes the boot sector's label and keeps the volume mounted.
    EXPECT_EQ(Out({"RenamePart", "DSK1:", "CORELBL", "Boot"}), "");
    EXPECT_EQ(Hex(parts[0].start * 512 + 43, 11), "426f6f7420202020202020");  // "Boot" + blanks
    EXPECT_TRUE(Contains(Out({"ShowMount"}), "    Boot         FS Type: FAT16"));

    EXPECT_EQ(Out({"DeletePart", "DSK1:", "Data"}), "\r\nPartition Deleted.\r\n\r\n");
    EXPECT_EQ(Out({"DeletePart", "DSK1:", "Data"}), "\r\nDeletePartition returned 2\r\n\r\n");
    parts = DataParts();
    ASSERT_EQ(parts.size(), 3u);
    for (const SfdiskPart& p : parts) EXPECT_NE(p.size, 8u * 2048);
    ExpectTableValid();

    EXPECT_EQ(Out({"FormatStore", "DSK1:"}), "FormatStore Success on DSK1:\r\n");
    EXPECT_TRUE(Parts(Dump()).empty()) << Dump();
    EXPECT_TRUE(Contains(Dump(), "label: dos"));
    EXPECT_EQ(Out({"ListParts", "DSK1:"}), "\r\n  No partitions on drive: DSK1:\r\n");
}

TEST_F(PartitionTest, CreatePartArguments) {
    // The kind is only "ext" (any case), and only as the fourth of exactly
    // four arguments. RenamePart tells the kinds apart: it refuses a
    // partition of the extended kind (no FAT type) with 11.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool extended;
    };
    const std::vector<Case> cases = {
        {"Plain", {}, false},     {"Std", {"Std"}, false},  {"Longhand", {"Extended"}, false},
        {"Upper", {"EXT"}, true}, {"Lower", {"ext"}, true}, {"TooMany", {"ext", "more"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"CreatePart", "DSK1:", c.name, "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_TRUE(Contains(Out(args), "\r\nPartition Created.\r\n\r\n")) << c.name;
        std::string rename = Out({"RenamePart", "DSK1:", c.name, std::string(c.name) + "2"});
        EXPECT_EQ(rename, c.extended ? "\r\nNamePartition returned 11\r\n\r\n" : "") << c.name;
    }

    // "store:parent" creates through the parent partition's handle.
    std::string child = Out({"CreatePart", "DSK1:Plain2", "Child", "2"});
    EXPECT_TRUE(Contains(child, "MyCreatePartition: Store: DSK1:, PartName: Child, Size: 2\r\n"))
        << child;
    EXPECT_TRUE(Contains(child, "\r\nPartition Created.\r\n\r\n")) << child;
    std::string orphan = Out({"CreatePart", "DSK1:Missing", "Orphan", "2"});
    EXPECT_TRUE(Contains(orphan, "OpenPartition Missing FAILED: 2\r\n")) << orphan;
    EXPECT_TRUE(Contains(orphan, "\r\nCreatePartition returned 6\r\n\r\n")) << orphan;

    struct Bad {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Bad> bad = {
        {{"DSK1:", "Zero", "0"},
         "CreatePartition Zero FAILED: 87\r\n\r\nCreatePartition returned 87"},
        {{"DSK1:", "Neg", "-5"},
         "CreatePartition Neg FAILED: 87\r\n\r\nCreatePartition returned 87"},
        {{"DSK1:", "Huge", "100000"}, "CreatePartition Huge FAILED: "},
        {{"DSK1:", "Plain2", "2"}, "CreatePartition Plain2 FAILED: 183\r\n"},
        {{"DSK7:", "Any", "2"}, "OpenStore DSK7: FAILED\r\n\r\nCould not open drive DSK7:\r\n\r\n"},
        {{"DSK1:", "Name"},
         "\r\nCreatePart <disk name> <part name> <size in MBytes> <type: Std | "
         "Extended>\r\n\r\nCreatePart DSK1: NewPart 1000 Std\r\n"},
    };
    std::string before = Dump();
    for (const Bad& b : bad) {
        std::vector<std::string> args{"CreatePart"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        std::string out = Out(args);
        EXPECT_TRUE(Contains(out, b.expected)) << b.args[1] << ":\n" << out;
    }
    EXPECT_EQ(Dump(), before);
}

TEST_F(PartitionTest, ReadOnlyMarksTheEntryThatDescribesThePartition) {
    // Three primaries, then logical partitions behind an extended entry in
    // slot 3; the first logical partition takes number 3.
    for (const char* name : {"P0", "P1", "P2", "L3", "L4", "L5"}) Create(name, "2");
    std::vector<SfdiskPart> all = Parts(Dump());
    ASSERT_EQ(all.size(), 7u) << Dump();
    ASSERT_EQ(all[3].type, "5") << Dump();
    const unsigned long long ext = all[3].start;
    auto bootIndicators = [&] {
        std::string s;
        for (int i = 0; i < 4; ++i) s += Hex(446 + 16 * i, 1);
        // The first entry of each extended boot record.
        for (size_t i = 4; i < all.size(); ++i) s += Hex((all[i].start - 2048) * 512 + 446, 1);
        return s;
    };
    ASSERT_EQ(bootIndicators(), "00000000000000");
    // An EBR sits right before its logical partition, the first at the
    // extended partition's start.
    ASSERT_EQ(all[4].start - 2048, ext);

    std::string out = Out({"ReadOnly", "DSK1:", "P1"});
    EXPECT_TRUE(Contains(out, "\tFound Partition num: 1\r\n")) << out;
    EXPECT_TRUE(Contains(out, "\t Wrote the MBR updated with Read-Only\r\n")) << out;
    EXPECT_EQ(bootIndicators(), "00020000000000");

    out = Out({"ReadOnly", "DSK1:", "L3"});
    EXPECT_TRUE(Contains(out, "--> Extended partition: StartSector: 0x")) << out;
    EXPECT_TRUE(Contains(out, "\t Wrote the EBR updated with Read-Only\r\n")) << out;
    EXPECT_EQ(bootIndicators(), "00020000020000");

    out = Out({"ReadOnly", "DSK1:", "L5"});
    EXPECT_TRUE(Contains(out, "--> 1st EBR: 5, StartSector: 0x")) << out;
    EXPECT_EQ(bootIndicators(), "00020000020002");
    int status = 1;
    Sh("sfdisk --dump " + Image() + " >/dev/null", &status);
    EXPECT_EQ(status, 0);

    std::string image = Sh("md5sum < " + Image());
    EXPECT_TRUE(Contains(Out({"ReadOnly", "DSK1:", "l5"}), "Unable to find partition: l5\r\n"));
    EXPECT_TRUE(
        Contains(Out({"ReadOnly", "DSK1:", "Nope"}), "\r\nCmdMarkReadOnly returned 1\r\n\r\n"));
    EXPECT_EQ(Out({"ReadOnly", "DSK9:", "P1"}), "\r\nCould not open Partition DSK9:\r\n\r\n");
    EXPECT_EQ(Out({"ReadOnly", "DSK1:"}), "MarkReadOnly <partition name>\r\n");
    EXPECT_EQ(Sh("md5sum < " + Image()), image);
}

TEST_F(PartitionTest, ReadOnlyOnATableMadeBySfdisk) {
    MakeImage();
    Sfdisk("label: dos\\n,4M,c\\n,4M,c\\n,,5\\n,4M,c\\n,4M,c\\n,4M,c\\n");
    std::vector<SfdiskPart> all = Parts(Dump());
    ASSERT_EQ(all.size(), 6u) << Dump();
    // The storage manager names the partitions; the fourth listed is the
    // second logical one.
    std::string list = Out({"ListParts", "DSK1:"});
    size_t at = 0;
    std::vector<std::string> names;
    while ((at = list.find("Part: ", at)) != std::string::npos) {
        at += 6;
        names.push_back(list.substr(at, list.find(' ', at) - at));
    }
    ASSERT_EQ(names.size(), 5u) << list;
    std::string out = Out({"ReadOnly", "DSK1:", names[3]});
    EXPECT_TRUE(Contains(out, "\t Wrote the EBR updated with Read-Only\r\n")) << out;
    EXPECT_EQ(Hex((all[4].start - 2048) * 512 + 446, 1), "02");
    EXPECT_EQ(Hex(all[2].start * 512 + 446, 1), "00");
    EXPECT_EQ(Hex(446 + 32, 1), "00");
}

TEST_F(PartitionTest, ReadOnlyNumbersOnlyEntriesThatLieInTheStore) {
    MakeImage();
    Sfdisk("label: dos\\n,4M,c\\n,4M,c\\n,4M,c\\n");
    // Entry 1 now starts far past the end of the store: it is listed by no
    // one, so the second listed partition is the one in entry 2.
    Sh("printf '\\000\\000\\000\\020' | dd of=" + Image() +
       " bs=1 seek=" + std::to_string(446 + 16 + 8) + " conv=notrunc status=none");
    std::string list = Out({"ListParts", "DSK1:"});
    size_t second = list.find("Part: ", list.find("Part: ") + 1);
    ASSERT_NE(second, std::string::npos) << list;
    std::string name = list.substr(second + 6, list.find(' ', second + 6) - second - 6);
    EXPECT_TRUE(
        Contains(Out({"ReadOnly", "DSK1:", name}), "\t Wrote the MBR updated with Read-Only"));
    EXPECT_EQ(Hex(446, 1) + Hex(446 + 16, 1) + Hex(446 + 32, 1), "000002");
}

TEST_F(PartitionTest, CyclicExtendedChainEndsWithAMessage) {
    for (const char* name : {"P0", "P1", "P2", "L3", "L4"}) Create(name, "2");
    std::vector<SfdiskPart> all = Parts(Dump());
    ASSERT_EQ(all.size(), 6u) << Dump();
    // Point the second EBR's link back at the first one.
    unsigned long long second = all[5].start - 2048;
    Sh("printf '\\000\\000\\000\\000' | dd of=" + Image() +
       " bs=1 seek=" + std::to_string(second * 512 + 446 + 16 + 8) + " conv=notrunc status=none");
    Sh("printf '\\005' | dd of=" + Image() +
       " bs=1 seek=" + std::to_string(second * 512 + 446 + 16 + 4) + " conv=notrunc status=none");
    Sh("printf '\\000\\020' | dd of=" + Image() +
       " bs=1 seek=" + std::to_string(second * 512 + 446 + 16 + 12) + " conv=notrunc status=none");
    // A partition that is not there: nothing is written, and nothing loops.
    std::string image = Sh("md5sum < " + Image());
    plat::testing::RunResult r =
        plat::testing::RunTool("Tembrak", {"ReadOnly", "DSK1:", "Nope"}, "", 20);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "CmdMarkReadOnly returned 1")) << r.out;
    EXPECT_EQ(Sh("md5sum < " + Image()), image);
    // The partitions before the loop are still marked where they are described.
    r = plat::testing::RunTool("Tembrak", {"ReadOnly", "DSK1:", "L4"}, "", 20);
    EXPECT_TRUE(Contains(r.out, "\t Wrote the EBR updated with Read-Only\r\n")) << r.out;
    EXPECT_EQ(Hex(second * 512 + 446, 1), "02");
}

}  // namespace
}  // namespace tembrak_test
