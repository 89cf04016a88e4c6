// PowerSave, SpinDownUp, EnableRWData and DumpPCIeInfo end to end: the power
// state as the next run reads it, the spin cycles on a scaled clock with what
// the disk driver counted, and each failure line reached through the profile.
#include <filesystem>

#include "volume_fixture.h"

namespace tembrak_test {
namespace {

using PowerTest = VolumeDevice;

TEST_F(PowerTest, PowerSaveSetIsWhatTheNextRunGets) {
    struct Row {
        std::vector<std::string> set;
        std::string setOut;
        std::string getOut;
    };
    const std::vector<Row> rows = {
        {{"set", "3"}, "Set PowerSave is set to: 0x3\n", "Disk PowerSave is D3\n"},
        {{"set", "2"}, "Set PowerSave is set to: 0x2\n", "Disk PowerSave is D3\n"},
        {{"anything", "4"}, "Set PowerSave is set to: 0x4\n", "Disk PowerSave is D4\n"},
        {{"set", "5"}, "Set PowerSave is set to: 0x5\n", "Disk PowerSave is D0\n"},
        {{"set", "4"}, "Set PowerSave is set to: 0x4\n", "Disk PowerSave is D4\n"},
        {{"set", "-1"}, "Set PowerSave is set to: 0xffffffff\n", "Disk PowerSave is D0\n"},
        {{"SET", "1"}, "Set PowerSave is set to: 0x1\n", "Disk PowerSave is D0\n"},
        {{"set", "3"}, "Set PowerSave is set to: 0x3\n", "Disk PowerSave is D3\n"},
        // Refused: nothing is sent, the state stays.
        {{"set", "6"}, " -- Power save level is 0 - 5: 6\r\n", "Disk PowerSave is D3\n"},
        {{"set"}, " -- Need to specify a power save level\r\n", "Disk PowerSave is D3\n"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {"PowerSave", "DSK1:"};
        args.insert(args.end(), r.set.begin(), r.set.end());
        SCOPED_TRACE(args[2] + (r.set.size() > 1 ? " " + r.set[1] : ""));
        EXPECT_EQ(Out(args), r.setOut);
        EXPECT_EQ(Out({"PowerSave", "DSK1:", "GET"}), r.getOut);
    }
    // Kept in the device root for outside scripts and later runs.
    EXPECT_EQ(root_.ReadFile("power"), "DSK1: 3\n");
    EXPECT_EQ(Out({"PowerSave", "DSK1:"}),
              "\r\nPowerSave <dsk name> <get/set> <powersave level>\r\n\r\nPowerSave DSK1: set 3\r\n");
}

TEST_F(PowerTest, PowerSaveFailures) {
    EXPECT_EQ(Out({"PowerSave", "DSK9:", "get"}), "PowerSave FAILED: Store: DSK9:\n");
    Tables(Fault("DSK1:", "\"GetDevicePower\"", 21));
    EXPECT_EQ(Out({"PowerSave", "DSK1:", "get"}), "PowerSave FAILED: Store: DSK1:\n");
    // A failed set still confirms the level typed; the state is not changed.
    Tables(Fault("DSK1:", "\"SetDevicePower\"", 21));
    EXPECT_EQ(Out({"PowerSave", "DSK1:", "set", "3"}), "Set PowerSave is set to: 0x3\n");
    Tables("");
    EXPECT_EQ(Out({"PowerSave", "DSK1:", "get"}), "Disk PowerSave is D0\n");
}

TEST_F(PowerTest, SpinDownUpSleepsAndWakesTheDiskAHundredTimes) {
    Out({"DiskUsage", "Clear"});
    plat::testing::RunResult r = Tembrak({"SpinDownUp", "DSK1:", "\\customer"});
    // Loop 0 finds the disk asleep as asked; every write wakes it, so each
    // later loop finds it at full power and sends it to sleep again.
    std::string want = "Loop: 0, waiting for disk to spin-down\r\nDisk PowerSave is D3\r\n";
    for (int i = 1; i < 100; ++i)
        want += "Loop: " + std::to_string(i) +
                ", waiting for disk to spin-down\r\nDisk PowerSave is D0\r\n";
    want += "\r\nCmdForceDiskSpinDownUp returned 1\r\n\r\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(std::filesystem::file_size(root_.Path("fs/Customer/DefaultFile")), 51200u);
    std::string log = Requests();
    EXPECT_EQ(Count(log, "DSK1: SetDevicePower D3 -> 1"), 100u) << log;
    // The driver saw 100 one-sector writes, each after a spin-up.
    std::string usage = Out({"DiskUsage", "Get"});
    EXPECT_TRUE(Contains(usage, "Number of Reads: 0, Writes: 100\r\n")) << usage;
    EXPECT_TRUE(Contains(usage, "512Byte transfers:        0         100\r\n")) << usage;
    plat::testing::RunResult stats = Tembrak({"DiskStats", "DSK1:"});
    EXPECT_TRUE(Contains(stats.err, "DSK1: spin-ups from sleep 100\r\n")) << stats.err;
    // A later run of the cycles makes the file anew.
    Out({"SpinDownUp", "DSK1:", "\\Customer"});
    EXPECT_EQ(std::filesystem::file_size(root_.Path("fs/Customer/DefaultFile")), 51200u);
}

TEST_F(PowerTest, SpinDownUpStopsAtTheFirstFailure) {
    struct Row {
        std::string tables;
        std::string folder;
        std::string out;
    };
    const std::string loop0 = "Loop: 0, waiting for disk to spin-down\r\nDisk PowerSave is D3\r\n";
    const std::vector<Row> rows = {
        {"", "\\Nowhere", "File Open failed for \\Nowhere\\DefaultFile, error: 3\r\n"},
        {"", "\\Customer\\" + std::string(250, 'd'),
         "File Open failed for \\Customer\\" + std::string(250, 'd') +
             "\\DefaultFile, error: 206\r\n"},
        {Fault("DSK1:", "\"GetDevicePower\"", 21, 2), "\\Customer",
         loop0 + "Loop: 1, waiting for disk to spin-down\r\nPowerSave FAILED: Store: DSK1:, err: 21\n"},
        {Fault("\\\\Customer", "\"write\"", 29), "\\Customer", loop0 + "Write Failed, error: 29\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tables + r.folder);
        Tables(r.tables);
        EXPECT_EQ(Out({"SpinDownUp", "DSK1:", r.folder}), r.out);
    }
    Tables("");
    EXPECT_EQ(Out({"SpinDownUp", "DSK1:"}),
              "\r\nSpinDownUp <dsk name> <Path name to partition>\r\n\r\nSpinDownUp DSK1: "
              "\\customer\r\n");
    // A file that was made is closed on every path: it can be removed.
    EXPECT_TRUE(std::filesystem::remove(root_.Path("fs/Customer/DefaultFile")));
}

TEST_F(PowerTest, EnableRWDataSwitchesTheDriversActivityDump) {
    plat::testing::RunResult r = Tembrak({"EnableRWData", "DSK1:", "e"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(Requests(), "DSK1: ioctl 0x00001ACC in 0 out 1 -> 1"));
    r = Tembrak({"RawRead", "DSK1:", "none", "2", "5"});
    EXPECT_TRUE(Contains(r.err, "DSK1: read sector 5 count 2\r\n")) << r.err;
    // Any word but one starting with e disables.
    for (const char* word : {"D", "x"}) {
        EXPECT_EQ(Out({"EnableRWData", "DSK1:", word}), "");
        EXPECT_TRUE(Contains(Requests(), "DSK1: ioctl 0x00005691 in 0 out 1 -> 1"));
    }
    r = Tembrak({"RawRead", "DSK1:", "none", "2", "5"});
    EXPECT_FALSE(Contains(r.err, "read sector")) << r.err;
    // An asleep disk says that it spun up for the transfer.
    Out({"EnableRWData", "DSK1:", "E"});
    Out({"PowerSave", "DSK1:", "set", "3"});
    r = Tembrak({"RawRead", "DSK1:", "none", "1", "0"});
    EXPECT_TRUE(Contains(r.err, "DSK1: read sector 0 count 1 (spun up)\r\n")) << r.err;
    EXPECT_EQ(Out({"PowerSave", "DSK1:", "get"}), "Disk PowerSave is D0\n");

    Tables(Fault("DSK1:", "0x1ACC", 50));
    EXPECT_EQ(Out({"EnableRWData", "DSK1:", "e"}), "Ioctl failed!!\r\n");
    EXPECT_EQ(Out({"EnableRWData", "DSK7:", "e"}), "Open device DSK7: failed\r\n");
    EXPECT_EQ(Out({"EnableRWData", "DSK1:"}),
              "CmdEnableRWData <Disk Name> <e or d>\r\n\t to enable dumping read/write "
              "activity\r\n\tCmdEnableRWData DSK1: e\r\n");
}

TEST_F(PowerTest, DumpPCIeInfoOpensTheStoreAndSendsNothing) {
    EXPECT_EQ(Out({"DumpPCIeInfo", "DSK1:"}), "Ioctl failed!!\r\n");
    EXPECT_FALSE(Contains(Requests(), "ioctl"));
    EXPECT_EQ(Out({"DumpPCIeInfo", "DSK7:"}), "Open device DSK7: failed\r\n");
    EXPECT_EQ(Out({"DumpPCIeInfo"}), "DumpPCIeInfo <Disk Name>\r\n\tDumpPCIeInfo DSK1: \r\n");
}

}  // namespace
}  // namespace tembrak_test
