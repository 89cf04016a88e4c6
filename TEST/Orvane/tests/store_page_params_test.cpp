// Page and beam parameters: BM sizes, the scan-line correction arc, the
// video clock words, engine set-ups, margins and the override.
#include "store_fixture.h"

#include <cmath>

#include "svr_page_params.h"

namespace {

// Starts from the same page as the block tests. svrUpdatePage() is called directly on it, so each
// test writes its inputs straight into the page's blocks, the firmware record or the option
// globals. With the beam map at -1, margin adjustments reach only beams that a test maps itself.
class PageParamsTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ClientPageRecord rec{};
        rec.pageWidth = 1000;
        rec.pageHeight = 800;
        rec.colorMode = 1;
        startJob(1, rec);
        for (auto& row : g_beamMap)
            for (int32_t& b : row) b = -1;
        log_.clear();
    }
    SvrPage& pg() { return *page(); }
};

TEST_F(PageParamsTest, BmSizePerPlane) {
    struct Case {
        const char* what;
        uint32_t ewMode, xScale, yScale, semiSharp, mbtcMode, fastres, mbtcAndTraptone;
        uint32_t w, h;
    };
    // The results start from 1000 by 800. EW mode 1 halves both sides and mode 3 only the width; x
    // scale 2 then turns the 500 into 2000. With mbtcMode 2 the EW mode 1 width is not halved but
    // the height still is 400.
    const Case cases[] = {
        {"plain", 0, 0, 0, 0, 0, 0, 0, 1000, 800},
        {"EW mode 1", 1, 0, 0, 0, 0, 0, 0, 500, 400},
        {"EW mode 1, x scale 2", 1, 2, 0, 0, 0, 0, 0, 2000, 400},
        {"EW mode 3", 3, 0, 0, 0, 0, 0, 0, 500, 800},
        {"EW mode 4, y scale 4", 4, 0, 4, 0, 0, 0, 0, 1000, 3200},
        {"mbtc mode 2 wins over EW", 1, 0, 0, 0, 2, 0, 0, 1000, 400},
        {"semi-sharp doubles both", 0, 4, 0, 3, 0, 0, 0, 2000, 1600},
        {"fastres doubles the height", 0, 0, 0, 0, 0, 1, 0, 1000, 1600},
        {"mbtc with traptone bypass", 1, 2, 2, 0, 0, 1, 1, 750, 200},
    };
    // The page record holds the table as a 32-bit address, so the table is taken from the server's
    // own table allocator and converted with addr32().
    auto* scaleTable = static_cast<uint32_t*>(svrMallocTable(64));
    ASSERT_TRUE(scaleTable);
    memset(scaleTable, 0, 64);
    // The rows share one page, so each must set every input it depends on. The sizes have to be
    // computed afresh from pageWidth and pageHeight: after a row with 500 by 400, EW mode 3 must
    // still give a height of 800.
    for (const Case& c : cases) {
        SvrPage& p = pg();
        p.ew.mode = c.ewMode;
        p.scale.xScaleFactor = c.xScale;
        p.scale.yScaleFactor = c.yScale;
        scaleTable[14] = c.semiSharp;
        p.fw.scaleTablePtr = addr32(scaleTable);
        p.client.mbtcMode = c.mbtcMode;
        // Only plane 0's fastres flag is set, yet all four planes are expected to get the changed
        // height.
        p.aht[0].fastres = c.fastres;
        p.client.mbtcEnable = p.client.traptoneBypass = c.mbtcAndTraptone;
        ASSERT_EQ(svrUpdatePage(), 1);
        for (int plane = 0; plane < 4; ++plane) {
            EXPECT_EQ(p.client.bmPageWidth[plane], c.w) << c.what;
            EXPECT_EQ(p.client.bmPageHeight[plane], c.h) << c.what;
        }
    }
    EXPECT_TRUE(logged("svrUpdatePage (): bmPageHeight[3] = 200\n"));
    // Without a SCALE table set there is no semi-sharp bit to read.
    pg().fw.scaleTablePtr = 0;
    pg().ew.mode = 0;
    pg().client.mbtcEnable = pg().aht[0].fastres = 0;
    // yScaleFactor still holds the 2 of the last row; the check that follows is on the width
    // alone.
    pg().scale.xScaleFactor = 0;
    ASSERT_EQ(svrUpdatePage(), 1);
    EXPECT_EQ(pg().client.bmPageWidth[0], 1000u);
}

