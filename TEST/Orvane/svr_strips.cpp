// Strip queues and TOC rewriting at the end of a page's configuration.
//
// The client's TOCs are trusted by the pipeline, so before anything is
// rewritten the whole walk is checked against what was received: every entry
// inside the TOC table, no entry visited twice, and every tile inside the
// compressed image. A page that fails is refused (and later not queued).
#include "svr_strips.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cvd.h"
#include "svr_log.h"
#include "svr_page_params.h"
#include "svr_state.h"

namespace {

// A refused page is marked in its otherwise unused event word 3.
constexpr uint32_t kRefused = 0x52454655;  // "REFU"

// Returns null without logging when there is no current job or the job has no current page. The
// builders then return 0 without touching w3, as there is no page to mark.
SvrPage* Page() {
    SvrJob* job = g_svrState.currentJob;
    return job ? job->currentPage : nullptr;
}

// Every refusal goes through one log line and one mark in w3. The mark stays until
// svrRxEndPageConfig clears it for the next configuration, so a builder can simply return 0 after
// calling this.
void Refuse(SvrPage* page, const char* function, const char* why, uint32_t value) {
    svrLog(0, function, "page %d refused: %s (%u)\n", page->quid, why, value);
    page->w3 = kRefused;
}

// Reads the entry as four consecutive 32-bit words starting at tile, so it depends on the entry's
// fields staying adjacent and in their present layout.
void DumpWords(const cvd::TocEntry* toc) {
    const uint32_t* w = &toc->tile;
    for (int i = 0; i < 4; i++) svrLog(4, "dumpWords", "\tword[%d] = 0x%.8X\n", i, w[i]);
}

// Checks that the TOC table and image are there and hold `count` entries.
bool HaveTocs(SvrPage* page, const char* fn) {
    const ClientPageRecord& c = page->client;
    // The table must hold at least one whole entry, since both callers go on to read entries from
    // it. The zero address is tested here, before any pointer is made from it.
    if (page->tocAddr == 0 || c.tocSize < sizeof(cvd::TocEntry)) {
        Refuse(page, fn, "no TOCs received", c.tocSize);
        return false;
    }
    if (page->imgAddr == 0) {
        Refuse(page, fn, "no compressed image received", c.imgSize);
        return false;
    }
    // The sizes named now must be what was received: a page record loaded
    // again after its payloads could name more than the memory holds.
    if (!svrPoolContains(ptrFrom32<void>(page->tocAddr), c.tocSize)) {
        Refuse(page, fn, "TOC size beyond the TOCs received", c.tocSize);
        return false;
    }
    // TileInImage compares tiles with imgSize alone, so its result means something only once
    // imgSize itself is known to fit the memory received.
    if (!svrPoolContains(ptrFrom32<void>(page->imgAddr), c.imgSize)) {
        Refuse(page, fn, "image size beyond the image received", c.imgSize);
        return false;
    }
    return true;
}

// A tile that is relocated must lie inside the received image.
bool TileInImage(const SvrPage* page, const cvd::TocEntry& toc) {
    // The low two bits of the tile word are flags and are masked off. The sum is done in 64 bits
    // so that it cannot wrap: offset 0xFFFFFFFC plus size 0xFFFF gives 0x10000FFFB, where 32 bits
    // would leave only 0xFFFB and could pass against a larger image.
    uint64_t offset = toc.tile & ~3u;
    uint64_t size = toc.size >> 16;
    return offset + size <= page->client.imgSize;
}

// A MAD tile's data word is neither checked against the image nor relocated. In tile mode 1 the
// flag is ignored, so each tile there is checked and relocated. The check and the rewrite must
// both ask this function, or a tile could be relocated without having been checked.
bool IsMad(const SvrPage* page, const cvd::TocEntry& toc) {
    return page->client.tileMode != 1 && (toc.size & cvd::kTocMd);
}

cvd::StripRecord* NewContigStrip(SvrPage* page) {
    auto* strip = static_cast<cvd::StripRecord*>(svrMallocContig(sizeof(cvd::StripRecord)));
    if (strip) {
        // Clearing the record leaves both next links at 0, which ends the list until a later strip
        // is linked on.
        std::memset(strip, 0, sizeof(*strip));
        // The page's counter advances only when the allocation succeeded, so a failed attempt uses
        // up no strip number.
        strip->number = page->stripCounter++;
        strip->kind = 2;
    }
    return strip;
}

}  // namespace

