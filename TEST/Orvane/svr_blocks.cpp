// Receivers of the pipeline block configurations and their table sets. Each
// block is stored in the current page as received; the receivers derive the
// register images and table addresses the driver reads from the firmware page
// record. Table sets are sized by an earlier block (or the client page record)
// and land in table memory; a set that cannot be stored is read and thrown away.
#include "svr_blocks.h"

#include <cstring>
#include <string>

#include "platform/ce.h"
#include "svr_channel.h"
#include "svr_payload.h"
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_options.h"

// Indexed as [plane][slot], each entry holding a beam number from 0 to 15, or -1 while nothing has
// been assigned. svrSetVideoChanInfo writes just the first beamsPerChannel slots of a plane, so
// the other slots, and planes it skips, keep what they held before.
int32_t g_beamMap[4][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};

namespace {

constexpr uint32_t kJumpTableWords = 16;
// The jump manager sets hold four tables of 18 words whose jump tables start at
// word 10; the interpolator sets four of 34 words starting at word 26. Their
// sets are kept at least as long as the last plane's 16-word window reaches.
constexpr uint32_t kJmStride = 18, kJmWindow = 10;
constexpr uint32_t kInterpStride = 34, kInterpWindow = 26;
// The last plane starts at word 54, its window at word 64, and 16 more words end at word 80, hence
// 320 bytes. Four plain strides would give only 72 words, or 288 bytes, and the last window would
// run 8 words past them.
constexpr uint32_t kJmSpanBytes = (3 * kJmStride + kJmWindow + kJumpTableWords) * 4;  // 320
// By the same sum, the last plane starts at word 102 and its window at word 128, ending at word
// 144. Four strides alone are 136 words, or 544 bytes.
constexpr uint32_t kInterpSpanBytes =
    (3 * kInterpStride + kInterpWindow + kJumpTableWords) * 4;  // 576
// Holding the set to at least 64 bytes lets svrRxScaleTables log words 14 and 15 even when the
// client announces a shorter table.
constexpr uint32_t kScaleSpanBytes =
    16 * 4;  // semiSharpEnable and semiSharpConfig are words 14, 15
// That is 18 words: six of header, then two for each of the four planes in words 6 to 13. In a
// table built by svrRxTacConfig the last four words stay zero.
constexpr uint32_t kTacTableBytes = 72;

// ---------------------------------------------------------------------------
// Field listings.

struct Field {
    const char* name;
    // Counted in 32-bit words from the start of the block, not in bytes, so it must follow the
    // block's layout exactly; inserting a member in a block shifts the numbers of all fields after
    // it.
    uint16_t word;
    char kind;  // 'd' decimal, 'x' hexadecimal, 'f' IEEE single
};

// Treats any block as a plain array of 32-bit words and logs the listed ones at level 3. The block
// must reach at least as far as the highest word number in the listing, since nothing here checks
// it.
void listFields(const char* fn, const uint32_t* block, const Field* fields, size_t count,
                size_t width) {
    for (size_t i = 0; i < count; ++i) {
        std::string name = fields[i].name;
        // The test must come first because the subtraction is unsigned: a name longer than the
        // column would otherwise ask for a huge padding. Such a name is logged whole and merely
        // breaks the alignment.
        if (name.size() < width) name.append(width - name.size(), ' ');
        uint32_t v = block[fields[i].word];
        switch (fields[i].kind) {
            case 'x':
                svrLog(3, fn, "   - %s = 0x%08X\n", name.c_str(), v);
                break;
            case 'f': {
                float f;
                // Copying the bytes reinterprets the word as a float without breaking the aliasing
                // rules. For example 0x3F800000 is logged as 1.000000, where a numeric conversion
                // would give 1065353216.
                memcpy(&f, &v, sizeof f);
                svrLog(3, fn, "   - %s = %f\n", name.c_str(), static_cast<double>(f));
                break;
            }
            default:
                svrLog(3, fn, "   - %s = %d\n", name.c_str(), v);
        }
    }
}

// Takes the entry count from the array type, so a listing can grow or shrink without a separate
// count to keep in step.
template <size_t N>
void listFields(const char* fn, const void* block, const Field (&fields)[N], size_t width) {
    listFields(fn, static_cast<const uint32_t*>(block), fields, N, width);
}

// The three leading words shared by the blocks that go through receiveTivraBlock, which is why one
// listing serves them all.
const Field kHwPassSize[] = {
    {"hwConfigured", 0, 'd'}, {"passthrough", 1, 'd'}, {"tableSize", 2, 'd'}};

// ---------------------------------------------------------------------------
// Reading.

// Scratch for a block that has no page to go to (the largest block is 216 bytes).
uint32_t g_scratch[64];

// Reads a fixed-size block of the current page at `copy` (an offset into the
// page). With no page the payload is read into scratch and null is returned. A
// failed read logs `err`; the receiver then goes on with what the copy holds.
SvrPage* receiveBlock(CommandHeader* hdr, const char* fn, size_t copy, uint32_t size,
                      bool hwConfigured, const char* err) {
    SvrPage* page = svrCurrentPage(fn);
    // `copy` is a byte offset, so the page is addressed as bytes. The scratch area holds 256
    // bytes, and a block larger than that would overrun it whenever there is no current page.
    void* dest = page ? reinterpret_cast<uint8_t*>(page) + copy : static_cast<void*>(g_scratch);
    if (!svrReadPayload(hdr, dest, size)) svrLog(0, fn, "%s", err);
    if (!page) return nullptr;
    // Word 0 of such a block is a counter, raised in place after the read, so a client value of 0
    // is logged as 1. svrRxAhtConfig relies on this to tell whether the ED block of a plane has
    // arrived. Blocks whose first word is real data must pass false.
    if (hwConfigured) ++*static_cast<uint32_t*>(dest);
    return page;
}

// Expands to two arguments, the offset and the size of one page member, so that the two cannot be
// taken from different members. Blocks kept in per-plane arrays work out their offset by hand
// instead.
#define BLOCK_AT(member) offsetof(SvrPage, member), sizeof(SvrPage::member)

// Takes table memory for a set of `size` bytes (at least `minBytes`, zero beyond
// what the client sends) and reads the set there. Null when there is no page or
// no room; the payload is then discarded.
uint32_t* receiveTable(CommandHeader* hdr, const char* fn, SvrPage* page, uint32_t size,
                       uint32_t minBytes, const char* allocFail, const char* err) {
    // Callers pass a size of 0 when they have no page, and leave it to this test to consume the
    // payload. They must therefore call in even without a page, and only afterwards look at the
    // result.
    if (!page) {
        svrDiscardPayload(hdr);
        return nullptr;
    }
    // The size comes from the page, not from the header. With a set of 288 bytes and a minimum of
    // 320, 320 bytes are taken, 288 are read from the client and the last 32 are zeroed below.
    uint32_t span = size > minBytes ? size : minBytes;
    auto* table = static_cast<uint32_t*>(span <= svrTableAvail() ? svrMallocTable(span) : nullptr);
    if (!table) {
        // The caller's text is itself the format string. Some texts print the size with %d; for
        // the others the extra argument is simply ignored.
        svrLog(0, fn, allocFail, size);
        svrLog(0, fn, "Discarding %u payload bytes\n", hdr->length);
        svrDiscardPayload(hdr);
        return nullptr;
    }
    if (span > size) memset(reinterpret_cast<uint8_t*>(table) + size, 0, span - size);
    // As with blocks, a failed read is logged and the table is still returned, so a non-null
    // result means that memory was taken, not that the whole set arrived.
    if (!svrReadPayload(hdr, table, size)) svrLog(0, fn, "%s", err);
    return table;
}

void receivedLine(const char* fn) { svrLog(3, fn, " Received data from client\n"); }
void receivedLine(const char* fn, int plane) {
    svrLog(3, fn, " Received data from client, plane[%d]\n", plane);
}

// Must run before the plane is used as an index. On a bad plane it also throws the payload away,
// so the caller only has to return.
bool planeOk(CommandHeader* hdr, const char* fn, int plane) {
    if (plane >= 0 && plane < 4) return true;
    svrLog(0, fn, "Bad plane %d\n", plane);
    svrDiscardPayload(hdr);
    return false;
}

// The channel records that carry the ED table and ED XY addresses: record 0
// and records 3, 5, ..., 31.
template <class F>
void forEdRecords(FwPageRecord& fw, F f) {
    // Calls `f` on sixteen records in all. The ED receivers use it to enter one table address
    // everywhere it is read, so the records share a single copy of the table.
    f(fw.chan[0]);
    for (int b = 1; b < 16; ++b) f(fw.chan[2 * b + 1]);
}

}  // namespace