TEST_F(PageParamsTest, TivraArcAddsToTheHeight) {
    auto* jumps = static_cast<uint32_t*>(svrMallocTable(64));
    memset(jumps, 0, 64);
    // Bit n stands for a jump at (n + 1) * 16, so bits 1, 3 and 9 are 32, 64 and 160. Two of them
    // lie below the inflection at 100 and one above.
    jumps[0] = (1u << 1) | (1u << 3) | (1u << 9);  // jumps at 32, 64 and 160
    SvrPage& p = pg();
    p.client.tivraMarginAdjust = 1;
    for (TivraPlaneRecord& t : p.fw.tivra) {
        t.interpJmConfig = 100;  // interval 16, inflection 100, initial direction 0
        t.interpJmPtr = addr32(jumps);
    }
    // Bit 16 is the initial direction; the inflection of 100 is unchanged.
    p.fw.tivra[1].interpJmConfig = 100 | 1u << 16;
    ASSERT_EQ(svrUpdatePage(), 1);
    const TivraPlaneRecord& t0 = p.fw.tivra[0];
    // The arc is as high as the larger count, max(2, 1) = 2, and this is added to the page: 800 +
    // 2 = 802. For direction 0 the offsets are what each side lacks to that height: 2 - 2 on the
    // left and 2 - 1 on the right.
    EXPECT_EQ(t0.arcLineHeight, 2u);
    EXPECT_EQ(t0.rightOffset, 1u);
    EXPECT_EQ(t0.leftOffset, 0u);
    EXPECT_EQ(p.client.bmPageHeight[0], 802u);
    EXPECT_EQ(p.fw.tivra[1].leftOffset, 2u);  // initial direction 1: the counts as they are
    EXPECT_EQ(p.fw.tivra[1].rightOffset, 1u);
    EXPECT_TRUE(logged("svrUpdatePage (): - initialDir[0]         = 0\n"));
    EXPECT_TRUE(logged("svrUpdatePage (): - leftArcLineHeight[0]  = 2\n"));

    // No interpolator table: no arc.
    for (TivraPlaneRecord& t : p.fw.tivra) t.interpJmPtr = 0;
    ASSERT_EQ(svrUpdatePage(), 1);
    EXPECT_EQ(p.client.bmPageHeight[0], 800u);
}

TEST(PageParams, VideoClockWords) {
    struct Case {
        double mhz;
        uint32_t v2r, r2v;
    };
    // The expected words fit MHz / 96 * 2^30 and 96 / MHz * 2^20, both cut to whole numbers. For
    // 88 MHz these are 984263338.67, stored as 0x3AAAAAAA, and 1143901.09, stored as 0x11745D.
    for (Case c : {Case{26.477378, 0x11A6CE4B, 3801860}, Case{27.8864, 0x12974768, 3609763},
                   Case{17.209443, 0x0B791409, 0x5940D9}, Case{88.0, 0x3AAAAAAA, 0x11745D}}) {
        EXPECT_EQ(svrPwmV2R(c.mhz), c.v2r) << c.mhz;
        EXPECT_EQ(svrPwmR2V(c.mhz), c.r2v) << c.mhz;
    }
    EXPECT_EQ(svrPwmV2R(15.00578), 0x0A00FC88u);
    // These have no usable word in at least one direction: zero would divide by zero, and 1e-12
    // makes the reciprocal far larger than 32 bits. Both functions must answer 0.
    for (double bad : {0.0, -3.0, double(NAN), double(INFINITY), 1e-12}) {
        EXPECT_EQ(svrPwmV2R(bad), 0u) << bad;
        EXPECT_EQ(svrPwmR2V(bad), 0u) << bad;
    }
}

