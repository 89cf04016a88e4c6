// Page queueing, the driver event loop and the client replies.
#include "svr_events.h"

#include <cstdlib>
#include <cstring>

#include "platform/cvd.h"
#include "svr_beams.h"
#include "svr_driver.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_page_params.h"
#include "svr_state.h"
#include "svr_strips.h"

uint32_t rememberedFailure = 0;
// Filled from the pipe-done event of page 0 and kept for the job's later pages; svrProcVidBuf2
// then aligns the entries in place.
uint32_t DescStartAddr[4] = {};

namespace {

// A record of full event size for waits that have no queued page to land in
// (the abort's acknowledgement, made-up events).
uint32_t s_eventRecord[cvd::kEventWords];

// Null while no job is current, so callers test the result before using it.
SvrJob* Job() { return g_svrState.currentJob; }

// Puts the record's address in the shared videoArgs and hands the driver the address of that
// field. Each request therefore replaces what videoArgs held before. Callers compare the result
// with 1, which is TRUE.
BOOL Request(DWORD code, void* record) {
    g_svrState.videoArgs = record;
    return drvIoctl(g_svrState.videoHandle, code, &g_svrState.videoArgs,
                    sizeof(g_svrState.videoArgs), nullptr, 0, nullptr, nullptr);
}

// Replies are not sent while the built-in page prints without a client.
void Reply(uint32_t id, const void* payload, uint32_t length) {
    if (g_staticImageMode) return;
    tcpSendCommand(id, payload, static_cast<int>(length));
}

// Runs to the end of the list and keeps the latest match, giving null when no page is queued. A
// page the driver turned down counts too, since svrRxQueuePage flags it all the same.
SvrPage* LastQueuedPage(SvrJob* job) {
    SvrPage* last = nullptr;
    for (SvrPage* p = job->pageList; p != nullptr; p = p->next) {
        if (p->queued == 1) last = p;
    }
    return last;
}

// Counts from 0: n = 2 follows two links and gives the third page. A list that is too short gives
// null.
SvrPage* PageAt(SvrJob* job, uint32_t n) {
    SvrPage* p = job->pageList;
    while (p != nullptr && n-- > 0) p = p->next;
    return p;
}

// The driver named a page the job does not have: the two no longer agree on
// the job, so the client is told and the work ends.
int UnknownPage(uint32_t quid) {
    svrLog(0, "svrEventHandler",
           "Event for unknown page QUID[%d], reporting bad command to client.\n", quid);
    Reply(ID_THIS_IS_LAST_CMD, nullptr, 0);
    // The 0 travels back through svrEventHandler to svrRxGetEvents, which then leaves its wait
    // loop.
    return 0;
}

void LogConfig(const cvd::VideoConfig* c) {
    static const char kFn[] = "svrRxQueuePage";
    svrLog(0, kFn, "videoArgs.configPtr->reorderMaxWidth = %.8X\n", c->reorderMaxWidth);
    svrLog(0, kFn, "videoArgs.configPtr->videoMaxWidth = %.8X\n", c->videoMaxWidth);
    svrLog(0, kFn, "videoArgs.configPtr->videoMaxWidth1200 = %.8X\n", c->videoMaxWidth1200);
    for (int i = 0; i < 4; i++)
        svrLog(0, kFn, "videoArgs.configPtr->maxBitDepthArray[%d] = %.8X\n", i,
               c->maxBitDepthArray[i]);
    for (int i = 0; i < 4; i++)
        svrLog(0, kFn, "videoArgs.configPtr->maxBitDepth1200Array[%d] = %.8X\n", i,
               c->maxBitDepth1200Array[i]);
    for (int i = 0; i < 5; i++) {
        int e = i < 4 ? i : 3;  // the line of element 3 comes twice
        svrLog(0, kFn, "videoArgs.configPtr->lineCountArray[%d] = %.8X\n", e, c->lineCountArray[e]);
    }
    svrLog(0, kFn, "videoArgs.configPtr->simulationMode = %.8X\n", c->simulationMode);
    svrLog(0, kFn, "videoArgs.configPtr->pbdConfig = %.8X\n", c->pbdConfig);
    svrLog(0, kFn, "videoArgs.configPtr->pbdDualMirror = %.8X\n", c->pbdDualMirror);
    for (int i = 0; i < 4; i++)
        svrLog(0, kFn, "videoArgs.configPtr->pbdFacetOffsetArray[%d] = %.8X\n", i,
               c->pbdFacetOffsetArray[i]);
    svrLog(0, kFn, "videoArgs.configPtr->memUsed = %.8X\n", c->memUsed);
}

}  // namespace

