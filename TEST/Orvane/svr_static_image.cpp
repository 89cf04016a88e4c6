// The static page test: the built-in page printed through the same page
// configuration, queue, event and end-of-job steps that a client's messages
// would run, with no client.
#include <cstdlib>
#include <cstring>

#include "platform/ce.h"
#include "svr_beams.h"
#include "svr_driver.h"
#include "svr_handlers.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_page_params.h"
#include "svr_selftest.h"
#include "svr_state.h"
#include "svr_static_page_data.h"
#include "svr_strips.h"

namespace {

// Builds one job with one page from generated tables and image data, then runs it through the
// normal handlers. svrStaticImageSetUp makes the job current, opens the driver, copies the TOCs,
// image and tables into pool memory and fills the page's client, firmware and video records before
// strips are configured. performStaticImageTest adds the configuration record, queues the page,
// collects events and ends the job. The steps share g_svrState.currentJob and one failure counter.
// A failed pool copy is counted and the run goes on, while a missing job or page stops it.
const char kFn[] = "performStaticImageTest";

// The beam layout of the VIDEO block by engine: beams per channel, and per
// beam group its first beam and its scan direction.
struct Layout {
    uint32_t beams;
    uint32_t inst[4];
    uint32_t rightToLeft[4];
};

// The first set flag wins, so the order of the tests decides the result if several flags are set.
// With no flag set, the last line gives two beams per channel and first beams 0, 2, 4 and 6.
Layout EngineLayout() {
    if (g_useQuessaEngine) return {2, {0, 1, 2, 3}, {0, 0, 1, 1}};
    if (g_useQuessaNewBeamsEngine) return {2, {8, 9, 10, 11}, {0, 0, 1, 1}};
    if (g_useVornikQuadEngine) return {4, {0, 2, 4, 6}, {0, 0, 0, 0}};
    if (g_useQuessaQuadEngine || g_useLemmickBroltQuadEngine) return {4, {0, 2, 4, 6}, {0, 0, 1, 1}};
    if (g_useUlvoEngine) return {2, {0, 2, 4, 6}, {0, 0, 0, 0}};
    if (g_useMonoQuadEngine) return {4, {0, 2, 4, 6}, {0, 0, 0, 0}};
    return {2, {0, 2, 4, 6}, {0, 0, 0, 0}};
}

// Beam numbers past the end of videoInfo are dropped here, so MapBeams can add a partner offset
// without checking the sum itself.
void SetScan(SvrPage* page, uint32_t beam, uint32_t rightToLeft) {
    if (beam < cvd::kBeams) page->fw.videoInfo[beam].scanRightToLeft = rightToLeft;
}

// Copies a built-in table into new table memory; its address, or 0 (counted
// as a failed check) when table memory is exhausted.
uint32_t PlaceTable(const std::vector<uint32_t>& table, const char* name, int* failures) {
    const uint32_t bytes = static_cast<uint32_t>(table.size() * 4);
    void* at = svrMallocTable(bytes);
    if (at == nullptr) {
        svrLog(0, kFn, "performStaticImageTest(): Unable to allocate %d bytes of table memory for %s\n",
               bytes, name);
        ++*failures;
        return 0;
    }
    std::memcpy(at, table.data(), bytes);
    return addr32(at);
}

// Works as PlaceTable does, but takes memory from the contiguous area. The source can be freed or
// changed afterwards, because the page refers only to the copy.
uint32_t PlaceContig(const void* data, uint32_t bytes, const char* name, int* failures) {
    void* at = svrMallocContig(bytes);
    if (at == nullptr) {
        svrLog(0, kFn, "performStaticImageTest(): Unable to allocate %d bytes of contiguous memory for %s\n",
               bytes, name);
        ++*failures;
        return 0;
    }
    std::memcpy(at, data, bytes);
    return addr32(at);
}

void FillClientRecord(SvrPage* page) {
    ClientPageRecord& c = page->client;
    c.pageWidth = kStaticPageWidth;
    c.pageHeight = kStaticPageHeight;
    c.colorMode = 0;
    c.enableTier3 = 1;
    c.standardHwTest = 1;  // word 2
    c.enableTier2CrcCheck = 0;
    c.enableTier2DataCheck = 0;
    c.useVsemaphoreReorDesc = 0;
    c.enableCvpHmT2BufferThresholding = 0;
    c.enableTier3Check = 0;
    c.numVidBuffers = 0;
    c.reorderBufferHeight = 64;
    c.videoBufferHeight = 64;
    c.smallTest = 0;  // word 11
    c.pageRes = 2;    // word 29
    c.tileMode = 2;
    c.tileSize = kStaticTileSize;
    c.mbtcEnable = 0;
    c.mbtcMode = 1;
    c.rotate = 0;
    c.flip = 0;
    // These sizes must match the byte counts that svrStaticImageSetUp copies to tocAddr and
    // imgAddr.
    c.tocSize = kStaticTocBytes;
    c.imgSize = kStaticImageBytes;

    FwPageRecord& fw = page->fw;
    fw.quid = 0;
    fw.pageWidth = kStaticPageWidth;
    fw.pageHeight = kStaticPageHeight;
    fw.colorMode = 0;
    StripQueue& sq = fw.stripQueue;
    // The whole queue is reset first; doing this after the assignments below would wipe them.
    sq = StripQueue{};
    sq.numTocsPage = kStaticTocCount;
    sq.compMode = 2;
    sq.tocDataPtrIsVirtual = 1;
    sq.tocNextPtrIsVirtual = 1;
    if (g_pcodeBackDoor == 1) fw.w4200 = 1;
}

void FillBlockCopies(SvrPage* page, const Layout& layout) {
    page->scale.xScaleFactor = 1;
    page->scale.yScaleFactor = 1;
    VideoBlock& v = page->video;
    const float mhz = 88.0f;
    // Copies the float's bit pattern, 0x42B00000 for 88.0, instead of converting the number.
    std::memcpy(&v.videoFrequency, &mhz, sizeof(mhz));
    // FillBeamRecords writes the same two words into each beam record, so a change here belongs
    // there too.
    v.cipwmV2S = 0x3AAAAAAA;
    v.cipwmS2V = 0x0011745D;
    v.paperWidth = 5100;
    v.paperRightMargin = 40;
    v.paperLeftMargin = 40;
    v.expandDot = 0;
    v.devSeperationDistance = 0;
    v.autoJustMode = 0;
    v.w29 = 0;
    v.beamsPerChannel = layout.beams;
    for (uint32_t g = 0; g < 4; g++) {
        v.group[g].topMargin = 2;
        v.group[g].leftMargin = 4;
        v.group[g].devIndex = 0;
        v.group[g].bdIndex = g;
        v.group[g].instIndex = layout.inst[g];
        v.group[g].scanRightToLeft = layout.rightToLeft[g];
    }
}

// Needs the groups from FillBlockCopies. Scan directions are written twice, first through
// g_beamMap and then through each group's instIndex, and the later write wins. With the Quessa
// layout and no real engine, the first pass marks beam 4 right to left for plane 2; the second
// resets it to 0 as the partner of group 0's beam 0.
void MapBeams(SvrPage* page) {
    const VideoBlock& v = page->video;
    const uint32_t n = v.beamsPerChannel;
    // Without a real engine the map is made up here: plane 1 gets beams 2 and 3. With a real
    // engine the existing map is used as it stands, and negative entries are skipped.
    if (!g_useRealEngine) {
        for (int32_t p = 0; p < 4; p++) {
            g_beamMap[p][0] = 2 * p;
            if (n > 1) g_beamMap[p][1] = 2 * p + 1;
            if (n == 4) g_beamMap[p][2] = g_beamMap[p][3] = 0;
        }
    }
    for (uint32_t p = 0; p < 4; p++)
        for (uint32_t s = 0; s < n && s < 4; s++)
            if (g_beamMap[p][s] >= 0) SetScan(page, g_beamMap[p][s], v.group[p].scanRightToLeft);

    VideoBlock& video = page->video;
    // This replaces the layout's instIndex values after the first pass has run, so it affects only
    // the second pass and the stored groups.
    if (g_monoProduct) {
        static const uint32_t kMonoInst[4] = {1, 2, 3, 0};
        for (uint32_t g = 0; g < 4; g++) {
            video.group[g].instIndex = kMonoInst[g];
            video.group[g].devIndex = 0;
        }
        video.group[3].bdIndex = 0;
    }
    // A group's second beam lies four after its first on the Quessa engine and next to it
    // otherwise: first beam 1 pairs with 5 or with 2.
    const uint32_t partner = g_useQuessaEngine ? 4 : 1;
    for (uint32_t g = 0; g < 4; g++) {
        SetScan(page, video.group[g].instIndex, video.group[g].scanRightToLeft);
        SetScan(page, video.group[g].instIndex + partner, video.group[g].scanRightToLeft);
    }
}

// Copies the tables and stores their addresses in the page and its channel 0. A table that does
// not fit leaves address 0 and the rest are still tried, so the caller must look at the failure
// count.
void PlaceTables(SvrPage* page, int* failures) {
    const StaticPageData& d = svrStaticPageData();
    FwPageRecord& fw = page->fw;
    ChannelRecord& chan = fw.chan[0];
    fw.ewMode = 0;
    fw.fwTivraTablePtr = 0;
    fw.scaleTablePtr = PlaceTable(d.scale, "SCALE", failures);
    fw.tacTablePtr = PlaceTable(d.tac, "TAC", failures);
    fw.trapTablePtr = PlaceTable(d.trap, "TRAP", failures);
    chan.w4 = PlaceTable(d.csc, "CSC", failures);  // firmware word 40
    // Firmware word 41: the CSC word that byte 6 of the table points past.
    const uint32_t cscWord = (d.csc[1] >> 16 & 0xFF) / 4 + 1;
    chan.w5 = cscWord < d.csc.size() ? d.csc[cscWord] : 0;
    for (uint32_t p = 0; p < 4; p++) chan.hav[p] = PlaceTable(d.hav[p], "HAV", failures);
    for (uint32_t p = 0; p < 4; p++) {
        chan.plane[p].ahtConfig = 0;
        // The screen count comes from the plane's own HAV table, and the loop is capped at the
        // three sets that exist. Slots beyond the count keep the zero from svrNewPage.
        const int screens = getNumLs(d.hav[p].data());
        for (int n = 0; n < screens && n < 3; n++)
            chan.plane[p].ls[n] = PlaceTable(d.ls[n][p], "linescreen", failures);
    }
    chan.hitone = PlaceTable(d.hitone, "hitone", failures);
    chan.edXy = 0;
    for (uint32_t& ed : chan.ed) ed = 0;
    fw.caretTablePtr0 = PlaceTable(d.caret, "CARET", failures);

    // Depends on kStaticCaretMode, which is 6, so ewMode and the ahtConfig words keep the zeros
    // set above.
    if (d.caret[2] == 10) {
        svrLog(1, kFn, "performStaticImageTest(): Wendrax+ detected\n");
        page->ew.mode = 4;
        fw.ewMode = 16;
        svrLog(1, kFn, " ahtconfig = 0x%.8X\n", 0xEE4);
        for (uint32_t p = 0; p < 4; p++) chan.plane[p].ahtConfig = 0xEE4;
    }
    if (g_useUlvoEngine) {
        const std::vector<uint32_t>& hav = d.hav[3];
        // For black, word 11 is 128, giving word 33, which holds 0xA5C3; the printed value is
        // 0x1A5C3. It is only printed, not stored in the page.
        const uint32_t word = hav[11] / 4 + 1;
        ce_printf(" videoControlRegVal = 0x%.8X\n ", (word < hav.size() ? hav[word] : 0) | 0x10000);
    }
}

void FillBeamRecords(SvrPage* page) {
    for (VideoInfoBeam& b : page->fw.videoInfo) {
        b.active = 1;
        b.topMargin[0] = 2;
        for (uint32_t i = 0; i < 4; i++) {
            b.sideMargin[i] = 4;
            b.pwmV2R[i] = 0x3AAAAAAA;
            b.pwmR2V[i] = 0x0011745D;
        }
    }
    page->fw.bmTopMargin = static_cast<uint32_t>(g_cropTop);
    page->fw.bmBottomMargin = static_cast<uint32_t>(g_cropBottom);
}

// The page as the receivers would list it, and the crop the static page adds.
void LogPage(const SvrJob* job, const SvrPage* page) {
    svrLogPageInfo(kFn, job, page);
    svrLog(3, kFn, "    - cropTop          = %d\n", static_cast<uint32_t>(g_cropTop));
    svrLog(3, kFn, "    - cropBottom       = %d\n", static_cast<uint32_t>(g_cropBottom));
}

}  // namespace