bool svrPageRefused(const SvrPage* page) { return page->w3 == kRefused; }

// The result is an index into the table, not an offset. At 90 and 270 degrees the arithmetic steps
// by H, otherwise by W. For W 16 and H 8, rotate 0 flipped gives 7 * 16 = 112 and rotate 90 gives
// 15 * 8 = 120. The index is not bounded here: with H of 0, H - 1 wraps to 0xFFFFFFFF, and the
// caller must compare the result with its table size.
uint32_t svrStartTocIndex(uint32_t rotate, uint32_t tileMode, uint32_t flip, uint32_t W,
                          uint32_t H) {
    switch (rotate) {
        case 0:
            // In tile mode 3 the caller passes W as 1, one TOC to a row, so the index is simply a
            // row number.
            if (tileMode == 3) return flip ? H - 1 : 0;
            return flip ? (H - 1) * W : 0;
        case 90:
            return flip ? H * W - 1 : (W - 1) * H;
        case 180:
            if (tileMode == 3) return flip ? 0 : H - 1;
            return flip ? W - 1 : H * W - 1;
        case 270:
            return flip ? 0 : H - 1;
        default:
            // An angle other than the four handled starts at the first entry, whatever the flip.
            return 0;
    }
}

uint32_t svrScalePlacement(uint32_t place, uint32_t colorMode, uint32_t packedMono,
                           uint32_t mbtcEnable) {
    if (colorMode == 2 && packedMono == 0 && mbtcEnable == 0) {
        // The low four bits are flags and stay put while the offset above them is multiplied by 4:
        // 0x123 splits into offset 0x12 and flags 3, and becomes 0x480 | 3 = 0x483. Calling this
        // twice on the same word would scale it twice.
        return (place & 0xF) | ((place >> 4) << 6);
    }
    // Here the offset is multiplied by 8: 0x125 becomes 0x900 | 5 = 0x905.
    if (colorMode == 3 && packedMono == 1) return (place & 0xF) | ((place >> 4) << 7);
    return place;
}

// Block mode has no TOC table. A single strip stands for the page, and its firstToc field holds
// the address of a BlockCommand that names the whole compressed image.
int svrConfigureStripsBlockMode() {
    static const char kFn[] = "svrConfigureStripsBlockMode";
    SvrPage* page = Page();
    if (page == nullptr) return 0;
    if (page->imgAddr == 0 ||
        !svrPoolContains(ptrFrom32<void>(page->imgAddr), page->client.imgSize)) {
        Refuse(page, kFn, "no compressed image of that size received", page->client.imgSize);
        return 0;
    }
    auto* command = static_cast<cvd::BlockCommand*>(svrMallocContig(sizeof(cvd::BlockCommand)));
    // The strip is requested only once the command exists, so one null test covers both
    // allocations and the command can be cleared after it.
    cvd::StripRecord* strip = command ? NewContigStrip(page) : nullptr;
    if (strip == nullptr) {
        svrLog(0, kFn, "svrConfigureStripsBlockMode(): Unable to allocate strip structure.\n");
        page->w3 = kRefused;
        return 0;
    }
    std::memset(command, 0, sizeof(*command));
    command->imageAddress = page->imgAddr;
    command->imageSize = page->client.imgSize;
    strip->tileCode = 0x400;
    strip->firstToc = addr32(command);
    // The size is the page's area: 640 by 480 gives 307200.
    strip->size = page->fw.pageWidth * page->fw.pageHeight;
    page->fw.stripQueue.stripPtr = addr32(strip);
    return 1;
}

