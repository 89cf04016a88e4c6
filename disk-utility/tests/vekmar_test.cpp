// The Vekmar command end to end against the simulated "VEK1:": versions, the
// upgrade whose staged bytes the driver received, progress, and each failure
// line reached with faults and answers.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

const char kImage[] = "fs/customer/vekmar_update.bin";
const char kImageArg[] = "\\customer\\vekmar_update.bin";

// The request goes into the profile as it stands, so a named request has to bring its own quotes,
// as "\"open\"" does, while a control code such as 0x822B4 goes in bare.
std::string Fault(const char* device, const std::string& request, int error = 31) {
    return std::string("[[faults]]\ndevice = \"") + device + "\"\nrequest = " + request +
           "\nerror = " + std::to_string(error) + "\n";
}
// Unlike in Fault, the request is a number here and is written in decimal: 0x822B4 goes into the
// profile as 533172.
std::string Answer(const char* device, unsigned request, const std::string& hex) {
    return std::string("[[answers]]\ndevice = \"") + device +
           "\"\nrequest = " + std::to_string(request) + "\ndata = \"" + hex + "\"\n";
}

// Serves both as the whole output of a plain call and as the start of an upgrade's, so the
// versions have to come out before anything else. The dump runs to 32 bytes, the zeros after the
// text included.
const char kVersions[] =
    "CmdVekmarDriver   OPENED OK \r\nGet vekmar infterface version\r\n"
    "Interface Version=0x00020004\r\nGet vekmar code version\r\nVekmar code version=VK-2.7.118\r\n"
    "56 4b 2d 32 2e 37 2e 31 31 38 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 \r\n";

class VekmarTest : public TembrakDevice {
  protected:
    VekmarTest() : TembrakDevice("time_scale = 0.01\n") {}
    // Replaces the whole profile, so no fault or answer of an earlier call lasts. The default of
    // 300000 bytes is 0x493E0, the size that the small-pool case below counts on.
    void Setup(const std::string& extra, size_t imageBytes = 300000) {
        root_.WriteProfile("time_scale = 0.01\n" + extra);
        // The pattern starts 7, 138, 18 and repeats only every 251 bytes, which fits no
        // power-of-two block size, so a block staged twice or in the wrong place shows up in the
        // comparison.
        std::string image;
        for (size_t i = 0; i < imageBytes; ++i)
            image.push_back(static_cast<char>((i * 131 + 7) % 251));
        root_.WriteFile(kImage, image);
    }
    std::string Staged() const { return root_.ReadFile("run/vek1-image.bin"); }
};

TEST_F(VekmarTest, VersionsAndAnUpgradeTheDriverReceives) {
    // Long enough that the first poll, 5 s in, finds it running on a loaded machine.
    Setup("[drivers.vek1]\nupgrade_ms = 60000\n");
    EXPECT_EQ(Out({"Vekmar"}), kVersions);
    std::string out = Out({"Vekmar", kImageArg});
    // The expected text stops right after "KernBase: 0x" because the test does not pin the address
    // of the buffer itself.
    EXPECT_TRUE(Contains(
        out, std::string(kVersions) +
                 "Upgrade Vekmar Firmware\r\n  Using File: \\customer\\vekmar_update.bin\r\n"
                 "  File Size: 300000\r\n"
                 "PhysBase: 0x38000000, KernBase: 0xC8000000, PoolSize: 0x1000000\r\n"
                 "GetMemoryBuffer: PhysBase: 0x38000000, KernBase: 0x"))
        << out;
    // The percentage is left open, as it depends on how far the upgrade has come when the poll is
    // made.
    EXPECT_TRUE(Contains(out, "UpgradeStatus: bbbbbbbb, Percentcomplete: "));
    EXPECT_TRUE(Contains(out, "UpgradeStatus: 00000000, Percentcomplete: 100, loop: "));
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // The peer: the bytes the driver received are the file's.
    int status = -1;
    // cmp exits with 0 only for identical files, so a staged file that is absent or cut short
    // fails here too.
    Sh("cmp " + root_.Path(kImage) + " " + root_.Path("run/vek1-image.bin"), &status);
    EXPECT_EQ(status, 0);
    // The coprocessor remembers the finished upgrade.
    EXPECT_EQ(Out({"Vekmar", "ProGress"}),
              "CmdVekmarDriver   OPENED OK \r\nUpgradeStatus: 00000000, Percentcomplete: 100, "
              "loop: 0\r\n");
}