void svrResetEventState() {
    rememberedFailure = 0;
    std::memset(DescStartAddr, 0, sizeof(DescStartAddr));
    std::memset(s_eventRecord, 0, sizeof(s_eventRecord));
}

// Queues one page per call, the first in the list not yet queued. The first call also configures
// the driver, once. Failures are not reported to the client here; they go into rememberedFailure,
// which svrRxGetEvents turns into an error event.
void svrRxQueuePage(CommandHeader* header) {
    static const char kFn[] = "svrRxQueuePage";
    SvrJob* job = Job();
    if (job == nullptr) {
        svrLog(0, kFn, "svrRxQueuePage(): no job to queue a page of\n");
        return;
    }
    // Pages are flagged in list order, so the queued ones come first in the list.
    // svrProcPipeDoneEvent2 relies on that order when it finds a page by position.
    SvrPage* page = job->pageList;
    while (page != nullptr && page->queued == 1) page = page->next;
    if (page == nullptr) {
        svrLog(0, kFn, "svrRxQueuePage(): every page of the job is already queued\n");
        return;
    }
    if (g_svrState.driverConfigured == 0) {
        svrLog(1, kFn, " Configuring the CVP driver.\n");
        auto* config = reinterpret_cast<cvd::VideoConfig*>(job->configRecord);
        // The job keeps its configuration as plain words that are read here as a VideoConfig, so
        // the two sizes must stay equal.
        static_assert(sizeof(cvd::VideoConfig) == kSvrConfigRecordWords * 4);
        if (config == nullptr) {
            svrLog(0, kFn, "svrRxQueuePage(): Driver configuration failed\n");
            rememberedFailure = 1;
        } else {
            // These fields go to zero whatever the record held, before the generators fill in the
            // beams and buffers.
            config->pbdConfig = 0;
            config->pbdDualMirror = 0;
            std::memset(config->pbdFacetOffsetArray, 0, sizeof(config->pbdFacetOffsetArray));
            svrLog(1, kFn, " svrGenConfigBeams.\n");
            svrGenConfigBeams(config);
            svrLog(1, kFn, " svrGenConfigBuffers.\n");
            svrGenConfigBuffers(config);
            svrLog(1, kFn, " svrGenConfigSimulationMode.\n");
            config->simulationMode = 1;
            LogConfig(config);
            svrLog(1, kFn, " eVideoIoctlConfigure.\n");
            if (Request(cvd::kIoctlConfigure, config) != 1) {
                rememberedFailure = 1;
                svrLog(0, kFn, "svrRxQueuePage(): Driver configuration failed\n");
            }
        }
        // Counted after a failure as well, so the configuration is not tried again for the next
        // page; the failure stays in rememberedFailure.
        g_svrState.driverConfigured++;
    }
    if (svrPageRefused(page)) {
        // Its description did not hold together: nothing of it goes to the driver.
        rememberedFailure = 3;
        svrLog(0, kFn, "svrRxQueuePage(): Couldn't queue page[%d]\n", page->quid);
        // Flagged although it was not sent: the next call then moves on to the following page, and
        // svrRxGetEvents has a page to attach the error to.
        page->queued = 1;
        return;
    }
    if (g_tivraOverride) svrTivraOverride(&page->fw, g_tivraDir, g_tivraPcntInflect);

    // The calibration record of this queue; the page keeps the latest one.
    if (page->calibRecord) std::free(ptrFrom32<void>(page->calibRecord));
    void* calibration = std::calloc(1, sizeof(cvd::CalibrationRecord));
    page->calibRecord = addr32(calibration);
    // performCalibration takes no argument and reads its record from videoArgs, so this must be
    // set before the call and no other request may come between.
    g_svrState.videoArgs = calibration;
    svrLog(2, kFn, " Allocate Memory for videoSRUpdateType Type\n");
    if (g_sr120 && calibration && performCalibration()) {
        svrLog(0, kFn, "CVP test harness calibration\n");
    }
    // The self-test goes out once per job at most by this test, with page 0, and only without the
    // real engine. A page that asks for an abort skips it unless the abort has already been done.
    if (page->quid == 0 && !g_useRealEngine && page->client.enableTier3 == 1 &&
        (page->client.requestAbort == 0 || g_svrState.abortFlag)) {
        svrConfigureVideoSelfTest();
    }
    svrPrintBeamInfo(&page->fw);

    svrLog(1, kFn, " QUEUEING PAGE %d\n", page->quid);
    // The driver gets the page's own fw record. If this is the last page queued, the same memory
    // later receives the events.
    if (Request(cvd::kIoctlQueuePage, &page->fw) != 1) {
        // The latest failure wins: a page refused by the driver after a failed configuration
        // changes the remembered 1 into 3.
        rememberedFailure = 3;
        svrLog(0, kFn, "svrRxQueuePage(): Couldn't queue page[%d]\n", page->quid);
    }
    page->queued = 1;
    svrLog(3, kFn, " Server page QUID=%d has been flagged as queued\n", page->quid);
    // The abort runs after the page is queued, and abortFlag keeps it from running a second time.
    // Once svrRxAbortJob has released the job's pages, page is no longer valid, so nothing below
    // may use it.
    if (page->client.requestAbort != 0 && g_svrState.abortFlag == 0) {
        svrRxAbortJob();
        g_svrState.abortFlag = 1;
    }
}

