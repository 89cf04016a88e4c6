// The paperless self-test record derived from a job's pages, and the
// calibration request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_driver.h"
#include "svr_events.h"
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_selftest.h"
#include "svr_state.h"

TEST(StaticSelfTestMath, LineLengthAndInterPageGap) {
    // Clocks over MHz give microseconds: 880 / 88 = 10, times 250 is 2500, plus a fixed 1401 makes
    // 3901.
    EXPECT_EQ(calcBdLenSc(880, 250.0, 88.0), 3901);
    // 4740 is the width 4736 plus the side margin 4: 4740 / 88 x 250 = 13465.9, plus 1401 is
    // 14866.9, cut to 14866.
    EXPECT_EQ(calcBdLenSc(4740, 250.0, 88.0), 14866);  // the built-in page
    EXPECT_EQ(calcInterPageGap(15604, 2, false), 5u);
    EXPECT_EQ(calcInterPageGap(15604, 2, true), 13u);
    // Values a client's VIDEO block can carry stay defined.
    EXPECT_EQ(calcInterPageGap(0, 2, false), 0u);
    // Division by zero gives infinity, which has to be held at the largest int; converting it
    // directly would be undefined.
    EXPECT_EQ(calcBdLenSc(880, 250.0, 0.0), 2147483647);
    // A NaN counts as 0 here, which leaves just the fixed 1401.
    EXPECT_EQ(calcBdLenSc(880, 250.0, std::numeric_limits<double>::quiet_NaN()), 1401);
    EXPECT_EQ(calcBdLenSc(880, 250.0, -88.0), -2500 + 1401);
}

namespace {

// Fixture that hands svrConfigureVideoSelfTest() a job made by hand instead of a built page. Tests
// add pages with addPage(), adjust single beams and planes, and read the result from selfTestData.
// Job and pages come from calloc and belong to the fixture, which frees them in TearDown().
class StaticSelfTest : public ::testing::Test {
protected:
    plat::testing::TempDeviceRoot root_{"trace_requests = true\n"};
    std::string log_;
    SvrJob* job_ = nullptr;

    void SetUp() override {
        log_.clear();
        plat::SetDebugSink([this](std::string_view s) { log_.append(s); });
        svrResetOptions();
        svrResetEventState();
        svrClearSessionState();
        g_debugMsgLevel = 1;
        g_hostLinkMode = 1;  // no real-hardware width override unless a case asks
        // Zeroed, so every beam belongs to plane 0 until a test calls setPlane().
        std::memset(g_svrConfigCopy, 0, sizeof(g_svrConfigCopy));
        job_ = static_cast<SvrJob*>(std::calloc(1, sizeof(SvrJob)));
        job_->videoBufferHeight = 64;
        g_svrState.currentJob = job_;
    }
    void TearDown() override {
        // A test that opens the device sets driverOpenCount to 1 itself; that count is what gets
        // the handle closed here, before the state is cleared.
        if (g_svrState.driverOpenCount) drvCloseHandle(g_svrState.videoHandle);
        for (SvrPage* p = job_->pageList; p;) {
            // Read before the page is freed, since the link lives inside it.
            SvrPage* next = p->next;
            std::free(p);
            p = next;
        }
        std::free(job_);
        svrClearSessionState();
        g_svrState.videoHandle = nullptr;
        // The calibration test points this at a local record, which must not stay reachable after
        // the test.
        g_svrState.videoArgs = nullptr;
        g_hostLinkMode = 0;
        svrResetOptions();
        svrResetEventState();
        plat::SetDebugSink(nullptr);
    }

    // A page with every beam at `top`, side margin 4, all planes `height`
    // high and `width` wide, and a VIDEO block of n beams per channel at 88 MHz.
    SvrPage* addPage(uint32_t top, uint32_t height, uint32_t width, uint32_t n = 2) {
        auto* page = static_cast<SvrPage*>(std::calloc(1, sizeof(SvrPage)));
        for (VideoInfoBeam& b : page->fw.videoInfo) {
            b.topMargin[0] = top;
            b.sideMargin[0] = 4;
        }
        for (uint32_t p = 0; p < 4; p++) page->client.bmPageHeight[p] = height;
        page->client.bmPageWidth[0] = width;
        page->video.beamsPerChannel = n;
        const float mhz = 88.0f;
        std::memcpy(&page->video.videoFrequency, &mhz, sizeof(mhz));
        // Walks to the link that is still null, so the first page and later ones are appended
        // alike and list order is call order. The last page added is the one the self-test treats
        // as the last.
        SvrPage** link = &job_->pageList;
        while (*link) link = &(*link)->next;
        *link = page;
        job_->numPages++;
        return page;
    }
    // The beam configuration's colour plane of beam b.
    static void setPlane(uint32_t b, uint32_t plane) { g_svrConfigCopy[10 + 3 * b + 1] = plane; }

    bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }
};

}  // namespace

TEST_F(StaticSelfTest, OnePageTakesTheDeepestBeamAndTriplesTheWidthWithByteCounts) {
    g_dummyDriverMode = 1;
    SvrPage* page = addPage(2, 6080, 0);
    page->client.bmPageHeight[1] = 7000;
    setPlane(3, 1);
    // Half the plane height counts, so beam 3 ends at 9 + 7000 / 2 = 3509 and beam 2 at 10 + 6080
    // / 2 = 3050. The larger top margin alone does not win.
    page->fw.videoInfo[3].topMargin[0] = 9;   // 9 + 7000: the deepest
    page->fw.videoInfo[2].topMargin[0] = 10;  // plane 0: 10 + 6080
    // The page width is 0, so the largest side margin supplies the whole 880 clocks, which make
    // 3901.
    page->fw.videoInfo[7].sideMargin[0] = 880;

    svrConfigureVideoSelfTest();
    EXPECT_EQ(selfTestData.enable, 1u);
    EXPECT_EQ(selfTestData.numPages, 1u);
    EXPECT_EQ(selfTestData.beamsPerChannel, 2u);
    EXPECT_EQ(selfTestData.printedPageHeight, 9u + 7000 / 2 + 1);
    EXPECT_EQ(selfTestData.printedPageWidth, 3901u);

    // Any nonzero address serves to mark byte counts as present; the same page then gives 3 x 3901
    // = 11703.
    page->tsdoBcAddr = 0x1000;
    svrConfigureVideoSelfTest();
    EXPECT_EQ(selfTestData.printedPageWidth, 3u * 3901);
}

