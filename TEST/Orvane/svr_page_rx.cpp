// Receivers of ID_LOAD_PAGE and of the page payloads (compressed image, TOCs,
// TSDO byte counts, TOC counts, masks). Every payload lands in contiguous
// memory sized by the current page's client page record; one that has no page
// or does not fit is read and thrown away, so the channel stays in step.
#include <cstdlib>
#include <cstring>

#include "platform/ce.h"
#include "svr_channel.h"
#include "svr_payload.h"
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_state.h"

namespace {

// One mask is 512 bytes, or 128 words: four subtiles of 32 words each, which is how
// svrRxLoadPageMasks walks it.
constexpr uint32_t kMaskBytes = 512;

// The amount thrown away comes from the command header, not from the size in the client page
// record, because the header tells how much the sender put on the channel.
void discard(const CommandHeader* hdr, const char* fn) {
    svrLog(0, fn, "Discarding %u payload bytes\n", hdr->length);
    svrDiscardPayload(hdr);
}

// Takes `size` + `extra` bytes of contiguous memory for a payload of `size`
// bytes and reads the payload there. Null when there is no page or no room (the
// payload is then discarded) or when the read failed (`failMsg` logged).
uint8_t* receiveIntoContig(CommandHeader* hdr, SvrPage* page, uint32_t size, uint32_t extra,
                           const char* fn, const char* failMsg, const char* atMsg) {
    // This test comes first because the callers pass size 0 when they have no page, and that would
    // otherwise pass the room check below.
    if (!page) {
        discard(hdr, fn);
        return nullptr;
    }
    // The sum is made in 64 bits so that a huge size cannot wrap: 0xFFFFFFF8 + 16 would be 8 in 32
    // bits and seem to fit.
    if (static_cast<uint64_t>(size) + extra > svrContigAvail()) {
        svrLog(0, fn, "Payload of %u bytes does not fit into contiguous memory (%u bytes left)\n",
               size, svrContigAvail());
        discard(hdr, fn);
        return nullptr;
    }
    auto* mem = static_cast<uint8_t*>(svrMallocContig(size + extra));
    if (!mem) {
        discard(hdr, fn);
        return nullptr;
    }
    // Align up to 16 within the block when the extra room allows it.
    uintptr_t a = reinterpret_cast<uintptr_t>(mem);
    // A block ending in 4 moves up by 12 and leaves 4 of the 16 extra bytes behind the payload.
    // The shift is at most 15, so the payload stays inside the block. With less extra room the
    // pointer is left as allocated.
    if (extra >= 16 && (a & 15)) mem += 16 - (a & 15);
    svrLog(3, fn, atMsg, addr32(mem));
    // A failed read gives null, so the callers leave their page address as it was and do not
    // publish a partly filled block.
    if (!svrReadPayload(hdr, mem, size)) {
        svrLog(0, fn, "%s", failMsg);
        return nullptr;
    }
    return mem;
}

}  // namespace

// Both pointers are used unchecked. The listing mixes client values with the width and height of
// the firmware record, so those two must be copied before the call.
void svrLogPageInfo(const char* fn, const SvrJob* job, const SvrPage* page) {
    const ClientPageRecord& c = page->client;
    svrLog(3, fn, " Received Page Information from client. jobID = %d\n", job->jobIndex);
    struct Line {
        const char* fmt;
        uint32_t value;
    };
    const Line lines[] = {
        {"    - QUID             = %d\n", page->quid},
        {"    - pageWidth        = %d\n", c.pageWidth},
        {"    - pageHeight       = %d\n", c.pageHeight},
        {"    - colorMode        = %d\n", c.colorMode},
        {"    - packedMono       = %d\n", c.packedMono},
        {"    - packOt3sp        = %d\n", c.packOt3sp},
        {"    - tdmpMode         = %d\n", c.tdmpMode},
        {"    - compMode         = %d\n", c.compMode},
        {"    - tileMode         = %d\n", c.tileMode},
        {"    - tileSize         = %d\n", c.tileSize},
        {"    - mbtcEnable       = %d\n", c.mbtcEnable},
        {"    - traptoneBypass   = %d\n", c.traptoneBypass},
        {"    - mbtcMode         = %d\n", c.mbtcMode},
        {"    - rotate           = %d\n", c.rotate},
        {"    - flip             = %d\n", c.flip},
        {"    - tslib            = %d\n", c.tslib},
        {"    - numTocsPage      = %d\n", c.numTocsPage},
        {"    - numVidBuffers    = %d\n", c.numVidBuffers},
        {"    - enableTier2CrcCheck = %d\n", c.enableTier2CrcCheck},
        {"    - enableTier2DataCheck = %d\n", c.enableTier2DataCheck},
        {"    - reorderBufferHeight = %d\n", c.reorderBufferHeight},
        {"    - videoBufferHeight = %d\n", c.videoBufferHeight},
        {"    - PageRecord pageWidth      = %d\n", page->fw.pageWidth},
        {"    - PageRecord pageHeight     = %d\n", page->fw.pageHeight},
        {"    - useVsemaphoreReorDesc = %d\n", c.useVsemaphoreReorDesc},
        {"    - enableCvpHmT2BufferThresholding = %d\n", c.enableCvpHmT2BufferThresholding},
        {"    - tsdoBcSize       = %d\n", c.tsdoBcSize},
        {"    - fwTivraTableSize = %d\n", c.fwTivraTableSize},
        {"    - enableTier3      = %d\n", c.enableTier3},
        {"    - enableTier3Check = %d\n", c.enableTier3Check},
    };
    // The table entry itself serves as the format string, so each text must hold exactly one
    // integer conversion for its value.
    for (const Line& l : lines) svrLog(3, fn, l.fmt, l.value);
}

