// The built-in page as the static test builds it, before it is queued: the
// record the driver will read, its tables, strips and relocated TOCs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cvd.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_beams.h"
#include "svr_handlers.h"
#include "svr_events.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_memory.h"
#include "svr_options.h"
#include "svr_page_params.h"
#include "svr_selftest.h"
#include "svr_state.h"
#include "svr_static_page_data.h"

namespace {

// Fixture for pages built in process. SetUp() starts a clean session with the static image and
// dummy driver modes on; a test then sets its options and calls build(), and TearDown() ends the
// job that build() left current. A test may also call TearDown() and SetUp() itself to start a new
// case, so the pair must stay repeatable within one test.
class StaticPageTest : public ::testing::Test {
protected:
    plat::testing::TempDeviceRoot root_;
    std::string log_;

    void SetUp() override {
        // The sink keeps a pointer to this fixture, so TearDown() has to remove it before log_ is
        // destroyed.
        plat::SetDebugSink([this](std::string_view s) { log_.append(s); });
        svrResetOptions();
        svrResetEventState();
        g_staticImageMode = 1;
        g_dummyDriverMode = 1;
        // -1 is not a beam number the tests expect, so a map left over from an earlier case cannot
        // pass for one the build filled in.
        for (auto& row : g_beamMap)
            for (int32_t& b : row) b = -1;
        ASSERT_EQ(svrGenConfigMemory(), 0);
        svrClearSessionState();
    }
    void TearDown() override {
        // Ended before the options are reset, so the job closes under the modes it was built with.
        // The pointer is null when a test has already ended its job.
        if (g_svrState.currentJob) {
            CommandHeader end{ID_END_JOB, 0};
            svrRxEndJob(&end);
        }
        svrResetOptions();
        svrResetEventState();
        plat::SetDebugSink(nullptr);
    }

    // A wrong failure count is reported together with the captured log but is not fatal; the page
    // is returned anyway, so callers check it for null first.
    SvrPage* build() {
        int failures = 0;
        SvrPage* page = svrStaticImageSetUp(&failures);
        EXPECT_EQ(failures, 0) << log_;
        return page;
    }
};

const uint32_t* Words(uint32_t address) { return ptrFrom32<const uint32_t>(address); }

}  // namespace