TEST_F(VekmarTest, PatternsShowWhatTheDriverDidNotWrite) {
    // The second answer supplies three bytes, so only the first three entries of the dump come
    // from the driver. The rest, 33 to 4f, is the tool's own filling, which counts up from 0x30
    // over 32 bytes.
    Setup(Answer("VEK1:", 0x822B4, "") + Answer("VEK1:", 0x82280, "41ff80"));
    std::string out = Out({"Vekmar"});
    EXPECT_TRUE(Contains(out, "Interface Version=0xdeadbeef\r\n"));
    // Bytes from 0x80 print as the signed values they are.
    EXPECT_TRUE(Contains(out,
                         "\r\n41 ffffffff ffffff80 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f 40 41 "
                         "42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f \r\n"))
        << out;
}

TEST_F(VekmarTest, FailureLines) {
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        // Each entry must occur somewhere in the output; the text around it is not checked.
        std::vector<std::string> lines;
        bool staged;
        bool polled = false;  // the progress step ran
    };
    // The pool of 299999 bytes is one short of the image, the closest size that must be refused.
    // "progress.bin" shows that the progress keyword has to be the whole argument, not just its
    // start.
    const std::vector<Case> cases = {
        {"",
         {"Vekmar", "a", "b"},
         {"Vekmar [fw upgrade file name] \r\nVekmar \\customer\\vekmar_update.bin\r\n"},
         false},
        {"",
         {"Vekmar", "\\customer\\missing.bin"},
         {"\\customer\\missing.bin File does not exist!\r\n"},
         false},
        {"", {"Vekmar", "progress.bin"}, {"progress.bin File does not exist!\r\n"}, false},
        {"[drivers.vek1]\npresent = false\n",
         {"Vekmar"},
         {"CmdVekmarDriver Failed to open Vekmar driver: 2"},
         false},
        {Fault("VEK1:", "\"open\"", 5),
         {"Vekmar", kImageArg},
         {"CmdVekmarDriver Failed to open Vekmar driver: 5"},
         false},
        {Fault("VEK1:", "0x822B4"),
         {"Vekmar"},
         {"Ioctl failed!! rc=0, error=31\r\nInterface Version=0xdeadbeef\r\n"},
         false},
        {Fault("VEK1:", "0x82280"),
         {"Vekmar"},
         {"Get vekmar code version failed!! rc=0, error=31\r\nVekmar code "
          "version=0123456789:;<=>?@ABCDEFGHIJKLMNO\r\n30 31 32 "},
         false},
        // A failure of the broker or the image file ends the command: nothing
        // went to the driver, so there is no progress to follow.
        {Fault("MEM1:", "\"open\""),
         {"Vekmar", kImageArg},
         {"Unable to get a handle to the MemoryBroker.dll.\r\n"},
         false},
        {Fault("Mem1:", "6"),
         {"Vekmar", kImageArg},
         {"ERROR:  Ioctl call to memoryBroker for FoskMemoryManager failed.\r\n"},
         false},
        {Fault("MEM1:", "2", 8),
         {"Vekmar", kImageArg},
         {"Error: Not able to allocate memory with MemoryBroker, error code = 8\r\n"},
         false},
        {"[drivers.mem1]\nplatform_pool_size = 299999\n",
         {"Vekmar", kImageArg},
         {"PoolSize: 0x493DF\r\nContinguous memory is too SMALL.  Required: 0x493E0, Available: "
          "0x493DF\r\n"},
         false},
        // A refused upgrade request goes on to the progress.
        {Fault("VEK1:", "0x82284", 87),
         {"Vekmar", kImageArg},
         {"Update vekmar code failed!! rc=0, error=87\r\nUpgradeStatus: 00000000, "
          "Percentcomplete: 0, loop: 0\r\n"},
         false,
         true},
        {Fault("VEK1:", "0x822B0", 21),
         {"Vekmar", "progress"},
         {"CmdVekmarDriver   OPENED OK \r\nUpgrade Status request failed!! rc=0, error=21\r\n"},
         false,
         true},
        {Fault("VEK1:", "0x822D0"),
         {"Vekmar", "PCIE"},
         {"CmdVekmarDriver   OPENED OK \r\nUpgradeStatus: 00000000, Percentcomplete: 0, loop: "
          "0\r\n"},
         false,
         true},
        {"",
         {"Vekmar", "pcie"},
         {"OPENED OK \r\nRestored the Vekmar PCIe data\r\nUpgradeStatus"},
         false,
         true},
    };
    for (const Case& c : cases) {
        Setup(c.profile);
        plat::testing::RunResult r = Tembrak(c.args);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(r.out, line)) << c.profile << "\n" << r.out;
        // Both spellings count as a poll: "UpgradeStatus" begins a status that was read, "Upgrade
        // Status" the line for a request that failed.
        EXPECT_EQ(Contains(r.out, "UpgradeStatus") || Contains(r.out, "Upgrade Status"), c.polled)
            << c.profile << "\n" << r.out;
        EXPECT_EQ(root_.ReadFile("run/vek1-image.bin").empty(), !c.staged) << c.profile;
        std::filesystem::remove(root_.Path("run/vek1-image.bin"));
        // The cases share one device root. Without this, an upgrade remembered from one case could
        // turn the 0 % that a later one expects into 100 %. Removing a file that does not exist is
        // no error.
        std::filesystem::remove(root_.Path("run/vek1/state"));
    }
}

