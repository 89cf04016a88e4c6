// The driver wrappers: the dummy driver's walk through a page, its answers
// to requests it does not know, and the driver log print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/cvd.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_driver.h"
#include "svr_options.h"
#include "svr_state.h"

namespace {

// Calls the driver wrappers in process, with a fresh device root and reset options for each
// fixture test and the console output gathered in a string. A test picks the dummy or the
// simulated driver through g_dummyDriverMode before it opens a handle, then sends requests through
// Send and reads the answer from its own record. The log print takes no handle; it works on
// g_svrState.videoHandle, so a test sets that first and looks at console_ afterwards. TearDown
// clears the sink and the shared handle so that neither reaches into the next test.
class RoadDriverTest : public ::testing::Test {
  protected:
    plat::testing::TempDeviceRoot root_;
    std::string console_;
    void SetUp() override {
        svrResetOptions();
        plat::SetConsoleSink([this](std::string_view s) { console_.append(s); });
    }
    void TearDown() override {
        // The sink captures this fixture, so it has to go before console_ is destroyed.
        plat::SetConsoleSink(nullptr);
        g_svrState.videoHandle = nullptr;
        svrResetOptions();
    }
    // The input buffer holds the pointer to the record, not the record itself, so its size is that
    // of a pointer. A null record therefore still arrives as a valid buffer with a null pointer
    // inside.
    static BOOL Send(HANDLE h, DWORD code, void* record) {
        return drvIoctl(h, code, &record, sizeof(record), nullptr, 0, nullptr, nullptr);
    }
};

TEST_F(RoadDriverTest, TheDummyWalksEachPageThroughItsFiveEvents) {
    g_dummyDriverMode = 1;
    HANDLE h = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    EXPECT_EQ(h, reinterpret_cast<HANDLE>(1));
    std::vector<uint32_t> record(cvd::kPageRecordWords, 0xAAAAAAAA);
    // The position runs on for the process; start from the top of a round.
    while (drvDummyWaits() % 5 != 0)
        ASSERT_EQ(Send(h, cvd::kIoctlWaitForEvent, record.data()), TRUE);
    cvd::VideoConfig config{};
    ASSERT_EQ(Send(h, cvd::kIoctlConfigure, &config), TRUE);
    // Ten waits in all: five that report quid 0, then five that report quid 1.
    for (uint32_t page = 0; page < 2; page++) {
        std::vector<uint32_t> types;
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(Send(h, cvd::kIoctlWaitForEvent, record.data()), TRUE);
            types.push_back(record[cvd::kEventWordType]);
            EXPECT_EQ(record[cvd::kEventWordError], 0u);
            EXPECT_EQ(record[cvd::kEventWordQuid], page);
        }
        // Comparing whole vectors checks the order as well as the set of types; 7, the last of
        // each round, is eVideoEventAllBeamsDone.
        EXPECT_EQ(types, (std::vector<uint32_t>{6, 1, 0, 5, 7}));
    }
    // Only the event words are written.
    EXPECT_EQ(record[cvd::kEventWordBeams], 0xAAAAAAAAu);
    // The low digits repeat the index 8, so a value written one word off would fail here.
    EXPECT_EQ(record[cvd::kEventWordCrc + 8], 0xC0DE0008u);
    cvd::CalibrationRecord calibration{};
    cvd::CopyDebugInfoRequest copy{};
    EXPECT_EQ(Send(h, cvd::kIoctlCalibrate, &calibration), FALSE);
    EXPECT_EQ(Send(h, cvd::kIoctlCopyDebugInfo, &copy), FALSE);
    EXPECT_EQ(Send(h, cvd::kIoctlWaitForEvent, nullptr), FALSE);
    EXPECT_EQ(drvCloseHandle(h), TRUE);
}

TEST_F(RoadDriverTest, DriverLogsArePrintedOrTheirFailureNamed) {
    // Dummy mode: handle 1 is no driver, both copies fail.
    g_dummyDriverMode = 1;
    g_svrState.videoHandle = reinterpret_cast<HANDLE>(1);
    // The print returns 1 even though both copies fail; the failures show only in the text.
    EXPECT_EQ(svrDumpDriverLogs(), 1);
    EXPECT_NE(console_.find("Grabbing error log...\r\nCopyDebugInfo Ioctl failed (6) on error log "
                            "retrival.\r\nGrabbing event log...\r\nCopyDebugInfo Ioctl failed (6) "
                            "on event log retrival.\r\n"),
              std::string::npos)
        << console_;

    // The simulated driver: its logs, as it kept them.
    g_dummyDriverMode = 0;
    // Without this the failure lines of the dummy run would still be found by the last search
    // below.
    console_.clear();
    HANDLE h = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    cvd::VideoConfig config{};
    config.beamCfg[0] = {1, 9, 0};  // a plane the driver refuses: an error log line
    EXPECT_EQ(Send(h, cvd::kIoctlConfigure, &config), FALSE);
    g_svrState.videoHandle = h;
    EXPECT_EQ(svrDumpDriverLogs(), 1);
    EXPECT_NE(console_.find("Error Log from driver:\r\n"), std::string::npos) << console_;
    EXPECT_NE(console_.find("configure beam 0 has plane 9 failed (87)"), std::string::npos);
    EXPECT_NE(console_.find("Event Log from driver:\r\n"), std::string::npos);
    EXPECT_EQ(console_.find("CopyDebugInfo Ioctl failed"), std::string::npos);
    drvCloseHandle(h);
}

// 37 is the last named error, so 38 checks the upper edge. 0xFFFFFFFF would pass a signed bounds
// check as -1 and read in front of the table.
TEST(RoadDriverNames, NamesOfEventsAndErrorsStayInTheirTables) {
    EXPECT_STREQ(svrEventName(7), "eVideoEventAllBeamsDone");
    EXPECT_STREQ(svrEventName(9), "eVideoEventUnknown");
    EXPECT_STREQ(svrVideoErrorName(37), "eVideoErrorPcodeUnderrun");
    EXPECT_STREQ(svrVideoErrorName(38), "eVideoErrorUnknown");
    EXPECT_STREQ(svrVideoErrorName(0xFFFFFFFF), "eVideoErrorUnknown");
}

}  // namespace
