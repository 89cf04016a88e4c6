// Hollet end to end: its help listing and exit code, each command against the
// simulated "VEK1:" on the default device, the upgrades' staged bytes and
// chunks, and each failure line reached with faults and answers.
#include <cstdio>
#include <filesystem>

#include "tembrak_fixture.h"

namespace {

using tembrak_test::Contains;
using tembrak_test::Sh;

const char kImage[] = "fs/customer/vekmar_update.bin";
const char kImageArg[] = "\\customer\\vekmar_update.bin";
const char kName[] = "Vekmar.Engine.Firmware.hex";

std::string Fault(const std::string& device, const std::string& request, int error = 31,
                  int call = 0) {
    return "[[faults]]\ndevice = \"" + device + "\"\nrequest = " + request +
           "\nerror = " + std::to_string(error) + "\n" +
           (call ? "call = " + std::to_string(call) + "\n" : "");
}
std::string Answer(unsigned request, const std::string& hex, int call = 0) {
    return "[[answers]]\ndevice = \"VEK1:\"\nrequest = " + std::to_string(request) + "\ndata = \"" +
           hex + "\"\n" + (call ? "call = " + std::to_string(call) + "\n" : "");
}
std::string Hex(const std::string& bytes) {
    std::string s;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

class HolletTest : public ::testing::Test {
  protected:
    HolletTest() : root_("time_scale = 0.01\n") {}
    void Profile(const std::string& extra) { root_.WriteProfile("time_scale = 0.01\n" + extra); }
    plat::testing::RunResult Run(const std::vector<std::string>& args) {
        plat::testing::RunResult r = plat::testing::RunTool("Hollet", args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
    std::string Out(const std::vector<std::string>& args) { return Run(args).out; }
    std::string Image(size_t bytes) {
        std::string image;
        for (size_t i = 0; i < bytes; ++i)
            image.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
        root_.WriteFile(kImage, image);
        return image;
    }
    std::string Staged() const { return root_.ReadFile("run/vek1-image.bin"); }
    // A coprocessor with no upgrade staged or running.
    void Fresh() const {
        std::filesystem::remove(root_.Path("run/vek1-image.bin"));
        std::filesystem::remove(root_.Path("run/vek1/state"));
    }
    plat::testing::TempDeviceRoot root_;
};

TEST_F(HolletTest, HelpListsTheTwentyNineCommands) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"FWVersion", "Get the Vekmar FW Version"},
        {"FWUpgrade", "Perform a FW Upgrade "},
        {"FWVersionEx", "Get the Vekmar FW Version for requested name"},
        {"FWUpgradeEx", "Perform a FW Upgrade for requested name"},
        {"FWComplete", "Send Firmware Upgrades complete command"},
        {"UpgradeProgress", "Display UpgradeProgress"},
        {"FSSpace", "Display Vekmar FS Free space and Capacity"},
        {"EraseMode", "Set the Vekmar Erase mode"},
        {"CustomerErase", "Erase Customer Data with erase mode"},
        {"NormalErase", "Erase disk with Normal erase"},
        {"EnhancedErase", "Erase disk with Enhanced erase"},
        {"EraseProgress", "Get Erase Progress"},
        {"SmartData", "Display the S.M.A.R.T. data"},
        {"SmartStatus", "Report the S.M.A.R.T Status"},
        {"StorageStatus", "Report the Storage Status"},
        {"LockStatus", "Report the Disk Lock Status"},
        {"SelfTest", "Run the Short/Long self test"},
        {"Identify", "Get Disk Identify data"},
        {"LockDisk", "Send Lock disk enabled"},
        {"ChangePwd", "Send Change disk Password"},
        {"FSCK", "FSCK vekmar disk"},
        {"TotalRAM", "Display Vekmar physical RAM available"},
        {"TotalHdd", "Display Vekmar engine HDD capacity"},
        {"Ping", "Send Ping command to vekmar"},
        {"CrashHandler", "Wait for crash to occur, output crash info"},
        {"BBLogSingle", "Send single log message to Black Box"},
        {"BBLog1K", "Force Black Box log overload w/ 1K messages"},
        {"BBLogBlocking", "Use old-style blocking IOCTL instead of queue"},
        {"Help", "Prints this message.\r\n"},
    };
    std::string want;
    for (const auto& [name, help] : rows)
        want += name +
                (name.size() <= 6    ? " \t\t\t"
                 : name.size() <= 14 ? " \t\t"
                                     : " \t") +
                help + "\r\n";
    EXPECT_EQ(Out({}), want);
    EXPECT_EQ(Out({"NoSuchCommand"}), want);
    EXPECT_EQ(Out({"help"}), want);
    // One-shot: the exit code is 0 whatever the command met.
    Profile("[drivers.vek1]\npresent = false\n");
    EXPECT_EQ(Out({"Ping"}), "Ping Failed to open Vekmar driver: 2");
}

TEST_F(HolletTest, CommandsOnTheDefaultDevice) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"FWVersion"},
         "Get vekmar interface version\r\nIntfVersion=0x00020004\r\nGet vekmar code version\r\n"
         "Vekmar code version=VK-2.7.118\r\n"},
        {{"FWVersionEx", kName},
         "Get vekmar interface version\r\nInterFace Version=0x00020004\r\nGet vekmar code "
         "versionEx\r\nVekmar Firmware: Vekmar.Engine.Firmware.hex, Vekmar code "
         "version=VK-2.7.118\r\n"},
        {{"FSSpace"}, "Vekmar Free Space: 350075503407\r\nVekmar capacity: 500107862016\r\n"},
        {{"SmartStatus"}, "Smart Status returned: 0x0\r\n"},
        {{"StorageStatus"}, "Disk Status returned: OK\r\n"},
        {{"LockStatus"}, "Disk LockStatus returned: NOT LOCKED\r\n"},
        {{"selftest", "Short"}, "Self test returned: 0x0\r\n"},
        {{"FSCK"}, "Vekmar FSCK: 0\r\n"},
        {{"TotalRAM"}, "Vekmar total RAM: 268435456\r\n"},
        {{"TotalHdd"}, "Vekmar total Hdd capacity: 476940\r\n"},
        {{"Ping"}, "Successfull ping command\r\n"},
        {{"EraseMode", "3PASS"}, ""},
        {{"BBLogSingle"}, ""},
        {{"BBLogBlocking"}, ""},
        {{"Identify"},
         "VEKMAR_DISK_IDENTIFY_DATA\r\n  StorageType: VEKMAR_DISK_ATA_ATAPI\r\n"
         "  Model: QZ Secure Hard Disk\r\n  SerialNumber: VK7Q0A2211\r\n"
         "  FirmwareRevision: VK0207\r\n  SED: 1\r\n  FIPS: 0\r\n\r\n"},
        {{"SmartData"},
         "Power on hours = 4211\r\nPower on/off cycles = 522\r\n"
         "Current HDD Temp = 36c, Worst Temp = 52c\r\n"
         "Total number of emergency retracts = 17, Max (20,000)\r\n"
         "Load/Unloads = 2874, Max (600,000)\r\nCurrent HDD Temp = 36 c\r\n"},
        {{"FWComplete"}, "FAILED Setting IOCTL_VEKMAR_UPGRADE_COMPLETE\r\n"},
        {{"LockDisk"}, "FAILED Locking the disk\r\n"},
        {{"FWVersionEx"},
         "FWVersionEx <Firmware Name>\r\nFor example FWVersionEx Vekmar.Engine.Firmware.hex\r\n"},
        {{"FWUpgrade"},
         "FWUpgrade [fw upgrade file name] \r\nFWUpgrade \\customer\\vekmar_update.bin\r\n"},
        {{"FWUpgradeEx", "a"},
         "FWUpgradeEx [fw upgrade file name] [upgrade name]\r\nFWUpgradeEx "
         "\\customer\\vekmar_update.bin Vekmar.Engine.Firmware.hex\r\n"},
        {{"FWUpgrade", "\\nope.bin"}, "\\nope.bin Upgrade File does not exist!\r\n"},
        {{"EraseMode"}, "EraseMode <file Erase mode>\r\n none, 1pass, 3pass\r\n"},
        {{"EraseMode", "2pass"}, "EraseMode <file Erase mode>\r\n none, 1pass, 3pass\r\n"},
        {{"CustomerErase"}, "CustomerErase <Customer Partition Erase>\r\n none, 1pass, 3pass\r\n"},
        {{"CustomerErase", "x"},
         "CustomerErase <Customer Partition Erase mode>\r\n none, 1pass, 3pass\r\n"},
        {{"SelfTest"}, "SelfTest <short/long>\r\nshort, long\r\n"},
        {{"SelfTest", "medium"}, "SelfTest <short/long>\r\n short or long\r\n"},
        {{"ChangePwd"}, "ChangePwd <Password>\r\n"},
        {{"FWVersionEx", "Other.hex"},
         "Get vekmar interface version\r\nInterFace Version=0x00020004\r\nGet vekmar code "
         "versionEx\r\nGet vekmar code version failed!! rc=0, error=2\r\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(Out(r.args), r.out) << r.args[0];
}