void svrRxLoadPage(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPage";
    SvrJob* job = g_svrState.currentJob;
    SvrPage* page = nullptr;
    if (!job) {
        svrLog(0, fn, "No job: ID_START_SESSION must come first\n");
    } else if (job->pagesLoaded == 0 && job->currentPage) {
        // The first description goes to the page the job already has. Raising the count sends the
        // next ID_LOAD_PAGE to the branch below, which takes a new page.
        job->pagesLoaded = 1;
        page = job->currentPage;
    } else {
        svrLog(3, fn, "svrRxLoadPage(): Allocating new server page structure for page[%d]\n",
               job->pagesLoaded);
        page = svrNewPage();
        if (!page)
            svrLog(0, fn, "svrRxLoadPage(): Unable to allocate new page[%d] struct\n",
                   job->pagesLoaded);
        else
            svrPushPage(page);
    }
    // Without a job or a page the whole client record is still read, into a local that is dropped,
    // so that the next command header is found where it is expected.
    if (!page) {
        ClientPageRecord scratch;
        svrReadPayload(hdr, &scratch, sizeof scratch);
        return;
    }

    svrLog(1, fn, " Receiving page...\n");
    // A page described again gives up the strips of its old description, and
    // the payloads received for it: the new sizes could reach past them.
    svrReleasePageStrips(page);
    page->tsdoBcAddr = page->tocCntsAddr = page->tocAddr = page->imgAddr = 0;
    page->masksAddr = page->maskPtrTableAddr = 0;
    // The record is read straight into the page. On failure the payload addresses are already zero
    // and the firmware record has not been touched by this command.
    if (!svrReadPayload(hdr, &page->client, sizeof page->client)) {
        svrLog(0, fn, "svrRxLoadPage(): ERROR receiving LOAD_PAGE command!");
        return;
    }
    const ClientPageRecord& c = page->client;
    FwPageRecord& fw = page->fw;

    svrLog(1, fn, " Initialize firmware page record\n");
    svrLog(1, fn, " Page attributes (Initialize)\n");
    fw.quid = page->quid;
    fw.pageWidth = c.pageWidth;
    fw.pageHeight = c.pageHeight;
    fw.colorMode = c.colorMode;
    svrLog(1, fn, " Initialize Strip Queue\n");
    // Strip numbering starts again with each description, matching the release of the old strips
    // above.
    page->stripCounter = 0;
    page->w3 = 0;  // a new description is not refused yet
    StripQueue& sq = fw.stripQueue;
    sq.numTocsPage = c.numTocsPage;
    sq.compMode = c.compMode;
    // The word is 0 only when packOtSelect is set and packOt3sp is clear. Select 1 with 3sp 1, or
    // select 0 with either value, gives bit 31 alone.
    sq.otConfig = (c.packOtSelect != 0 && c.packOt3sp == 0) ? 0 : 0x80000000u;
    // Mask settings start at zero, so a page described again does not keep those of its former
    // description.
    sq.useMasks = sq.maskByteSize = sq.maskPtr = sq.maskPtrTableByteSize = sq.maskPtrPtr = 0;
    sq.crcTileEnable = c.crcTileEnable;
    sq.crcTileSeedLo = c.crcTileSeedLo;
    sq.crcTileSeedHi = c.crcTileSeedHi;
    // Both pointers lead to global tables shared by the pages, not to copies, so a change to those
    // tables shows in pages already set up.
    sq.qTablePtr = addr32(g_svrQuantTables.data());
    sq.huffTablePtr = addr32(g_svrHuffTable.data());
    sq.tocDataPtrIsVirtual = 1;
    sq.tocNextPtrIsVirtual = 1;
    sq.stripPtr = 0;
    svrLog(4, fn, " fwPagePtr->stripQueue.crcTileEnable   0x%08x\n", sq.crcTileEnable);
    svrLog(4, fn, " fwPagePtr->stripQueue.crcTileSeedLo   0x%08x\n", sq.crcTileSeedLo);
    svrLog(4, fn, " fwPagePtr->stripQueue.crcTileSeedHi   0x%08x\n", sq.crcTileSeedHi);

    // The page gets its own copy of the colour table because colour mode 2 sets a bit in it; done
    // on the global default, that bit would carry over to later pages. When no memory is had, the
    // copy and the bit are skipped and the page goes on.
    auto* csc = static_cast<uint32_t*>(svrMallocTable(sizeof g_svrCscDefault));
    if (csc) {
        memcpy(csc, g_svrCscDefault.data(), sizeof g_svrCscDefault);
        if (c.colorMode == 2) csc[0] |= 1u << 2;
    }
    sq.cscCtrlTablePtr = addr32(csc);

    svrLogPageInfo(fn, job, page);

    fw.mbtcEnable = c.mbtcEnable;
    fw.mbtcMode = c.mbtcMode;
    // svrRxLoadPageTsdoBc picks its shift from this field and fw.colorMode, so the page must be
    // described before its byte counts arrive.
    fw.packedMono = c.packedMono;
    fw.packOt3sp = c.packOt3sp;
    // This height is kept in the job, not the page, so the page described last decides it.
    job->videoBufferHeight = c.videoBufferHeight;
    svrLog(1, fn, " NOTE - FORCING TDMP TO BE DISABLED\n");
    // The client's tdmpMode is shown in the log above but does not reach the firmware record.
    fw.tdmpMode = 0;
}