// Sends the abort, waits for a single event, then gives the job an empty first page and zeroed
// counters. When the wait fails or brings an error event, it returns early and the old pages and
// counters stay as they were.
void svrRxAbortJob() {
    static const char kFn[] = "svrAbortJob";
    SvrJob* job = Job();
    auto* record = static_cast<cvd::AbortRecord*>(std::malloc(sizeof(cvd::AbortRecord)));
    if (job == nullptr || record == nullptr) {
        // Either test may have failed, so the record can exist here without a job; freeing null
        // does nothing.
        std::free(record);
        svrLog(0, kFn, "svrRxAbortJob(): Couldn't Abort job\n");
        return;
    }
    *record = {1, 0};
    if (Request(cvd::kIoctlAbort, record) == 1) {
        svrLog(1, kFn, "SVR: ABO SENT TO DRIVER\n");
    } else {
        svrLog(0, kFn, "svrRxAbortJob(): Couldn't Abort job\n");
    }
    std::free(record);
    svrLog(2, kFn, " Waiting for abort events...\n");
    // The acknowledgement is a whole event: it needs a record of event size.
    std::memset(s_eventRecord, 0, sizeof(s_eventRecord));
    if (Request(cvd::kIoctlWaitForEvent, s_eventRecord) != 1) {
        svrLog(0, kFn, "svrRxAbortJob(): Wait for event exited abnormally.\n");
        return;
    }
    if (s_eventRecord[cvd::kEventWordType] == cvd::kEventError) {
        svrLog(0, kFn, "QUID[%d]ERROR: ERROR event received... shutting down.\n",
               s_eventRecord[cvd::kEventWordQuid]);
        return;
    }
    if (s_eventRecord[cvd::kEventWordType] == cvd::kEventAbort) {
        svrLog(1, kFn, "SVR: ABO GOT ABORT_ACK FROM DRIVER\n");
    }
    svrLog(1, kFn, "ABORT DONE\n");
    // The job starts again from a fresh first page; the dropped pages go.
    for (SvrPage* p = job->pageList; p != nullptr;) {
        // The link is read before the page is released, since the page must not be touched
        // afterwards.
        SvrPage* next = p->next;
        svrReleasePage(p);
        p = next;
    }
    // pipesDone is a position in the page list, so it has to start from 0 together with the new
    // list.
    job->pagesDone = job->planesDone = job->pipesDone = 0;
    job->pageList = job->currentPage = nullptr;
    svrLog(1, kFn, " Allocated job[%d]\n", job->jobIndex);
    SvrPage* first = svrNewPage();
    if (first == nullptr) {
        svrLog(0, kFn, "svrRxStartSession(): Unable to allocate base page struct\n");
    } else {
        job->pagesLoaded = 0;
        svrPushPage(first);
    }
    // Set once more after the push, so the count is 0 whatever svrPushPage did to it; the fresh
    // page does not count as loaded.
    job->pagesLoaded = 0;
}

