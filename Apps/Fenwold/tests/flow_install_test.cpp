// The installer's flow end to end on a simulated device: the partitioner calls
// of a full installation, what a second start, disabling, a fresh install and a
// version change do, and the bytes and tables the installer leaves behind.
#include "flow_fixture.h"

namespace flowtest {
namespace {

// Compared as a whole, so an extra, missing or moved call fails the test. The three equal lines
// stand for the three images, and the boot area is written after them, so the version is recorded
// only once the images have been handled.
const std::vector<std::string> kFullInstallCalls = {
    "FindPartition",
    // The mobile-OS partition is made on the boot drive.
    "GetPartitionHandles", "CreateMbrPartition", "SetPartitionAttributes",
    // Its virtual disk gets a table and the three images.
    "MountAsVirtualDisk", "ReadMbrBootArea", "InitDiskMbr",
    "FindPartition", "CreateAlignedPartition", "SetPartitionAttributes", "GetPartitionLbas",
    "FindPartition", "CreateAlignedPartition", "SetPartitionAttributes", "GetPartitionLbas",
    "FindPartition", "CreateAlignedPartition", "SetPartitionAttributes", "GetPartitionLbas",
    // The version record.
    "FindPartition", "GetPartitionLbas", "GetPartitionLbas", "WriteMbrBootArea",
    "UnmountVirtualDisk"};

// The images' partitions on the virtual disk, in table order.
const char* const kImages[] = {"root.img", "system.img", "cache.img"};

// Looks for each text after the end of the previous match. Other output may stand between them,
// parts of lines match too, and a text listed twice must occur twice.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& l : lines) {
        size_t found = text.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << l << "\" in\n" << text;
        at = found + l.size();
    }
}

class InstallTest : public FlowTest {
protected:
    // Compares the store with the .expanded files of the latest MakeMedia call. After new media
    // are made it therefore holds only if the installer has written all three images again.
    void ExpectImagesMatchPeer(const Partition& super) {
        std::vector<Partition> table = SuperTable(super);
        // Stops here on a wrong count, because the loop indexes three entries.
        ASSERT_EQ(table.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(table[i].type, "83");
            EXPECT_EQ(table[i].start % 2048, 0u) << "1 MiB aligned";
            Bytes expanded = ReadBytes(Work(std::string(kImages[i]) + ".expanded"));
            // The partition may be larger than its image, and only the image's length is compared.
            // Expanded images are whole 4 KiB blocks, so dividing by 512 loses nothing: root.img
            // has 48 * 4096 / 512 = 384 blocks.
            ASSERT_GE(table[i].size * 512, expanded.size());
            Bytes written = SuperBlocks(super, table[i].start, expanded.size() / 512);
            EXPECT_TRUE(written == expanded) << kImages[i] << " differs from simg2img's expansion";
        }
    }
};

TEST_F(InstallTest, FullInstallOnAFreshStore) {
    MakeMedia();
    // Without this variable the installer takes the disabled path and writes no images, as the
    // last test in this file shows.
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    EXPECT_EQ(calls_, kFullInstallCalls);
    ExpectInOrder(console_, {"QZ (and)Fenwold\n", "Fenwold: Android partition doesn't exist\n",
                             "Fenwold: AndroidEnabled = 1\n", "Fenwold: Creating Android partition ...\n",
                             "Fenwold: Android partition created.\n",
                             "MBR did not exist so doing a fresh install\n",
                             "Android current version: none\n", "    Android pak version: 1.0.0\n",
                             "Installing root.img", "Installing system.img", "Installing cache.img"});

    // The boot drive holds one enabled partition over the free space.
    std::string dump;
    std::vector<Partition> drive = ReadTable(StoreImage(), &dump);
    ASSERT_EQ(drive.size(), 1u) << dump;
    EXPECT_EQ(drive[0].type, "3c");
    EXPECT_EQ(drive[0].start, 2048u);
    const Partition super = drive[0];
    ExpectImagesMatchPeer(super);

    // The version record in the virtual disk's boot area.
    Bytes boot = SuperBlocks(super, 0, 1);
    // The record starts with its marker at byte 16, followed by the zero-terminated version text
    // at byte 24 and two 64-bit numbers at bytes 88 and 96.
    EXPECT_EQ(std::string(boot.begin() + 16, boot.begin() + 20), "DRDV");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data() + 24)), "1.0.0");
    std::vector<Partition> table = SuperTable(super);
    uint64_t freeStart, freeBlocks;
    // Copied out with memcpy, since a byte buffer can't be read through a uint64_t pointer without
    // breaking the aliasing rules.
    std::memcpy(&freeStart, boot.data() + 88, 8);
    std::memcpy(&freeBlocks, boot.data() + 96, 8);
    // start + size - 1 is the last block of system.img, and the free space begins 5 blocks later.
    // With start 4096 and size 1280 the last block is 5375 and freeStart is 5380. In a super
    // partition of 100000 blocks, freeBlocks is then 99999 - 5380 - 4 = 94615.
    EXPECT_EQ(freeStart, table[1].start + table[1].size - 1 + 5) << "after system.img";
    EXPECT_EQ(freeBlocks, (super.size - 1) - freeStart - 4);
}