TEST_F(HolletTest, OneWordRequestsSendTheBuffersOfTheirRequest) {
    // The status requests only answer a word; the others take one in too.
    struct Row {
        const char* command;
        const char* request;
    };
    const Row rows[] = {
        {"SmartStatus", "ioctl 0x00082004 in 0 out 4 -> 1"},
        {"StorageStatus", "ioctl 0x0008228C in 0 out 4 -> 1"},
        {"LockStatus", "ioctl 0x00072340 in 0 out 4 -> 1"},
        {"FSCK", "ioctl 0x000822E0 in 4 out 4 -> 1"},
        {"TotalRAM", "ioctl 0x00082304 in 4 out 4 -> 1"},
        {"NormalErase", "ioctl 0x000822E4 in 4 out 4 -> 1"},
    };
    Profile("trace_requests = true\n");
    for (const Row& r : rows) {
        std::filesystem::remove(root_.Path("run/requests.log"));
        Fresh();
        Out({r.command});
        const std::string log = root_.ReadFile("run/requests.log");
        EXPECT_TRUE(Contains(log, std::string("VEK1: ") + r.request + "\n")) << r.command << "\n"
                                                                           << log;
    }
}

TEST_F(HolletTest, LockAndPasswordPersistWithoutTheText) {
    EXPECT_EQ(Out({"ChangePwd", "s3cret-Word"}), "");
    EXPECT_EQ(Out({"LockDisk"}), "");
    EXPECT_EQ(Out({"LockStatus"}), "Disk LockStatus returned: UNLOCKED_SUCCESS\r\n");
    std::string state = root_.ReadFile("run/vek1/state");
    EXPECT_TRUE(Contains(state, "password_hash ")) << state;
    EXPECT_FALSE(Contains(state, "s3cret"));
    EXPECT_EQ(Out({"ChangePwd", std::string(260, 'p')}),
              "ChangePwd: the password is longer than 259 characters\r\n");
}

