// Volume labels and the file-system probe on volumes that mkfs.fat and
// mkfs.exfat made on a partition's byte range, checked with fatlabel,
// exfatlabel and fsck.
#include "boot_sector.h"
#include "platform/files.h"
#include "platform/storemgr.h"
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// Each test builds a volume with the peer tools in a scratch file, copies it into the disk image
// at the partition's start sector, runs the tool on the image, then copies the partition back out
// so that the peers can judge it. The one scratch file serves both directions, so a later Volume
// or Extract call overwrites what an earlier one left there.
class LabelTest : public TembrakDevice {
  protected:
    void SetUp() override {
        if (!HasPeer("mkfs.fat") || !HasPeer("mkfs.exfat") || !HasPeer("fatlabel") ||
            !HasPeer("exfatlabel"))
            GTEST_SKIP() << "needs dosfstools and exfatprogs";
        scratch_ = root_.Path("volume.img");
    }
    // A partition of `mb` MB holding the file system `mkfs` makes (run on a
    // file of the partition's size, then copied into the image).
    SfdiskPart Volume(const std::string& name, unsigned mb, const std::string& mkfs) {
        EXPECT_TRUE(Contains(Out({"CreatePart", "DSK1:", name, std::to_string(mb)}), "Created"));
        // The new partition is taken to be the last one in the dump, which holds as long as a test
        // adds its partitions one after another.
        SfdiskPart p = Parts(Dump()).back();
        int status = 1;
        // Removing the file first makes truncate create one full of zeros, so nothing of an
        // earlier volume survives. seek counts 512-byte sectors, the unit of p.start, and
        // conv=notrunc stops dd from cutting the image off after the volume.
        std::string out =
            Sh("rm -f " + scratch_ + " && truncate -s " + std::to_string(mb) + "M " + scratch_ +
                   " && " + mkfs + " " + scratch_ + " && dd if=" + scratch_ + " of=" + Image() +
                   " bs=512 seek=" + std::to_string(p.start) + " conv=notrunc status=none",
               &status);
        EXPECT_EQ(status, 0) << out;
        return p;
    }
    // The partition's bytes, copied out for the peers.
    std::string Extract(const SfdiskPart& p) {
        // There is no conv=notrunc here, so dd cuts the scratch file to the partition's exact
        // size.
        Sh("dd if=" + Image() + " of=" + scratch_ + " bs=512 skip=" + std::to_string(p.start) +
           " count=" + std::to_string(p.size) + " status=none");
        return scratch_;
    }
    std::string Trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    std::string scratch_;
};

TEST_F(LabelTest, ProbeNamesEachFileSystem) {
    Volume("Twelve", 2, "mkfs.fat -F 12");
    // The cluster size decides the FAT type: 8 MB is 16384 sectors, at 2 per cluster about 8100
    // clusters, above the 4085 that FAT16 needs.
    Volume("Sixteen", 8, "mkfs.fat -F 16 -s 2");
    // FAT32 needs at least 65525 clusters; 34 MB is 69632 sectors, which at one sector per cluster
    // still leaves enough after the two FATs.
    Volume("ThirtyTwo", 34, "mkfs.fat -F 32 -s 1");
    Volume("Ex", 8, "mkfs.exfat");
    Out({"CreatePart", "DSK1:", "Raw", "1"});
    std::string list = Out({"ListParts", "DSK1:"});
    for (const char* line : {"Part: Twelve      Fmt:FAT12 ", "Part: Sixteen     Fmt:FAT16 ",
                             "Part: ThirtyTwo   Fmt:FAT32 ", "Part: Ex          Fmt:ExFAT ",
                             "Part: Raw         Fmt:Unknown "})
        EXPECT_TRUE(Contains(list, line)) << line << "\n" << list;
}

TEST_F(LabelTest, MountNamesFatAndExFatVolumesAfterTheirLabels) {
    // The labels differ from the partition names, so the mount points show which of the two was
    // used.
    Volume("One", 16, "mkfs.fat -F 16 -n FATLBL");
    Volume("Two", 8, "mkfs.exfat -L ExLabel");
    std::string out = Out({"Mount", "DSK1:"});
    EXPECT_TRUE(Contains(out, "  Mounted partition: 0, at [\\FATLBL]\r\n")) << out;
    EXPECT_TRUE(Contains(out, "  Mounted partition: 1, at [\\ExLabel]\r\n")) << out;
}

