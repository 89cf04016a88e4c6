// The paperless video self-test and the calibration pass.
#include "svr_selftest.h"

#include <cmath>
#include <cstring>

#include "svr_driver.h"
#include "svr_events.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_state.h"

// Works out a printed page size in line clocks and beam-detect periods from the current job's
// pages, then passes it to the video driver as a self-test record. Helpers reduce each page to
// per-beam extents, and two arithmetic functions turn those into a line length and a gap between
// pages. The calibration pass is separate and shares only the driver handle in g_svrState. Both
// requests need that handle opened beforehand, because nothing here opens it.
cvd::SelfTestRecord selfTestData;

namespace {

const char kFn[] = "svrConfigureVideoSelfTest";

// What the computation reads of one beam: its first top margin, the offset of
// its colour plane and its side extent.
struct Beam {
    uint32_t top, off, side;
};

// The side extent uses plane 0's width whichever plane the beam prints; only the height offset
// follows the beam's own plane.
Beam BeamOf(const SvrPage* page, uint32_t b) {
    // The colour plane the beam configuration gave the beam (BeamCfg word 1).
    const uint32_t plane = g_svrConfigCopy[10 + 3 * b + 1] & 3;
    const VideoInfoBeam& info = page->fw.videoInfo[b];
    return {info.topMargin[0], page->client.bmPageHeight[plane],
            info.sideMargin[0] + page->client.bmPageWidth[0]};
}

// The beam with the largest top + offset; the first one wins a tie.
Beam Deepest(const SvrPage* page) {
    Beam best = BeamOf(page, 0);
    for (uint32_t b = 1; b < cvd::kBeams; b++) {
        Beam x = BeamOf(page, b);
        if (x.top + x.off > best.top + best.off) best = x;
    }
    return best;
}

// Takes the running maximum as input, so a loop over pages can carry it along; pass 0 to start
// afresh.
uint32_t WidestSide(const SvrPage* page, uint32_t widest) {
    for (uint32_t b = 0; b < cvd::kBeams; b++) {
        uint32_t side = BeamOf(page, b).side;
        if (side > widest) widest = side;
    }
    return widest;
}

bool SameTop(const SvrPage* page) {
    const uint32_t top0 = page->fw.videoInfo[0].topMargin[0];
    for (uint32_t b = 1; b < cvd::kBeams; b++)
        if (page->fw.videoInfo[b].topMargin[0] != top0) return false;
    return true;
}

double VideoFrequency(const SvrPage* page) {
    float mhz;
    // The word holds the bits of a float, so they are copied, not converted: 0x42C80000 is 100.0,
    // while a numeric conversion would give 1120403456.
    std::memcpy(&mhz, &page->video.videoFrequency, sizeof(mhz));
    return mhz;
}

// Beams per channel as a divisor: the page's VIDEO block may not have come.
uint32_t Divisor(uint32_t beams) {
    if (beams != 0) return beams;
    svrLog(0, kFn, " beams per channel is 0, dividing by 1\n");
    return 1;
}

}  // namespace

// For n = 1000, clock 250 and frequency 100 the result is 2500 + 1401 = 3901. A zero frequency
// gives infinity, which ends at the upper limit.
int calcBdLenSc(uint32_t n, double clock, double frequency) {
    double q = static_cast<double>(n) * clock / frequency;
    // Zero over zero gives NaN, which must go first: it compares false with both limits and would
    // slip past them.
    if (std::isnan(q)) q = 0;
    // The conversion must stay defined, and so must the sum.
    const double high = 2147483647.0 - 1401.0, low = -2147483648.0;
    if (q > high) q = high;
    if (q < low) q = low;
    return static_cast<int>(q) + 1401;
}

// With 2 beams and 15604 line clocks, the flag gives 217000 / 15604 = 13 periods; without it,
// 85000 / 15604 = 5.
uint32_t calcInterPageGap(uint32_t lineClocks, uint32_t beams, bool flag) {
    if (lineClocks == 0) return 0;
    return ((flag ? 4 * beams : beams) * 22000u + 41000u) / lineClocks;
}