// ---------------------------------------------------------------------------
// EW and SCALE.

void svrRxEwConfig(CommandHeader* hdr) {
    const char* fn = "svrRxEwConfig";
    // The counter is off here because word 0 of this block is the mode itself; raising it would
    // change the mode that svrRxAhtLs compares with 4.
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(ew), false, "ERROR receiving EW command!");
    if (!page) return;
    receivedLine(fn);
    static const Field f[] = {
        {"mode", 0, 'd'},
        {"snapToMidpointEnable_c", 1, 'd'},
        {"toneGenThreshold_c", 2, 'd'},
        {"onThreshold_c", 3, 'd'},
        {"offThreshold_c", 4, 'd'},
        {"avgMode_c", 5, 'd'},
        {"snapToMidpointEnable_m", 6, 'd'},
        {"toneGenThreshold_m", 7, 'd'},
        {"onThreshold_m", 8, 'd'},
        {"offThreshold_m", 9, 'd'},
        {"avgMode_m", 10, 'd'},
        {"snapToMidpointEnable_y", 11, 'd'},
        {"toneGenThreshold_y", 12, 'd'},
        {"onThreshold_y", 13, 'd'},
        {"offThreshold_y", 14, 'd'},
        {"avgMode_y", 15, 'd'},
        {"snapToMidpointEnable_k", 16, 'd'},
        {"toneGenThreshold_k", 17, 'd'},
        {"onThreshold_k", 18, 'd'},
        {"offThreshold_k", 19, 'd'},
        {"avgMode_k", 20, 'd'},
    };
    listFields(fn, &page->ew, f, 22);
    // The register image carries the mode from bit 2 upwards, so mode 4 becomes 16. Code that
    // tests the mode must use the block's value, not this one.
    page->fw.ewMode = page->ew.mode << 2;
}

void svrRxScaleConfig(CommandHeader* hdr) {
    const char* fn = "svrRxScaleConfig";
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(scale), false, "ERROR receiving SCALE command!");
    if (!page) return;
    receivedLine(fn);
    static const Field f[] = {
        {"xScaleFactor", 0, 'd'},  {"yScaleFactor", 1, 'd'}, {"pxScaleMethod", 2, 'd'},
        {"otScaleMethod", 3, 'd'}, {"otLut", 4, 'x'},        {"ot00Thresh", 5, 'x'},
        {"ot01Thresh", 6, 'x'},    {"ot10Thresh", 7, 'x'},   {"ot11Thresh", 8, 'x'},
    };
    listFields(fn, &page->scale, f, 13);
    const ScaleBlock& s = page->scale;
    FwPageRecord& fw = page->fw;
    // Both factors lose their lowest bit; x lands from bit 0 and y from bit 4. With x = 4 and y =
    // 4 the word is 32 | 2 = 0x22. Nothing is masked, so x must stay below 32 to keep clear of the
    // y bits.
    fw.scaleRegs[0] = ((s.yScaleFactor & ~1u) << 3) | (s.xScaleFactor >> 1);
    // The first method fills the low half and the second starts at bit 16, so the first must fit
    // in 16 bits.
    fw.scaleRegs[1] = s.pxScaleMethod | (s.otScaleMethod << 16);
    fw.scaleRegs[2] = s.otLut;
    fw.scaleRegs[3] = s.ot00Thresh;
    fw.scaleRegs[4] = s.ot01Thresh;
    fw.scaleRegs[5] = s.ot10Thresh;
    fw.scaleRegs[6] = s.ot11Thresh;
}

void svrRxScaleTables(CommandHeader* hdr) {
    const char* fn = "svrRxScaleTables";
    SvrPage* page = svrCurrentPage(fn);
    // The page is tested before its block is read for the size, because svrCurrentPage may return
    // null; the 0 passed then is never used as a size.
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->scale.tableSize : 0, kScaleSpanBytes,
                               "Failed to allocate space for scale table set \n",
                               "ERROR receiving SCALE TABLE SET command!");
    if (!t) return;
    page->fw.scaleTablePtr = addr32(t);
    svrLog(3, fn, "   - semiSharpEnable = 0x%08X\n", t[14]);
    svrLog(3, fn, "   - semiSharpConfig = 0x%08X\n", t[15]);
}