// Works in two passes. The first follows the chain from the start TOC, checks it and records the
// visiting order without changing anything. The second goes through that order, opens and links
// strips and turns the entries' offsets into addresses in place. Until the first pass has
// finished, a refusal leaves the table as it was received.
int svrConfigureStrips() {
    static const char kFn[] = "svrConfigureStrips";
    SvrPage* page = Page();
    if (page == nullptr || !HaveTocs(page, kFn)) return 0;
    ClientPageRecord& c = page->client;
    StripQueue& sq = page->fw.stripQueue;
    const uint32_t width = page->fw.pageWidth, height = page->fw.pageHeight;

    // Command strip.
    uint32_t stripHeight = height;
    page->cmdStrip[0] = stripHeight;
    page->cmdStrip[1] = 0;
    page->cmdStrip[2] = c.tocSize;
    page->cmdStrip[3] = c.imgSize;
    svrLog(4, kFn, "cmdStripPtr->stripHeight  = %d \n", stripHeight);
    svrLog(4, kFn, "cmdStripPtr->tocSize      = %d bytes\n", c.tocSize);
    svrLog(4, kFn, "cmdStripPtr->imgSize      = %d bytes\n", c.imgSize);
    svrLog(4, kFn, "sqPtr->numTocsPage  = %d\n", sq.numTocsPage);
    svrLog(4, kFn, "sqPtr->stripPtr     = 0x%.8X\n", sq.stripPtr);
    svrLog(4, kFn, "sqPtr->compMode     = %d\n", sq.compMode);
    svrLog(4, kFn, "sqPtr->otConfig     = %d\n", sq.otConfig);
    svrLog(4, kFn, "sqPtr->qTablePtr    = 0x%.8X\n", sq.qTablePtr);
    svrLog(4, kFn, "sqPtr->huffTablePtr = 0x%.8X\n", sq.huffTablePtr);

    // Both TOC counts below divide by the tile size, so zero has to be turned away first.
    if (c.tileSize == 0) {
        Refuse(page, kFn, "tile size", c.tileSize);
        return 0;
    }
    const uint32_t W = c.tileMode == 3 ? 1 : width / c.tileSize;
    const uint32_t H = height / c.tileSize;
    const bool vsem = c.useVsemaphoreReorDesc != 0;
    // With useVsemaphoreReorDesc set, strips end where an entry carries the E flag and no fixed
    // count applies. Otherwise the count closes them: 192 by 64 with 64-pixel tiles gives 1 * 3 =
    // 3 TOCs.
    const uint32_t perStrip = vsem ? 0 : (stripHeight / c.tileSize) * W;
    const uint32_t startIndex = svrStartTocIndex(c.rotate, c.tileMode, c.flip, W, H);
    const uint32_t tableEntries = c.tocSize / sizeof(cvd::TocEntry);
    svrLog(4, kFn, "Page stats:\n");
    svrLog(4, kFn, "   - numTocsPage         = %d\n", c.numTocsPage);
    svrLog(4, kFn, "   - postRotatedTocsWide = %d\n", W);
    svrLog(4, kFn, "   - postRotatedTocsHigh = %d\n", H);
    svrLog(4, kFn, "   - numTocsPerStrip     = %d\n", perStrip);
    svrLog(4, kFn, "   - startTocIndex       = %d\n", startIndex);
    // A count of 0 could not match t after its increment, so no strip would ever be closed by it.
    // A height of 63 with tile size 64 ends up here.
    if (!vsem && perStrip == 0) {
        Refuse(page, kFn, "page holds no whole tile row", height);
        return 0;
    }
    // The walk indexes seen and tocs with this value straight away, so it must be in range
    // beforehand. This also catches the wrapped indexes that a zero TOC count can produce.
    if (startIndex >= tableEntries) {
        Refuse(page, kFn, "start TOC outside the table", startIndex);
        return 0;
    }

    // First the walk as sent: entries in order, each inside the table and
    // visited once, and every tile that will be relocated inside the image.
    auto* tocs = ptrFrom32<cvd::TocEntry>(page->tocAddr);
    // Next fields keep flags in their low four bits, so the base gives up the same bits and adding
    // an offset cannot disturb them.
    const uint32_t tocBase = page->tocAddr & ~0xFu;
    // The same holds for tile words, whose flags take the low two bits.
    const uint32_t imageBase = page->imgAddr & ~3u;
    // The order is kept so that the second pass need not follow next fields, which by then are
    // being changed from offsets to addresses.
    std::vector<uint32_t> order;
    std::vector<bool> seen(tableEntries, false);
    // Each pass either marks an entry not seen before or leaves the loop, so the walk ends after
    // at most tableEntries steps even on a circular chain.
    for (uint32_t index = startIndex;;) {
        if (seen[index]) {
            Refuse(page, kFn, "TOC chain loops at entry", index);
            return 0;
        }
        seen[index] = true;
        order.push_back(index);
        const cvd::TocEntry& toc = tocs[index];
        if (!IsMad(page, toc) && !TileInImage(page, toc)) {
            Refuse(page, kFn, "tile outside the compressed image, entry", index);
            return 0;
        }
        // In semaphore mode E closes a strip and not the page, so the page's TOC count ends the
        // walk. It is tested after the entry has been recorded and checked.
        if (vsem && order.size() >= c.numTocsPage) break;
        if (!vsem && (toc.next & cvd::kTocE)) break;
        uint32_t next = toc.next & ~0xFu;
        // An offset of 0 ends the chain in either mode, so entry 0 can be visited only as the
        // start.
        if (next == 0) break;
        // Next holds a byte offset, so it is divided by the entry size: 0x20 is entry 2. In a
        // table of two entries, 0x1000 is entry 256 and is refused.
        if (next / sizeof(cvd::TocEntry) >= tableEntries) {
            Refuse(page, kFn, "next TOC outside the table, offset", next);
            return 0;
        }
        index = next / sizeof(cvd::TocEntry);
    }

    // Then the rewrite. A page has thousands of TOCs: their trace lines are
    // only formatted when the level asks for them.
    const bool trace = g_debugMsgLevel >= 4;
    // Counts TOCs across the page in steps of 64 pixels, whatever the tile size. It is 0 for a
    // page narrower than 64, which is why the modulo further down is guarded.
    const uint32_t rowTocs = width / 64;
    cvd::StripRecord* strip = nullptr;
    // t counts the TOCs in the open strip, and 0 means the next TOC opens a new one. predBase is
    // the offset that placements are made relative to, in the unscaled units of the place field
    // above its flags.
    uint32_t t = 0, predBase = 0, uTocOffset = 0;
    for (size_t k = 0; k < order.size(); k++) {
        cvd::TocEntry& toc = tocs[order[k]];
        if (t == 0) {
            cvd::StripRecord* fresh = NewContigStrip(page);
            if (fresh == nullptr) {
                svrLog(0, kFn, "svrConfigureStrips(): Unable to allocate strip structure.\n");
                // Earlier entries may already be rewritten and strips linked when memory runs out
                // here. The mark is what tells later stages to leave the page out.
                page->w3 = kRefused;
                return 0;
            }
            fresh->tileCode = c.tileSize == 64 ? 0x1000 : 0x400;
            // The strip points into the page's own table and copies nothing, so the table has to
            // outlive the strip.
            fresh->firstToc = addr32(&toc);
            fresh->size = width * stripHeight;
            svrLog(3, kFn, " Adding image strip[%d] to strip queue\n", fresh->number);
            if (strip == nullptr) {
                sq.stripPtr = addr32(fresh);
                svrLog(3, kFn, " Adding strip 0 as head strip\n");
            } else {
                // Both link fields get the same address and must stay equal.
                strip->next = strip->next2 = addr32(fresh);
                svrLog(3, kFn, " Linking strip[%d] to new strip[%d]\n", strip->number,
                       fresh->number);
            }
            strip = fresh;
            predBase = toc.place >> 4;
            // In tile mode 3 the base of strip 0 is remembered and used for the later strips as
            // well.
            if (c.tileMode == 3 && strip->number == 0) {
                uTocOffset = predBase;
                svrLog(3, kFn, " uTOC offset set to 0x%.8X\n", uTocOffset);
            }
            svrLog(3, kFn, " Strip %d stats:\n", strip->number);
            svrLog(3, kFn, "   - tileSize            = %d\n", c.tileSize);
            svrLog(3, kFn, "   - stripSize           = %d\n", strip->size);
            svrLog(3, kFn, "   - TOC Ptr             = 0x%.8x\n", strip->firstToc);
            svrLog(3, kFn, "   - predStripBase       = 0x%.8x\n", predBase);
        }
        if (trace) {
            svrLog(4, kFn, " Processing TOC %d, current address 0x%.8X\n", order[k], addr32(&toc));
            DumpWords(&toc);
            svrLog(4, kFn, "   - TilePtr    = 0x%.8X\n", toc.tile);
            svrLog(4, kFn, "   - Offset     = 0x%.8X\n", toc.place);
            svrLog(4, kFn, "   - NextTOCPtr = 0x%.8X\n", toc.next);
        }
        if (IsMad(page, toc)) {
            if (trace) svrLog(4, kFn, " MAD tile detected\n");
        } else {
            // The base has its low two bits clear, so the plain addition keeps the tile's flags:
            // 0x102 becomes base + 0x102.
            toc.tile += imageBase;
            if (trace) svrLog(4, kFn, " Updating data pointer to 0x%.8X\n", toc.tile);
        }
        // The base moves on at the start of each row of rowTocs entries. It has to be read before
        // this entry's place is changed below, because it is an unscaled offset.
        if (rowTocs != 0 && t % rowTocs == 0) predBase = toc.place >> 4;
        if (c.tileMode == 3) {
            toc.place = (toc.place & 0xF) | (uTocOffset << 4);
            if (trace) svrLog(4, kFn, " with uTOC, use the first strip's offset for each strip\n");
        } else {
            // The base is multiplied by 16 to line up with the offset above the flag bits: place
            // 0x60 with base 5 becomes 0x10.
            toc.place -= predBase * 16;
        }
        if (trace && c.colorMode == 3 && c.packedMono == 1) {
            svrLog(4, kFn, " Offset was multiplied by 8 for 1-bit extpanded case\n");
        }
        // Scaling comes after the subtraction, since predBase is unscaled and subtracting it from
        // a scaled offset would give a wrong distance.
        toc.place = svrScalePlacement(toc.place, c.colorMode, c.packedMono, c.mbtcEnable);
        if (trace) svrLog(4, kFn, " Updating offset to       0x%.8X\n", toc.place);
        bool endOfPage = k + 1 == order.size();
        // The flag bits survive relocation, so the E tests below can read the rewritten word. A
        // final next of 0 | E becomes the table's base with E set.
        toc.next = svrRelocateNext(toc.next, tocBase);
        if (trace) {
            svrLog(4, kFn, " Updating TOC nextAddr to 0x%.8X\n", toc.next);
            svrLog(4, kFn, " Updated TOC:\n");
            DumpWords(&toc);
        }
        t++;
        if (vsem) {
            if (toc.next & cvd::kTocE) {
                // The size given when the strip was opened assumed the full page, so it is
                // replaced by what the strip really holds: two TOCs of tile size 64 give 2 *
                // 0x1000.
                strip->size = t * strip->tileCode;
                strip->tocCount = t;
                svrLog(4, kFn, " - Last tile for strip.\n");
                t = 0;
            }
            if (endOfPage) svrLog(4, kFn, " - Last tile of page.\n");
        } else {
            // Resetting t makes the next TOC, if the chain goes on, open and link another strip.
            if (t == perStrip) {
                svrLog(4, kFn, " - Last tile for strip.\n");
                t = 0;
            }
            if (trace && (toc.next & cvd::kTocE)) svrLog(4, kFn, " - Last tile of page.\n");
        }
    }
    svrReportTocs();
    return 1;
}