TEST_F(StaticSelfTest, TwoPagesPutTheLastPageIntoTheHighHalf) {
    g_dummyDriverMode = 1;
    // Expected values for two starting layouts of page 0. The height packs page 0 into the low 16
    // bits and the last page into the high ones: 66 | 171 << 16 is 0x00AB0042. The total line adds
    // the gap once more, 66 + 10 = 76 and 136 + 26 = 162.
    struct Case {
        bool sameTop;
        uint32_t height;
        const char* gapLine;
        const char* totalLine;
        const char* heightLine;
    };
    const Case cases[] = {
        // Page 0's beam 4 starts highest: 6 + 100 / 2 + 2 x 5; page 1: 20 + 300 / 2 + 1.
        {false, 66 | 171 << 16, " interPageGap_bds               = 10\n",
         " nonLastPageTotalBds            = 76\n",
         " selfTestData.printedPageHeight = 0x00AB0042 (171 << 16) | 66\n"},
        // Page 0 all level: beam 0 (10 + 200 / 2) and the gap of the flag, 13.
        {true, 136 | 171 << 16, " interPageGap_bds               = 26\n",
         " nonLastPageTotalBds            = 162\n",
         " selfTestData.printedPageHeight = 0x00AB0088 (171 << 16) | 136\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sameTop);
        TearDown();
        SetUp();
        g_dummyDriverMode = 1;
        // Two beams to a plane: beam 3 falls on plane 1 and beam 4 on plane 2, the planes whose
        // heights are changed below.
        for (uint32_t b = 0; b < 8; b++) setPlane(b, b / 2);
        SvrPage* first = addPage(10, 200, 0);
        first->client.bmPageHeight[2] = 100;
        // Beam 4 now starts above the others, so its shorter plane decides the height of page 0: 6
        // + 100 / 2 = 56 before the gap.
        if (!c.sameTop) first->fw.videoInfo[4].topMargin[0] = 6;
        SvrPage* last = addPage(10, 100, 876);
        last->client.bmPageHeight[1] = 300;
        // Makes beam 3 the deepest of the last page: 20 + 300 / 2 + 1 = 171, against 10 + 100 / 2
        // + 1 = 61 for a beam of plane 0.
        last->fw.videoInfo[3].topMargin[0] = 20;

        svrConfigureVideoSelfTest();
        EXPECT_EQ(selfTestData.numPages, 2u);
        EXPECT_EQ(selfTestData.printedPageHeight, c.height);
        EXPECT_EQ(selfTestData.printedPageWidth, 3901u);  // 876 + 4 clocks
        EXPECT_TRUE(logged(" bdLen_sc                       = 3901\n")) << log_;
        EXPECT_TRUE(logged(c.gapLine)) << log_;
        EXPECT_TRUE(logged(c.totalLine)) << log_;
        EXPECT_TRUE(logged(" numLastPageBds                 = 171\n")) << log_;
        EXPECT_TRUE(logged(c.heightLine)) << log_;
    }
}

TEST_F(StaticSelfTest, RealHardwareAndTheBackDoorOverrideTheSize) {
    struct Case {
        uint32_t hostLink, bufferHeight;
        int32_t pcode;
        uint32_t width, height;
        bool realHwLine;
    };
    // The maximum width needs both host link mode off and the larger buffer: with a buffer height
    // of 4 the computed 14866 stays. The back door sets width and height on its own, without the
    // hardware message.
    const Case cases[] = {
        {1, 64, 0, 14866, 3043, false},
        {0, 64, 0, 0xFFFFF, 3043, true},
        {0, 4, 0, 14866, 3043, false},
        {1, 64, 1, 0xFFFFF, 12800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hostLink << " " << c.bufferHeight << " " << c.pcode);
        TearDown();
        SetUp();
        g_dummyDriverMode = 1;
        addPage(2, 6080, 4736);
        // Assigned after SetUp(), which puts 1 and 64 into these two fields.
        g_hostLinkMode = c.hostLink;
        job_->videoBufferHeight = c.bufferHeight;
        g_pcodeBackDoor = c.pcode;
        svrConfigureVideoSelfTest();
        EXPECT_EQ(selfTestData.printedPageWidth, c.width);
        EXPECT_EQ(selfTestData.printedPageHeight, c.height);
        EXPECT_EQ(logged(" Real HW detected, setting printedPageWidth to maximum.\n"), c.realHwLine);
    }
}

TEST_F(StaticSelfTest, ARefusedSelfTestIsRememberedForTheEventWait) {
    // The fault is in the profile before the device is opened, and dummy driver mode stays off so
    // that the request really goes to the driver.
    root_.WriteProfile("[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B09\nerror = 31\n");
    g_svrState.videoHandle = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
    g_svrState.driverOpenCount = 1;
    addPage(2, 6080, 4736);
    svrConfigureVideoSelfTest();
    // The function returns no status to check here; the refusal is kept in this variable for the
    // later event wait.
    EXPECT_EQ(rememberedFailure, 2u);
    EXPECT_TRUE(logged("[Orvane] svrConfigureVideoSelfTest(): Problem with video self-test IOCTL call to CVD\r\n"))
        << log_;
}

TEST_F(StaticSelfTest, CalibrationFillsTheRecordAndIgnoresTheAnswer) {
    // The pass without a fault shows that the request is sent with the right record; the second
    // shows that a refusal changes neither the return value nor the record.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        TearDown();
        SetUp();
        if (fail) root_.WriteProfile("trace_requests = true\n[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B0B\n");
        g_svrState.videoHandle = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
        g_svrState.driverOpenCount = 1;
        // Filled with 7, which is none of the expected values, so a word left unwritten is
        // noticed.
        videoSRUpdateType record{{7, 7, 7, 7}};
        g_svrState.videoArgs = &record;
        EXPECT_EQ(performCalibration(), 0);
        EXPECT_EQ(record.word[0], 0u);
        EXPECT_EQ(record.word[1], 0u);
        EXPECT_EQ(record.word[2], 120u);
        EXPECT_EQ(record.word[3], 16384u);
        EXPECT_TRUE(logged("[Orvane] performCalibration(): performCalibration \n")) << log_;
        // The traced request is the evidence of what the driver received, and it is expected just
        // in the pass without the fault.
        bool sent = false;
        for (const plat::RequestRecord& r : plat::RequestLog(u"CVD1:"))
            sent |= r.request == "calibrate" && r.detail == "record={0,0,120,16384}";
        EXPECT_EQ(sent, !fail);
    }
}