TEST_F(InstallTest, SecondStartOnlyReappliesTheEnableState) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    // Takes the first 64 MiB of the drive, or all of it if it is smaller. A change beyond that
    // point would not be noticed by the comparison below.
    const Bytes before = ReadBytes(StoreImage(), 0, 64ull << 20);

    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    // Compared in full rather than searched, so any further line, such as an "Installing" message,
    // fails the test.
    EXPECT_EQ(console_,
              "QZ (and)Fenwold\n"
              "Fenwold: Android partition exists\n"
              "Fenwold: AndroidEnabled = 1\n"
              "Android current version: 1.0.0\n"
              "    Android pak version: 1.0.0\n");
    // The attributes are read but not set, because the partition already has the wanted state, and
    // WriteMbrBootArea is absent because the versions agree.
    EXPECT_EQ(calls_, (std::vector<std::string>{"FindPartition", "GetPartitionAttributes",
                                                "MountAsVirtualDisk", "ReadMbrBootArea",
                                                "UnmountVirtualDisk"}));
    EXPECT_TRUE(ReadBytes(StoreImage(), 0, 64ull << 20) == before) << "nothing was written";
}

TEST_F(InstallTest, DisablingMarksThePartitionAndKeepsTheImages) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    // Only the type byte changes: a boot indicator set on the entry stays.
    const std::vector<Partition> table = ReadTable(StoreImage());
    size_t entry = 0;
    while (entry < table.size() && table[entry].type != "3c") ++entry;
    ASSERT_LT(entry, table.size());
    Shell("sfdisk -q -A '" + StoreImage() + "' " + std::to_string(entry + 1));
    auto bootable = [&] {
        std::string dump;
        ReadTable(StoreImage(), &dump);
        return dump.find("bootable") != std::string::npos;
    };
    ASSERT_TRUE(bootable());
    SetFlag(u"AndroidEnableEx", 0);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    EXPECT_TRUE(bootable());
    EXPECT_EQ(console_,
              "QZ (and)Fenwold\n"
              "Fenwold: Android partition exists\n"
              "Fenwold: AndroidEnabled = 0\n"
              "Fenwold: Disabling Android partition\n");
    EXPECT_EQ(Super().type, "3a");
    ExpectImagesMatchPeer(Super());

    // Enabled again: the type byte comes back, nothing is rewritten.
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    EXPECT_NE(console_.find("Fenwold: Enabling Android partition\n"), std::string::npos);
    EXPECT_EQ(console_.find("Installing"), std::string::npos);
    EXPECT_EQ(Super().type, "3c");
    EXPECT_TRUE(bootable());
}

TEST_F(InstallTest, FreshInstallRewritesEverythingAndClearsTheFlag) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    // New images with the same version: only a fresh install writes them.
    MakeMedia(kVersion, 7);
    SetFlag(u"AndroidFreshInstall", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    ExpectInOrder(console_, {"Fenwold: AndroidFreshInstall = 1, Forcing a fresh install of Android!\n",
                             "Deleting Android Partitions\n", "Installing root.img",
                             "Installing system.img", "Installing cache.img"});
    // Three deletions match the three image partitions.
    EXPECT_EQ(Count("DeleteMbrPartition"), 3u);
    // If the flag stayed set, the next start would force another fresh install.
    EXPECT_FALSE(HasFlag(u"AndroidFreshInstall"));
    // The expanded files now come from seed 7, so images left over from the first installation
    // would not match.
    ExpectImagesMatchPeer(Super());
}

TEST_F(InstallTest, VersionChangeWritesTheUpgradableImagesOnly) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    // Must be read before the next MakeMedia call, which overwrites cache.img.expanded with the
    // new contents.
    const Bytes cacheBefore = ReadBytes(Work("cache.img.expanded"));
    MakeMedia("2.0.0", 9);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    ExpectInOrder(console_, {"Android current version: 1.0.0\n", "    Android pak version: 2.0.0\n",
                             "Installing root.img", "Installing system.img"});
    EXPECT_EQ(console_.find("Installing cache.img"), std::string::npos);
    const Partition super = Super();
    std::vector<Partition> table = SuperTable(super);
    ASSERT_EQ(table.size(), 3u);
    // The old contents are expected at the partition's place. The new media hold a cache.img made
    // from another seed, so writing it by mistake would show here.
    EXPECT_TRUE(SuperBlocks(super, table[2].start, cacheBefore.size() / 512) == cacheBefore)
        << "cache.img is left alone";
    // Only the first two images are compared with the new media. ExpectImagesMatchPeer would fail
    // here, as it also expects the new cache.img.
    for (size_t i = 0; i < 2; ++i) {
        Bytes expanded = ReadBytes(Work(std::string(kImages[i]) + ".expanded"));
        EXPECT_TRUE(SuperBlocks(super, table[i].start, expanded.size() / 512) == expanded);
    }
    Bytes boot = SuperBlocks(super, 0, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data() + 24)), "2.0.0");
}

TEST_F(InstallTest, DisabledFreshBootCreatesTheDisabledPartitionOnly) {
    // The media are complete and only the enable flag is missing, so the absence of image writes
    // comes from the flag and not from a lack of files.
    MakeMedia();
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    EXPECT_EQ(console_,
              "QZ (and)Fenwold\n"
              "Fenwold: Android partition doesn't exist\n"
              "Fenwold: Error getting AndroidEnabled: Not Found\n"
              "Fenwold: Fresh boot, creating Android Partition...\n"
              "Fenwold: Creating Android partition ...\n"
              "Fenwold: Android partition created.\n");
    EXPECT_EQ(Super().type, "3a");
    EXPECT_EQ(Count("MountAsVirtualDisk"), 0u) << "no image is written";
}

}  // namespace
}  // namespace flowtest