// Takes the first numTocsPage entries in table order and puts them in a single strip. Next fields
// do not steer the walk, and rotation and flip are not consulted. Placements are scaled but not
// made relative to a strip base.
int svrConfigureStripsTslib() {
    static const char kFn[] = "svrConfigureStripsTslib";
    SvrPage* page = Page();
    if (page == nullptr || !HaveTocs(page, kFn)) return 0;
    ClientPageRecord& c = page->client;
    StripQueue& sq = page->fw.stripQueue;
    const uint32_t count = c.numTocsPage;
    // A count of 0 would build a strip with no last entry to carry E, and a larger count than the
    // table holds would run past its end.
    if (count == 0 || count > c.tocSize / sizeof(cvd::TocEntry)) {
        Refuse(page, kFn, "TOC count does not fit the TOCs received", count);
        return 0;
    }
    auto* tocs = ptrFrom32<cvd::TocEntry>(page->tocAddr);
    // The tiles are checked in a loop of their own, so that a bad entry late in the list is found
    // before any entry has been rewritten.
    for (uint32_t i = 0; i < count; i++) {
        if (!IsMad(page, tocs[i]) && !TileInImage(page, tocs[i])) {
            Refuse(page, kFn, "tile outside the compressed image, entry", i);
            return 0;
        }
    }
    svrLog(3, kFn, " Reporting initial TOCs from predictor models...\n");
    svrReportTocs();
    // Cleared first, so that a page without a mask table does not keep a pointer from an earlier
    // configuration.
    sq.maskPtrPtr = 0;
    if (page->maskPtrTableAddr != 0) {
        svrLog(4, kFn, " masking enabled \n");
        sq.useMasks = 1;
        sq.maskPtr = page->masksAddr;
        sq.maskByteSize = c.maskSize;
        sq.maskPtrPtr = page->maskPtrTableAddr;
        // One table byte is counted for every 128 bytes of masks, so 4096 bytes of masks give 32.
        sq.maskPtrTableByteSize = c.maskSize / 128;
        svrLog(4, kFn, " fwPagePtr->stripQueue.useMasks             0x%08x\n", sq.useMasks);
        svrLog(4, kFn, " fwPagePtr->stripQueue.maskPtr              0x%08x\n", sq.maskPtr);
        svrLog(4, kFn, " fwPagePtr->stripQueue.maskByteSize         0x%08x\n", sq.maskByteSize);
        svrLog(4, kFn, " fwPagePtr->stripQueue.maskPtrPtr           0x%08x\n", sq.maskPtrPtr);
        svrLog(4, kFn, " fwPagePtr->stripQueue.maskPtrTableByteSize 0x%08x\n",
               sq.maskPtrTableByteSize);
    }
    page->cmdStrip[0] = page->fw.pageHeight;
    // Unlike the other builders, this one takes its strip from the ordinary heap. calloc clears
    // it, which leaves the next links at 0, and the number and kind are filled in by hand below.
    auto* strip = static_cast<cvd::StripRecord*>(std::calloc(1, sizeof(cvd::StripRecord)));
    if (strip == nullptr) {
        svrLog(0, kFn, "svrConfigureStrips(): Unable to allocate strip structure.\n");
        page->w3 = kRefused;
        return 0;
    }
    const uint32_t tocBase = page->tocAddr & ~0xFu;
    const uint32_t imageBase = page->imgAddr & ~3u;
    strip->number = page->stripCounter++;
    strip->kind = 2;
    strip->tileCode = c.tileSize == 64 ? 0x1000 : 0x400;
    strip->firstToc = tocBase;
    strip->size = count * strip->tileCode;
    sq.stripPtr = addr32(strip);
    for (uint32_t i = 0; i < count; i++) {
        cvd::TocEntry& toc = tocs[i];
        // Only the address bits are moved; the two flag bits are taken off and put back.
        if (!IsMad(page, toc)) toc.tile = ((toc.tile & ~3u) + imageBase) | (toc.tile & 3u);
        toc.place = svrScalePlacement(toc.place, c.colorMode, c.packedMono, c.mbtcEnable);
        bool last = i + 1 == count;
        // The last entry loses its address and keeps its flags, so 0x72 becomes 2 before E is
        // added. The others point to the relocated address of whatever their next field named.
        toc.next = last ? toc.next & 0xFu : svrRelocateNext(toc.next, tocBase);
        // E is set on the last entry alone, whatever the entries carried on arrival, so the one
        // strip ends exactly at the count.
        toc.next = (toc.next & ~cvd::kTocE) | (last ? cvd::kTocE : 0);
    }
    svrLog(3, kFn, " Reporting updated TOCs...\n");
    svrReportTocs();
    return 1;
}

