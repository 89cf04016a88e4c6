// Stavrel run as its own process: on a working device, on one without the
// variable driver, and with a library answer that the suite must catch.
#include <gtest/gtest.h>

#include <string>

#include "platform/test_support.h"

namespace {

const char kVendor[] = "845e3285-c67c-4f4b-9aa4-0ae91bd35089";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class StavrelRun : public ::testing::Test {
  protected:
    plat::testing::RunResult Stavrel(const std::vector<std::string>& args = {}) {
        return plat::testing::RunTool("Stavrel", args);
    }
    std::string Var(const std::string& name) {
        return root_.ReadFile("uefi/vars/" + name + "-" + kVendor);
    }
    plat::testing::TempDeviceRoot root_;
};

TEST_F(StavrelRun, PassesAndLeavesTheDeviceAsDescribed) {
    root_.WriteProfile("time_scale = 0.01\n");
    plat::testing::RunResult r = Stavrel();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "[  PASSED  ] 4 tests.")) << r.out;
    for (const char* line :
         {"TestRebootMode: originalRebootMode: 0x00000000 modifiedRebootMode: 0x00000001\r\n",
          "TestRebootState: Successfully tested setting reboot state\r\n",
          "TestCrashData: Successfully tested writing crash data\r\n",
          "VerifyAutoRebootMode: Successfully tested \"Auto reboot state NOT present\"\r\n",
          "VerifyAutoRecover: IsOkToAutoRecover succeeded for less than 30-mins test\r\n",
          "VerifyAutoRecover: IsOkToAutoRecover succeeded for more than 30-mins test\r\n"})
        EXPECT_TRUE(Contains(r.err, line)) << line << r.err;
    EXPECT_FALSE(Contains(r.err, "TearDown")) << r.err;
    // The device clock is 35 minutes ahead, the mode on, the reboot state
    // and the crash data gone.
    const long long offset = std::stoll(root_.ReadFile("clock_offset"));
    EXPECT_GE(offset, 21000000000ll - 600000000ll);
    EXPECT_LE(offset, 21000000000ll + 600000000ll);
    EXPECT_EQ(Var("AutoRecoverMode"), std::string("\x07\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(Var("CrashState"), "");
    EXPECT_EQ(Var("CrashData"), "");
}

TEST_F(StavrelRun, RestoresTheWholeModeWord) {
    root_.WriteFile(std::string("uefi/vars/AutoRecoverMode-") + kVendor,
                    std::string("\x07\0\0\0\x05\0\0\0", 8));
    plat::testing::RunResult r = Stavrel({"--gtest_filter=TestQuillon.TestRebootMode"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(
        r.err,
        "TestRebootMode: originalRebootMode: 0x00000005 modifiedRebootMode: 0x00000000\r\n"));
    EXPECT_EQ(Var("AutoRecoverMode"), std::string("\x07\0\0\0\x05\0\0\0", 8));
}

TEST_F(StavrelRun, EveryTestFailsWithoutTheDriver) {
    root_.WriteProfile("time_scale = 0.01\n[drivers.efi1]\npresent = false\n");
    plat::testing::RunResult r = Stavrel();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "[  FAILED  ] 4 tests, listed below:")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Value of: Status != ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  Actual: false\nExpected: true\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, "CreateFile failed for EFI driver : Error: 2\r\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "TestCrashData: Unable to write crash data to Nvram\r\n"));
    for (const char* line : {"VerifyAutoRebootMode: Unable to reset reboot data\r\n",
                             "TestCrashData: VerifyAutoRebootMode failed\r\n",
                             "TestRebootMode: Unable to restore original RebootMode",
                             "TestRebootState: Unable to restore original RebootState",
                             "\r\nStavrel: TearDown: Failed in call to AutoRecoverReset",
                             "\r\nStavrel: TearDown: Failed in call to DeleteCrashData"})
        EXPECT_TRUE(Contains(r.err, line)) << line;
}

// One failing driver request at a time reaches each failure line of the suite.
TEST_F(StavrelRun, EachFailingRequestIsReported) {
    struct Case {
        const char* test;
        const char* request;  // read 0x80512004, write 0x80512008
        int call;             // the Nth such request of the run
        int exitCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"TestRebootMode",
         "0x80512008",
         2,
         1,
         {"TestRebootMode: Successfully tested setting reboot mode\r\n"
          "TestRebootMode: Unable to restore original RebootMode"}},
        {"TestRebootState",
         "0x80512008",
         2,
         1,
         {"TestRebootState: Unable to restore original RebootState"}},
        {"TestCrashData",
         "0x80512008",
         1,
         1,
         {"TestCrashData: Unable to write crash data to Nvram\r\n"}},
        {"TestCrashData",
         "0x80512004",
         1,
         1,
         {"TestCrashData: Unable to get crash data from Nvram\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         1,
         1,
         {"VerifyAutoRebootMode: Unable to reset reboot data\r\n"
          "TestCrashData: VerifyAutoRebootMode failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         2,
         1,
         {"\r\nStavrel: DeleteCrashData: Failed to delete crash data"
          "VerifyAutoRebootMode: Unable to delete crash data\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         3,
         1,
         {"VerifyAutoRebootMode: Unable to set RebootMode\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         4,
         1,
         {"VerifyAutoRebootMode: Unable to set RebootMode\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         5,
         1,
         {"VerifyAutoRebootMode: Unable to reset reboot data\r\n"
          "TestCrashData: VerifyRebootState failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         8,
         1,
         {"\r\nStavrel: DeleteAutoRebootState: Failed to delete auto reboot state"
          "TestCrashData: VerifyRebootState failed\r\n"}},
        {"TestAutoRecover",
         "0x80512004",
         6,
         1,
         {"VerifyAutoRebootMode: Unable to delete auto reboot state\r\n"
          "TestCrashData: VerifyRebootState failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         9,
         1,
         {"VerifyAutoRecover: Unable to reset reboot data, AutoRecoverReset failed\r\n"
          "TestCrashData: VerifyAutoRecover failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         10,
         1,
         {"VerifyAutoRecover: SetAutoRecoverMode, Set reboot mode failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         11,
         1,
         {"VerifyAutoRecover: UEFISetRebootState, Set reboot state data failed\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         12,
         1,
         {"VerifyAutoRecover: WriteCrashDataToNVRam, Unable to write crash data to Nvram\r\n"
          "TestCrashData: VerifyAutoRecover failed\r\n"}},
        // The second half only reports.
        {"TestAutoRecover",
         "0x80512008",
         13,
         0,
         {"VerifyAutoRecover: WriteCrashDataToNVRam, Unable to write crash data to Nvram\r\n"}},
        {"TestAutoRecover",
         "0x80512008",
         14,
         0,
         {"\r\nStavrel: TearDown: Failed in call to AutoRecoverReset"}},
        {"TestAutoRecover",
         "0x80512008",
         15,
         0,
         {"\r\nStavrel: DeleteCrashData: Failed to delete crash data"
          "\r\nStavrel: TearDown: Failed in call to DeleteCrashData"}},
    };
    for (const Case& c : cases) {
        root_.WriteProfile(std::string("time_scale = 0.01\n[[faults]]\ndevice = \"EFI1:\"\n") +
                           "request = " + c.request +
                           "\nerror = 31\ncall = " + std::to_string(c.call) + "\n");
        plat::testing::RunResult r = Stavrel({std::string("--gtest_filter=TestQuillon.") + c.test});
        const std::string what =
            std::string(c.test) + " " + c.request + " #" + std::to_string(c.call);
        EXPECT_EQ(r.exitCode, c.exitCode) << what << "\n" << r.err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(r.err, line)) << what << "\n" << r.err;
    }
}

// The library's tenth variable read in the auto-recover test is that of the
// reboot state right after the crash write; answered "not found", the library
// sees no recovery reboot and lets the system recover: the suite must fail it.
TEST_F(StavrelRun, CatchesARecoveryAllowedRightAfterACrash) {
    root_.WriteProfile(
        "time_scale = 0.01\n[[faults]]\ndevice = \"EFI1:\"\nrequest = 0x80512004\nerror = 2\n"
        "call = 10\n");
    plat::testing::RunResult r = Stavrel({"--gtest_filter=TestQuillon.TestAutoRecover"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(
        Contains(r.err,
                 "VerifyAutoRecover: IsOkToAutoRecover failed for less than 30-mins test\r\n"
                 "TestCrashData: VerifyAutoRecover failed\r\n"))
        << r.err;
}

}  // namespace