TEST_F(PageParamsTest, EngineSetUps) {
    struct Case {
        int32_t* flag;
        const char* line;
        uint32_t colorMode;
        uint16_t active;  // bit b: beam b active
        uint16_t scan;    // bit b: beam b scans right to left, as the static page's groups do
        uint32_t v2r;
        bool crop;
    };
    const Case cases[] = {
        {&g_useVornikEngine, "svrUpdatePage (): useVornikEngine\n", 1, 0x00FF, 0, 0x11A6CE4B, true},
        {&g_useVornikEngine, "svrUpdatePage (): useVornikEngine\n", 2, 0x0003, 0, 0x11A6CE4B, true},
        {&g_useVornikQuadEngine, "svrUpdatePage (): useVornikQuadEngine\n", 1, 0xFFFF, 0,
         0x11A6CE4B, true},
        {&g_useVornikQuadEngine, "svrUpdatePage (): useVornikQuadEngine\n", 2, 0x0303, 0,
         0x11A6CE4B, true},
        {&g_useQuessaEngine, "svrUpdatePage (): useQuessaEngine\n", 1, 0x00FF, 0x00CC, 0x11A6CE4B,
         true},
        // The new-beams engine drives the upper eight beams, black on 11 and 15.
        {&g_useQuessaNewBeamsEngine, "svrUpdatePage (): useQuessaNewBeamsEngine\n", 1, 0xFF00,
         0xCC00, 0x11A6CE4B, true},
        {&g_useQuessaNewBeamsEngine, "svrUpdatePage (): useQuessaNewBeamsEngine\n", 2, 0x8800,
         0xCC00, 0x11A6CE4B, true},
        {&g_useLemmickBroltQuadEngine, "svrUpdatePage (): useQuessaQuadEngine\n", 1, 0xFFFF, 0xF0CC,
         0x0B791409, true},
        {&g_overrideConfig, "svrUpdatePage (): useQuessaQuadEngine\n", 1, 0xFFFF, 0xF0CC,
         0x11A6CE4B, true},
        {&g_useZimmetEngine, "svrUpdatePage (): useZimmetEngine\n", 1, 0x00FF, 0, 0x12974768,
         false},
        {&g_useUlvoEngine, "svrUpdatePage (): useUlvoEngine\n", 1, 0x0003, 0, 0x12974768, false},
        {&g_useMonoQuadEngine, "svrUpdatePage (): useMonoQuadEngine\n", 2, 0x000F, 0, 0x0A00FC88,
         false},
    };
    for (const Case& c : cases) {
        log_.clear();
        *c.flag = 1;
        g_cropTop = 5;
        pg().client.colorMode = c.colorMode;
        ASSERT_EQ(svrUpdatePage(), 1);
        EXPECT_TRUE(logged(c.line)) << c.line;
        uint32_t top0 = pg().fw.videoInfo[15].topMargin[0];
        for (int b = 0; b < 16; ++b) {
            const VideoInfoBeam& r = pg().fw.videoInfo[b];
            EXPECT_EQ(r.active, (c.active >> b) & 1u) << c.line << " beam " << b;
            EXPECT_EQ(r.scanRightToLeft, (c.scan >> b) & 1u) << c.line << " beam " << b;
            EXPECT_EQ(r.pwmV2R[3], c.v2r) << c.line;
        }
        // Crop shows as the difference to the same set-up without it.
        g_cropTop = 0;
        ASSERT_EQ(svrUpdatePage(), 1);
        EXPECT_EQ(top0 - pg().fw.videoInfo[15].topMargin[0], c.crop ? 5u : 0u) << c.line;
        *c.flag = 0;
    }
    // Vornik at 1200 dpi runs the doubled clock with doubled side margins.
    g_useVornikEngine = 1;
    ASSERT_EQ(svrUpdatePage(), 1);
    uint32_t side = pg().fw.videoInfo[3].sideMargin[2];
    pg().ew.mode = 4;
    log_.clear();
    ASSERT_EQ(svrUpdatePage(), 1);
    EXPECT_TRUE(logged("   setting video frequency = 52.954756\n"));
    EXPECT_EQ(pg().fw.videoInfo[3].sideMargin[2], 2 * side);
    EXPECT_EQ(pg().fw.videoInfo[0].pwmV2R[0], svrPwmV2R(52.954756));
}