TEST_F(LabelTest, UntrustedRootDirectoriesAreReadWithinTheirBounds) {
    // An exFAT label entry that claims 255 characters, and a FAT32 root
    // directory whose cluster chain loops on itself with no end mark in it.
    SfdiskPart ex = Volume("Ex", 8, "mkfs.exfat -L ABCDEFGHIJK");
    std::string img = Extract(ex);
    // The search pattern is the entry type, the count 11 and the first UTF-16 character "A", so i
    // + 1 is the count byte. The entry has room for just 11 characters.
    Sh("python3 -c \"d = bytearray(open('" + img +
       "', 'rb').read()); "
       "i = d.find(bytes([0x83, 11, ord('A'), 0])); d[i + 1] = 255; "
       "open('" +
       img + "', 'wb').write(d)\"");
    Sh("dd if=" + img + " of=" + Image() + " bs=512 seek=" + std::to_string(ex.start) +
       " conv=notrunc status=none");
    SfdiskPart fat = Volume("Loop", 34, "mkfs.fat -F 32 -s 1");
    img = Extract(fat);
    // r is the reserved sector count, where the first FAT starts, and d is the first data sector,
    // where root cluster 2 lies. Offset 8 in the FAT is the 4-byte entry of cluster 2, which now
    // links to itself. With one sector per cluster, 512 bytes of 0xE5 fill the whole root with
    // deleted entries.
    Sh("python3 -c \"import struct; f = open('" + img +
       "', 'r+b'); b = f.read(512); "
       "r = struct.unpack_from('<H', b, 14)[0]; d = r + b[16] * struct.unpack_from('<I', b, "
       "36)[0]; "
       "f.seek(r * 512 + 8); f.write(struct.pack('<I', 2)); "
       "f.seek(d * 512); f.write(b'\\xe5' * 512)\"");
    Sh("dd if=" + img + " of=" + Image() + " bs=512 seek=" + std::to_string(fat.start) +
       " conv=notrunc status=none");
    Profile("[drivers.dsk1]\nautomount = false\n");
    plat::testing::RunResult r = plat::testing::RunTool("Tembrak", {"Mount", "DSK1:"}, "", 30);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.out, "  Mounted partition: 0, at [\\ABCDEFGHIJK]\r\n")) << r.out;
    // The looping directory yields no label, so the mount point falls back to the partition name.
    EXPECT_TRUE(Contains(r.out, "  Mounted partition: 1, at [\\Loop]\r\n")) << r.out;
}

TEST_F(LabelTest, BlankLabelOnFatKeepsTheDirectory) {
    SfdiskPart p = Volume("Fat", 16, "mkfs.fat -F 16 -n FATLBL");
    // A file entry after the label entry: blanking the label must not end
    // the directory before it.
    std::string img = Extract(p);
    // The FAT16 root directory follows the reserved sectors and the FATs, and 32 skips the label
    // entry. The new entry is 11 name bytes, the archive attribute and 20 zeros, 32 in all: an
    // empty file with no cluster, which fsck accepts.
    Sh("python3 -c \"import struct; f = open('" + img +
       "', 'r+b'); b = f.read(512); "
       "r = struct.unpack_from('<H', b, 14)[0] + b[16] * struct.unpack_from('<H', b, 22)[0]; "
       "f.seek(r * 512 + 32); f.write(b'HELLO   TXT\\x20' + bytes(20))\"");
    Sh("dd if=" + img + " of=" + Image() + " bs=512 seek=" + std::to_string(p.start) +
       " conv=notrunc status=none");
    EXPECT_EQ(Out({"BlankLabel", "DSK1:", "Fat"}),
              "\r\nRemoved volume label from partition: Fat\r\n");
    img = Extract(p);
    int status = 1;
    std::string fsck = Sh("fsck.fat -n -l " + img, &status);
    EXPECT_EQ(status, 0) << fsck;
    // A label entry starting with a zero byte would mark the end of the directory and hide this
    // file from the listing.
    EXPECT_TRUE(Contains(fsck, "HELLO.TXT")) << fsck;
    EXPECT_EQ(Trim(Sh("fatlabel " + img)), "");
}

TEST_F(LabelTest, BlankLabelOnExFatZeroesTheCharactersAndKeepsTheCount) {
    SfdiskPart p = Volume("Ex", 8, "mkfs.exfat -L ExLabel");
    EXPECT_EQ(Out({"BlankLabel", "DSK1:", "Ex"}),
              "\r\nRemoved volume label from partition: Ex\r\n");
    std::string img = Extract(p);
    // The label entry: type 0x83, the count kept (7), 22 zero bytes.
    std::string hex = Sh("xxd -p " + img + " | tr -d '\\n'");
    EXPECT_TRUE(Contains(hex, "8307" + std::string(44, '0'))) << "no blanked label entry";
    EXPECT_FALSE(Contains(hex, "45007800"));  // "Ex" in UTF-16
    int status = 1;
    std::string fsck = Sh("fsck.exfat -n " + img, &status);
    EXPECT_EQ(status, 0) << fsck;
}