void svrConfigureVideoSelfTest() {
    SvrJob* job = g_svrState.currentJob;
    if (job == nullptr || job->pageList == nullptr) {
        svrLog(0, kFn, "svrConfigureVideoSelfTest(): no job to test\n");
        return;
    }
    uint32_t width, height, beams;
    if (job->numPages == 1) {
        const SvrPage* page = job->pageList;
        beams = page->video.beamsPerChannel;
        const Beam deepest = Deepest(page);
        uint32_t bdLen = static_cast<uint32_t>(calcBdLenSc(WidestSide(page, 0), 250.0, VideoFrequency(page)));
        if (page->tsdoBcAddr != 0) bdLen *= 3;
        width = bdLen;
        // Only the plane offset is shared among the beams of a channel, so the top margin stays
        // undivided: top 100, offset 6000 and 2 beams give 3101.
        height = deepest.top + deepest.off / Divisor(beams) + 1;
        selfTestData.numPages = 1;
    } else {
        uint32_t topMin = 0, offMin = 0, bestSum = 0, sideMax = 0;
        bool sameTop = false;
        const SvrPage* last = job->pageList;
        for (const SvrPage* page = job->pageList; page != nullptr; page = page->next) {
            sideMax = WidestSide(page, sideMax);
            // One page with equal top margins on all beams is enough to select the longer gap for
            // the whole job.
            sameTop = sameTop || SameTop(page);
            // The last page counts towards the side extent and the flag, but not towards the
            // non-last page height; it is measured separately below.
            if (page->next == nullptr) {
                last = page;
                break;
            }
            // The beam that starts highest on this page.
            uint32_t lowest = 0x100000;
            Beam first{0, 0, 0};
            for (uint32_t b = 0; b < cvd::kBeams; b++) {
                Beam x = BeamOf(page, b);
                if (x.top < lowest) {
                    lowest = x.top;
                    first = x;
                }
            }
            // Top and offset are kept apart, since only the offset is divided later.
            if (first.top + first.off > bestSum) {
                bestSum = first.top + first.off;
                topMin = first.top;
                offMin = first.off;
            }
        }
        const Beam deepest = Deepest(last);
        beams = last->video.beamsPerChannel;
        const uint32_t n = Divisor(beams);
        const uint32_t bdLen = static_cast<uint32_t>(calcBdLenSc(sideMax, 250.0, VideoFrequency(last)));
        const uint32_t gap = calcInterPageGap(4 * bdLen, beams, sameTop);
        const uint32_t nonLast = topMin + offMin / n + 2 * gap;
        const uint32_t lastBds = deepest.top + deepest.off / n + 1;
        svrLog(1, kFn, " bdLen_sc                       = %d\n", bdLen);
        svrLog(1, kFn, " numNonLastPageBds              = %d\n", nonLast);
        svrLog(1, kFn, " interPageGap_bds               = %d\n", 2 * gap);
        svrLog(1, kFn, " nonLastPageTotalBds            = %d\n", nonLast + 2 * gap);
        svrLog(1, kFn, " numLastPageBds                 = %d\n", lastBds);
        width = bdLen;
        // Two heights share one word, non-last pages in the low half and the last page in the high
        // half: 100 and 200 give 0x00C80064.
        height = nonLast | lastBds << 16;
        selfTestData.numPages = job->numPages;
    }
    if (g_hostLinkMode == 0 && job->videoBufferHeight > 4) {
        svrLog(1, kFn, " Real HW detected, setting printedPageWidth to maximum.\n");
        width = 0xFFFFF;
    }
    // Comes after the width override above, so its fixed size wins when both apply.
    if (g_pcodeBackDoor == 1) {
        height = 12800;
        width = 0xFFFFF;
    }
    selfTestData.beamsPerChannel = beams;
    selfTestData.printedPageWidth = width;
    selfTestData.printedPageHeight = height;
    svrLog(1, kFn, " selfTestData.numPages          = %d\n", selfTestData.numPages);
    svrLog(1, kFn, " selfTestData.printedPageHeight = 0x%.8X (%d << 16) | %d\n", height, height >> 16,
           height & 0xFFFF);
    svrLog(1, kFn, " selfTestData.printedPageWidth  = 0x%.8X (%d)\n", width, width);
    svrLog(1, kFn, " Enabling video self-test...\r\n");
    selfTestData.enable = 1;
    selfTestData.reserved = 0;
    // The driver is given the address of a pointer to the record, not the record itself, hence the
    // pointer-sized length.
    cvd::SelfTestRecord* record = &selfTestData;
    if (drvIoctl(g_svrState.videoHandle, cvd::kIoctlSelfTestOn, &record, sizeof(record), nullptr, 0,
                 nullptr, nullptr) != 1) {
        svrLog(0, kFn, "Problem with video self-test IOCTL call to CVD\r\n");
        // The function returns nothing, so a failed request is visible only through this variable
        // and the log.
        rememberedFailure = 2;
    }
}

int performCalibration() {
    svrLog(0, "performCalibration", "performCalibration \n");
    // videoArgs must already point at a calibration record; it is filled in place and the request
    // then passes the address of videoArgs.
    auto* record = static_cast<videoSRUpdateType*>(g_svrState.videoArgs);
    if (record == nullptr) {
        svrLog(0, "performCalibration", "performCalibration(): no calibration record\n");
        return 0;
    }
    *record = {{0, 0, 120, 16384}};
    // The result is not checked: the pass is best effort.
    drvIoctl(g_svrState.videoHandle, cvd::kIoctlCalibrate, &g_svrState.videoArgs,
             sizeof(g_svrState.videoArgs), nullptr, 0, nullptr, nullptr);
    return 0;
}