TEST_F(PageParamsTest, MarginAdjustmentsFollowTheBeamMap) {
    // Beam 4 now belongs to plane 0 and beam 9 to plane 3, so the cyan adjustment must reach the
    // first and the black one the second.
    g_beamMap[0][0] = 4;
    g_beamMap[3][1] = 9;
    for (VideoInfoBeam& b : pg().fw.videoInfo) {
        for (uint32_t& m : b.sideMargin) m = 100;
        for (uint32_t& m : b.topMargin) m = 10;
    }
    g_sideMarginAdjust = 1;
    g_cyanSideMarginAdjust = 7;
    g_blackSideMarginAdjust = -3;
    g_topMarginAdjust = 1;
    g_blackTopMarginAdjust = 2;
    g_monoProduct = 1;
    ASSERT_EQ(svrUpdatePage(), 1);
    // Side margins become 100 + 7 and 100 - 3, so a negative adjustment lowers the unsigned
    // margin. The top margin becomes 10 + 2, and the unmapped beam 5 keeps its 100.
    EXPECT_EQ(pg().fw.videoInfo[4].sideMargin[3], 107u);
    EXPECT_EQ(pg().fw.videoInfo[9].sideMargin[0], 97u);
    EXPECT_EQ(pg().fw.videoInfo[9].topMargin[15], 12u);
    EXPECT_EQ(pg().fw.videoInfo[5].sideMargin[0], 100u);
    EXPECT_EQ(pg().fw.videoInfo[1].active, 1u);
    EXPECT_EQ(pg().fw.videoInfo[2].active, 0u);
    EXPECT_TRUE(logged("svrUpdatePage (): monoProduct\n"));
}

TEST_F(PageParamsTest, DummyDriverClearsTheTierChecks) {
    // The fixture already runs with g_dummyDriverMode at 1, so setting the three checks is all the
    // preparation needed.
    pg().client.enableTier2DataCheck = pg().client.enableTier2CrcCheck =
        pg().client.enableTier3Check = 1;
    ASSERT_EQ(svrUpdatePage(), 1);
    EXPECT_EQ(pg().client.enableTier2DataCheck + pg().client.enableTier2CrcCheck +
                  pg().client.enableTier3Check,
              0u);
    EXPECT_TRUE(logged("svrUpdatePage (): dummyDriverMode\n"));
}

TEST(PageParams, Jump1200Table) {
    uint32_t in[16] = {}, out[16] = {};
    // At this resolution bit n means a jump at (n + 1) * 32, twice the step of the 600 dpi tables.
    in[0] = (1u << 1) | (1u << 5);  // jumps at 64 and 192
    // A midpoint is added between neighbouring jumps, the first one counted from 0: 32 is bit 0
    // and 128 is bit 3. The inflection at 1000 lies beyond both jumps and does not interfere.
    gen1200dpiJumpTable(in, out, 1000);
    EXPECT_EQ(out[0], in[0] | 1u | (1u << 3));  // new jumps halfway: 32 and 128
    // The output still holds bit 3 from the call before, so its absence shows that the table is
    // rewritten and not merged.
    gen1200dpiJumpTable(in, out, 100);          // 64 < 100 < 192: no jump between them
    EXPECT_EQ(out[0], in[0] | 1u);
    memset(in, 0, sizeof in);
    in[15] = 0x80000000u;  // the last position, 16384
    gen1200dpiJumpTable(in, out, 0);
    EXPECT_EQ(out[15], 0x80000000u);
    // 8192 is the 256th position, which is bit 31 of word 7.
    EXPECT_EQ(out[7], 0x80000000u);  // halfway, 8192
}