TEST_F(HolletTest, PlainUpgradeStagesTheFileAndCompletes) {
    Image(300000);
    std::string out = Out({"FWUpgrade", kImageArg});
    EXPECT_TRUE(Contains(out,
                         "CmdVekmarDriver   OPENED OK \r\nInterface Version=0x00020004\r\n"
                         "Get vekmar code version\r\nVekmar code version=VK-2.7.118\r\n56 4b "))
        << out;
    EXPECT_TRUE(
        Contains(out,
                 "Upgrade Vekmar Firmware\r\n  Using File: \\customer\\vekmar_update.bin"
                 "\r\nPhysBase: 0x38000000, KernBase: 0xC8000000, PoolSize: 0x1000000\r\n"));
    int status = -1;
    Sh("cmp " + root_.Path(kImage) + " " + root_.Path("run/vek1-image.bin"), &status);
    EXPECT_EQ(status, 0);
    out = Out({"UpgradeProgress"});
    EXPECT_TRUE(Contains(out, "UpgradeStatus: 00000000, Percentcomplete: 100, loop: "));
    EXPECT_EQ(out.substr(out.find("Upgrade completed")),
              "Upgrade completed!! with Status of: 0x0\r\n");
    EXPECT_EQ(Out({"FWComplete"}), "");
    EXPECT_EQ(Out({"FWComplete"}), "FAILED Setting IOCTL_VEKMAR_UPGRADE_COMPLETE\r\n");
    // A plain upgrade needs the whole image in the pool.
    std::filesystem::remove(root_.Path("run/vek1-image.bin"));
    Profile("[drivers.mem1]\nplatform_pool_size = 299999\n");
    EXPECT_TRUE(
        Contains(Out({"FWUpgrade", kImageArg}),
                 "Continguous memory is too SMALL.  Required: 0x493E0, Available: 0x493DF\r\n"));
    EXPECT_FALSE(std::filesystem::exists(root_.Path("run/vek1-image.bin")));
}

