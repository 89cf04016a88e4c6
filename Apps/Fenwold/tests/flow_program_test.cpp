// The Fenwold program against a device root: its console text and exit code.
#include "flow_fixture.h"

namespace flowtest {
namespace {

class ProgramTest : public FlowTest {};

TEST_F(ProgramTest, InstallsAndReportsItsStatusAsTheExitCode) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    // The program runs on its own here, so its output is in r and the fixture's console_ and
    // calls_ stay empty. The flag and the media reach it through the device root.
    plat::testing::RunResult r = plat::testing::RunTool("Fenwold", {}, "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("QZ (and)Fenwold\nFenwold: Android partition doesn't exist\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Installing system.img"), std::string::npos);
    EXPECT_NE(r.err.find("Done processing: cache.img"), std::string::npos) << "debug output on stderr";
    EXPECT_EQ(Super().type, "3c");

    UseProfile("[uefi]\npartitioner_revision = 0x00030001\n");
    r = plat::testing::RunTool("Fenwold", {}, "", 60);
    // EFI error codes set the highest bit, which an exit code can't carry. What remains of
    // EFI_UNSUPPORTED is 3.
    EXPECT_EQ(r.exitCode, 3) << "EFI_UNSUPPORTED";
    EXPECT_EQ(r.out,
              "QZ (and)Fenwold\n"
              "Fenwold: Error: MBR partitioner is too old, update your BIOS\n");
}

TEST_F(ProgramTest, ReadsTheMediaFromTheProfilesImageFolder) {
    MakeMedia();
    // The folder is moved, not copied, so nothing is left in the default place and a successful
    // run shows that image_dir was used.
    std::filesystem::rename(MediaDir(), root_->Path("media"));
    UseProfile("[uefi]\nimage_dir = \"media\"\n");
    SetFlag(u"AndroidEnableEx", 1);
    plat::testing::RunResult r = plat::testing::RunTool("Fenwold", {}, "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    Android pak version: 1.0.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Installing cache.img"), std::string::npos);
}

// The device's file system matches names without regard to case, the media
// folder included: no second, empty folder is made beside it.
TEST_F(ProgramTest, FindsTheMediaFolderInAnyCase) {
    MakeMedia();
    std::filesystem::rename(root_->Path("fs/EFI/Fenwold"), root_->Path("fs/EFI/fenwold"));
    std::filesystem::rename(root_->Path("fs/EFI"), root_->Path("fs/efi"));
    SetFlag(u"AndroidEnableEx", 1);
    plat::testing::RunResult r = plat::testing::RunTool("Fenwold", {}, "", 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Installing cache.img"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root_->Path("fs/EFI")));
}

}  // namespace
}  // namespace flowtest