// Usable both before and after a rewrite, since it accepts next fields as offsets or as addresses.
// The listing begins at entry 0, not at the start TOC of a rotated or flipped page.
void svrReportTocs() {
    static const char kFn[] = "svrReportTocs";
    if (g_debugMsgLevel < 3) return;
    SvrPage* page = Page();
    if (page == nullptr || page->tocAddr == 0) return;
    const ClientPageRecord& c = page->client;
    const uint32_t tableEntries = c.tocSize / sizeof(cvd::TocEntry);
    const uint32_t tocBase = page->tocAddr & ~0xFu;
    const auto* tocs = ptrFrom32<const cvd::TocEntry>(page->tocAddr);
    svrLog(3, kFn,
           "  #   #   Toc Addr  Tile Addr  Next Addr  Place Off Tile Sz  Alpha R V C B N M rM MD "
           "E\n");
    svrLog(3, kFn,
           "--- --- ---------- ---------- ---------- ---------- ------- ------ - - - - - - -- -- "
           "-\n");
    uint32_t strips = 0, index = 0;
    // The TOC count bounds the listing, so a chain that loops still ends.
    for (uint32_t n = 0; n < c.numTocsPage && index < tableEntries; n++) {
        const cvd::TocEntry& t = tocs[index];
        svrLog(3, kFn,
               "%3d %3d 0x%08X 0x%08X 0x%08X 0x%08X 0x%05X 0x%04X %1d %1d %1d %1d %1d %1d %2d %2d "
               "%1d\n",
               strips, index, addr32(&t), t.tile & ~3u, t.next & ~0xFu, t.place >> 4, t.size >> 16,
               (t.size >> 8) & 0xFF, (t.place >> 2) & 3, (t.place >> 1) & 1, t.tile & 1,
               (t.tile >> 1) & 1, (t.next >> 1) & 1, t.place & 1, (t.size >> 1) & 1, t.size & 1,
               t.next & 1);
        if (t.next & cvd::kTocE) strips++;
        uint32_t next = t.next & ~0xFu;
        // Next fields are offsets from the base until rewritten, addresses after.
        if (next == 0) break;
        // Told apart by size: with a base of 0x80001000, 0x20 is taken as an offset and 0x80001020
        // as an address, and both lead to entry 2. This relies on offsets being smaller than the
        // table's address.
        uint32_t offset = next < tocBase ? next : next - tocBase;
        if (offset / sizeof(cvd::TocEntry) >= tableEntries) break;
        index = offset / sizeof(cvd::TocEntry);
    }
}