TEST_F(HolletTest, ChunkedUpgradeSendsPoolSizedChunksInOrder) {
    const std::string image = Image(250000);
    // A 120000-byte pool: chunks of 120000, 120000 and 10000 bytes.
    Profile("[drivers.mem1]\nplatform_pool_size = 120000\n");
    std::string out = Out({"FWUpgradeEx", kImageArg, kName});
    EXPECT_TRUE(Contains(out, "  Image to upgrade Vekmar.Engine.Firmware.hex\r\n")) << out;
    EXPECT_EQ(Staged(), image);
    // The third chunk refused: the first two stay staged, in order.
    Fresh();
    Profile("[drivers.mem1]\nplatform_pool_size = 120000\n" + Fault("VEK1:", "0x822F4", 31, 3));
    out = Out({"FWUpgradeEx", kImageArg, kName});
    EXPECT_TRUE(Contains(out, "Update vekmar code failed!! rc=0, error=31, chunk: 3\r\n")) << out;
    EXPECT_EQ(Staged(), image.substr(0, 240000));
    // An image that divides evenly ends with an empty chunk.
    const std::string even = Image(240000);
    Fresh();
    Profile("[drivers.mem1]\nplatform_pool_size = 120000\n" + Fault("VEK1:", "0x822F4", 31, 4));
    out = Out({"FWUpgradeEx", kImageArg, kName});
    EXPECT_FALSE(Contains(out, "failed")) << out;
    EXPECT_EQ(Staged(), even);
    Fresh();
    Profile("[drivers.mem1]\nplatform_pool_size = 120000\n" + Fault("VEK1:", "0x822F4", 31, 3));
    EXPECT_TRUE(Contains(Out({"FWUpgradeEx", kImageArg, kName}), "chunk: 3\r\n"));
}

TEST_F(HolletTest, ProgressFollowsTheDriverUntilItLeavesRunning) {
    Profile(Answer(0x822B0, "bbbbbbbb0a000000", 1) + Answer(0x822B0, "bbbbbbbb14000000", 2) +
            Answer(0x822B0, "bbbbbbbb1e000000", 3));
    EXPECT_EQ(Out({"UpgradeProgress"}),
              "UpgradeStatus: bbbbbbbb, Percentcomplete: 10, loop: 0\r\n"
              "UpgradeStatus: bbbbbbbb, Percentcomplete: 20, loop: 1\r\n"
              "UpgradeStatus: bbbbbbbb, Percentcomplete: 30, loop: 2\r\n"
              "UpgradeStatus: 00000000, Percentcomplete: 0, loop: 3\r\n"
              "Upgrade completed!! with Status of: 0x0\r\n");
    Profile("[drivers.vek1]\nerase_ms = 60000\n");  // the first poll finds it running
    EXPECT_EQ(Out({"NormalErase"}), "Vekmar Normal Erase: 0\r\n");
    std::string out = Out({"EraseProgress"});
    EXPECT_TRUE(Contains(out, "EraseStatus: bbbbbbbb, Percentcomplete: ")) << out;
    EXPECT_TRUE(Contains(out, "EraseStatus: 00000000, Percentcomplete: 100, loop: "));
    EXPECT_EQ(out.substr(out.find("Erase completed")), "Erase completed!! with Status of: 0x0\r\n");
}