// Returns null only when the job or page cannot be allocated, and then no job is current and the
// driver is unopened. A returned page may still come with failures counted. The job owns the page,
// and svrRxEndJob releases both.
SvrPage* svrStaticImageSetUp(int* failures) {
    auto* job = static_cast<SvrJob*>(std::calloc(1, sizeof(SvrJob)));
    if (job == nullptr) {
        svrLog(0, kFn, "performStaticImageTest(): Unable to allocate job\n");
        ++*failures;
        return nullptr;
    }
    job->jobIndex = g_svrState.jobCounter++;
    job->defaultBufferHeight = 64;
    job->videoBufferHeight = 64;
    job->numPages = 1;
    // Must come before svrPushPage, which does nothing without a current job.
    g_svrState.currentJob = job;

    SvrPage* page = svrNewPage();
    if (page == nullptr) {
        svrLog(0, kFn, "performStaticImageTest(): Unable to allocate test harness page struct\n");
        ++*failures;
        // Cleared before the free so that the global state never points at a released job.
        g_svrState.currentJob = nullptr;
        std::free(job);
        return nullptr;
    }
    svrPushPage(page);
    for (VideoInfoBeam& b : page->fw.videoInfo)
        for (uint32_t& top : b.topMargin) top = 2;

    g_svrState.videoHandle = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
    // A nonzero count keeps svrRxLoadJob from opening the driver again and tells svrRxStartSession
    // to close it when it replaces this job.
    g_svrState.driverOpenCount++;

    FillClientRecord(page);
    page->tsdoBcAddr = page->tocCntsAddr = 0;
    page->masksAddr = page->maskPtrTableAddr = 0;
    const StaticPageData& data = svrStaticPageData();
    page->tocAddr = PlaceContig(data.tocs.data(), kStaticTocBytes, "the TOCs", failures);
    page->imgAddr = PlaceContig(data.image.data(), kStaticImageBytes, "the compressed image", failures);

    const Layout layout = EngineLayout();
    FillBlockCopies(page, layout);
    MapBeams(page);
    PlaceTables(page, failures);
    FillBeamRecords(page);

    LogPage(job, page);
    job->videoBufferHeight = page->client.videoBufferHeight;
    svrLog(3, kFn, " Configuring strips\n");
    // The new page starts zeroed and nothing here sets tslib, so with tileMode 2 the last branch
    // runs.
    if (page->client.tslib)
        svrConfigureStripsTslib();
    else if (page->client.tileMode == 0)
        svrConfigureStripsBlockMode();
    else
        svrConfigureStrips();
    svrLog(3, kFn, " Updating page parameters\n");
    svrUpdatePage();
    return page;
}