// Waits for events and hands each to svrEventHandler until the job's pages are done or the handler
// returns 0.
int svrRxGetEvents(CommandHeader* header) {
    static const char kFn[] = "svrRxGetEvents";
    if (g_useRealEngine == 1) {
        svrLog(1, kFn, "#####################################################\n");
        svrLog(1, kFn, "ALERT: RUN ENGINE TEST HARNESS HERE TO MOVE PAPER... \n");
        svrLog(1, kFn, "#####################################################\n");
    }
    SvrJob* job = Job();
    SvrPage* last = job ? LastQueuedPage(job) : nullptr;
    if (job == nullptr || (last == nullptr && rememberedFailure == 0)) {
        // Nothing was queued, so no event can come and no record could take one.
        svrLog(0, kFn,
               "svrRxGetEvents(): no queued page to wait for, reporting bad command to client.\n");
        Reply(ID_THIS_IS_LAST_CMD, nullptr, 0);
        return 1;
    }
    // The handlers move pagesDone: beam-done adds one, pipe-done adds one when tier 3 is off, and
    // the CVP_HM and underrun errors set it to numPages, which ends the loop with the normal
    // result 1.
    while (job->pagesDone < job->numPages) {
        // Events land on top of the last queued page's fw record, so after the first wait that
        // record no longer describes the page. The static record serves when only a failure is to
        // be reported.
        uint32_t* event = last ? reinterpret_cast<uint32_t*>(&last->fw) : s_eventRecord;
        svrLog(2, kFn, " Waiting for Events.\n");
        // A remembered failure is turned into an error event without asking the driver. Nothing
        // here clears it, so the loop ends only because the handler returns 0 for these three
        // codes. A value of 2, the self-test, is reported as kErrorWaitForEvent.
        if (rememberedFailure != 0) {
            event[cvd::kEventWordType] = cvd::kEventError;
            event[cvd::kEventWordQuid] = last ? last->quid : 0;
            event[cvd::kEventWordError] = rememberedFailure == 1   ? cvd::kErrorConfigure
                                          : rememberedFailure == 3 ? cvd::kErrorQueuePage
                                                                   : cvd::kErrorWaitForEvent;
        } else if (Request(cvd::kIoctlWaitForEvent, event) != 1) {
            svrLog(0, kFn, "svrRxGetEvents(): Wait for event exited abnormally.\n");
            return 0;
        }
        if (svrEventHandler(event) == 0) return 0;
    }
    if (g_hostLinkMode) svrDumpDriverLogs();
    return 1;
}

// Dispatches on the event type. A 1 lets the caller go on waiting, a 0 stops it; the error event
// is the one case that leaves the switch and is sorted by its code below.
int svrEventHandler(uint32_t* event) {
    static const char kFn[] = "svrEventHandler";
    const uint32_t type = event[cvd::kEventWordType];
    const uint32_t quid = event[cvd::kEventWordQuid];
    SvrJob* job = Job();
    svrLog(1, kFn, " Event received - QUID[%d] %s\n", quid, svrEventName(type));
    switch (type) {
        case cvd::kEventTop: {
            SvrPage* page = svrFindPage(static_cast<int32_t>(quid));
            if (page == nullptr) return UnknownPage(quid);
            page->topFlag = 1;
            return 1;
        }
        // These need no reply and change no counter; the wait simply continues.
        case cvd::kEventPipeFull:
        case cvd::kEventNone:
        case cvd::kEventReadyForTop:
        case cvd::kEventSinglePageAbort:
            return 1;
        case cvd::kEventAbort:
            // The client is told, but pagesDone stays as it is, so the caller goes on waiting if
            // pages are still open.
            Reply(ID_ABORT_JOB_DONE, nullptr, 0);
            return 1;
        case cvd::kEventPipeDone: {
            SvrPage* page = svrFindPage(static_cast<int32_t>(quid));
            if (page == nullptr) return UnknownPage(quid);
            page->pipeDoneFlag = 1;
            // The lookup above goes by page number and sets the flag, while the function called
            // here picks its page by position in the queue.
            return svrProcPipeDoneEvent2(event);
        }
        case cvd::kEventAllBeamsDone:
            return svrProcBeamDoneEvent(event);
        case cvd::kEventError:
            break;
        default:
            Reply(ID_THIS_IS_LAST_CMD, nullptr, 0);
            return 0;
    }
    const uint32_t code = event[cvd::kEventWordError];
    svrLog(0, kFn, "videoError = %s received.\n", svrVideoErrorName(code));
    if (code == cvd::kErrorCvpHm) {
        svrLog(0, kFn, "CVP_HM error, reporting CVP_HM error to client.\n");
        Reply(ID_ERROR_CVP_HM, nullptr, 0);
        // Marks the job as finished so that the caller's loop condition fails; returning 1 alone
        // would make it wait for another event.
        if (job) job->pagesDone = job->numPages;
        return 1;
    }
    if (code == cvd::kErrorSlowDma || code == cvd::kErrorUnderrun) {
        // Both status words must show their bits before the client hears of an underrun. With the
        // bit set in word 1 but not in word 2 it gets the bad-command reply instead.
        if ((event[1] & cvd::kUnderrunStatus1) && (event[2] & cvd::kUnderrunStatus2)) {
            svrLog(0, kFn, "Underrun error, reporting underrun error to client.\n");
            Reply(ID_ERROR_UNDERRUN, nullptr, 0);
        } else {
            svrLog(0, kFn, "Underrun error, reporting bad command to client.\n");
            Reply(ID_THIS_IS_LAST_CMD, nullptr, 0);
        }
        if (job) job->pagesDone = job->numPages;
        return 1;
    }
    // The logs are dumped here because returning 0 bypasses the dump at the end of svrRxGetEvents.
    if (g_hostLinkMode) svrDumpDriverLogs();
    svrLog(0, kFn, "Unexpected driver error, reporting bad command to client.\n");
    Reply(ID_THIS_IS_LAST_CMD, nullptr, 0);
    svrLog(0, kFn, "ERROR: videoError = %s received.\n", svrVideoErrorName(code));
    return 0;
}

