// The session, job and page store: the receivers of the session, job and page
// commands, the page list, and the bump allocators over the broker's pool.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ce.h"
#include "svr_channel.h"
#include "svr_payload.h"
#include "svr_driver.h"
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_memory.h"
#include "svr_options.h"
#include "svr_state.h"

SvrState g_svrState;
uint32_t g_svrConfigCopy[kSvrConfigRecordWords];

namespace {

constexpr uint32_t kIdEndJob = 200006;
constexpr uint32_t kConfigRecordBytes = kSvrConfigRecordWords * 4;

// Pages that a repeated ID_LOAD_JOB cut off the page list: the driver may still
// hold them, so they are released with the job rather than at once.
std::vector<SvrPage*> g_retiredPages;

// Where each area began when the pool was set up (the cursors only grow).
BYTE* g_contigBase = nullptr;
BYTE* g_contigEndSeen = nullptr;
BYTE* g_tableBase = nullptr;
BYTE* g_tableEndSeen = nullptr;

void notePoolBases() {
    if (g_contigEndSeen != svrMallocContigEnd) {
        g_contigBase = svrMallocContigPtr;
        g_contigEndSeen = svrMallocContigEnd;
    }
    if (g_tableEndSeen != svrMallocTableEnd) {
        g_tableBase = svrMallocTablePtr;
        g_tableEndSeen = svrMallocTableEnd;
    }
}

uint32_t spaceLeft(const BYTE* cur, const BYTE* end) {
    return (cur && end > cur) ? static_cast<uint32_t>(end - cur) : 0;
}

// Bumps `cursor` by n rounded up to 16; null when that does not fit.
void* bump(BYTE*& cursor, BYTE* end, uint32_t n, const char* fn) {
    uint64_t rounded = (static_cast<uint64_t>(n) + 15) & ~static_cast<uint64_t>(15);
    uint32_t left = spaceLeft(cursor, end);
    if (!cursor || rounded > left) {
        svrLog(0, fn, "Out of memory: %u bytes wanted, %u bytes left\n", n, left);
        return nullptr;
    }
    void* p = cursor;
    cursor += rounded;
    return p;
}

}  // namespace

void svrReleasePageStrips(SvrPage* page) {
    // Only the tile-library builder takes its strips from the heap; they are
    // linked through strip word 7. The walk is bounded: a strip list never
    // holds more strips than the page has TOCs.
    if (!page->client.tslib) return;
    uint32_t addr = page->fw.stripQueue.stripPtr;
    for (uint32_t guard = 0; addr && guard < 1u << 20; ++guard) {
        uint32_t* strip = ptrFrom32(addr);
        if (svrPoolContains(strip, 36)) break;  // not a heap strip
        addr = strip[7];
        free(strip);
    }
    page->fw.stripQueue.stripPtr = 0;
}