TEST_F(StaticPageTest, PageRecordTablesAndStripsAreThoseOfTheBuiltInPage) {
    // Set before build(), which copies them into the page record as margins; two different values
    // would show a swap.
    g_cropTop = 7;
    g_cropBottom = 9;
    SvrPage* page = build();
    ASSERT_NE(page, nullptr);
    const FwPageRecord& fw = page->fw;
    const StaticPageData& data = svrStaticPageData();

    EXPECT_EQ(g_svrState.currentJob->numPages, 1u);
    EXPECT_EQ(page->quid, 0u);
    EXPECT_EQ(g_svrState.driverOpenCount, 1u);
    EXPECT_EQ(fw.pageWidth, 4736u);
    EXPECT_EQ(fw.pageHeight, 6080u);
    // 4736 / 64 = 74 tiles across and 6080 / 64 = 95 down give 74 x 95 = 7030 TOCs.
    EXPECT_EQ(fw.stripQueue.numTocsPage, 7030u);
    EXPECT_EQ(fw.stripQueue.compMode, 2u);
    EXPECT_EQ(fw.bmTopMargin, 7u);
    EXPECT_EQ(fw.bmBottomMargin, 9u);
    EXPECT_EQ(fw.w4200, 0u);
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(page->client.bmPageWidth[p], 4736u);
        EXPECT_EQ(page->client.bmPageHeight[p], 6080u);
    }

    // Each table is a copy of the built-in one in table memory.
    struct Table {
        uint32_t address;
        const std::vector<uint32_t>* data;
    };
    const ChannelRecord& chan = fw.chan[0];
    // The last pair is indexed in opposite orders: the record goes by plane and then linescreen,
    // the built-in data by linescreen and then plane.
    const Table tables[] = {{fw.scaleTablePtr, &data.scale}, {fw.tacTablePtr, &data.tac},
                            {fw.trapTablePtr, &data.trap},   {chan.w4, &data.csc},
                            {chan.hitone, &data.hitone},     {fw.caretTablePtr0, &data.caret},
                            {chan.hav[3], &data.hav[3]},     {chan.plane[2].ls[1], &data.ls[1][2]}};
    for (const Table& t : tables) {
        // Fatal, because a zero address must not reach the memcmp below. Sizes count 32-bit words,
        // hence the factor 4.
        ASSERT_NE(t.address, 0u);
        EXPECT_TRUE(svrPoolContains(Words(t.address), static_cast<uint32_t>(t.data->size() * 4)));
        EXPECT_EQ(std::memcmp(Words(t.address), t.data->data(), t.data->size() * 4), 0);
    }
    EXPECT_EQ(chan.w5, 0xFu);  // the CSC plane map that byte 6 of the table points at
    // Linescreens as the HAV tables select them: 3, 3, 2 and 1.
    for (int p = 0; p < 4; p++)
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(chan.plane[p].ls[n] != 0, n < kStaticLinescreens[p]) << p << " " << n;
    EXPECT_EQ(fw.chan[1].hav[0], 0u);  // channel record 0 only
    EXPECT_EQ(fw.ewMode, 0u);          // not a 1200-dpi page

    // One strip of 64-pixel tiles over the whole page, starting at the first TOC.
    const auto* strip = ptrFrom32<const cvd::StripRecord>(fw.stripQueue.stripPtr);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->firstToc, page->tocAddr);
    EXPECT_EQ(strip->tileCode, 0x1000u);
    // The pixels of the whole page: 4736 x 6080 = 28794880.
    EXPECT_EQ(strip->size, 28794880u);
    EXPECT_EQ(strip->next, 0u);

    // TOCs relocated: tile pointers into the image, offsets within their row,
    // next fields as addresses; MAD tiles keep their pointer.
    const auto* tocs = ptrFrom32<const cvd::TocEntry>(page->tocAddr);
    const uint32_t firstData = kStaticTilesAcross + 1;  // row 1, column 1
    EXPECT_EQ(tocs[0].tile, 0u);
    EXPECT_EQ(tocs[firstData].tile, page->imgAddr);
    EXPECT_EQ(tocs[firstData].place, 64u << 4);
    // A TOC takes 16 bytes, so entry 75 links to entry 76 at tocAddr + 76 x 16 = tocAddr + 1216.
    EXPECT_EQ(tocs[firstData].next, page->tocAddr + (firstData + 1) * 16);
    const uint32_t* tile = ptrFrom32<const uint32_t>(tocs[firstData + 1].tile);
    EXPECT_EQ(tile[0], kStaticTileMagic);
    // A generated tile carries its own position, row in the high half and column in the low: row
    // 1, column 2 gives 0x00010002.
    EXPECT_EQ(tile[1], 1u << 16 | 2u);
    EXPECT_EQ(tocs[kStaticTocCount - 1].next & cvd::kTocE, cvd::kTocE);
}