TEST_F(LabelTest, RenamePartRefusesANameBeforeWritingAnything) {
    Volume("Sixteen", 8, "mkfs.fat -F 16 -s 2 -n OLD16");
    const std::string before = Sh("md5sum < " + Image());
    for (const std::string& name : {std::string(".."), std::string("/abs"), std::string("a/b"),
                                    std::string("C:"), std::string(""), std::string(40, 'N')}) {
        EXPECT_EQ(Out({"RenamePart", "DSK1:", "Sixteen", name}),
                  "\r\nNamePartition returned 87\r\n\r\n")
            << name;
        // Comparing after each name ties a stray write to the name that caused it.
        EXPECT_EQ(Sh("md5sum < " + Image()), before) << name;
    }
    EXPECT_TRUE(Contains(Out({"ListParts", "DSK1:"}), "Part: Sixteen ")) << "name kept";
}

TEST_F(LabelTest, ExFatLabelTakesElevenCharactersAndRefusesLongerWithoutWriting) {
    SfdiskPart p = Volume("Ex", 8, "mkfs.exfat -L Keep");
    char label[] = "ABCDEFGHIJKLM";
    {
        HANDLE store = OpenStore(u"DSK1:");
        ASSERT_NE(store, INVALID_HANDLE_VALUE);
        HANDLE part = OpenPartition(store, u"Ex");
        ASSERT_NE(part, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WriteVolumeLabel(part, 512, label, 11, TRUE), 0u);
        // Hashed after the accepted write, so the refused lengths are compared with the new label
        // in place.
        std::string before = Sh("md5sum < " + Image());
        // 12 is the first length over the limit, and 13 is the whole text.
        for (DWORD length : {12u, 13u}) {
            EXPECT_EQ(WriteVolumeLabel(part, 512, label, length, TRUE),
                      static_cast<DWORD>(ERROR_INVALID_PARAMETER))
                << length;
            EXPECT_EQ(Sh("md5sum < " + Image()), before) << length;
        }
        CloseHandle(part);
        CloseHandle(store);
    }
    // The newline in the expected text proves that the label ends after the eleventh character.
    EXPECT_TRUE(Contains(Sh("exfatlabel " + Extract(p)), "label: ABCDEFGHIJK\n"));
}

TEST_F(LabelTest, RenamePartWritesTheBootSectorLabelOfFatOnly) {
    SfdiskPart fat16 = Volume("Sixteen", 8, "mkfs.fat -F 16 -s 2 -n OLD16");
    SfdiskPart fat32 = Volume("ThirtyTwo", 34, "mkfs.fat -F 32 -s 1 -n OLD32");
    EXPECT_EQ(Out({"RenamePart", "DSK1:", "Sixteen", "Alpha"}), "");
    EXPECT_EQ(Out({"RenamePart", "DSK1:", "ThirtyTwo", "LongerThanEleven"}), "");
    // The label field is at byte 43 of a FAT16 boot sector and at byte 71 of a FAT32 one. It holds
    // 11 bytes, padded with blanks or cut, with the case kept.
    EXPECT_EQ(Hex(fat16.start * 512 + 43, 11), "416c706861202020202020");  // "Alpha"
    EXPECT_EQ(Hex(fat32.start * 512 + 71, 11), "4c6f6e6765725468616e45");  // "LongerThanE"
    // The label readers see it, and the FAT32 boot sector's backup agrees.
    EXPECT_EQ(Trim(Sh("fatlabel " + Extract(fat16))), "Alpha");
    EXPECT_EQ(Trim(Sh("fatlabel " + Extract(fat32))), "LongerThanE");
    int status = 1;
    std::string fsck = Sh("fsck.fat -n " + Extract(fat32), &status);
    EXPECT_EQ(status, 0) << fsck;
    std::string list = Out({"ListParts", "DSK1:"});
    EXPECT_TRUE(Contains(list, "Part: Alpha ")) << list;
    // Only the volume label is cut to 11 characters; the partition keeps all 16.
    EXPECT_TRUE(Contains(list, "Part: LongerThanEleven Fmt:FAT32")) << list;

    // exFAT (partition type 7) is not renamed, and nothing is written.
    MakeImage();
    Out({"FormatStore", "DSK1:"});
    Sfdisk("label: dos\\n,8M,7\\n");
    SfdiskPart ex = Parts(Dump())[0];
    // Volume would create a partition of its own, so its steps are repeated here for the one
    // sfdisk made.
    Sh("rm -f " + scratch_ + " && truncate -s 8M " + scratch_ + " && mkfs.exfat -L Keep " +
       scratch_ + " && dd if=" + scratch_ + " of=" + Image() +
       " bs=512 seek=" + std::to_string(ex.start) + " conv=notrunc status=none");
    std::string name = Out({"ListParts", "DSK1:"});
    // The test gave this partition no name, so it is read from the listing: the text after the six
    // characters of "Part: " up to the next blank.
    name = name.substr(6, name.find(' ', 6) - 6);
    std::string before = Sh("md5sum < " + Image());
    EXPECT_EQ(Out({"RenamePart", "DSK1:", name, "Other"}), "\r\nNamePartition returned 11\r\n\r\n");
    EXPECT_EQ(Sh("md5sum < " + Image()), before);
}

}  // namespace
}  // namespace tembrak_test
