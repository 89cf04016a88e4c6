// Strip building and TOC rewriting, the beam control words, the buffer line
// counts and the video buffer header numbers, on pages built in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cvd.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_beams.h"
#include "svr_events.h"
#include "svr_log.h"
#include "svr_memory.h"
#include "svr_options.h"
#include "svr_state.h"
#include "svr_strips.h"

namespace {

// Gives each test a fresh page on a job held by the fixture and reached through g_svrState, as the
// strip builders expect. Log output is gathered in log_, so tests can check messages as well as
// results.
class RoadConfigTest : public ::testing::Test {
  protected:
    plat::testing::TempDeviceRoot root_;
    SvrJob job_{};
    SvrPage* page_ = nullptr;
    std::string log_;

    void SetUp() override {
        // The sink holds a pointer to this fixture, so it has to be removed before the fixture
        // goes away; TearDown does that.
        plat::SetDebugSink([this](std::string_view s) { log_.append(s); });
        svrResetOptions();
        // Set after the option reset. Below level 3 svrReportTocs returns at once, while the level
        // 0 refusal messages are still there for tests to look for.
        g_debugMsgLevel = 1;
        ASSERT_EQ(svrGenConfigMemory(), 0);
        page_ = svrNewPage();
        ASSERT_NE(page_, nullptr);
        job_.pageList = job_.currentPage = page_;
        job_.videoBufferHeight = job_.defaultBufferHeight = 64;
        g_svrState.currentJob = &job_;
        // -1 marks a beam slot as unmapped, so a test that needs beams has to fill in the map
        // itself.
        for (auto& row : g_beamMap)
            for (int32_t& b : row) b = -1;
    }
    void TearDown() override {
        // The global still points at job_, a member of this fixture, and is cleared before the
        // page is released so that nothing can reach either one through it.
        g_svrState.currentJob = nullptr;
        svrReleasePage(page_);
        plat::SetDebugSink(nullptr);
        svrResetOptions();
    }