void svrRxLoadPageImg(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPageImg";
    SvrPage* page = svrCurrentPage(fn);
    // The number of bytes read is imgSize from the page's client record, so ID_LOAD_PAGE has to
    // come before the image. With no extra room asked for, the image stays at the address the
    // allocator gave.
    uint8_t* mem = receiveIntoContig(hdr, page, page ? page->client.imgSize : 0, 0, fn,
                                     "svrRxLoadPageToc(): ERROR receiving PAGE COMPRESSED IMG!",
                                     " Compressed tiles received at address 0x%.8X\n");
    if (mem) page->imgAddr = addr32(mem);
}

void svrRxLoadPageToc(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPageToc";
    SvrPage* page = svrCurrentPage(fn);
    // The 16 extra bytes let the table start on a 16-byte boundary, and the address stored below
    // is the aligned one, not the start of the block.
    uint8_t* mem = receiveIntoContig(hdr, page, page ? page->client.tocSize : 0, 16, fn,
                                     "svrRxLoadPageToc(): ERROR receiving PAGE TOC!",
                                     " TOCs received at address 0x%.8X\n");
    if (mem) page->tocAddr = addr32(mem);
}

void svrRxLoadPageTocCnts(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPageTocCnts";
    SvrPage* page = svrCurrentPage(fn);
    uint8_t* mem = receiveIntoContig(hdr, page, page ? page->client.tocCntsSize : 0, 16, fn,
                                     "svrRxLoadPageTocCnts(): ERROR receiving TOC counts\n",
                                     " TOC counts received at address 0x%.8X\n");
    // Stored only after a complete read; until then the page keeps the zero set by svrRxLoadPage,
    // or the address of counts received earlier.
    if (mem) page->tocCntsAddr = addr32(mem);
}