int svrProcBeamDoneEvent(uint32_t* event) {
    static const char kFn[] = "svrProcBeamDoneEvent";
    const uint32_t quid = event[cvd::kEventWordQuid];
    SvrJob* job = Job();
    SvrPage* page = svrFindPage(static_cast<int32_t>(quid));
    if (job == nullptr || page == nullptr) return UnknownPage(quid);
    svrLog(2, kFn, " Processing beam done event for QUID[%d].\n", quid);
    svrLog(2, kFn, " Event structure:\n");
    for (uint32_t i = 0; i < cvd::kEventBeamCount; i++) {
        // A zero word leaves the stored one alone: a beam holding 5 keeps it when the event brings
        // 0 and takes 9 when it brings 9. The reply is built from these merged words, not from the
        // event.
        if (event[cvd::kEventWordBeams + i] != 0)
            page->beamWords[i] = event[cvd::kEventWordBeams + i];
    }
    job->pagesDone++;
    uint32_t payload[1 + cvd::kEventBeamCount];
    payload[0] = quid;
    std::memcpy(payload + 1, page->beamWords, sizeof(page->beamWords));
    // The page number and 16 beam words, 4 bytes each, make the 68 bytes of this reply.
    static_assert(sizeof(payload) == 68);
    Reply(ID_CVP_PAGE_DONE, payload, sizeof(payload));
    svrLog(2, kFn, " %d planes of current page complete.\n", page->planesDone);
    svrLog(2, kFn, " %d planes of job complete.\n", job->planesDone);
    svrLog(2, kFn, " %d pages of job complete.\n", job->pagesDone);
    return 1;
}