// ---------------------------------------------------------------------------
// CSC, TRAP, CARET.

void svrRxCscConfig(CommandHeader* hdr) {
    const char* fn = "svrRxCscConfig";
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(csc), true, "ERROR receiving CSC command!");
    if (!page) return;
    receivedLine(fn);
    static const Field f[] = {
        {"hwConfigured", 0, 'd'}, {"passthrough", 1, 'd'},  {"otMap[0]", 2, 'd'},
        {"otMap[1]", 3, 'd'},     {"otMap[2]", 4, 'd'},     {"otMap[3]", 5, 'd'},
        {"nopMap[0]", 6, 'd'},    {"nopMap[1]", 7, 'd'},    {"nopMap[2]", 8, 'd'},
        {"nopMap[3]", 9, 'd'},    {"kMagEnable", 10, 'd'},  {"magValue", 11, 'd'},
        {"kLutOnly", 12, 'd'},    {"tlimEnable", 13, 'd'},  {"bypass3x", 14, 'd'},
        {"bypass4x", 15, 'd'},    {"bigEndian", 16, 'd'},   {"dither3x", 17, 'd'},
        {"dither4x", 18, 'd'},    {"bypass1dPre", 19, 'd'}, {"bypass1dPost", 20, 'd'},
        {"tableSize", 21, 'd'},
    };
    listFields(fn, &page->csc, f, 12);
    const CscBlock& c = page->csc;
    page->fw.chan[0].w4 = 0;  // no table yet
    // One bit per map entry, entry 0 lowest: entries 1, 0, 1, 1 give 1 + 4 + 8 = 13. The entries
    // are expected to be 0 or 1, since a larger value would spill into its neighbour's bit.
    page->fw.chan[0].w5 = c.otMap[0] | c.otMap[1] << 1 | c.otMap[2] << 2 | c.otMap[3] << 3;
}

void svrRxCscTables(CommandHeader* hdr) {
    const char* fn = "svrRxCscTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->csc.tableSize : 0, 0,
                               "Failed to allocate space for csc table set \n",
                               "ERROR receiving CSC TABLE SET command!");
    // If nothing was stored, w4 keeps the zero that svrRxCscConfig put there. The configuration
    // has to come before its tables, both for the size and because it clears this address.
    if (t) page->fw.chan[0].w4 = addr32(t);
}

void svrRxTrapConfig(CommandHeader* hdr) {
    const char* fn = "svrRxTrapConfig";
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(trap), true, "ERROR receiving TRAP command!");
    if (!page) return;
    receivedLine(fn);
    static const Field f[] = {{"hwConfigured", 0, 'd'},
                              {"passthrough", 1, 'd'},
                              {"otEnableVector", 2, 'd'},
                              {"tableSize", 3, 'd'}};
    listFields(fn, &page->trap, f, 14);
    // Clears any address from before; svrRxTrapTables enters the new one, so a configuration that
    // arrives after its tables would detach them.
    page->fw.trapTablePtr = 0;
}

void svrRxTrapTables(CommandHeader* hdr) {
    const char* fn = "svrRxTrapTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->trap.tableSize : 0, 0,
                               "Failed to allocate space for trap table set \n",
                               "ERROR receiving TRAP TABLE SET command!");
    if (t) page->fw.trapTablePtr = addr32(t);
}

void svrRxCaretConfig(CommandHeader* hdr) {
    const char* fn = "svrRxCaretConfig";
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(caret), true, "ERROR receiving CARET command!");
    if (!page) return;
    receivedLine(fn);
    static const Field f[] = {{"hwConfigured", 0, 'd'},
                              {"passthrough", 1, 'd'},
                              {"outputOt", 2, 'd'},
                              {"otEnableVector", 3, 'd'},
                              {"tableSize", 4, 'd'}};
    listFields(fn, &page->caret, f, 14);
    for (int i = 0; i < 4; ++i) page->fw.caretTablePtr(i) = 0;
}

void svrRxCaretTables(CommandHeader* hdr) {
    const char* fn = "svrRxCaretTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->caret.tableSize : 0, 0,
                               "Failed to allocate space for caret table set \n",
                               "ERROR receiving CARET TABLE SET command!");
    if (!t) return;
    // There is one set in memory, and all four entries point at its start.
    for (int i = 0; i < 4; ++i) page->fw.caretTablePtr(i) = addr32(t);
}

// ---------------------------------------------------------------------------
// Scan-line correction (Tivra) blocks.

namespace {

// Common first half of the configuration receivers in this section: reads the block with its
// counter raised and logs its three words. What remains for the callers is to clear the addresses
// that the matching table receiver will fill in.
SvrPage* receiveTivraBlock(CommandHeader* hdr, const char* fn, size_t copy, uint32_t size,
                           const char* err) {
    SvrPage* page = receiveBlock(hdr, fn, copy, size, true, err);
    if (!page) return nullptr;
    receivedLine(fn);
    listFields(fn, reinterpret_cast<uint8_t*>(page) + copy, kHwPassSize, 12);
    return page;
}

}  // namespace

void svrRxTvrJpMngrConfig(CommandHeader* hdr) {
    SvrPage* page = receiveTivraBlock(hdr, "svrRxTvrJpMngrConfig", BLOCK_AT(tvrJpMngr),
                                      "ERROR receiving ID_TVR_JP_MNGR command!");
    // Only the pointers are cleared. The configuration words beside them keep their value until
    // the next table set overwrites them.
    if (page)
        for (TivraPlaneRecord& r : page->fw.tivra) r.jmPtr = 0;
}

void svrRxTvrJpMngrTables(CommandHeader* hdr) {
    const char* fn = "svrRxTvrJpMngrTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->tvrJpMngr.tableSize : 0, kJmSpanBytes,
                               "Failed to allocate space for Tivra Jump Manager table set \n",
                               "ERROR receiving TVR_JP_MNGR TABLE SET command!");
    if (!t) return;
    for (int p = 0; p < 4; ++p) {
        TivraPlaneRecord& r = page->fw.tivra[p];
        // Each plane's table is reached by stride. Plane 3 starts at word 54, so its configuration
        // word is word 63 and its window covers words 64 to 79.
        const uint32_t* plane = t + kJmStride * p;
        // svrSetVideoChanInfo may later add the left margin to the low half of this word. A table
        // set received after that puts the unadjusted value back, so the tables belong before the
        // VIDEO block.
        r.jmConfig = plane[9];
        // The record stores an address inside the set, not a copy, so the set must stay in table
        // memory as long as the page record is in use.
        r.jmPtr = addr32(plane + kJmWindow);
        svrLog(1, fn, " jmConfig[%d] = %.08X\n", p, r.jmConfig);
        svrLog(1, fn, " jmPtr[%d][0] = %.08X\n", p, plane[kJmWindow]);
    }
}