TEST_F(HolletTest, FailureLines) {
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {Fault("VEK1:", "\"open\"", 5), {"FWVersion"}, "FWVersion Failed to open Vekmar driver: 5"},
        {Fault("VEK1:", "\"open\"", 5),
         {"UpgradeProgress"},
         "CmdUpgradeProgress Failed to open Vekmar driver: 5"},
        {Fault("VEK1:", "\"open\"", 5),
         {"FWVersionEx", "x"},
         "CmdFWVersionEx Failed to open Vekmar driver: 5"},
        {Fault("VEK1:", "\"open\"", 5),
         {"BBLogSingle"},
         "BBSendLog: Failed to open Vekmar driver: 5\r\n"},
        {Fault("VEK1:", "\"open\"", 5),
         {"BBLogBlocking"},
         "BBLogBlocking: Failed to open Vekmar driver for blocking message: 5\r\n"},
        {Fault("VEK1:", "0x822B4"),
         {"FWVersion"},
         "Get vekmar interface version\r\nIoctl failed!! rc=0, "
         "error=31\r\nIntfVersion=0xdeadbeef\r\n"
         "Get vekmar code version\r\nVekmar code version=VK-2.7.118\r\n"},
        {Fault("VEK1:", "0x82280"),
         {"FWVersion"},
         "Get vekmar interface version\r\nIntfVersion=0x00020004\r\nGet vekmar code version\r\n"
         "Get vekmar code version failed!! rc=0, error=31\r\n"},
        {Fault("VEK1:", "0x822B4"),
         {"FWVersionEx", kName},
         "Get vekmar interface version\r\nInterFace Version FAILED!! rc=0, error=31\r\n"
         "Get vekmar code versionEx\r\nVekmar Firmware: Vekmar.Engine.Firmware.hex, Vekmar code "
         "version=VK-2.7.118\r\n"},
        {Fault("VEK1:", "0x822B0", 21),
         {"UpgradeProgress"},
         "UpgradeProgress request failed!! rc=0, error=21\r\n"},
        {Fault("VEK1:", "0x822B8", 21),
         {"EraseProgress"},
         "Erase Status request failed!! rc=0, error=21\r\n"},
        {Fault("VEK1:", "0x82294"), {"FSSpace"}, "FAILED Getting Capacity\r\n"},
        {Fault("VEK1:", "0x82290"), {"FSSpace"}, "FAILED Getting Free Space\r\n"},
        {Fault("VEK1:", "0x822A0"), {"EraseMode", "3pass"}, "FAILED Setting file erase mode\r\n"},
        {Fault("VEK1:", "0x822A8"),
         {"CustomerErase", "1PASS"},
         "FAILED to erase Vekmar customer data\r\n"},
        {Fault("VEK1:", "0x822E4"), {"NormalErase"}, "FAILED Vekmar Normal Erase\r\n"},
        {Fault("VEK1:", "0x822E8"), {"EnhancedErase"}, "FAILED Vekmar Enhanced Erase\r\n"},
        {Fault("VEK1:", "0x82004"), {"SmartStatus"}, "FAILED get smart status\r\n"},
        {Fault("VEK1:", "0x8228C"), {"StorageStatus"}, "\r\nFAILED get disk status\r\n"},
        {Fault("VEK1:", "0x72340"), {"LockStatus"}, "\r\nFAILED get disk lock status\r\n"},
        {Fault("VEK1:", "0x8200C"), {"SelfTest", "long"}, "FAILED to run selftest\r\n"},
        {Fault("VEK1:", "0x822DC"), {"ChangePwd", "pw"}, "FAILED changing password\r\n"},
        {Fault("VEK1:", "0x822E0"), {"FSCK"}, "Vekmar FSCK: 0\r\n"},
        {Fault("VEK1:", "0x82304"), {"TotalRAM"}, "FAILED Getting total RAM\r\n"},
        {Fault("VEK1:", "0x82308"), {"TotalHdd"}, "FAILED Getting total Hdd capacity\r\n"},
        {Fault("VEK1:", "0x822EC"), {"Ping"}, "FAILED to send ping command\r\n"},
        {Fault("VEK1:", "0x81F90"), {"SmartData"}, "Get smart data call failed\r\n"},
        {Fault("VEK1:", "0x82010"), {"Identify"}, "Get Identify data call failed\r\n"},
        {Fault("VEK1:", "0x82344"),
         {"BBLogBlocking"},
         "BBLogBlocking: FAILED sending blocking msg to Vekmar black box\r\n"},
        {Fault("VEK1:", "0x822C8", 31, 1),
         {"BBLogSingle"},
         "BBSendLog: FAILED sending msg 0 to Vekmar black box\r\n"},
        {"[drivers.vek1]\nblackbox_depth = 500\n",
         {"BBLog1K"},
         "BBSendLog: FAILED sending msg 500 to Vekmar black box\r\n"},
        {"[drivers.vek1]\ndisk_present = false\n",
         {"StorageStatus"},
         "Disk Status returned: No Disk detected\r\n"},
        {"[drivers.vek1]\nstorage_status = 0x608EC08\n",
         {"StorageStatus"},
         "Disk Status returned: Mount Fail\r\n"},
        {"[drivers.vek1]\nstorage_status = 0x608EC09\n",
         {"StorageStatus"},
         "Disk Status returned: Unknown Status\r\n"},
        {Answer(0x72340, "04ec0806"),
         {"LockStatus"},
         "Disk LockStatus returned: Unlock Failed\r\n"},
        {Answer(0x72340, "01000000"),
         {"LockStatus"},
         "Disk LockStatus returned: Unknown Lock Status\r\n"},
    };
    for (const Case& c : cases) {
        Profile(c.profile);
        EXPECT_EQ(Out(c.args), c.out) << c.profile;
    }
}