TEST_F(VekmarTest, AnImageFileThatCannotBeOpenedEndsTheCommand) {
    // After a finished upgrade the coprocessor reports 0 at 100 %: a poll here
    // would read as if this upgrade had finished too.
    Setup("[drivers.vek1]\nupgrade_ms = 1\n");
    Out({"Vekmar", kImageArg});
    // The first upgrade staged its image here; it has to go, or the last check could not tell
    // which of the two runs wrote it.
    std::filesystem::remove(root_.Path("run/vek1-image.bin"));
    // Only the owner's read permission is left: the command still finds the file and its size, and
    // gets as far as the memory buffer before its open fails.
    std::filesystem::permissions(root_.Path(kImage), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    std::string out = Out({"Vekmar", kImageArg});
    EXPECT_TRUE(Contains(out, "GetMemoryBuffer: ")) << out;
    // Compares everything from the failure line to the end, so a poll printed after it would fail
    // the test. If the line is absent, substr throws, which fails the test as well.
    EXPECT_EQ(out.substr(out.find("\r\nFile Open failed")),
              "\r\nFile Open failed for \\customer\\vekmar_update.bin, error: 5\r\n");
    EXPECT_FALSE(std::filesystem::exists(root_.Path("run/vek1-image.bin")));
}

TEST_F(VekmarTest, AnEmptyImageIsRefusedAndWritesNothing) {
    Setup("", 0);
    std::string out = Out({"Vekmar", kImageArg});
    EXPECT_TRUE(Contains(out, "  File Size: 0\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Update vekmar code failed!! rc=0, error=87\r\n")) << out;
    // Asks for existence, not content: a staged file of zero bytes would count as written.
    EXPECT_FALSE(std::filesystem::exists(root_.Path("run/vek1-image.bin")));
}

TEST_F(VekmarTest, AStatusThatNeverEndsIsFollowedForAnHourOfDeviceTime) {
    // The profile is written directly because Setup would scale time by 0.01, making the hour last
    // 36 s; here it takes 0.036 s. The data is two little-endian 32-bit values, the status
    // 0xbbbbbbbb and the percentage 7.
    root_.WriteProfile("time_scale = 0.00001\n" + Answer("VEK1:", 0x822B0, "bbbbbbbb07000000"));
    std::string out = Out({"Vekmar", "progress"});
    EXPECT_TRUE(Contains(out,
                         "UpgradeStatus: bbbbbbbb, Percentcomplete: 7, loop: 719\r\n"
                         "Status still 0xbbbbbbbb after 3600 seconds; no longer waiting\r\n"))
        << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    // One poll every 5 s makes 720 in 3600 s, numbered 0 to 719.
    EXPECT_FALSE(Contains(out, "loop: 720"));
}

}  // namespace
}  // namespace tembrak_test