void svrRxSwTvrJpMngrConfig(CommandHeader* hdr) {
    SvrPage* page = receiveTivraBlock(hdr, "svrRxSwTvrJpMngrConfig", BLOCK_AT(swTvrJpMngr),
                                      "ERROR receiving ID_TVR_JP_MNGR command!");
    if (page)
        for (TivraPlaneRecord& r : page->fw.tivra) r.swJmPtr = 0;
}

void svrRxSwTvrJpMngrTables(CommandHeader* hdr) {
    const char* fn = "svrRxSwTvrJpMngrTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->swTvrJpMngr.tableSize : 0, kJmSpanBytes,
                               "Failed to allocate space for Tivra Jump Manager table set \n",
                               "ERROR receiving ID_SW_TVR_JP_MNGR_TB_SET command!");
    if (!t) return;
    for (int p = 0; p < 4; ++p) {
        const uint32_t* plane = t + kJmStride * p;
        // Same layout and offsets as in svrRxTvrJpMngrTables, but stored in separate fields, so
        // the two sets can be present together without replacing each other.
        page->fw.tivra[p].swJmConfig = plane[9];
        page->fw.tivra[p].swJmPtr = addr32(plane + kJmWindow);
    }
}

void svrRxTvrEDConfig(CommandHeader* hdr) {
    receiveTivraBlock(hdr, "svrRxTvrEDConfig", BLOCK_AT(tvrEd),
                      "ERROR receiving ID_TVR_ED command!");
}

void svrRxTvrEDTables(CommandHeader* hdr) {
    const char* fn = "svrRxTvrEDTables";
    SvrPage* page = svrCurrentPage(fn);
    receiveTable(hdr, fn, page, page ? page->tvrEd.tableSize : 0, 0,
                 "Failed to allocate space for Tivra Edge Detect table set \n",
                 "ERROR receiving TVR_ED TABLE SET command!");
}

void svrRxTvrInterpConfig(CommandHeader* hdr) {
    SvrPage* page = receiveTivraBlock(hdr, "svrRxTvrInterpConfig", BLOCK_AT(tvrInterp),
                                      "ERROR receiving ID_TVR_INTERP command!");
    if (page)
        for (TivraPlaneRecord& r : page->fw.tivra) r.interpJmPtr = 0;
}

// Turns a jump table into a distance: the lowest set bit of the first non-zero word, counted from
// 1, times the unit. With 0x8 in word 0 and bit 17 clear the result is 4 * 16 = 64; with bit 17
// set it is 128. A table of zeros gives one unit. `table16` must hold 16 words.
uint32_t svrInterpStep(uint32_t interpJmConfig, const uint32_t* table16) {
    uint32_t unit = (interpJmConfig & (1u << 17)) ? 32 : 16;
    uint32_t k = 1;
    for (uint32_t i = 0; i < kJumpTableWords; ++i)
        if (table16[i]) {
            // __builtin_ctz has no defined result for 0, so the test for a non-zero word has to
            // stay in front of it.
            k = 1 + static_cast<uint32_t>(__builtin_ctz(table16[i]));
            break;
        }
    return k * unit;
}

void svrRxTvrInterpTables(CommandHeader* hdr) {
    const char* fn = "svrRxTvrInterpTables";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t =
        receiveTable(hdr, fn, page, page ? page->tvrInterp.tableSize : 0, kInterpSpanBytes,
                     "Failed to allocate space for Tivra Interpolator table set \n",
                     "ERROR receiving TVR_INTERP TABLE SET command!");
    if (!t) return;
    for (int p = 0; p < 4; ++p) {
        TivraPlaneRecord& r = page->fw.tivra[p];
        // Plane 3 starts at word 102, with its configuration in word 127 and its window in words
        // 128 to 143, the last words that kInterpSpanBytes provides for.
        const uint32_t* plane = t + kInterpStride * p;
        r.interpJmPtr = addr32(plane + kInterpWindow);
        r.interpJmConfig = plane[25];
        // Only the low nine bits are kept, so the value lies between 0 and 511 whatever the rest
        // of the word holds.
        r.spliceLength = plane[10] & 0x1FF;
        svrLog(1, fn, "interpJmConfig[%d] = %.8X\n", p, r.interpJmConfig);
        svrLog(1, fn, "interpJmPtr[%d][0] = %.8X\n", p, plane[kInterpWindow]);
        // Needs interpJmConfig as stored above, because bit 17 of it selects the unit; moving this
        // call ahead of that assignment would use the previous value.
        r.firstJumpPoint = svrInterpStep(r.interpJmConfig, plane + kInterpWindow);
    }
}

void svrRxFwTvrConfig(CommandHeader* hdr) {
    SvrPage* page = receiveTivraBlock(hdr, "svrRxFwTvrConfig", BLOCK_AT(fwTvr),
                                      "ERROR receiving ID_TVR_JP_MNGR command!");
    if (page) page->fw.fwTivraTablePtr = 0;
}

void svrRxFwTvrTables(CommandHeader* hdr) {
    const char* fn = "svrRxFwTvrTables";
    SvrPage* page = svrCurrentPage(fn);
    if (page) svrLog(1, fn, " fwTivraTableSize = %d\n", page->client.fwTivraTableSize);
    // Unlike the other sets, this one takes its size from the client page record, so the tableSize
    // in the fwTvr block has no influence on how much is read.
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->client.fwTivraTableSize : 0, 0,
                               "Failed to allocate space for Tivra Jump Manager table set \n",
                               "ERROR receiving TVR_JP_MNGR TABLE SET command!");
    if (t) page->fw.fwTivraTablePtr = addr32(t);
}

// ---------------------------------------------------------------------------
// ED and TAC.