TEST_F(HolletTest, UpgradeFailureLines) {
    Image(1000);
    struct Case {
        std::string profile;
        std::string line;
        bool staged;
    };
    const std::vector<Case> cases = {
        {Fault("MEM1:", "\"open\""), "Unable to get a handle to the MemoryBroker.dll.\r\n", false},
        {Fault("MEM1:", "6"),
         "ERROR:  Ioctl call to memoryBroker for FoskMemoryManager failed.\r\n", false},
        {Fault("MEM1:", "2", 8),
         "Error: Not able to allocate memory with MemoryBroker, error code = 8\r\n", false},
        {Fault("VEK1:", "0x82284", 87), "Update vekmar code failed!! rc=0, error=87\r\n", false},
        {Fault("VEK1:", "0x82280"),
         "Get vekmar code version failed!! rc=0, error=31\r\n"
         "Vekmar code version=0123456789:;<=>?@ABCDEFGHIJKLMNO\r\n",
         true},
        {Fault("VEK1:", "0x822B4"), "Interface Version Ioctl failed!! rc=0, error=31\r\n", true},
        {Fault("VEK1:", "\"open\"", 5), "CmdVekmarDriver Failed to open Vekmar driver: 5", false},
    };
    for (const Case& c : cases) {
        Fresh();
        Profile(c.profile);
        std::string out = Out({"FWUpgrade", kImageArg});
        EXPECT_TRUE(Contains(out, c.line)) << c.profile << "\n" << out;
        EXPECT_EQ(std::filesystem::exists(root_.Path("run/vek1-image.bin")), c.staged) << c.profile;
    }
    // An empty image is refused by the driver, which writes nothing.
    Image(0);
    Fresh();
    Profile("");
    EXPECT_TRUE(
        Contains(Out({"FWUpgrade", kImageArg}), "Update vekmar code failed!! rc=0, error=87\r\n"));
    EXPECT_FALSE(std::filesystem::exists(root_.Path("run/vek1-image.bin")));
}

TEST_F(HolletTest, LaidOutSmartAndIdentifyPages) {
    std::string smart(516, '\0');
    smart[4] = 0x10;
    auto entry = [&](int i, int id, int worst, uint32_t raw) {
        char* e = &smart[4 + 2 + 12 * i];
        e[0] = static_cast<char>(id);
        e[4] = static_cast<char>(worst);
        for (int k = 0; k < 4; ++k) e[5 + k] = static_cast<char>(raw >> (8 * k));
    };
    entry(0, 190, 51, 40);
    entry(1, 194, 47, 0x129);
    entry(2, 231, 0, 88);
    std::string id(516, '\0');
    id[4] = 2;
    auto swapped = [&](int at, int n, const std::string& t) {
        for (int i = 0; i < n; ++i) id[at + (i ^ 1)] = i < static_cast<int>(t.size()) ? t[i] : ' ';
    };
    swapped(8, 40, "  eMMC Store 64");
    swapped(48, 20, "SN-0042");
    swapped(68, 8, "1.2");
    id[76] = 0, id[77] = 1;
    Profile(Answer(0x81F90, Hex(smart)) + Answer(0x82010, Hex(id)));
    EXPECT_EQ(Out({"SmartData"}),
              "Current HDD Temp = 40c, Worst Temp = 51c\r\nCurrent HDD Temp = 297 c\r\n"
              "Life Remaining = %88\r\n   Missing S.M.A.R.T. data\r\n");
    EXPECT_EQ(Out({"Identify"}),
              "VEKMAR_DISK_IDENTIFY_DATA\r\n  StorageType: VEKMAR_DISK_EMMC\r\n"
              "  Model: eMMC Store 64\r\n  SerialNumber: SN-0042\r\n  FirmwareRevision: 1.2\r\n"
              "  SED: 0\r\n  FIPS: 1\r\n\r\n");
    id[4] = 3;
    Profile(Answer(0x82010, Hex(id)));
    EXPECT_TRUE(Contains(Out({"Identify"}), "  StorageType: Unknown\r\n"));
}