    // A tiled page of `count` TOCs given as {tile offset, size word, place, next}.
    cvd::TocEntry* Tocs(const std::vector<cvd::TocEntry>& tocs, uint32_t width, uint32_t height,
                        uint32_t imgSize = 0x10000) {
        ClientPageRecord& c = page_->client;
        c.pageWidth = page_->fw.pageWidth = width;
        c.pageHeight = page_->fw.pageHeight = height;
        // Tile mode 2 and tile size 64 are only the starting point. Tests that need another mode
        // or count change the client record after this call and before running a builder.
        c.tileMode = 2;
        c.tileSize = 64;
        c.numTocsPage = static_cast<uint32_t>(tocs.size());
        // The byte size and the count agree here. Tests of mismatched sizes break that agreement
        // on purpose afterwards.
        c.tocSize = static_cast<uint32_t>(tocs.size() * sizeof(cvd::TocEntry));
        c.imgSize = imgSize;
        page_->fw.stripQueue.numTocsPage = c.numTocsPage;
        // The table is placed in contiguous memory because the builders check it with
        // svrPoolContains. The returned pointer is the live table, so a test sees the rewrite
        // through it.
        auto* t = static_cast<cvd::TocEntry*>(svrMallocContig(c.tocSize));
        std::memcpy(t, tocs.data(), c.tocSize);
        page_->tocAddr = addr32(t);
        // The image is only reserved and its bytes are not set, because the builders look at its
        // address and size and not at its contents.
        page_->imgAddr = addr32(svrMallocContig(imgSize));
        return t;
    }
    cvd::StripRecord* Strip(uint32_t address) { return ptrFrom32<cvd::StripRecord>(address); }
};

// The cases use 16 TOCs across and 8 down, or 1 across for tile mode 3. For example, 180 degrees
// flipped starts at W - 1 = 15, and 270 degrees unflipped at H - 1 = 7. The 45 degree case pins
// the fallback to entry 0.
TEST(RoadStartToc, RotationAndFlipPickTheFirstTocRead) {
    struct Case {
        uint32_t rotate, tileMode, flip, W, H, want;
    } cases[] = {
        {0, 2, 0, 16, 8, 0},    {0, 2, 1, 16, 8, 112},  {0, 3, 0, 1, 8, 0},
        {0, 3, 1, 1, 8, 7},     {90, 1, 0, 16, 8, 120}, {90, 2, 1, 16, 8, 127},
        {180, 3, 0, 1, 8, 7},   {180, 3, 1, 1, 8, 0},   {180, 2, 0, 16, 8, 127},
        {180, 2, 1, 16, 8, 15}, {270, 2, 0, 16, 8, 7},  {270, 2, 1, 16, 8, 0},
        {45, 2, 1, 16, 8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(svrStartTocIndex(c.rotate, c.tileMode, c.flip, c.W, c.H), c.want)
            << c.rotate << "/" << c.tileMode << "/" << c.flip;
    }
}

TEST(RoadStartToc, NextFieldsAndPlacementOffsets) {
    // 0x31 is offset 0x30 with flag 1, and only the offset is added to the base. An offset of 0
    // gives the base itself.
    EXPECT_EQ(svrRelocateNext(0x31, 0x80001000), 0x80001031u);
    EXPECT_EQ(svrRelocateNext(0, 0x80001000), 0x80001000u);
    struct Case {
        uint32_t colorMode, packedMono, mbtc, place, want;
    } cases[] = {
        {2, 0, 0, 0x123, 0x483},  // mono: offset x 4, flag bits kept
        {2, 0, 1, 0x123, 0x123},  // mono with MBTC: unchanged
        {3, 1, 0, 0x125, 0x905},  // 1-bit expanded: x 8
        {0, 0, 0, 0x123, 0x123},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(svrScalePlacement(c.place, c.colorMode, c.packedMono, c.mbtc), c.want);
    }
}

// The page is 192 wide with 64-pixel tiles, so its three TOCs fill one row and one strip and share
// the first placement as their base.
TEST_F(RoadConfigTest, TiledPageBecomesOneStripWithRelocatedTocs) {
    // Three TOCs in list order; the middle one is a MAD tile.
    cvd::TocEntry* t = Tocs({{0x100 | 2, 0x40u << 16, 0x50 | 1, 0x10},
                             {0x999, 1, 0x60, 0x20},
                             {0x200, 0x40u << 16, 0x70, 0x0 | 1}},
                            192, 64);
    // Both addresses are taken from the page before the rewrite, so the expected values do not
    // depend on its output.
    const uint32_t img = page_->imgAddr, base = page_->tocAddr;
    ASSERT_EQ(svrConfigureStrips(), 1) << log_;
    // Offset 0x100 moves with the image and flag 2 stays.
    EXPECT_EQ(t[0].tile, img + 0x102);
    EXPECT_EQ(t[1].tile, 0x999u);  // a MAD tile keeps its word
    EXPECT_EQ(t[2].tile, img + 0x200);
    // Offsets relative to the strip's first placement (0x5 << 4).
    EXPECT_EQ(t[0].place, 0x01u);
    EXPECT_EQ(t[1].place, 0x10u);
    EXPECT_EQ(t[2].place, 0x20u);
    EXPECT_EQ(t[0].next, base + 0x10);
    // The last next field was offset 0 with E, so it becomes the base address with E kept.
    EXPECT_EQ(t[2].next, base | 1);
    const cvd::StripRecord* s = Strip(page_->fw.stripQueue.stripPtr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->number, 0u);
    EXPECT_EQ(s->firstToc, base);
    EXPECT_EQ(s->tileCode, 0x1000u);
    EXPECT_EQ(s->kind, 2u);
    EXPECT_EQ(s->size, 192u * 64u);
    // A lone strip has no successor.
    EXPECT_EQ(s->next, 0u);
    EXPECT_FALSE(svrPageRefused(page_));
}

TEST_F(RoadConfigTest, TileModeOneRelocatesMadTilesToo) {
    // The size word 1 is the same MAD mark as in the test before, yet in tile mode 1 the tile is
    // relocated.
    cvd::TocEntry* t = Tocs({{0x40, 1, 0, 0x1}}, 64, 64);
    page_->client.tileMode = 1;
    ASSERT_EQ(svrConfigureStrips(), 1);
    EXPECT_EQ(t[0].tile, page_->imgAddr + 0x40);
}

// Entry 1 carries E and closes the first strip without ending the walk. Entry 2 opens and closes
// the second.
TEST_F(RoadConfigTest, VerticalSemaphoreStripsCloseOnTheirLastTile) {
    cvd::TocEntry* t = Tocs({{0, 0x10u << 16, 0, 0x10},
                             {0x10, 0x10u << 16, 0, 0x20 | 1},
                             {0x20, 0x10u << 16, 0x40, 0x30 | 1},
                             {0x30, 0x10u << 16, 0, 0x1}},
                            128, 128);
    page_->client.useVsemaphoreReorDesc = 1;
    // Entry 2 still points on to entry 3, so only the count keeps the fourth TOC out.
    page_->client.numTocsPage = 3;  // the walk stops after the page's count
    ASSERT_EQ(svrConfigureStrips(), 1) << log_;
    const cvd::StripRecord* a = Strip(page_->fw.stripQueue.stripPtr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tocCount, 2u);
    // The page-sized value given at opening, 128 * 128, has been replaced by the size of the two
    // TOCs held.
    EXPECT_EQ(a->size, 2u * 0x1000u);
    ASSERT_NE(a->next, 0u);
    EXPECT_EQ(a->next, a->next2);
    const cvd::StripRecord* b = Strip(a->next);
    EXPECT_EQ(b->number, 1u);
    // The second strip begins inside the same table, at its third entry.
    EXPECT_EQ(b->firstToc, addr32(&t[2]));
    EXPECT_EQ(b->tocCount, 1u);
    EXPECT_EQ(t[3].tile, 0x30u);  // beyond the page's count: untouched
}

// The last next field names offset 0x70, which is entry 7 in a table of three. This builder goes
// by position, so the page is still accepted and that address is dropped.
TEST_F(RoadConfigTest, TslibTocsAreTakenInListOrder) {
    cvd::TocEntry* t = Tocs({{0x10 | 1, 0x8u << 16, 0x10, 0x10 | 1},
                             {0x20, 0x8u << 16, 0x20, 0x20 | 1},
                             {0x30, 0x8u << 16, 0x30, 0x70 | 2}},
                            64, 64);
    page_->client.tslib = 1;
    page_->client.colorMode = 2;
    const uint32_t base = page_->tocAddr, img = page_->imgAddr;
    ASSERT_EQ(svrConfigureStripsTslib(), 1);
    // Offset 0x10 and flag 1 are both kept: base + 0x10 + 1.
    EXPECT_EQ(t[0].tile, img + 0x11);
    EXPECT_EQ(t[0].next, base + 0x10);  // E cleared
    EXPECT_EQ(t[1].next, base + 0x20);
    EXPECT_EQ(t[2].next, 2u | 1u);      // the last keeps only its flags, with E
    // No strip base is subtracted in this builder, so 0x20 is only scaled, to 0x80.
    EXPECT_EQ(t[1].place, 0x20u << 2);  // mono: offset x 4
    const cvd::StripRecord* s = Strip(page_->fw.stripQueue.stripPtr);
    EXPECT_EQ(s->firstToc, base);
    EXPECT_EQ(s->size, 3u * 0x1000u);
}

TEST_F(RoadConfigTest, BlockModeIsOneStripOverACommandRecord) {
    // The fields are set by hand and not through Tocs, because block mode needs an image and page
    // dimensions but no TOC table.
    ClientPageRecord& c = page_->client;
    c.tileMode = 0;
    c.imgSize = 5000;
    page_->fw.pageWidth = 640;
    page_->fw.pageHeight = 480;
    page_->imgAddr = addr32(svrMallocContig(c.imgSize));
    ASSERT_EQ(svrConfigureStripsBlockMode(), 1);
    const cvd::StripRecord* s = Strip(page_->fw.stripQueue.stripPtr);
    EXPECT_EQ(s->size, 640u * 480u);
    EXPECT_EQ(s->tileCode, 0x400u);
    // In block mode firstToc has to be read as a BlockCommand and not as a TOC entry.
    const auto* command = ptrFrom32<cvd::BlockCommand>(s->firstToc);
    EXPECT_EQ(command->imageAddress, page_->imgAddr);
    EXPECT_EQ(command->imageSize, 5000u);
}

// Each case breaks one rule of the walk. The loop goes 0, 1, 2 and back to 1; the outside case
// names entry 256 of two; the third tile ends at 0x110 in an image of 0x100. The fourth has an
// offset and size whose sum does not fit in 32 bits.
TEST_F(RoadConfigTest, TocsThatDoNotHoldTogetherAreRefusedUntouched) {
    struct Case {
        const char* name;
        std::vector<cvd::TocEntry> tocs;
        uint32_t imgSize;
    } cases[] = {
        {"loop", {{0, 0, 0, 0x10}, {0, 0, 0, 0x20}, {0, 0, 0, 0x10}}, 0x100},
        {"outside", {{0, 0, 0, 0x10}, {0, 0, 0, 0x1000}}, 0x100},
        {"tile past the image", {{0xF0, 0x20u << 16, 0, 1}}, 0x100},
        {"wrapping tile", {{0xFFFFFFFC, 0xFFFFu << 16, 0, 1}}, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark stays set once a page is refused, so it is cleared to make each case prove its
        // own refusal.
        page_->w3 = 0;
        cvd::TocEntry* t = Tocs(c.tocs, 192, 64, c.imgSize);
        // The copy is taken after the table is in place and compared after the refusal, which
        // shows that the checks finish before any entry is rewritten.
        std::vector<cvd::TocEntry> before(t, t + c.tocs.size());
        EXPECT_EQ(svrConfigureStrips(), 0);
        EXPECT_TRUE(svrPageRefused(page_));
        EXPECT_EQ(std::memcmp(before.data(), t, before.size() * sizeof(cvd::TocEntry)), 0);
    }
    EXPECT_NE(log_.find("TOC chain loops at entry"), std::string::npos) << log_;
}

TEST_F(RoadConfigTest, SizesBeyondWhatWasReceivedAreRefused) {
    // The page record names more TOCs than the table that came holds (a page
    // record sent again after its payloads).
    Tocs({{0, 0, 0, 0x10}, {0, 0, 0, 1}}, 128, 64);
    page_->client.tocSize = 0x100000;
    // 0x10000 entries of 16 bytes are exactly 0x100000 bytes, so count and size agree with each
    // other. Only the comparison with the memory received can turn the page away.
    page_->client.numTocsPage = 0x10000;
    EXPECT_EQ(svrConfigureStrips(), 0);
    EXPECT_TRUE(svrPageRefused(page_));
    page_->w3 = 0;
    // The second builder is tried on the same page, since both have to make this check before they
    // read the table.
    page_->client.tslib = 1;
    EXPECT_EQ(svrConfigureStripsTslib(), 0);
    EXPECT_TRUE(svrPageRefused(page_));
    EXPECT_NE(log_.find("TOC size beyond the TOCs received"), std::string::npos) << log_;
}

TEST(RoadBeams, BeamControlWordsAndLinescreens) {
    EXPECT_EQ(svrBeamControl(2, 1, 2, 0), 0x000250A1u);
    EXPECT_EQ(svrBeamControl(0, 0, 2, 0), 0x00020001u);
    // Compared with the first case only the first argument differs, 0 in place of 2, and the
    // result is lower by 0x1020, so that argument shows up in two places of the word.
    EXPECT_EQ(svrBeamControl(0, 1, 2, 0), 0x00024081u);
    EXPECT_EQ(svrBeamControl(2, 1, 2, 1), 0x000010A1u);  // VIDEO word 3 set: no slot copy
    EXPECT_EQ(svrBeamControl(3, 3, 4, 0), 0x000019B3u);
    uint32_t record[15] = {};
    // Read as two-bit fields from the low end, 0x21 is 1, 0, 2, 0. The expected 3 is one more than
    // the highest field, which also holds for the two records below.
    record[14] = 0x21;
    EXPECT_EQ(getNumLs(record), 3);
    record[14] = 0;
    EXPECT_EQ(getNumLs(record), 1);
    record[14] = 0x44;  // fields 0, 1, 0, 1
    EXPECT_EQ(getNumLs(record), 2);
}

TEST_F(RoadConfigTest, PaperlessBeamsFollowTheBeamMap) {
    page_->video.beamsPerChannel = 2;
    // Plane p gets beams 2p and 2p + 1, so beam 5 is the second beam of plane 2 and the eight
    // mapped beams are 0 to 7.
    for (int p = 0; p < 4; p++) {
        g_beamMap[p][0] = 2 * p;
        g_beamMap[p][1] = 2 * p + 1;
    }
    cvd::VideoConfig config{};
    svrGenConfigBeams(&config);
    EXPECT_EQ(config.beamCfg[5].active, 1u);
    EXPECT_EQ(config.beamCfg[5].colorPlane, 2u);
    // The same word that svrBeamControl(2, 1, 2, 0) is expected to give in the test above.
    EXPECT_EQ(config.beamCfg[5].beamControl, 0x000250A1u);
    // Beam 8 is the first one the map does not name, so it stays inactive.
    EXPECT_EQ(config.beamCfg[8].active, 0u);

    // Mono: only the black plane's beams; a hole in the map stops the set-up.
    cvd::VideoConfig mono{};
    page_->client.colorMode = 2;
    // Beam 6 comes from the slot before the hole, so it is still set up when the missing second
    // slot is reported.
    g_beamMap[3][1] = -1;
    // Emptied so that the check for a missing BeamCfg[0] line is not answered by the colour run
    // before it.
    log_.clear();
    svrGenConfigBeams(&mono);
    EXPECT_EQ(mono.beamCfg[6].active, 1u);
    EXPECT_EQ(mono.beamCfg[0].active, 0u);
    EXPECT_NE(log_.find("svrGenConfigBeams(): colorBeam[3][1] not mapped"), std::string::npos);
    EXPECT_EQ(log_.find("BeamCfg[0]:"), std::string::npos);
}

// The page values are set once and shared, and each case changes only the switches that select a
// formula. With a buffer height of 64, the margins case is (66 / 64 + 4) * 64 = 320 and the arc
// case (300 / 64 + 1) * 64 = 320, both with integer division.
TEST_F(RoadConfigTest, PaperlessLineCountsByKindOfTest) {
    ClientPageRecord& c = page_->client;
    struct Case {
        const char* name;
        uint32_t standard, tier3, tier3Check, numVidBuffers, tivra, want;
    } cases[] = {
        {"standard, buffers", 1, 1, 0, 5, 0, 5 * 64},
        {"standard, margins", 1, 1, 0, 0, 0, ((2 + 64) / 64 + 4) * 64},
        {"tier 3 off", 0, 0, 0, 0, 0, 300 + 64},
        {"tier 3 off, arc", 0, 0, 0, 0, 1, (300 / 64 + 1) * 64},
        {"true engine", 0, 1, 0, 0, 0, 3 * 256 + 256},
        {"none", 0, 1, 1, 0, 0, 0},
    };
    page_->video.devSeperationDistance = 100;
    page_->video.group[1].devIndex = 3;
    page_->video.group[1].topMargin = 2;
    c.bmPageHeight[0] = 300;
    for (const Case& k : cases) {
        c.standardHwTest = k.standard;
        c.enableTier3 = k.tier3;
        c.enableTier3Check = k.tier3Check;
        c.numVidBuffers = k.numVidBuffers;
        c.tivraMarginAdjust = k.tivra;
        // The case name is added because several cases expect the same number and a bare mismatch
        // would not tell them apart.
        EXPECT_EQ(svrPaperlessLineCount(page_, 1, 64), k.want) << k.name;
    }
}

// Resolution 7 is not a valid one: both widths come out as 0 and an error is logged, while the bit
// depth and the buffer height are still filled in.
TEST_F(RoadConfigTest, BufferWidthsByResolutionAndEngine) {
    struct Case {
        uint32_t res, reorder, video;
    } cases[] = {{0, 0x7A0, 0x1E80}, {2, 0x1E80, 0x1E80}, {4, 0x3D00, 0x1E80}, {7, 0, 0}};
    for (const Case& k : cases) {
        page_->client.pageRes = k.res;
        cvd::VideoConfig config{};
        // Cleared on each pass, so the message looked for after the loop can only come from the
        // last case.
        log_.clear();
        svrGenConfigBuffers(&config);
        EXPECT_EQ(config.reorderMaxWidth, k.reorder);
        EXPECT_EQ(config.videoMaxWidth, k.video);
        EXPECT_EQ(config.maxBitDepthArray[2], 10u);
        EXPECT_EQ(config.videoBufferHeight, 64u);
    }
    EXPECT_NE(log_.find("svrGenConfigBuffers(): ERROR: Invalid pageRes = 7"), std::string::npos);
    // The engine settings take over from the page resolution, which is still 7 from the loop and
    // would otherwise give a width of 0.
    g_useRealEngine = g_useUlvoEngine = 1;
    cvd::VideoConfig ulvo{};
    svrGenConfigBuffers(&ulvo);
    EXPECT_EQ(ulvo.reorderMaxWidth, 0x2780u);
    EXPECT_EQ(ulvo.lineCountArray[3], 0x80u);
    EXPECT_EQ(ulvo.maxBitDepthArray[0], 8u);
    // The server state keeps a copy for the beam print.
    EXPECT_EQ(g_svrConfigCopy[0], 0x2780u);
}

TEST_F(RoadConfigTest, EachEngineHasItsFixedBuffersAndBeams) {
    struct Case {
        const char* name;
        int32_t* flag;
        uint32_t reorder, video, video1200, lines0, lines3, depth, depth1200, beams;
    } cases[] = {
        {"Vornik", &g_useVornikEngine, 0x2700, 0x1380, 0x2700, 0x1380, 0x1C00, 10, 8, 8},
        {"Vornik quad", &g_useVornikQuadEngine, 0x2700, 0x1380, 0, 0x2700, 0x3800, 4, 4, 16},
        {"Quessa", &g_useQuessaEngine, 0x2700, 0x1380, 0, 0x1380, 0x1C00, 10, 8, 8},
        {"Quessa new beams", &g_useQuessaNewBeamsEngine, 0x2700, 0x1380, 0, 0x1380, 0x1C00, 10, 8,
         8},
        {"Quessa quad", &g_useQuessaQuadEngine, 0x2700, 0x1380, 0x2700, 0x2700, 0x3800, 4, 4, 16},
        {"Lemmick-Brolt quad", &g_useLemmickBroltQuadEngine, 0x2700, 0x1380, 0x2700, 0x2700, 0x3800,
         4, 4, 16},
        {"Zimmet", &g_useZimmetEngine, 0x2700, 0x1380, 0x1380, 0x1380, 0x1C00, 10, 8, 8},
        {"Ulvo", &g_useUlvoEngine, 0x2780, 0x2780, 0x2780, 0, 0x80, 8, 0, 2},
        {"mono quad", &g_useMonoQuadEngine, 0x2780, 0x2780, 0x2780, 0, 0x80, 8, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svrResetOptions();
        g_debugMsgLevel = 1;
        g_useRealEngine = 1;
        *c.flag = 1;
        cvd::VideoConfig config{};
        svrGenConfigBeams(&config);
        svrGenConfigBuffers(&config);
        EXPECT_EQ(config.reorderMaxWidth, c.reorder);
        EXPECT_EQ(config.videoMaxWidth, c.video);
        EXPECT_EQ(config.videoMaxWidth1200, c.video1200);
        EXPECT_EQ(config.lineCountArray[0], c.lines0);
        EXPECT_EQ(config.lineCountArray[3], c.lines3);
        EXPECT_EQ(config.maxBitDepthArray[1], c.depth);
        EXPECT_EQ(config.maxBitDepth1200Array[1], c.depth1200);
        uint32_t active = 0;
        for (const cvd::BeamCfg& b : config.beamCfg) {
            active += b.active;
            EXPECT_LT(b.colorPlane, 4u);
        }
        EXPECT_EQ(active, c.beams);
    }
    // The detection lines stand as they are, with no line end of their own.
    EXPECT_NE(log_.find("svrGenConfigBeams(): Vornik engine detected, overriding beam config.[Orvane] "),
              std::string::npos);
    EXPECT_NE(log_.find("svrGenConfigBeams(): Pexo engine detected, overriding beam and line count "
                        "config.[Orvane] "),
              std::string::npos);
    EXPECT_NE(log_.find("svrGenConfigBuffers(): Quessa quad engine detected, overriding beam and line "
                        "count config.[Orvane] "),
              std::string::npos);
    EXPECT_EQ(log_.find("config.\n"), std::string::npos);
}

TEST_F(RoadConfigTest, ThePbdSwitchIsPrintedOnly) {
    for (int32_t* engine : {&g_useVornikQuadEngine, &g_useQuessaQuadEngine, &g_useQuessaEngine}) {
        cvd::VideoConfig without{}, with{};
        svrResetOptions();
        g_useRealEngine = *engine = 1;
        svrGenConfigBeams(&without);
        g_usePBD = 1;
        svrGenConfigBeams(&with);
        EXPECT_EQ(std::memcmp(&without, &with, sizeof with), 0);
    }
    // The engines that deflect by polygon have their PBD words either way.
    cvd::VideoConfig quad{};
    svrResetOptions();
    g_useRealEngine = g_useVornikQuadEngine = 1;
    svrGenConfigBeams(&quad);
    EXPECT_EQ(quad.pbdConfig, 1u);
    EXPECT_EQ(quad.pbdFacetOffsetArray[3], 0xC0u);
}

// In the first case 100 lines in buffers of 64 need 2 strips. A full strip is 10 * 64 * 4 / 8 =
// 320 bytes, and the last, with 36 lines, is 180. When the height divides evenly, as in the second
// case, the last strip is a full one. In the final case the byte counts do not fit in 32 bits and
// are expected to stop at 0xFFFFFFFF.
TEST(RoadVidBuf, StripsOfTheVideoBuffer) {
    struct Case {
        uint32_t W, H, V, bits;
        VidBufGeometry want;
    } cases[] = {
        {10, 100, 64, 4, {2, 320, 180}},
        {512, 256, 64, 4, {4, 16384, 16384}},
        {512, 256, 0, 4, {0, 0, 0}},  // no buffer height: no strips rather than a fault
        {0xFFFF, 0xFFFFFFFF, 0x10000, 12, {0x10000, 0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        VidBufGeometry g = svrVidBufGeometry(c.W, c.H, c.V, c.bits);
        EXPECT_EQ(g.numStrips, c.want.numStrips);
        EXPECT_EQ(g.stripSize, c.want.stripSize);
        EXPECT_EQ(g.lastStripSize, c.want.lastStripSize);
    }
}

}  // namespace