int svrProcPipeDoneEvent2(uint32_t* event) {
    static const char kFn[] = "svrProcPipeDoneEvent2";
    const uint32_t quid = event[cvd::kEventWordQuid];
    SvrJob* job = Job();
    // Pipe-done events arrive in queue order.
    SvrPage* page = job ? PageAt(job, job->pipesDone) : nullptr;
    if (page == nullptr) return UnknownPage(quid);
    svrLog(3, kFn, " Processing pipe done event, eventPtr->QUID   = %d.\n", quid);
    svrLog(3, kFn, "                             svrPagePtr->QUID = %d.\n", page->quid);
    const uint32_t* crc = event + cvd::kEventWordCrc;
    uint32_t* reply = page->reply;
    // 376 bytes are 94 words: 2 of heading, 60 copied in one block, and 16 pairs.
    static_assert(sizeof(page->reply) == 376);
    reply[0] = quid;
    reply[1] = page->client.colorMode == 2 ? 1 : 0;
    // CRC words 8 to 67 become reply words 2 to 61.
    std::memcpy(reply + 2, crc + 8, 60 * sizeof(uint32_t));
    static const uint8_t kGroups[16] = {76,  79,  82,  91,  94,  97,  100, 103,
                                        106, 109, 112, 115, 118, 121, 124, 127};
    for (int g = 0; g < 16; g++) {
        // Each entry is the index of the first word of a pair. Group 0 moves words 76 and 77 to
        // reply words 62 and 63; group 15 moves 127 and 128 to 92 and 93, the end of the reply.
        reply[62 + 2 * g] = crc[kGroups[g]];
        reply[63 + 2 * g] = crc[kGroups[g] + 1];
    }
    Reply(ID_CVP_PIPE_DONE2, reply, sizeof(page->reply));
    if (page->client.enableTier2DataCheck) {
        // This must come before svrProcVidBuf2, which reads and aligns these addresses. Later
        // pages do not replace them.
        if (quid == 0) std::memcpy(DescStartAddr, crc, sizeof(DescStartAddr));
        // In colour mode 2 only plane 3 has a buffer header to send; otherwise all four planes
        // send one, in order.
        if (page->client.colorMode == 2) {
            if (!svrProcVidBuf2(event, 3)) return 0;
        } else {
            for (int32_t plane = 0; plane < 4; plane++) {
                if (!svrProcVidBuf2(event, plane)) return 0;
            }
        }
    } else {
        svrLog(2, kFn, " Skipping tier2 data check for QUID[%d].\n", quid);
    }
    // Moved on only after the page is dealt with, so the next pipe-done event finds the next page.
    // A 0 returned above leaves it unchanged.
    job->pipesDone++;
    // With tier 3 off the page is counted as done here, at its pipe-done event, without waiting
    // for the beams.
    if (page->client.enableTier3 == 0) job->pagesDone++;
    return 1;
}

// For W = 4800, H = 1000, V = 256 and 4 bits, a strip is 256 * 4800 * 4 / 8 = 614400 bytes. 1000 /
// 256 gives 3 full strips with 232 lines over, so there are 4 strips and the last has 556800
// bytes.
VidBufGeometry svrVidBufGeometry(uint32_t W, uint32_t H, uint32_t V, uint32_t bits) {
    // In 64 bits and clamped: the sizes come from the client.
    auto bytes = [&](uint64_t lines) {
        // Multiplying before dividing drops a partial byte once per strip and not once per line.
        uint64_t n = lines * W * bits / 8;
        return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    };
    VidBufGeometry g{0, 0, 0};
    // Without strip lines there is nothing to divide by, and all three numbers stay 0.
    if (V == 0) return g;
    g.stripSize = bytes(V);
    g.numStrips = H / V;
    // Holds when H is an exact multiple of V. With H = 0 the strip count is 0 but both sizes still
    // show a full strip.
    g.lastStripSize = g.stripSize;
    if (H % V) {
        g.numStrips++;
        g.lastStripSize = bytes(H % V);
    }
    return g;
}

int svrProcVidBuf2(uint32_t* event, int32_t plane) {
    static const char kFn[] = "svrProcVidBuf2";
    const uint32_t quid = event[cvd::kEventWordQuid];
    SvrJob* job = Job();
    SvrPage* page = svrFindPage(static_cast<int32_t>(quid));
    // The plane is checked before it indexes the per-plane arrays; one outside 0 to 3 is answered
    // like an unknown page.
    if (job == nullptr || page == nullptr || plane < 0 || plane > 3) return UnknownPage(quid);
    uint32_t bits = page->bm.plane[plane].outputBits;
    // The packing widens each pixel: 4 output bits count as 6 with packJst 1 and as 5 with packJst
    // 2.
    if (page->bm.plane[plane].packJst == 1) bits += 2;
    if (page->bm.plane[plane].packJst == 2) bits += 1;
    const uint32_t W = page->client.bmPageWidth[plane];
    const uint32_t H = page->client.bmPageHeight[plane];
    const uint32_t V = job->videoBufferHeight;
    // Only logged: the header still goes out, with zero strips and sizes.
    if (V == 0) svrLog(0, kFn, "videoBufferHeight is 0: no strips for plane %d\n", plane);
    VidBufGeometry g = svrVidBufGeometry(W, H, V, bits);
    svrLog(2, kFn, " DescStartAddr = 0x%.8X\n", DescStartAddr[plane]);
    svrLog(3, kFn, " Calculated page dimensions:\n");
    svrLog(3, kFn, "    PageID           - %d\n", quid);
    svrLog(3, kFn, "    Plane            - %d\n", plane);
    svrLog(3, kFn, "    Pulse Code size  - %d\n", bits);
    svrLog(3, kFn, "    Page Width       - %d\n", W);
    svrLog(3, kFn, "    Page Height      - %d\n", H);
    svrLog(3, kFn, "    numStrips        - %d\n", g.numStrips);
    svrLog(3, kFn, "    StripSize        - %d\n", g.stripSize);
    svrLog(3, kFn, "    lastStripSize    - %d\n", g.lastStripSize);
    svrLog(3, kFn, " Sending page[%d] plane %d video buffer header to client\n", quid, plane);
    const uint32_t header[6] = {quid,
                                static_cast<uint32_t>(plane),
                                page->client.colorMode == 2 ? 1u : 0u,
                                g.numStrips,
                                g.stripSize,
                                g.lastStripSize};
    static_assert(sizeof(header) == 24);
    Reply(ID_CVP_VDO_BUF_HDR, header, sizeof(header));
    // Clears the two low bits to align the address to 4 bytes, so 0x48400003 becomes 0x48400000.
    // The log line above shows the value before this.
    DescStartAddr[plane] &= ~3u;
    svrLog(2, kFn, " Done processing vid buf\n");
    return 1;
}