void svrRxEndPageConfig(CommandHeader* header) {
    static const char kFn[] = "svrRxEndPageConfig";
    SvrPage* page = svrCurrentPage(kFn);
    if (page == nullptr) return;
    svrLog(3, kFn, " Configuring strips\n");
    // Cleared before a builder runs, so that an earlier refusal of the same page does not outlive
    // a new configuration.
    page->w3 = 0;
    // The tslib flag is looked at first and wins over the tile mode. The builders' return values
    // are not needed here because a refusal is recorded in the page, and svrUpdatePage runs either
    // way.
    if (page->client.tslib) {
        svrConfigureStripsTslib();
    } else if (page->client.tileMode == 0) {
        svrConfigureStripsBlockMode();
    } else {
        svrConfigureStrips();
    }
    const StripQueue& sq = page->fw.stripQueue;
    svrLog(3, kFn, "Strip Queue:\n");
    svrLog(3, kFn, "  numTocsPage          = %d\n", sq.numTocsPage);
    svrLog(3, kFn, "  stripPtr             = %d\n", sq.stripPtr);
    svrLog(3, kFn, "  compMode             = %d\n", sq.compMode);
    svrLog(3, kFn, "  otConfig             = %d\n", sq.otConfig);
    svrLog(3, kFn, "  qTablePtr            = %d\n", sq.qTablePtr);
    svrLog(3, kFn, "  huffTablePtr         = %d\n", sq.huffTablePtr);
    svrLog(3, kFn, "  cscCtrlTablePtr      = %d\n", sq.cscCtrlTablePtr);
    svrLog(3, kFn, "  tocDataPtrIsVirtual  = %d\n", sq.tocDataPtrIsVirtual);
    svrLog(3, kFn, "  tocNextPtrIsVirtual  = %d\n", sq.tocNextPtrIsVirtual);
    svrLog(3, kFn, "  useMasks             = %d\n", sq.useMasks);
    svrLog(3, kFn, "  maskByteSize         = %d\n", sq.maskByteSize);
    svrLog(3, kFn, "  maskPtr              = %d\n", sq.maskPtr);
    svrLog(3, kFn, "  maskPtrTableByteSize = %d\n", sq.maskPtrTableByteSize);
    svrLog(3, kFn, "  maskPtrPtr           = %d\n", sq.maskPtrPtr);
    svrLog(3, kFn, "  crcTileEnable        = %d\n", sq.crcTileEnable);
    svrLog(3, kFn, "  crcTileSeedLo        = %d\n", sq.crcTileSeedLo);
    svrLog(3, kFn, "  crcTileSeedHi        = %d\n", sq.crcTileSeedHi);
    svrLog(3, kFn, " Updating page parameters\n");
    svrUpdatePage();
}