void svrRxEdConfig(CommandHeader* hdr, int plane) {
    const char* fn = "svrRxEdConfig";
    if (!planeOk(hdr, fn, plane)) return;
    // The element is chosen by the `plane` argument, already checked by planeOk. The plane number
    // inside the block is only logged.
    SvrPage* page = receiveBlock(hdr, fn, offsetof(SvrPage, ed) + sizeof(EdBlock) * plane,
                                 sizeof(EdBlock), true, "ERROR receiving ED command!");
    if (!page) return;
    receivedLine(fn, plane);
    static const Field f[] = {
        {"hwConfigured", 0, 'd'},
        {"passthrough", 1, 'd'},
        {"plane", 2, 'd'},
        {"tableSize", 3, 'd'},
        {"xyTableSize", 4, 'd'},
        {"justificationMode", 5, 'd'},
        {"leftJustification", 6, 'd'},
        {"rightJustification", 7, 'd'},
        {"otBypass[0]", 8, 'd'},
        {"otBypass[1]", 9, 'd'},
        {"otBypass[2]", 10, 'd'},
        {"otBypass[3]", 11, 'd'},
        {"programmedJustification", 12, 'd'},
        {"blackThresholdEnable", 13, 'd'},
        {"outputPulseWidth", 14, 'd'},
        {"pipelineBypass", 15, 'd'},
        {"inputLineBufferBypass", 16, 'd'},
        {"outputLineBufferBypass", 17, 'd'},
        {"errorLineBufferInit", 18, 'd'},
        {"thresholdMode", 19, 'd'},
        {"algorithm", 20, 'd'},
        {"serpentineRows", 21, 'd'},
        {"amfmMaxDotDensity", 22, 'd'},
        {"amfm2BitAlpha", 23, 'd'},
        {"amfm2BitPulseWidth[0]", 24, 'd'},
        {"amfm2BitPulseWidth[1]", 25, 'd'},
        {"amfm2BitPulseWidth[2]", 26, 'd'},
        {"amfm2BitPulseWidth[3]", 27, 'd'},
        {"blackThresholdValue", 28, 'd'},
        {"randomSeed", 29, 'd'},
        {"randomMask", 30, 'd'},
        {"otBypassThresholdEnable", 31, 'd'},
        {"otBypassThresholdValue", 32, 'd'},
    };
    listFields(fn, &page->ed[plane], f, 23);
    page->fw.chan[0].ed[plane] = 0;
    // The XY table is shared by all planes and sized by the block of plane 0, so only that block
    // resets it; the blocks of the other planes leave a received XY table attached.
    if (plane == 0) page->fw.chan[0].edXy = 0;
}

// Rewrites the serpentine mode inside a stored ED table for a plane scanned right to left. It
// changes the table in place, so every record pointing at the table sees the new mode, and running
// it twice on one table would recode it twice.
void svrEdSerpRecode(uint32_t* table, uint32_t size, int plane) {
    // Word 4 is read next, so at least five words, or 20 bytes, must be present.
    if (size < 5 * 4) {
        svrLog(0, "svrRxEdTables", "svrRxEdTables(): ED table of %u bytes has no serpentine mode\n",
               size);
        return;
    }
    // Word 4 is a byte offset, and the mode is three words beyond it: an offset of 64 gives word
    // 19 and needs 80 bytes. The 64-bit type matters for the check below: an offset of 0xFFFFFFFC
    // would make the end wrap to 12 in 32 bits and pass.
    uint64_t index = table[4] / 4 + 3;
    if ((index + 1) * 4 > size) {
        svrLog(0, "svrRxEdTables",
               "svrRxEdTables(): serpentine mode word %u lies outside the %u-byte table\n",
               static_cast<uint32_t>(index), size);
        return;
    }
    uint32_t& mode = table[index];
    // Mode 15 becomes 0, 2 becomes 1 and 8 becomes 4. Any other value is logged and halved as
    // well, so 5 becomes 2.
    if (mode == 15) {
        mode = 0;
    } else if (mode == 2 || mode == 8) {
        mode >>= 1;
    } else {
        svrLog(0, "svrRxEdTables",
               "svrRxEdTables(): Invalid serpMode 0x%.1x for vidChan[%d] right-to-left scan "
               "direction\n",
               mode, plane);
        mode >>= 1;
    }
}

void svrRxEdTables(CommandHeader* hdr, int plane) {
    const char* fn = "svrRxEdTables";
    if (!planeOk(hdr, fn, plane)) return;
    SvrPage* page = svrCurrentPage(fn);
    uint32_t size = page ? page->ed[plane].tableSize : 0;
    uint32_t* t = receiveTable(hdr, fn, page, size, 0, "Failed to allocate space for ed table \n",
                               "ERROR receiving ED TABLE SET command!");
    if (!t) return;
    forEdRecords(page->fw, [&](ChannelRecord& r) { r.ed[plane] = addr32(t); });
    // Depends on two earlier blocks: the ED block for passthrough and the VIDEO block for the scan
    // direction. If VIDEO came later, this test would use whatever the page held before it. In
    // passthrough the table is left as received.
    if (page->ed[plane].passthrough == 0 && page->video.group[plane].scanRightToLeft)
        svrEdSerpRecode(t, size, plane);
}

void svrRxEdXYTable(CommandHeader* hdr) {
    const char* fn = "svrRxEdXYTable";
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->ed[0].xyTableSize : 0, 0,
                               "Failed to allocate space for ed table \n",
                               "ERROR receiving ED XY TABLE command!");
    if (t) forEdRecords(page->fw, [&](ChannelRecord& r) { r.edXy = addr32(t); });
}