TEST_F(StaticPageTest, VideoBlockAndBeamMapFollowTheEngine) {
    struct Case {
        const char* name;
        int32_t* flag;
        uint32_t beams;
        uint32_t inst[4];
        uint32_t rightToLeft[4];
    };
    const Case cases[] = {
        {"none", nullptr, 2, {0, 2, 4, 6}, {0, 0, 0, 0}},
        {"-quessa", &g_useQuessaEngine, 2, {0, 1, 2, 3}, {0, 0, 1, 1}},
        {"-quessaN", &g_useQuessaNewBeamsEngine, 2, {8, 9, 10, 11}, {0, 0, 1, 1}},
        {"-vornikQ", &g_useVornikQuadEngine, 4, {0, 2, 4, 6}, {0, 0, 0, 0}},
        {"-quessaQ", &g_useQuessaQuadEngine, 4, {0, 2, 4, 6}, {0, 0, 1, 1}},
        {"-lemmickSQ", &g_useLemmickBroltQuadEngine, 4, {0, 2, 4, 6}, {0, 0, 1, 1}},
        {"-ulvo", &g_useUlvoEngine, 2, {0, 2, 4, 6}, {0, 0, 0, 0}},
        {"-pexo", &g_useMonoQuadEngine, 4, {0, 2, 4, 6}, {0, 0, 0, 0}},
        {"-monoProd", &g_monoProduct, 2, {1, 2, 3, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's job and clears its engine flag. The new flag can be set only
        // after SetUp(), which resets the options.
        TearDown();
        SetUp();
        if (c.flag) {
            *c.flag = 1;
            g_useRealEngine = 1;  // as the command line sets it with any engine
        }
        SvrPage* page = build();
        ASSERT_NE(page, nullptr);
        const VideoBlock& v = page->video;
        EXPECT_EQ(v.beamsPerChannel, c.beams);
        float mhz;
        // The field holds the bits of a float, so they are copied, not converted; 88.0 is exact in
        // a float and can be compared for equality.
        std::memcpy(&mhz, &v.videoFrequency, sizeof(mhz));
        EXPECT_EQ(mhz, 88.0f);
        for (uint32_t g = 0; g < 4; g++) {
            EXPECT_EQ(v.group[g].instIndex, c.inst[g]) << g;
            EXPECT_EQ(v.group[g].scanRightToLeft, c.rightToLeft[g]) << g;
            // The index is the group's own number, except that group 3 goes back to 0 with
            // g_monoProduct, like the last entry of that case's inst row.
            EXPECT_EQ(v.group[g].bdIndex, c.flag == &g_monoProduct && g == 3 ? 0u : g) << g;
            EXPECT_EQ(v.group[g].topMargin, 2u);
            EXPECT_EQ(v.group[g].leftMargin, 4u);
        }
    }
}

// Under every engine the driver's beam configuration, the videoInfo records
// and the scan-line correction override number the beams alike: the beam map
// that the page parameters wrote. The scan directions are the static page's.
TEST_F(StaticPageTest, EveryEngineNumbersItsBeamsOneWay) {
    struct Case {
        const char* name;
        int32_t* flag;
        bool groupScan;   // the static page's groups 2 and 3 scan right to left
        bool pairedInst;  // each plane's beams are its group's instIndex and the beam 4 on
    };
    const Case cases[] = {
        {"-vornik", &g_useVornikEngine, false, false},
        {"-vornikQ", &g_useVornikQuadEngine, false, false},
        {"-quessa", &g_useQuessaEngine, true, true},
        {"-quessaN", &g_useQuessaNewBeamsEngine, true, true},
        {"-quessaQ", &g_useQuessaQuadEngine, true, false},
        {"-lemmickSQ", &g_useLemmickBroltQuadEngine, true, false},
        {"-zimmet", &g_useZimmetEngine, false, false},
        {"-ulvo", &g_useUlvoEngine, false, false},
        {"-pexo", &g_useMonoQuadEngine, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        *c.flag = g_useRealEngine = 1;
        SvrPage* page = build();
        ASSERT_NE(page, nullptr);
        cvd::VideoConfig config{};
        svrGenConfigBeams(&config);
        svrGenConfigBuffers(&config);  // keeps the copy the override reads
        uint32_t mapped = 0, active = 0;
        for (uint32_t p = 0; p < 4; p++) {
            for (uint32_t s = 0; s < 4 && g_beamMap[p][s] >= 0; s++, mapped++) {
                const uint32_t b = static_cast<uint32_t>(g_beamMap[p][s]);
                ASSERT_LT(b, 16u);
                EXPECT_EQ(config.beamCfg[b].active, 1u) << "beam " << b;
                EXPECT_EQ(config.beamCfg[b].colorPlane, p) << "beam " << b;
                EXPECT_EQ(config.beamCfg[b].beamControl >> 7 & 0xF, s) << "beam " << b;
                if (c.groupScan) {
                    EXPECT_EQ(page->fw.videoInfo[b].scanRightToLeft,
                              page->video.group[p].scanRightToLeft)
                        << "beam " << b;
                }
            }
        }
        for (const cvd::BeamCfg& b : config.beamCfg) active += b.active;
        EXPECT_EQ(active, mapped);
        if (!c.groupScan) {
            for (uint32_t b = 0; b < 16; b++)
                EXPECT_EQ(page->fw.videoInfo[b].scanRightToLeft, 0u) << "beam " << b;
        }
        if (c.pairedInst) {
            for (uint32_t p = 0; p < 4; p++) {
                const int32_t inst = static_cast<int32_t>(page->video.group[p].instIndex);
                EXPECT_EQ(g_beamMap[p][0], inst) << "plane " << p;
                EXPECT_EQ(g_beamMap[p][1], inst + 4) << "plane " << p;
            }
        }

        // The override moves each plane's inflection by the side margin of
        // that plane's first beam.
        const uint32_t width = page->client.bmPageWidth[0];
        uint32_t inflection = (width + 1) / 2;
        if ((inflection & 0xF) == 0) inflection += 2;
        svrTivraOverride(&page->fw, 1, 50);
        for (uint32_t p = 0; p < 4; p++) {
            int32_t first = 16;
            for (int32_t b : g_beamMap[p])
                if (b >= 0 && b < first) first = b;
            const uint32_t d = first < 16 ? page->fw.videoInfo[first].sideMargin[0] : 0;
            EXPECT_EQ(page->fw.tivra[p].jmConfig & 0xFFFF, inflection + d) << "plane " << p;
        }
    }
}

TEST_F(StaticPageTest, WithoutAnEngineEachPlaneHasTwoBeams) {
    SvrPage* page = build();
    ASSERT_NE(page, nullptr);
    for (int32_t p = 0; p < 4; p++) {
        // Plane 3, for example, gets beams 6 and 7.
        EXPECT_EQ(g_beamMap[p][0], 2 * p);
        EXPECT_EQ(g_beamMap[p][1], 2 * p + 1);
    }
    for (const VideoInfoBeam& b : page->fw.videoInfo) {
        EXPECT_EQ(b.active, 1u);
        EXPECT_EQ(b.topMargin[0], 2u);
        EXPECT_EQ(b.sideMargin[3], 4u);
        EXPECT_EQ(b.pwmV2R[0], 0x3AAAAAAAu);
        EXPECT_EQ(b.pwmR2V[3], 0x0011745Du);
    }
}

TEST_F(StaticPageTest, BackDoorMarksThePage) {
    g_pcodeBackDoor = 1;
    SvrPage* page = build();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->fw.w4200, 1u);
}

TEST_F(StaticPageTest, WithoutPoolMemoryThePageCannotBeBuiltAndTheTestFails) {
    svrMallocContigEnd = svrMallocContigPtr;  // the contiguous area is used up
    // Each failed allocation adds one, and the set-up still tries the image after the TOCs have
    // failed, which makes 2. The TOCs alone need 7030 x 16 = 112480 bytes.
    EXPECT_EQ(performStaticImageTest(0), 2);  // neither the TOCs nor the image fit
    EXPECT_NE(log_.find("performStaticImageTest(): Unable to allocate 112480 bytes of contiguous "
                        "memory for the TOCs\n"),
              std::string::npos)
        << log_;
    EXPECT_EQ(g_svrState.currentJob, nullptr);  // the job was still ended
    EXPECT_EQ(g_svrState.driverOpenCount, 0u);
}