void svrRxLoadPageMasks(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPageMasks";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t size = page ? page->client.maskSize : 0;
    // Only whole masks are counted: 1300 bytes give 2 masks, and the last 276 bytes are received
    // but get no table entry.
    uint32_t n = size / kMaskBytes;
    // The masks and their pointer table must both fit before either is taken.
    uint64_t need =
        ((static_cast<uint64_t>(size) + 16 + 15) & ~15ull) + (static_cast<uint64_t>(n) + 1) * 4;
    // For 1024 bytes of masks the need is 1040 for the masks with alignment room, plus 3 table
    // words of 4 bytes, 1052 in all.
    if (page && need > svrContigAvail()) {
        svrLog(0, fn, "Masks of %u bytes do not fit into contiguous memory (%u bytes left)\n", size,
               svrContigAvail());
        discard(hdr, fn);
        return;
    }
    uint8_t* mem =
        receiveIntoContig(hdr, page, size, 16, fn, "svrRxLoadPageMasks(): ERROR receiving MASKS!",
                          " Masks received at address 0x%.8X\n");
    if (!mem) return;
    page->masksAddr = addr32(mem);
    // One entry more than there are masks, for the closing zero. If this fails, the page keeps its
    // mask address while the table address is not set.
    auto* table = static_cast<uint32_t*>(svrMallocContig((n + 1) * 4));
    if (!table) return;
    page->maskPtrTableAddr = addr32(table);
    const auto* words = reinterpret_cast<const uint32_t*>(mem);
    for (uint32_t i = 0; i < n; ++i) {
        // The index counts words, so mask 2 starts at word 256, which is byte 1024 of the payload.
        const uint32_t* mask = words + i * (kMaskBytes / 4);
        table[i] = addr32(mask);
        svrLog(1, fn, "Mask %d maskAddr: VA -  0x%.8X  PA - \n", i, table[i]);
        // Logging only. Subtiles lie 32 words apart, so subtile 3 starts at word 96 of its mask.
        for (uint32_t s = 0; s < 4; ++s) {
            const uint32_t* sub = mask + s * 32;
            svrLog(1, fn, " Mask %d Subtile %d maskAddr = 0x%.8X\n", i, s, addr32(sub));
            for (uint32_t w = 0; w < 32; ++w)
                svrLog(1, fn, " maskData[%d, %d] = 0x%.8X\n", i, s, sub[w]);
            svrLog(1, fn, " \n");
        }
    }
    // The zero entry ends the table, so a reader can stop there without knowing the count. With no
    // masks it is the only entry.
    table[n] = 0;
}

void svrRxLoadPageTsdoBc(CommandHeader* hdr) {
    const char* fn = "svrRxLoadPageTsdoBc";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t size = page ? page->client.tsdoBcSize : 0;
    uint64_t block = (static_cast<uint64_t>(size) + 15) & ~15ull;
    // Three blocks are needed: the counts as received, a copy and a shifted copy. Each is reckoned
    // at the next multiple of 16, so 100 bytes count as 112 and the total is 336. Checking first
    // avoids taking the payload and then having no room for the tables.
    if (page && 3 * block > svrContigAvail()) {
        svrLog(0, fn, "Byte counts of %u bytes do not fit into contiguous memory (%u bytes left)\n",
               size, svrContigAvail());
        discard(hdr, fn);
        return;
    }
    uint8_t* mem = receiveIntoContig(hdr, page, size, 0, fn,
                                     "svrRxLoadPageTsdoBc(): ERROR receiving TSDO Byte counts\n",
                                     " TSDO BYTE counts received at address 0x%.8X\n");
    if (!mem) return;
    page->tsdoBcAddr = addr32(mem);
    auto* copy = static_cast<uint32_t*>(svrMallocContig(size));
    auto* shifted = static_cast<uint32_t*>(svrMallocContig(size));
    // Leaving here keeps the strip queue's table fields as they were, so it does not get one table
    // without the other.
    if (!copy || !shifted) return;
    const auto* counts = reinterpret_cast<const uint32_t*>(mem);
    // A count of 4096 becomes 1024 with shift 2 and 256 with shift 4. Low bits are dropped, so the
    // result is rounded down.
    uint32_t shift = (page->fw.colorMode == 2 && page->fw.packedMono) ? 2 : 4;
    for (uint32_t i = 0; i < size / 4; ++i) {
        copy[i] = counts[i];
        shifted[i] = counts[i] >> shift;
    }
    StripQueue& sq = page->fw.stripQueue;
    // svrRxLoadPage does not copy this flag; it reaches the strip queue here, together with the
    // two tables.
    sq.useVsemaphoreReorDesc = page->client.useVsemaphoreReorDesc;
    sq.vsemImgBcTablePtr = addr32(copy);
    // Table sizes are given in bytes, while the loops above and below run over size / 4 words.
    sq.vsemImgBcTableSize = size;
    sq.vsemShiftedBcTablePtr = addr32(shifted);
    sq.vsemShiftedBcTableSize = size;
    for (uint32_t i = 0; i < size / 4; ++i)
        svrLog(4, fn, "vsemImgBcTablePtr[%d] = %.8X\n", i, copy[i]);
}