void svrRxTacConfig(CommandHeader* hdr, int plane) {
    const char* fn = "svrRxTacConfig";
    if (!planeOk(hdr, fn, plane)) return;
    SvrPage* page = receiveBlock(hdr, fn, offsetof(SvrPage, tac) + sizeof(TacBlock) * plane,
                                 sizeof(TacBlock), false, "ERROR receiving TAC command!");
    if (!page) return;
    receivedLine(fn, plane);
    static const Field f[] = {
        {"plane", 0, 'd'},          {"localEffectMin", 1, 'd'}, {"localEffectNeg", 2, 'd'},
        {"localEffectPos", 3, 'd'}, {"toneMassLut1", 4, 'd'},   {"toneMassLut2", 5, 'd'},
        {"toneMassLut3", 6, 'd'},   {"toneMassLut4", 7, 'd'},   {"toneMassLut5", 8, 'd'},
        {"accumWhite", 9, 'd'},
    };
    listFields(fn, &page->tac[plane], f, 14);
    FwPageRecord& fw = page->fw;
    // The block of plane 0 starts a new table and the other planes only add their words to it.
    // Plane 0 must therefore come first, and repeating it later drops the words of planes 1 to 3
    // until they are sent again.
    if (plane == 0) {
        svrLog(1, fn, "svrRxTacConfig(): Allocating TAC Table\n");
        auto* t = static_cast<uint32_t*>(svrMallocTable(kTacTableBytes));
        fw.tacTablePtr = addr32(t);
        if (!t) {
            svrLog(0, fn, "svrRxTacConfig(): Failed to allocate space for TAC table\n");
        } else {
            memset(t, 0, kTacTableBytes);
            // Fills words 0 to 5; the plane words start right behind, at word 6. The zeroing
            // before it matters, because planes that are never configured would otherwise leave
            // stray memory in the table.
            const uint32_t header[6] = {0xA51CBEEF, 0xA5A5A5A5, 2, 0, 20, 8};
            memcpy(t, header, sizeof header);
        }
    }
    auto* t = ptrFrom32(fw.tacTablePtr);
    // The address may come from plane 0 or from svrRxTacTables, and may be absent if neither came
    // or the allocation failed. Checking that all 72 bytes lie in the pool guards the two writes
    // below.
    if (!fw.tacTablePtr || !svrPoolContains(t, kTacTableBytes)) {
        svrLog(0, fn, "No TAC table for plane %d: ID_TAC_C or ID_TAC_TB_SET must come first\n",
               plane);
        return;
    }
    const TacBlock& b = page->tac[plane];
    // Five values of six bits each fill bits 0 to 29 of the plane's first word, which is word 12
    // for plane 3. Values 1, 2, 3, 4, 5 give 0x05103081. They are not masked, so each must be
    // below 64.
    t[6 + 2 * plane] = b.toneMassLut[0] | b.toneMassLut[1] << 6 | b.toneMassLut[2] << 12 |
                       b.toneMassLut[3] << 18 | b.toneMassLut[4] << 24;
    // The second word holds the negative effect in bits 0 to 2, the positive in bits 3 to 5, the
    // minimum in bits 6 to 9 and the white value from bit 10. Values 1, 2, 3 and 1 in that order
    // give 0x4D1.
    t[7 + 2 * plane] =
        b.localEffectNeg | b.localEffectPos << 3 | b.localEffectMin << 6 | b.accumWhite << 10;
}

void svrRxTacTables(CommandHeader* hdr) {
    const char* fn = "svrRxTacTables";
    SvrPage* page = svrCurrentPage(fn);
    // The size is fixed, so no earlier block is needed. This table replaces one built by
    // svrRxTacConfig, and a later block for planes 1 to 3 writes into it in place, while one for
    // plane 0 starts a fresh table.
    uint32_t* t = receiveTable(hdr, fn, page, kTacTableBytes, 0,
                               "Failed to allocate space for tac table set \n",
                               "ERROR receiving tac TABLE SET command!");
    if (t) page->fw.tacTablePtr = addr32(t);
}

// ---------------------------------------------------------------------------
// BM.

void svrRxBmConfig(CommandHeader* hdr) {
    const char* fn = "svrRxBmConfig";
    SvrPage* page =
        receiveBlock(hdr, fn, BLOCK_AT(bm), true, "svrRxBmConfig(): ERROR receiving BM command!");
    if (!page) return;
    receivedLine(fn);
    static const Field margins[] = {{"topMargin", 2, 'd'},
                                    {"bottomMargin", 3, 'd'},
                                    {"leftMargin", 4, 'd'},
                                    {"rightMargin", 5, 'd'}};
    listFields(fn, &page->bm, margins, 12);
    for (int p = 0; p < 4; ++p) {
        receivedLine(fn, p);
        static const Field f[] = {{"mode", 0, 'd'},
                                  {"serpMode", 1, 'd'},
                                  {"dmaSerpMode", 2, 'd'},
                                  {"outputBits", 3, 'd'},
                                  {"packJst", 4, 'd'}};
        listFields(fn, &page->bm.plane[p], f, 12);
    }
    FwPageRecord& fw = page->fw;
    // Only the four margins are passed on to the page record here; the per-plane settings stay in
    // the block.
    fw.bmTopMargin = page->bm.topMargin;
    fw.bmBottomMargin = page->bm.bottomMargin;
    fw.bmLeftMargin = page->bm.leftMargin;
    fw.bmRightMargin = page->bm.rightMargin;
}

// ---------------------------------------------------------------------------
// AHT.

uint32_t svrAhtConfigWord(const AhtBlock& a) {
    // Highest map first, so index i belongs to map 3 - i, which is also the number logged for a
    // bad one.
    const uint32_t maps[4] = {a.otMap3, a.otMap2, a.otMap1, a.otMap0};
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t shift = 6 - 2 * i;
        // A map gets two bits, so values above 3 are logged and left as 0 instead of running into
        // the next field. Maps 3, 2, 1, 0 for otMap3 down to otMap0 give 0xE4.
        if (maps[i] <= 3)
            word |= maps[i] << shift;
        else
            svrLog(0, "svrRxAhtConfig", "svrRxAhtConfig(): Bad otMap%d = %d\n", 3 - i, maps[i]);
    }
    // The bypass starts at bit 8 and the turn-off at bit 12, both unmasked, so the bypass must
    // stay below 16. With the maps above and a bypass of 1 the word is 0x1E4.
    return word | a.otAhtMixBypass << 8 | a.otTurnoff << 12;
}