// Returns the number of failed steps, 0 if none; the argument is ignored. The early return needs
// no cleanup, as setup has already undone its work.
int performStaticImageTest(int) {
    int failures = 0;
    if (svrStaticImageSetUp(&failures) == nullptr) return failures;
    SvrJob* job = g_svrState.currentJob;

    svrLog(2, kFn, " Allocate Memory for Configuration Type\n");
    auto* config = static_cast<uint32_t*>(std::calloc(1, kSvrConfigRecordWords * 4));
    if (config == nullptr) {
        svrLog(0, kFn, "Unable to allocate config structure.\n");
        ++failures;
    } else {
        // The job owns the record and videoArgs only borrows it: ending the job clears videoArgs,
        // then frees the record.
        std::free(job->configRecord);
        job->configRecord = config;
        g_svrState.videoArgs = config;
        // The handlers run as for the client's messages; none is read or answered.
        CommandHeader queue{ID_QUEUE_PAGE, 0};
        svrRxQueuePage(&queue);
        CommandHeader events{ID_GET_EVENTS, 0};
        svrRxGetEvents(&events);
    }
    svrLog(1, kFn, " Before svrRxEndJob()\n");
    CommandHeader endJob{ID_END_JOB, 0};
    // Runs even when the configuration record could not be allocated, because setup left a job and
    // an open driver behind. It also rewinds the pool, so job, config and the page must not be
    // used after this call.
    svrRxEndJob(&endJob);
    svrLog(1, kFn, " Before svrRxEndSession()\n");
    svrLog(1, kFn, " Exit\n");
    return failures;
}
