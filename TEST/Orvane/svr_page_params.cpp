// Page and beam parameters: the BM size of each plane, the scan-line
// correction arc, the per-engine beam layout and video clock, and the
// scan-line correction override with its 1200-dpi jump table.
#include "svr_page_params.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ce.h"
#include "svr_engines.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_state.h"

namespace {

constexpr const char* kFn = "svrUpdatePage";
constexpr uint32_t kJumpBits = 512;  // a jump table is 16 words

// Built-in firmware scan-line correction table (51 words).
constexpr uint32_t kFwTivraTable[51] = {
    0x0,        0x0,        0x1A,       0x0,        0x74,       0x74,       0x74,       0x74,
    0x80,       0x80,       0x80,       0x80,       0xA4,       0xAC,       0xAC,       0xAC,
    0xAC,       0xB8,       0xB8,       0xB8,       0xB8,       0xB8,       0xB8,       0xB8,
    0xB8,       0xB8,       0xB8,       0xB8,       0xB8,       0x2,        0x40,       0x81,
    0x8,        0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0x1,        0xF,        0x2,        0x1,        0x0,        0x4,        0x5A5A0000,
    0xFFFFB4B4, 0xB4B4FFFF, 0x5A5A};
static_assert(sizeof kFwTivraTable == 204);
// svrTivraOverride replaces this word in its copy of the table with 2 * splice + 1. The built-in
// 0x81 is 129, the result for a splice length of 64.
constexpr uint32_t kFwTivraSpliceWord = 31;

// Bits count from the low end of each word: k = 37 is bit 5 of word 1. Neither helper checks the
// range, so callers must keep k below kJumpBits.
bool jumpBit(const uint32_t* table, uint32_t k) { return (table[k / 32] >> (k % 32)) & 1; }
void setJumpBit(uint32_t* table, uint32_t k) { table[k / 32] |= 1u << (k % 32); }

struct Arc {
    uint32_t left = 0, right = 0, height = 0, leftOffset = 0, rightOffset = 0;
};

// Turns the jump counts on the two sides of the inflection into offsets; the height is the larger
// count. With left 5 and right 8 the height is 8. initialDir set gives offsets 5 and 8; clear
// gives 3 and 0, the difference going to the side with fewer jumps. Equal counts with initialDir
// clear give no offsets.
Arc arcFrom(uint32_t left, uint32_t right, bool initialDir) {
    Arc a;
    a.left = left;
    a.right = right;
    a.height = left > right ? left : right;
    if (initialDir) {
        a.leftOffset = left;
        a.rightOffset = right;
    } else if (right > left) {
        a.leftOffset = right - left;
    } else {
        a.rightOffset = left - right;
    }
    return a;
}

// Pads the name and index to 21 characters so that the values line up: "interval[0]" has 11 and
// gets 10 spaces.
void logArcLine(const char* name, int plane, uint32_t value) {
    std::string s = std::string(name) + "[" + std::to_string(plane) + "]";
    if (s.size() < 21) s.append(21 - s.size(), ' ');
    svrLog(3, kFn, "svrUpdatePage (): - %s = %d\n", s.c_str(), value);
}

// ---------------------------------------------------------------------------
// Per-engine beam set-ups.

struct EngineSetup {
    const char* flagName;      // logged as "svrUpdatePage (): <name>\n"
    SvrEngine engine;          // whose beam map the set-up writes
    uint16_t sideBase[16];     // side margin base per beam
    uint16_t topBase[16];      // top margin base per beam
    uint16_t scanRightToLeft;  // bit b: beam b scans right to left
    uint16_t activeColor;      // bit b: beam b active on a colour page
    uint16_t activeMono;       // bit b: beam b active on a mono page (colorMode 2)
    double mhz;                // video clock
    uint32_t v2r, r2v;         // clock words when fixed (0: computed from mhz)
    bool crop;                 // g_cropTop added to every top margin
};

// The beam maps are the engines' own (svr_engines.cpp). Scan directions follow
// the engine's static page: where it scans groups 2 and 3 right to left the
// beams of those planes scan so, and every beam of the other engines scans
// left to right.
constexpr EngineSetup kVornik = {"useVornikEngine",
                                 SvrEngine::Vornik,
                                 {120, 120, 124, 124, 128, 128, 132, 132, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {40, 40, 44, 44, 48, 48, 52, 52, 2, 2, 2, 2, 2, 2, 2, 2},
                                 0x0000,
                                 0x00FF,
                                 0x0003,
                                 26.477378,
                                 0,
                                 0,
                                 true};
constexpr EngineSetup kVornikQuad = {
    "useVornikQuadEngine",
    SvrEngine::VornikQuad,
    {120, 120, 124, 124, 128, 128, 132, 132, 120, 120, 124, 124, 128, 128, 132, 132},
    {40, 40, 44, 44, 48, 48, 52, 52, 56, 56, 60, 60, 64, 64, 68, 68},
    0x0000,
    0xFFFF,
    0x0303,
    26.477378,
    0x11A6CE4B,
    3801860,
    true};
constexpr EngineSetup kQuessa = {"useQuessaEngine",
                                 SvrEngine::Quessa,
                                 {100, 104, 108, 112, 100, 104, 108, 112, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {30, 30, 30, 30, 34, 34, 34, 34, 2, 2, 2, 2, 2, 2, 2, 2},
                                 0x00CC,  // yellow and black scan right to left
                                 0x00FF,
                                 0x0088,
                                 26.477378,
                                 0x11A6CE4B,
                                 3801860,
                                 true};
constexpr EngineSetup kQuessaNewBeams = {
    "useQuessaNewBeamsEngine",
    SvrEngine::QuessaNewBeams,
    {0, 0, 0, 0, 0, 0, 0, 0, 96, 100, 104, 108, 96, 100, 104, 108},
    {2, 2, 2, 2, 2, 2, 2, 2, 30, 30, 30, 30, 34, 34, 34, 34},
    0xCC00,  // yellow and black scan right to left
    0xFF00,
    0x8800,
    26.477378,
    0x11A6CE4B,
    3801860,
    true};
constexpr EngineSetup kQuessaQuad = {
    "useQuessaQuadEngine",
    SvrEngine::QuessaQuad,
    {100, 104, 108, 112, 100, 104, 108, 112, 100, 100, 104, 104, 108, 108, 112, 112},
    {30, 30, 30, 30, 34, 34, 34, 34, 38, 38, 38, 38, 38, 38, 38, 38},
    0xF0CC,  // yellow and black scan right to left
    0xFFFF,
    0xC088,
    26.477378,
    0x11A6CE4B,
    3801860,
    true};
constexpr EngineSetup kLemmickBroltQuad = {
    "useQuessaQuadEngine",
    SvrEngine::LemmickBroltQuad,
    {80, 84, 88, 92, 80, 84, 88, 92, 80, 80, 84, 84, 88, 88, 92, 92},
    {24, 24, 24, 24, 28, 28, 28, 28, 32, 32, 32, 32, 32, 32, 32, 32},
    0xF0CC,  // yellow and black scan right to left
    0xFFFF,
    0xC088,
    17.209443,
    0x0B791409,
    0x5940D9,
    true};
constexpr EngineSetup kZimmet = {"useZimmetEngine",
                                 SvrEngine::Zimmet,
                                 {110, 110, 114, 114, 118, 118, 122, 122, 0, 0, 0, 0, 0, 0, 0, 0},
                                 {36, 36, 40, 40, 44, 44, 48, 48, 2, 2, 2, 2, 2, 2, 2, 2},
                                 0x0000,
                                 0x00FF,
                                 0x0003,
                                 27.8864,
                                 0x12974768,
                                 3609763,
                                 false};
constexpr EngineSetup kUlvo = {
    "useUlvoEngine",
    SvrEngine::Ulvo,
    {110, 110, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {36, 36, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    0x0000,
    0x0003,
    0x0003,
    27.8864,
    0x12974768,
    3609763,
    false};
constexpr EngineSetup kMonoQuad = {
    "useMonoQuadEngine",
    SvrEngine::MonoQuad,
    {90, 90, 94, 94, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {20, 20, 20, 20, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    0x0000,
    0x000F,
    0x000F,
    15.00578,
    0x0A00FC88,
    0,
    false};

// The first set flag wins, so the order decides when several engine switches are given.
// g_overrideConfig picks the quad set-up only if none of the four tests before it matched. Null
// leaves the page's beam records as they are.
const EngineSetup* selectEngine() {
    if (g_useVornikEngine) return &kVornik;
    if (g_useVornikQuadEngine) return &kVornikQuad;
    if (g_useQuessaEngine) return &kQuessa;
    if (g_useQuessaNewBeamsEngine) return &kQuessaNewBeams;
    if (g_useQuessaQuadEngine || g_overrideConfig) return &kQuessaQuad;
    if (g_useLemmickBroltQuadEngine) return &kLemmickBroltQuad;
    if (g_useZimmetEngine) return &kZimmet;
    if (g_useUlvoEngine) return &kUlvo;
    if (g_useMonoQuadEngine) return &kMonoQuad;
    return nullptr;
}

void applyEngine(const EngineSetup& e, SvrPage& page) {
    FwPageRecord& fw = page.fw;
    svrLog(2, kFn, "svrUpdatePage (): %s\n", e.flagName);
    const SvrBeamMap& map = svrEngineBeamMap(e.engine);
    for (int p = 0; p < 4; ++p)
        for (int s = 0; s < 4; ++s) g_beamMap[p][s] = map[p][s];
    uint32_t v2r = e.v2r, r2v = e.r2v;
    if (&e == &kVornik) {
        double mhz = e.mhz;
        bool doubled = page.ew.mode == 4;
        if (doubled) mhz = 52.954756;
        svrLog(1, kFn, "#####################################################\n");
        svrLog(1, kFn, "   setting video frequency = %f\n", mhz);
        svrLog(1, kFn, "#####################################################\n");
        Sleep(1);
        v2r = svrPwmV2R(mhz);
        r2v = svrPwmR2V(mhz);
        for (int b = 0; b < 16; ++b) {
            uint32_t side = e.sideBase[b] * ((doubled && b < 8) ? 2u : 1u);
            for (uint32_t& m : fw.videoInfo[b].sideMargin) m = side;
        }
    } else {
        if (!v2r) v2r = svrPwmV2R(e.mhz);
        if (!r2v) r2v = svrPwmR2V(e.mhz);
        for (int b = 0; b < 16; ++b)
            for (uint32_t& m : fw.videoInfo[b].sideMargin) m = e.sideBase[b];
    }
    uint16_t active = page.client.colorMode == 2 ? e.activeMono : e.activeColor;
    for (int b = 0; b < 16; ++b) {
        VideoInfoBeam& r = fw.videoInfo[b];
        uint32_t top = e.topBase[b] + (e.crop ? static_cast<uint32_t>(g_cropTop) : 0);
        for (uint32_t& m : r.topMargin) m = top;
        r.scanRightToLeft = (e.scanRightToLeft >> b) & 1;
        for (int k = 0; k < 4; ++k) {
            r.pwmV2R[k] = v2r;
            r.pwmR2V[k] = r2v;
        }
        r.active = (active >> b) & 1;
    }
    if (&e == &kLemmickBroltQuad && g_sideMarginAdjustBeam) {
        const int32_t adj[4] = {g_blackSideMarginAdjustBeam0, g_blackSideMarginAdjustBeam1,
                                g_blackSideMarginAdjustBeam2, g_blackSideMarginAdjustBeam3};
        for (int s = 0; s < 4; ++s) {
            int32_t b = g_beamMap[3][s];
            if (b < 0 || b > 15) continue;
            for (uint32_t& m : fw.videoInfo[b].sideMargin) m += static_cast<uint32_t>(adj[s]);
        }
    }
}

// The beam of plane p in slot s, or -1.
int32_t mappedBeam(int p, int s) {
    // The map is a global, so its entry is range-checked before anyone uses it as an index into
    // the 16 beam records.
    int32_t b = g_beamMap[p][s];
    return (b >= 0 && b < 16) ? b : -1;
}

}  // namespace

// Computes mhz / 96 * 2^30 and drops the fraction. 26.477378 gives 296144459, or 0x11A6CE4B, the
// word several set-ups hold fixed. Zero, negative and non-finite input gives 0, as does 384 and
// above, where the result would no longer fit 32 bits.
uint32_t svrPwmV2R(double mhz) {
    if (!std::isfinite(mhz) || mhz <= 0) return 0;
    double v = std::trunc(mhz / 96.0 * 1073741824.0);
    return v < 4294967296.0 ? static_cast<uint32_t>(v) : 0;
}

// The inverse ratio, 96 / mhz * 2^20, cut the same way: 26.477378 gives 3801860. Here very small
// clocks overflow, and they give 0 as well.
uint32_t svrPwmR2V(double mhz) {
    if (!std::isfinite(mhz) || mhz <= 0) return 0;
    double v = std::trunc(96.0 / mhz * 1048576.0);
    return v < 4294967296.0 ? static_cast<uint32_t>(v) : 0;
}

// Recomputes the current page's derived values: the BM size of each plane first, then the beam
// records. The engine set-up assigns margins and active flags, so the mono and margin options that
// modify them come after it. Returns 0 when there is no current page, otherwise 1.
int svrUpdatePage() {
    SvrPage* page = svrCurrentPage(kFn);
    if (!page) return 0;
    ClientPageRecord& c = page->client;
    FwPageRecord& fw = page->fw;
    const uint32_t w = c.pageWidth, h = c.pageHeight;
    svrLog(3, kFn, "svrUpdatePage (): - pageWidth  = %d\n", w);
    svrLog(3, kFn, "svrUpdatePage (): - pageHeight = %d\n", h);

    // The SCALE table set carries semiSharpEnable in word 14; without one it is 0.
    uint32_t semiSharp = 0;
    // The pointer is kept as a 32-bit value in the record, so all 16 words are checked to lie in
    // the pool before word 14 is read.
    if (const uint32_t* st = ptrFrom32(fw.scaleTablePtr); st && svrPoolContains(st, 16 * 4))
        semiSharp = st[14];

    for (int p = 0; p < 4; ++p) {
        uint32_t W = w, H = h;
        // In this mode the height is halved and the ew mode is not consulted at all.
        if (c.mbtcMode == 2) {
            H = h / 2;
        } else {
            switch (page->ew.mode) {
                case 1:
                    W = w / 2;
                    H = h / 2;
                    break;
                case 3:
                    W = w / 2;
                    break;
                case 4:
                    H = h / 2;
                    break;
                default:
                    break;
            }
        }
        // Scaling starts again from the full page width and so replaces a halving made above: with
        // a width of 5000, ew mode 1 and a factor of 2 the result is 10000, not 5000. Bit 0 of
        // semiSharp doubles the width as a factor of 2 does, and is tested before the factor of 4.
        if (page->scale.xScaleFactor == 2 || (semiSharp & 1))
            W = 2 * w;
        else if (page->scale.xScaleFactor == 4)
            W = 4 * w;
        // The same rule for the height, with bit 1 of semiSharp.
        if (page->scale.yScaleFactor == 2 || (semiSharp & 2))
            H = 2 * h;
        else if (page->scale.yScaleFactor == 4)
            H = 4 * h;
        if (page->aht[0].fastres) H *= 2;

        if (c.tivraMarginAdjust) {
            TivraPlaneRecord& t = fw.tivra[p];
            // The configuration word packs the inflection in bits 0 to 15, the initial direction
            // in bit 16 and the 32-pixel interval in bit 17. svrTivraOverride builds its word in
            // the same layout.
            uint32_t cfg = t.interpJmConfig;
            uint32_t interval = (cfg & (1u << 17)) ? 32 : 16;
            uint32_t inflection = cfg & 0xFFFF;
            bool initialDir = (cfg >> 16) & 1;
            // Counts the interval ends that lie inside the line: 4800 pixels at 16 give 4799 / 16
            // = 299. The test for 0 keeps W - 1 from wrapping.
            uint32_t numIntervals = W ? (W - 1) / interval : 0;
            const uint32_t* jumps = ptrFrom32(t.interpJmPtr);
            // A table outside the pool is treated as absent: no jumps are counted and the arc
            // height is 0.
            if (jumps && !svrPoolContains(jumps, kJumpBits / 8)) jumps = nullptr;
            uint32_t left = 0, right = 0;
            // Bit k stands for a jump at pixel (k + 1) * interval, so bit 9 at interval 16 is
            // pixel 160. Jumps before the inflection count as left, those at or after it as right.
            for (uint32_t k = 0; jumps && k < numIntervals && k < kJumpBits; ++k) {
                if (!jumpBit(jumps, k)) continue;
                ((k + 1) * interval < inflection ? left : right)++;
            }
            Arc a = arcFrom(left, right, initialDir);
            t.arcLineHeight = a.height;
            t.leftOffset = a.leftOffset;
            t.rightOffset = a.rightOffset;
            // Has to follow the scaling steps, which assign H from the page height and would
            // discard the added arc lines.
            H += a.height;
            logArcLine("initialDir", p, initialDir);
            logArcLine("inflection", p, inflection);
            logArcLine("interval", p, interval);
            logArcLine("numIntervals", p, numIntervals);
            logArcLine("leftArcLineHeight", p, left);
            logArcLine("rightArcLineHeight", p, right);
            logArcLine("arcLineHeight", p, a.height);
            logArcLine("leftOffset", p, a.leftOffset);
            logArcLine("rightOffset", p, a.rightOffset);
            logArcLine("spliceLength", p, t.spliceLength);
        }
        // Replaces everything computed so far, the arc lines included: a 5100 by 6600 page becomes
        // 3825 by 1650. The product is taken in 64 bits so that three times the width cannot
        // overflow.
        if (c.mbtcEnable && c.traptoneBypass) {
            W = static_cast<uint32_t>(3ull * w / 4);
            H = h / 4;
        }
        c.bmPageWidth[p] = W;
        c.bmPageHeight[p] = H;
        svrLog(3, kFn, "svrUpdatePage (): bmPageWidth[%d] = %d\n", p, W);
        svrLog(3, kFn, "svrUpdatePage (): bmPageHeight[%d] = %d\n", p, H);
    }

    if (g_dummyDriverMode) {
        svrLog(2, kFn, "svrUpdatePage (): dummyDriverMode\n");
        c.enableTier2DataCheck = 0;
        c.enableTier2CrcCheck = 0;
        c.enableTier3Check = 0;
    }

    if (const EngineSetup* e = selectEngine()) applyEngine(*e, *page);

    if (g_monoProduct) {
        svrLog(2, kFn, "svrUpdatePage (): monoProduct\n");
        // Leaves beams 0 and 1 on and turns 2 to 7 off, whatever the engine's mask said; beams 8
        // to 15 are not touched.
        for (int b = 0; b < 8; ++b) fw.videoInfo[b].active = b < 2;
    }
    if (g_sideMarginAdjust) {
        const int32_t adj[4] = {g_cyanSideMarginAdjust, g_magentaSideMarginAdjust,
                                g_yellowSideMarginAdjust, g_blackSideMarginAdjust};
        // Each plane's value is added to all beams mapped to that plane; with the kVornik map the
        // cyan value goes to beams 2 and 3. When an engine is selected its base margins were
        // assigned just before, so repeated calls do not add up.
        for (int s = 0; s < 4; ++s)
            for (int p = 0; p < 4; ++p)
                if (int32_t b = mappedBeam(p, s); b >= 0)
                    for (uint32_t& m : fw.videoInfo[b].sideMargin)
                        m += static_cast<uint32_t>(adj[p]);
    }
    if (g_topMarginAdjust) {
        const int32_t adj[4] = {g_cyanTopMarginAdjust, g_magentaTopMarginAdjust,
                                g_yellowTopMarginAdjust, g_blackTopMarginAdjust};
        for (int s = 0; s < 4; ++s)
            for (int p = 0; p < 4; ++p)
                if (int32_t b = mappedBeam(p, s); b >= 0)
                    for (uint32_t& m : fw.videoInfo[b].topMargin)
                        m += static_cast<uint32_t>(adj[p]);
    }
    return 1;
}

// Copies the 16-word jump table and adds a jump halfway between neighbouring ones, leaving out the
// gap that contains the inflection. Bits 1 and 5 are pixels 64 and 192, so bits 0 and 3 are added;
// with an inflection of 100 the second gap is left out and bit 3 is not set.
void gen1200dpiJumpTable(const uint32_t* in, uint32_t* out, uint32_t inflection) {
    memcpy(out, in, 16 * 4);
    uint32_t n = 0;
    for (uint32_t k = 0; k < kJumpBits; ++k) n += jumpBit(in, k);
    // A table without jumps has no gaps to fill, so the plain copy is the result.
    if (n == 0) return;
    auto* q = static_cast<uint32_t*>(malloc(n * sizeof(uint32_t)));
    // The copy is already in place, so the caller still gets a usable table, just without the
    // added jumps.
    if (!q) {
        svrLog(0, "gen1200dpiJumpTable",
               "ERROR gen1200dpiJumpTable malloc failed, only first pass complete!\n");
        return;
    }
    uint32_t j = 0;
    // Collects the jump positions in rising order. The array was sized by counting the same bits,
    // so j ends exactly at n.
    for (uint32_t k = 0; k < kJumpBits; ++k)
        if (jumpBit(in, k)) q[j++] = (k + 1) * 32;
    for (j = 0; j < n; ++j) {
        uint32_t prev = j ? q[j - 1] : 0;
        if (prev < inflection && inflection < q[j]) continue;
        // Adding 16 rounds the midpoint to the nearest multiple of 32. The smallest position is
        // 32, which gives (16 + 16) / 32 - 1 = 0, so the index cannot go below 0.
        setJumpBit(out, ((prev + q[j]) / 2 + 16) / 32 - 1);
    }
    free(q);
}

// Fills the record's four planes with a generated correction: an evenly spaced jump table, its arc
// and the patched firmware table. Every path returns half the width, so the result does not tell
// whether the record was changed. The width is bmPageWidth[0] of the page at the job's pageList, a
// field svrUpdatePage computes, or 0 without a job or page.
int svrTivraOverride(FwPageRecord* record, int32_t direction, int32_t percent) {
    const char* fn = "svrTivraOverride";
    svrLog(1, fn, "Entry.\n");
    SvrJob* job = g_svrState.currentJob;
    const int64_t width = (job && job->pageList) ? job->pageList->client.bmPageWidth[0] : 0;
    if (!record) return static_cast<int>(width / 2);
    const bool dpi1200 = record->ewMode == 16;
    // The firmware table, the shared jump table and up to four software tables.
    const uint32_t need = sizeof kFwTivraTable + 64 + (dpi1200 ? 4 * 64 : 0);
    if (svrTableAvail() < need) {
        svrLog(0, fn, "Not enough table memory for the override (%u bytes needed)\n", need);
        return static_cast<int>(width / 2);
    }
    auto* fwTable = static_cast<uint32_t*>(svrMallocTable(sizeof kFwTivraTable));
    memcpy(fwTable, kFwTivraTable, sizeof kFwTivraTable);
    record->fwTivraTablePtr = addr32(fwTable);
    if (dpi1200) svrLog(1, fn, "tivraOverride: 1200dpi detected\n");

    int64_t splice = g_tivraSplice ? g_tivraSplice : (dpi1200 ? 64 : 32);
    const uint32_t unit = dpi1200 ? 32 : 16;
    auto* jumps = static_cast<uint32_t*>(svrMallocTable(64));
    memset(jumps, 0, 64);
    const uint32_t config =
        ((static_cast<uint32_t>(direction) & 1) << 16) | 0x40000 | (dpi1200 ? 0x20000 : 0);
    // Takes the percentage of the width rounded to the nearest pixel: 50 percent of 5101 is 2550.5
    // and gives (510100 + 100) / 200 = 2551.
    uint32_t inflection =
        static_cast<uint32_t>((static_cast<int64_t>(percent) * width * 2 + 100) / 200);
    // Jump positions are multiples of 16 or 32. Moving the inflection off such a multiple means a
    // jump never falls exactly on it, so left and right stay distinct.
    if ((inflection & 0xF) == 0) inflection += 2;

    // Divides the longer side of the inflection by 64. With a width of 5100 and 100 percent the
    // inflection is 5100 and the interval 79. g_tivraInterval can only raise this, and it never
    // goes below two splice lengths.
    int64_t rawInterval =
        (static_cast<int64_t>(inflection) < width / 2 ? width - inflection : inflection) / 64;
    if (g_tivraInterval && rawInterval < g_tivraInterval) rawInterval = g_tivraInterval;
    if (rawInterval < 2 * splice) rawInterval = 2 * splice;
    if (rawInterval < 1) rawInterval = 1;  // a step of 0 would never end

    // One jump table for every plane: a jump every rawInterval pixels.
    uint32_t left = 0, right = 0, firstJumpPoint = 0;
    // Starting at half a unit less one makes the division below round to the nearest unit. With
    // interval 79 and unit 16, v runs 86, 165, 244, which sets bits 4, 9 and 14 for pixels 80, 160
    // and 240.
    int64_t v = dpi1200 ? 15 : 7;
    bool first = true;
    for (int64_t x = 0; x < width; x += rawInterval) {
        v += rawInterval;
        int64_t bit = v / unit - 1;
        if (bit < 0 || bit >= kJumpBits) break;  // the table holds 512 jumps
        setJumpBit(jumps, static_cast<uint32_t>(bit));
        uint32_t pos = static_cast<uint32_t>(v / unit * unit);
        if (first) firstJumpPoint = pos;
        first = false;
        (pos < inflection ? left : right)++;
    }
    const Arc arc = arcFrom(left, right, direction & 1);
    const auto* beamCfg = g_svrConfigCopy + 10;  // {active, colorPlane, beamControl} per beam

    for (int p = 0; p < 4; ++p) {
        TivraPlaneRecord& t = record->tivra[p];
        t.jmConfig = config;
        t.jmPtr = t.interpJmPtr = t.swJmPtr = 0;
        if (p == 0) {
            svrLog(1, fn, "inflection = %d\n", inflection);
            svrLog(1, fn, "rawInterval = %d\n", static_cast<int32_t>(rawInterval));
        }
        // Uses the side margin of the first active beam configured for this plane, and 0 when the
        // plane has none.
        uint32_t d = 0;
        for (int b = 0; b < 16; ++b)
            if (beamCfg[3 * b] == 1 && beamCfg[3 * b + 1] == static_cast<uint32_t>(p)) {
                d = record->videoInfo[b].sideMargin[0];
                break;
            }
        // The inflection is moved by the beam's margin, so 2550 with a margin of 120 is stored as
        // 2670. It shares the word with the flags from bit 16 up, so the sum has to stay below
        // 65536.
        t.jmConfig |= inflection + d;
        // All four planes point at the one shared table, so a later write to it would change every
        // plane.
        t.jmPtr = addr32(jumps);
        // These tables are made per plane because the margin, and with it the gap left without an
        // extra jump, can differ between planes.
        if (dpi1200 && !g_tivraNo1200Table) {
            auto* sw = static_cast<uint32_t*>(svrMallocTable(64));
            gen1200dpiJumpTable(jumps, sw, inflection + d);
            t.swJmPtr = addr32(sw);
        }
        t.arcLineHeight = arc.height;
        t.leftOffset = arc.leftOffset;
        t.rightOffset = arc.rightOffset;
        t.firstJumpPoint = firstJumpPoint;
        t.interpJmConfig = t.jmConfig;
        t.interpJmPtr = t.jmPtr;
        if (dpi1200) t.swJmConfig = t.jmConfig;
        t.spliceLength = static_cast<uint32_t>(splice);
    }
    // A splice length of 32 gives 65. Clearing the low bit for -tivraDisableInterp leaves 64, the
    // length part alone.
    uint32_t spliceWord = static_cast<uint32_t>(2 * splice + 1);
    if (g_tivraDisableInterp) spliceWord &= ~1u;
    fwTable[kFwTivraSpliceWord] = spliceWord;

    const TivraPlaneRecord& t0 = record->tivra[0];
    svrLog(1, fn, "jmConfig = 0x%.8X\n", t0.jmConfig);
    svrLog(1, fn, "spliceLength = %d\n", t0.spliceLength);
    svrLog(1, fn, "firstJumpPoint = %d\n", t0.firstJumpPoint);
    svrLog(1, fn, "leftOffset = %d\n", t0.leftOffset);
    svrLog(1, fn, "rightOffset = %d\n", t0.rightOffset);
    for (int i = 0; i < 16; ++i) svrLog(1, fn, "  jmPtr[%d] = 0x%.8X\n", i, jumps[i]);
    // swJmPtr was cleared at the start of the plane loop, so it is non-zero only if a software
    // table was made in this call.
    if (t0.swJmPtr) {
        const uint32_t* sw = ptrFrom32(t0.swJmPtr);
        for (int i = 0; i < 16; ++i) svrLog(1, fn, "  sw1200dpiJmPtr[%d] = 0x%.8X\n", i, sw[i]);
    }
    return static_cast<int>(width / 2);
}