void svrRxAhtConfig(CommandHeader* hdr, int plane) {
    const char* fn = "svrRxAhtConfig";
    if (!planeOk(hdr, fn, plane)) return;
    SvrPage* page = receiveBlock(hdr, fn, offsetof(SvrPage, aht) + sizeof(AhtBlock) * plane,
                                 sizeof(AhtBlock), true, "ERROR receiving AHT command!");
    if (!page) return;
    receivedLine(fn, plane);
    static const Field f[] = {
        {"plane", 1, 'd'},           {"screenMode", 2, 'd'},     {"passthrough", 3, 'd'},
        {"outputBits", 4, 'd'},      {"numLinescreens", 5, 'd'}, {"lsTableSize[0]", 6, 'd'},
        {"lsTableSize[1]", 7, 'd'},  {"lsTableSize[2]", 8, 'd'}, {"hitTableSize", 9, 'd'},
        {"havTableSize", 10, 'd'},   {"centerPos", 11, 'd'},     {"bypassPos", 12, 'd'},
        {"useOtAsPos", 13, 'd'},     {"centerBypass", 14, 'd'},  {"fullBypass", 15, 'd'},
        {"sendHitone", 16, 'd'},     {"sendMix", 17, 'd'},       {"hitoneBypass", 18, 'd'},
        {"lotoneBypass", 19, 'd'},   {"interMax", 20, 'd'},      {"otTurnoff", 21, 'd'},
        {"otAhtMixBypass", 22, 'd'}, {"otMap3", 23, 'd'},        {"otMap2", 24, 'd'},
        {"otMap1", 25, 'd'},         {"otMap0", 26, 'd'},        {"stochSeed", 27, 'd'},
        {"fastres", 28, 'd'},
    };
    listFields(fn, &page->aht[plane], f, 14);
    const AhtBlock& a = page->aht[plane];
    FwPageRecord& fw = page->fw;
    if (a.passthrough) {
        const EdBlock& ed = page->ed[plane];
        // Works because receiveBlock raises the counter of each ED block it stores. A missing ED
        // block is only reported, and processing goes on.
        if (ed.hwConfigured == 0)
            svrLog(0, fn, "svrRxAhtConfig(): Must have configured ED first!\n");
        if (ed.passthrough) {
            svrLog(0, fn, "svrRxAhtConfig(): Cannot have both ED and AHT in passthrough!\n");
            return;
        }
        // Passthrough clears the linescreen addresses of all plane groups in all records, and the
        // shared hitone address, not just those of this plane. The configuration words are left
        // alone.
        for (ChannelRecord& r : fw.chan) {
            for (auto& g : r.plane) g.ls[0] = g.ls[1] = g.ls[2] = 0;
            r.hitone = 0;
        }
        return;
    }
    uint32_t word = svrAhtConfigWord(a);
    svrLog(3, fn, " ahtconfig = 0x%.8X\n", word);
    // Stores the word and zeroes the three linescreen addresses in one assignment, so this block
    // has to precede the svrRxAhtLs tables of its plane.
    for (ChannelRecord& r : fw.chan) r.plane[plane] = {word, {0, 0, 0}};
    svrLog(3, fn, " Done receiving AHT[%d] data from client\n", plane);
}

void svrRxAhtHav(CommandHeader* hdr, int plane) {
    const char* fn = "svrRxAhtHav";
    if (!planeOk(hdr, fn, plane)) return;
    SvrPage* page = svrCurrentPage(fn);
    uint32_t* t =
        receiveTable(hdr, fn, page, page ? page->aht[plane].havTableSize : 0, 0,
                     "Failed to allocate space for HAV table\n", "ERROR receiving AHT command!");
    if (!t) return;
    // In passthrough the table is still read into table memory, which consumes the payload, but
    // the records get 0 instead of its address.
    uint32_t a = page->aht[plane].passthrough ? 0 : addr32(t);
    for (ChannelRecord& r : page->fw.chan) r.hav[plane] = a;
}

void svrRxAhtLs(CommandHeader* hdr, int plane, int ls) {
    const char* fn = "svrRxAhtLs";
    if (!planeOk(hdr, fn, plane)) return;
    // Checked before `ls` indexes lsTableSize and the three address slots; as in planeOk, the
    // payload is dropped.
    if (ls < 0 || ls > 2) {
        svrLog(0, fn, "Bad linescreen %d\n", ls);
        svrDiscardPayload(hdr);
        return;
    }
    SvrPage* page = svrCurrentPage(fn);
    uint32_t size = page ? page->aht[plane].lsTableSize[ls] : 0;
    uint32_t* t = receiveTable(hdr, fn, page, size, 0,
                               "Failed to allocate space for linescreen table (%d bytes)\n",
                               "ERROR receiving AHT LS command!");
    if (!t) return;
    // The payload has already been read at this point, so returning only leaves the address as it
    // was. The EW block must have been received first for its mode to count.
    if (ls > 0 && page->ew.mode == 4) return;  // tables 1 and 2 are not used in this mode
    for (ChannelRecord& r : page->fw.chan) r.plane[plane].ls[ls] = addr32(t);
}

void svrRxAhtHitone(CommandHeader* hdr) {
    const char* fn = "svrRxAhtHitone";
    SvrPage* page = svrCurrentPage(fn);
    // One table serves all planes, and its size is taken from the AHT block of plane 0.
    uint32_t* t = receiveTable(hdr, fn, page, page ? page->aht[0].hitTableSize : 0, 0,
                               "Failed to allocate space for hitone table (%d bytes)\n",
                               "ERROR receiving AHT HIT command!");
    if (!t) return;
    for (ChannelRecord& r : page->fw.chan) r.hitone = addr32(t);
}

// ---------------------------------------------------------------------------
// VIDEO and the video channel information.

void svrRxVideoConfig(CommandHeader* hdr) {
    const char* fn = "svrRxVideoConfig";
    svrLog(1, fn, "svrRxVideoConfig(): Received ID_VIDEO\n");
    SvrPage* page = receiveBlock(hdr, fn, BLOCK_AT(video), true,
                                 "svrRxVideoConfig(): ERROR receiving Video command!");
    if (!page) return;
    receivedLine(fn);
    const VideoBlock& v = page->video;
    static const Field head[] = {
        {"hwConfigured", 0, 'd'}, {"beamsPerChannel", 1, 'd'}, {"expandDot", 4, 'd'}};
    listFields(fn, &v, head, 15);
    for (int i = 0; i < 16; ++i) svrLog(3, fn, "   - pw_lut[%02d]      = 0x%02X\n", i, v.pwLut[i]);
    static const Field tail[] = {
        {"cipwmV2S", 21, 'x'},
        {"cipwmS2V", 22, 'x'},
        {"videoFrequency", 23, 'f'},
        {"paperWidth", 24, 'd'},
        {"paperRightMargin", 25, 'd'},
        {"paperLeftMargin", 26, 'd'},
        {"devSeperationDistance", 27, 'd'},
        {"autoJustMode", 28, 'd'},
    };
    listFields(fn, &v, tail, 15);
    for (int g = 0; g < 4; ++g) {
        // The groups follow each other from word 30, six words each: group 3 covers words 48 to
        // 53, the end of the 216-byte block. The listing is rebuilt for each group because its
        // word numbers change, and the casts are needed since braces do not allow narrowing from
        // int.
        const uint16_t w = static_cast<uint16_t>(30 + 6 * g);
        const Field grp[] = {{"topMargin", w, 'd'},
                             {"leftMargin", uint16_t(w + 1), 'd'},
                             {"scanRightToLeft", uint16_t(w + 2), 'd'},
                             {"devIndex", uint16_t(w + 3), 'd'},
                             {"instIndex", uint16_t(w + 4), 'd'},
                             {"bdIndex", uint16_t(w + 5), 'd'}};
        listFields(fn, &v, grp, 15);
    }
    svrSetVideoChanInfo(page);
}