TEST_F(PageParamsTest, OverrideAt600Dpi) {
    pg().client.bmPageWidth[0] = 4000;
    // Beam b gets 10 * b, so beam 5 has a margin of 50, the amount by which plane 1's inflection
    // below exceeds that of plane 0.
    for (int b = 0; b < 16; ++b) pg().fw.videoInfo[b].sideMargin[0] = 10u * b;
    // Beam 5 is the first configured beam of plane 1.
    g_svrConfigCopy[10 + 3 * 5] = 1;
    g_svrConfigCopy[10 + 3 * 5 + 1] = 1;
    // The returned value is half of the 4000 wide page.
    EXPECT_EQ(svrTivraOverride(&pg().fw, 1, 50), 2000);
    const FwPageRecord& fw = pg().fw;
    const uint32_t* fwTable = ptrFrom32(fw.fwTivraTablePtr);
    ASSERT_TRUE(fwTable);
    // The lowest bit depends on the interpolator option: the word is 64 at the end of this test,
    // where g_tivraDisableInterp is set.
    EXPECT_EQ(fwTable[31], 65u);
    EXPECT_EQ(fwTable[30], 0x40u);
    EXPECT_TRUE(logged("inflection = 2002\n"));
    EXPECT_TRUE(logged("rawInterval = 64\n"));
    EXPECT_EQ(fw.tivra[0].jmConfig, 0x50000u | 2002u);
    EXPECT_EQ(fw.tivra[1].jmConfig, 0x50000u | (2002u + 50u));
    EXPECT_EQ(fw.tivra[0].spliceLength, 32u);
    EXPECT_EQ(fw.tivra[0].firstJumpPoint, 64u);
    // One jump table serves the planes and the interpolator as well. The separate software table
    // stays absent at 600 dpi.
    EXPECT_EQ(fw.tivra[2].jmPtr, fw.tivra[0].jmPtr);
    EXPECT_EQ(fw.tivra[0].interpJmPtr, fw.tivra[0].jmPtr);
    EXPECT_EQ(fw.tivra[0].swJmPtr, 0u);
    const uint32_t* jumps = ptrFrom32(fw.tivra[0].jmPtr);
    // With a step of 16, bits 3 and 7 are 64 and 128, in line with the raw interval of 64.
    EXPECT_EQ(jumps[0] & 0xFF, (1u << 3) | (1u << 7));  // jumps at 64 and 128
    // Jumps at 64, 128, ..., 4032: 31 below the inflection, 32 above; with
    // direction 1 the counts are the offsets.
    EXPECT_EQ(fw.tivra[0].leftOffset, 31u);
    EXPECT_EQ(fw.tivra[0].rightOffset, 32u);
    EXPECT_EQ(fw.tivra[0].arcLineHeight, 32u);
    // The configuration copy is a global, so the beam entry is removed before the next call and
    // the next test.
    g_svrConfigCopy[10 + 3 * 5] = g_svrConfigCopy[10 + 3 * 5 + 1] = 0;

    g_tivraDisableInterp = 1;
    svrTivraOverride(&pg().fw, 0, 50);
    EXPECT_EQ(ptrFrom32(pg().fw.fwTivraTablePtr)[31], 64u);
}

TEST_F(PageParamsTest, OverrideAt1200DpiAndOddSettings) {
    pg().client.bmPageWidth[0] = 6000;
    // An ewMode of 16 in the firmware record selects the 1200 dpi path. It doubles the splice
    // length from 32 to 64 and adds a software jump table.
    pg().fw.ewMode = 16;
    svrTivraOverride(&pg().fw, 0, 25);
    EXPECT_TRUE(logged("tivraOverride: 1200dpi detected\n"));
    const TivraPlaneRecord& t = pg().fw.tivra[3];
    EXPECT_EQ(t.spliceLength, 64u);
    EXPECT_EQ(t.swJmConfig, t.jmConfig);
    // Bit 17 is set in addition to the bit 18 seen at 600 dpi; in the interpolator sets that bit
    // stands for an interval of 32.
    EXPECT_EQ(t.jmConfig & 0x60000u, 0x60000u);
    ASSERT_NE(t.swJmPtr, 0u);
    EXPECT_TRUE(logged("  sw1200dpiJmPtr[0] = 0x"));
    EXPECT_EQ(ptrFrom32(pg().fw.fwTivraTablePtr)[31], 129u);

    // Settings that would step backwards or run past the 512 jumps end cleanly.
    g_tivraSplice = -100;
    pg().fw.ewMode = 0;
    // A jump table has 16 words of 32 bits, 512 jumps. At a step of 16 they end at 8192, far short
    // of this width, so the generator must stop at the table's end and not at the page's.
    pg().client.bmPageWidth[0] = 60000;
    svrTivraOverride(&pg().fw, 1, 100);
    EXPECT_NE(pg().fw.tivra[0].jmPtr, 0u);
    // Even at 1200 dpi this option leaves out the software table, so its address must be 0
    // although the earlier call had set one.
    g_tivraNo1200Table = 1;
    g_tivraSplice = 0;
    pg().fw.ewMode = 16;
    svrTivraOverride(&pg().fw, 1, 100);
    EXPECT_EQ(pg().fw.tivra[0].swJmPtr, 0u);
}

}  // namespace