namespace {

void releaseJob(SvrJob* job) {
    SvrPage* page = job->pageList;
    while (page) {
        SvrPage* next = page->next;
        svrReleasePage(page);
        page = next;
    }
    for (SvrPage* p : g_retiredPages) svrReleasePage(p);
    g_retiredPages.clear();
    free(job->configRecord);
    free(job);
}

// Steps of ID_END_JOB after the reply: self-test off, driver closed, job
// released. `driverSteps` false skips the driver when it was never opened.
void endJob(bool driverSteps) {
    svrLog(1, "svrDisableVideoSelfTest", " Disable VideoSelfTest\n");
    if (driverSteps && !g_useRealEngine) {
        svrLog(1, "mainDisableVideoSelfTest",
               "mainDisableVideoSelfTest(): Disabling video self-test...\r\n");
        cvd::SelfTestRecord selfTest = {0, 0, 1, 2, 0xFFFF, 0xFFFF};
        void* rec = &selfTest;
        if (drvIoctl(g_svrState.videoHandle, cvd::kIoctlSelfTestOff, &rec, 4, nullptr, 0, nullptr,
                     nullptr) != 1) {
            svrLog(0, "mainDisableVideoSelfTest",
                   "Problem with DisableVideoSelfTest IOCTL call to CVD\r\n");
            svrLog(0, "svrRxEndJob", "svrRxEndJob(): ERROR disabling VideoSelfTest.\n");
        }
    }
    if (driverSteps && !drvCloseHandle(g_svrState.videoHandle))
        svrLog(0, "svrRxEndJob", "svrRxEndJob(): ERROR closing driver.\n");
    g_svrState.videoHandle = nullptr;
    g_svrState.driverOpenCount = 0;
    g_svrState.driverConfigured = 0;
    g_svrState.abortFlag = 0;
    g_svrState.videoArgs = nullptr;
    if (SvrJob* job = g_svrState.currentJob) {
        g_svrState.currentJob = nullptr;
        releaseJob(job);
    }
    // Nothing refers to pool memory once the driver is closed and the job is gone.
    svrPoolReset();
}

SvrJob* currentJob(const char* fn) {
    SvrJob* job = g_svrState.currentJob;
    if (!job) svrLog(0, fn, "No job: ID_START_SESSION must come first\n");
    return job;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocators.

void* svrMallocContig(DWORD bytes) {
    notePoolBases();
    BYTE* at = svrMallocContigPtr;
    void* p = bump(svrMallocContigPtr, svrMallocContigEnd, bytes, "svrMallocContig");
    if (p)
        svrLog(3, "svrMallocContig", " svrMallocContig[0x%p] = %d bytes\n", at,
               (bytes + 15) & ~15u);
    return p;
}

void* svrMallocTable(DWORD bytes) {
    notePoolBases();
    BYTE* at = svrMallocTablePtr;
    void* p = bump(svrMallocTablePtr, svrMallocTableEnd, bytes, "svrMallocTable");
    if (p) svrLog(3, "svrMallocTable", " svrMallocTable[0x%p] = %d bytes\n", at, bytes);
    return p;
}

uint32_t svrContigAvail() { return spaceLeft(svrMallocContigPtr, svrMallocContigEnd); }
uint32_t svrTableAvail() { return spaceLeft(svrMallocTablePtr, svrMallocTableEnd); }

bool svrPoolContains(const void* p, uint32_t len) {
    notePoolBases();
    auto inside = [&](const BYTE* base, const BYTE* cur) {
        if (!base || !p) return false;
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        uintptr_t lo = reinterpret_cast<uintptr_t>(base), hi = reinterpret_cast<uintptr_t>(cur);
        return a >= lo && a <= hi && static_cast<uint64_t>(hi - a) >= len;
    };
    return inside(g_contigBase, svrMallocContigPtr) || inside(g_tableBase, svrMallocTablePtr);
}

void svrPoolReset() {
    notePoolBases();
    if (g_contigBase) svrMallocContigPtr = g_contigBase;
    if (g_tableBase) svrMallocTablePtr = g_tableBase;
}

// ---------------------------------------------------------------------------
// Session state and page list.

void svrClearSessionState() {
    g_svrState.currentJob = nullptr;
    g_svrState.jobCounter = 0;
    g_svrState.driverOpenCount = 0;
    g_svrState.driverConfigured = 0;
    g_svrState.abortFlag = 0;
}

SvrPage* svrNewPage() {
    auto* page = static_cast<SvrPage*>(calloc(1, sizeof(SvrPage)));
    if (!page) return nullptr;
    for (VideoInfoBeam& b : page->fw.videoInfo)
        for (uint32_t& m : b.topMargin) m = 2;
    return page;
}

void svrPushPage(SvrPage* page) {
    SvrJob* job = g_svrState.currentJob;
    if (!job || !page) return;
    if (job->currentPage) {
        if (job->currentPage->next) {
            // A repeated ID_LOAD_JOB restarted the page numbering: the old tail is
            // kept aside until the job ends.
            for (SvrPage* p = job->currentPage->next; p; p = p->next) g_retiredPages.push_back(p);
        }
        job->currentPage->next = page;
    } else {
        job->pageList = page;
    }
    job->currentPage = page;
    page->quid = job->pagesLoaded++;
    page->topFlag = page->pipeDoneFlag = page->w3 = page->stripCounter = 0;
    page->planesDone = 0;
    page->queued = 0;
    page->next = nullptr;
    for (uint32_t& w : page->beamWords) w = 1;
    svrLog(2, "svrPushPage", " Added page[%d] to job[%d]\n", page->quid, job->jobIndex);
}

SvrPage* svrFindPage(int32_t quid) {
    if (SvrJob* job = g_svrState.currentJob)
        for (SvrPage* p = job->pageList; p; p = p->next)
            if (static_cast<int32_t>(p->quid) == quid) return p;
    svrLog(0, "svrFindPage", "svrFindPage(): Could not locate QUID = %d\n", quid);
    return nullptr;
}

void svrReleasePage(SvrPage* page) {
    if (!page) return;
    svrReleasePageStrips(page);
    free(ptrFrom32<void>(page->calibRecord));
    free(page);
}

SvrPage* svrCurrentPage(const char* who) {
    SvrJob* job = g_svrState.currentJob;
    SvrPage* page = job ? job->currentPage : nullptr;
    if (!page)
        svrLog(0, who, "No current page: ID_START_SESSION and ID_LOAD_PAGE must come first\n");
    return page;
}

// ---------------------------------------------------------------------------
// Session and job receivers.

void svrRxStartSession(CommandHeader* hdr) {
    uint8_t payload[8];
    if (!svrReadPayload(hdr, payload, sizeof payload)) {
        svrLog(0, "svrRxStartSession", "svrRxStartSession(): ERROR receiving Start Session cmd!");
        return;
    }
    if (g_svrState.currentJob) {
        // A new session replaces the job of the old one, as its end would have.
        svrLog(1, "svrRxStartSession", " Replacing job[%d]\n", g_svrState.currentJob->jobIndex);
        endJob(g_svrState.driverOpenCount != 0);
    }
    auto* job = static_cast<SvrJob*>(calloc(1, sizeof(SvrJob)));
    if (!job) {
        svrLog(0, "svrRxStartSession", "svrRxStartSession(): Unable to allocate job\n");
        return;
    }
    job->jobIndex = g_svrState.jobCounter++;
    g_svrState.currentJob = job;
    svrLog(1, "svrRxStartSession", " Allocated job[%d]\n", job->jobIndex);
    SvrPage* page = svrNewPage();
    if (!page)
        svrLog(0, "svrRxStartSession",
               "svrRxStartSession(): Unable to allocate base page struct\n");
    else
        svrPushPage(page);
    job->pagesLoaded = 0;
}

void svrRxLoadJob(CommandHeader* hdr) {
    uint32_t numPages = 0;
    SvrJob* job = g_svrState.currentJob;
    if (!job) {
        svrReadPayload(hdr, &numPages, 4);
        currentJob("svrRxLoadJob");
        return;
    }
    job->pagesLoaded = 0;
    if (SvrPage* first = job->pageList) {
        first->quid = 0;
        first->topFlag = 0;
        first->fw.quid = 0;
    }
    job->defaultBufferHeight = 64;
    job->videoBufferHeight = 64;
    job->currentPage = job->pageList;
    if (!svrReadPayload(hdr, &numPages, 4)) {
        svrLog(0, "svrRxLoadJob", "svrRxLoadJob(): ERROR receiving LOAD_JOB command!");
        return;
    }
    job->numPages = numPages;
    svrLog(3, "svrRxLoadJob", " Job Received, Properties...\n");
    svrLog(3, "svrRxLoadJob", "    - numPages         = %d\n", job->numPages);
    if (g_svrState.driverOpenCount == 0) {
        svrLog(1, "svrRxLoadJob", " Installing the CVP driver.\n");
        g_svrState.videoHandle = drvCreateFile(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
        g_svrState.driverOpenCount++;
    }
    free(job->configRecord);
    job->configRecord = static_cast<uint32_t*>(calloc(1, kConfigRecordBytes));
    if (!job->configRecord)
        svrLog(0, "svrRxLoadJob", "svrRxLoadJob(): Unable to allocate config structure.\n");
    g_svrState.videoArgs = job->configRecord;
}

void svrRxEndJob(CommandHeader* hdr) {
    if (!g_staticImageMode) tcpSendCommand(kIdEndJob, nullptr, 0);
    if (!g_svrState.currentJob && g_svrState.driverOpenCount == 0) {
        currentJob("svrRxEndJob");
        return;
    }
    endJob(true);
}