// Turns the VIDEO block into beam records and the beam map. For each plane it adjusts the margins,
// works out up to four beam numbers, checks them, and fills one record that is copied to the
// plane's other beams. The client page record and the engine flags must be set beforehand.
void svrSetVideoChanInfo(SvrPage* page) {
    const char* fn = "svrSetVideoChanInfo";
    const VideoBlock& v = page->video;
    const ClientPageRecord& c = page->client;
    FwPageRecord& fw = page->fw;
    const uint32_t n = v.beamsPerChannel;
    for (int p = 0; p < 4; ++p) {
        const auto& g = v.group[p];
        // Adds the margin to the low half of three words and keeps the upper half, where
        // interpJmConfig has its unit bit: 0x00020010 with margin 0x20 becomes 0x00020030. Each
        // call adds it again, so a second VIDEO block without new tables shifts the words twice.
        // It comes before the skip test, so skipped planes are adjusted too.
        if (c.tivraMarginAdjust) {
            TivraPlaneRecord& t = fw.tivra[p];
            for (uint32_t* w : {&t.jmConfig, &t.interpJmConfig, &t.swJmConfig})
                *w = ((*w & 0xFFFF) + g.leftMargin) | (*w & 0xFFFF0000u);
        }
        // Colour modes 2 and 3 leave only plane 3, and the traptone bypass leaves only plane 0. If
        // both apply, no plane is configured.
        if (((c.colorMode == 2 || c.colorMode == 3) && p != 3) || (c.traptoneBypass && p != 0)) {
            svrLog(3, fn, "  - Skipping plane %d\n", p);
            continue;
        }
        svrLog(3, fn, "  - Configuring videoInfo beams for plane %d\n", p);
        uint32_t b[4] = {g.instIndex & 0xFF, 0, 0, 0};
        if (g_useQuessaEngine || g_useQuessaNewBeamsEngine) {
            b[1] = b[0] + 4;
        } else if (g_useQuessaQuadEngine || g_useLemmickBroltQuadEngine) {
            // Starting beams 0 to 3 spread over all sixteen beams without overlap: 0 gives 0, 4,
            // 8, 9 and 3 gives 3, 7, 14, 15. A start of 4 would give 16, which the range check
            // rejects.
            b[1] = b[0] + 4;
            b[2] = 2 * b[0] + 8;
            b[3] = 2 * b[0] + 9;
        } else if (g.instIndex & 0x80000000u) {
            // With the top bit set, the word packs four beam numbers, one per byte, lowest byte
            // first. The mask removes the flag from the top byte, so 0x83020100 means beams 0, 1,
            // 2, 3.
            for (int k = 0; k < 4; ++k) b[k] = (g.instIndex >> (8 * k)) & 0x7F;
        } else {
            b[1] = b[0] + 1;
            if (n > 2) {
                b[2] = b[0] + 2;
                b[3] = b[0] + 3;
            }
        }
        // The beam map holds four slots and there are sixteen beam records.
        if (n > 4) {
            svrLog(0, fn,
                   "Plane %d asks for %u beams per channel; at most 4 exist. Plane skipped\n", p,
                   n);
            continue;
        }
        bool inRange = true;
        // At least b[0] is checked even when the count is 0, because the record of that beam is
        // filled in either way.
        for (uint32_t k = 0; k < (n ? n : 1); ++k) inRange = inRange && b[k] < 16;
        if (!inRange) {
            svrLog(0, fn,
                   "Plane %d names a beam beyond beam 15 (instIndex 0x%08X). Plane skipped\n", p,
                   g.instIndex);
            continue;
        }
        for (uint32_t k = 0; k < n; ++k) g_beamMap[p][k] = static_cast<int32_t>(b[k]);
        // The first beam's record is completed in place and serves as the pattern for the others,
        // so the copy loop has to stay after the last assignment to it.
        VideoInfoBeam& r = fw.videoInfo[b[0]];
        for (uint32_t& m : r.topMargin) m = g.topMargin;
        for (uint32_t& m : r.sideMargin) m = g.leftMargin;
        r.scanRightToLeft = g.scanRightToLeft;
        for (int k = 0; k < 4; ++k) {
            r.pwmSubPixelReg[k] = 0;
            r.pwmV2R[k] = v.cipwmV2S;
            r.pwmR2V[k] = v.cipwmS2V;
        }
        r.active = 1;
        // Copies the finished record to the remaining beams, leaving out any that repeat the first
        // one. Beams that no plane names are not touched and keep their earlier state, including
        // `active`.
        for (uint32_t k = 1; k < n; ++k)
            if (b[k] != b[0]) fw.videoInfo[b[k]] = r;
    }
    // Logs all sixteen records, not just the ones filled now. Only element 0 of each array is
    // shown, which is enough for those filled above since their elements are equal.
    for (int i = 0; i < 16; ++i) {
        const VideoInfoBeam& r = fw.videoInfo[i];
        svrLog(1, fn, "   Beam[%d]:\n", i);
        svrLog(1, fn, "      - active            = %d\n", r.active);
        svrLog(1, fn, "      - topMargin         = %d\n", r.topMargin[0]);
        svrLog(1, fn, "      - sideMargin        = %d\n", r.sideMargin[0]);
        svrLog(1, fn, "      - scanRightToLeft   = %d\n", r.scanRightToLeft);
        svrLog(1, fn, "      - pwmSubPixelReg.   = %d\n", r.pwmSubPixelReg[0]);
        svrLog(1, fn, "      - pwmV2R            = 0x%x\n", r.pwmV2R[0]);
        svrLog(1, fn, "      - pwmR2V            = 0x%x\n", r.pwmR2V[0]);
        svrLog(1, fn, "\n");
    }
}