// Prints the 16 beams as two tables of eight columns. Enable, colour and the number beside it come
// from g_svrConfigCopy, the rest from the page record.
void svrPrintBeamInfo(const FwPageRecord* record) {
    static const char kLetters[] = "CMYK";
    const std::string equals(70, '='), dashes(70, '-');
    // Each beam has three consecutive words from index 10 on: field 1 of beam 2 is word 10 + 6 + 1
    // = 17.
    auto cfg = [](uint32_t b, uint32_t field) { return g_svrConfigCopy[10 + 3 * b + field]; };
    const VideoInfoBeam* info = record->videoInfo;
    for (uint32_t half = 0; half < 2; half++) {
        const uint32_t first = half * 8;
        if (half == 0)
            ce_printf("\nBEAMINFO[QUID = %d] %s %s:\n", record->quid, __DATE__, __TIME__);
        ce_printf("%s\n", equals.c_str());
        ce_printf(half == 0
                      ? " BEAM |   0   |   1   |   2   |   3   |   4   |   5   |   6   |   7   \n"
                      : " BEAM |   8   |   9   |  10   |  11   |  12   |  13   |  14   |  15   \n");
        ce_printf("%s\n", equals.c_str());
        std::string row;
        // Builds a whole row before printing it: the name, then one cell for each of the eight
        // beams of this half.
        auto emit = [&](const char* name, auto cell) {
            row = name;
            for (uint32_t b = first; b < first + 8; b++) row += cell(b);
            row += "\n";
            ce_puts(row);
        };
        // The blank has the width of a filled cell, which keeps the columns aligned. The text is
        // already formatted when this is called, so the values are read for disabled beams too.
        auto blankUnless = [&](uint32_t b, const std::string& text) {
            return cfg(b, 0) ? text : std::string("|       ");
        };
        emit("ENABLE", [&](uint32_t b) { return plat::FormatA("|     %1d ", cfg(b, 0)); });
        emit("ACTIVE", [&](uint32_t b) { return plat::FormatA("|     %1d ", info[b].active); });
        emit("COLOR ", [&](uint32_t b) {
            // The mask keeps the index within the four letters. The number after the dash is bits
            // 7 to 9 of field 2: 0x180 prints 3.
            char letter[2] = {kLetters[cfg(b, 1) & 3], 0};
            return blankUnless(b, plat::FormatA("|   %s-%d ", letter, (cfg(b, 2) >> 7) & 7));
        });
        emit("R2L   ", [&](uint32_t b) {
            return blankUnless(b, plat::FormatA("|     %1d ", info[b].scanRightToLeft));
        });
        ce_printf("%s\n", dashes.c_str());
        emit("TOPM  ", [&](uint32_t b) {
            return blankUnless(b, plat::FormatA("| %5d ", info[b].topMargin[0]));
        });
        ce_printf("%s\n", dashes.c_str());
        emit("SIDEM ", [&](uint32_t b) {
            return blankUnless(b, plat::FormatA("| %5d ", info[b].sideMargin[0]));
        });
    }
}