TEST_F(HolletTest, CrashHandlerWaitsForTheCrashAndDumpsItsMetadata) {
    const std::string meta =
        std::string("\x01\x02") + "ABCDEFGHIJ" + "\x7a\x7b\xfe\xff";  // 16 bytes
    Profile("[drivers.vek1]\ncrash_after_ms = 12000\ncrash_code = \"HANG\"\ncrash_metadata = \"" +
            Hex(meta) + "\"\n");
    std::string out = Out({"CrashHandler"});
    // Waits of 5 s until the crash 12 s in (how many a loaded machine shows may vary).
    EXPECT_EQ(out.rfind("No crash event seen yet, waiting 5 seconds\r\nNo crash event seen yet, "
                        "waiting 5 seconds\r\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(out.substr(out.find("Received"), out.find("Hex dump") - out.find("Received")),
              "Received the crash event.\r\nSize: 0x00000024\r\nVersion: 0x00000001\r\n"
              "CrashCode: HANG, 0x48414e47\r\nMetaDataSize: 0x00000010\r\n");
    // One whole block: the metadata, then the rest of the record's zeros.
    std::string dump = out.substr(out.find("Hex dump of metadata\r\n"));
    size_t lines = 0, at = 0;
    std::string bytes;
    while ((at = dump.find('\n', at)) != std::string::npos) {
        ++at;
        if (dump.size() < at + 9 || dump[at + 8] != ':' || dump.compare(at, 7, "Address") == 0)
            continue;
        ++lines;
        for (int i = 0; i < 16; ++i)
            bytes.push_back(
                static_cast<char>(std::stoi(dump.substr(at + 9 + 3 * i, 2), nullptr, 16)));
    }
    EXPECT_EQ(lines, 32u);
    EXPECT_EQ(bytes.substr(0, 16), meta);
    EXPECT_EQ(bytes.substr(16), std::string(512 - 16, '\0'));
    // Text column: 0x20 to 0x79 as they are (so not 0x7a), a blank after the seventh.
    EXPECT_TRUE(
        Contains(dump, ":01 02 41 42 43 44 45 46:47 48 49 4a 7a 7b fe ff ..ABCDE FGHIJ....\n"))
        << dump.substr(0, 300);
}

}  // namespace

namespace {

// A tool that waits shows what it printed so far, also when its output goes
// to a file or a pipe: the lines are out before the wait, not at exit.
TEST(HolletOutput, WaitingLinesReachAFileWhileTheToolWaits) {
    plat::testing::TempDeviceRoot root(
        "time_scale = 0.1\n[drivers.vek1]\ncrash_after_ms = 3600000\n");
    const std::string out = root.Path("out.txt");
    plat::testing::Background hollet;
    ASSERT_TRUE(hollet.Start(plat::testing::BinDir() + "/Hollet", {"CrashHandler"}, out));
    std::string seen;
    for (int i = 0; i < 400 && seen.find("waiting 5 seconds") == std::string::npos; ++i) {
        usleep(50000);
        seen = root.ReadFile("out.txt");
    }
    EXPECT_TRUE(hollet.Running());
    hollet.Kill();
    EXPECT_EQ(seen.rfind("No crash event seen yet, waiting 5 seconds\r\n", 0), 0u) << seen;
}

}  // namespace
