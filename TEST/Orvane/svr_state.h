// The video server's session state and the records of one job: the job, its
// server pages with the client's page description, the firmware page record the
// video driver reads, the received pipeline block copies, and the two memory
// areas (contiguous and table) carved from the memory broker's pool.
//
// Every record is an array of little-endian 32-bit words; the layouts below are
// fixed by what the client sends and what the driver reads, so each one carries a
// static_assert on its size and on the word offsets other code relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// ---------------------------------------------------------------------------
// Process-wide server state.
struct SvrState {
    HANDLE videoHandle;         // 0: "CVD1:" while driverOpenCount != 0
    struct SvrJob* currentJob;  // 1: the session's job, or null
    uint32_t jobCounter;        // 2: index given to the next job
    uint32_t driverOpenCount;   // 3
    uint32_t driverConfigured;  // 4: set once ID_QUEUE_PAGE configured the driver
    uint32_t abortFlag;         // 5: the job's one test abort was issued
    void* videoArgs;            // 6: record the next "CVD1:" request passes
};
static_assert(sizeof(SvrState) == 7 * 4, "SvrState is 7 words");

extern SvrState g_svrState;

// The server state's copy of the driver configuration record (78 words), taken
// after the buffers are configured; the beam print and the scan-line correction
// override read its BeamCfg entries (words 10 + 3b: active, colorPlane, control).
constexpr uint32_t kSvrConfigRecordWords = 78;
extern uint32_t g_svrConfigCopy[kSvrConfigRecordWords];

// Beam map: 4 planes x 4 beam slots, -1 = no beam. Filled by the VIDEO block.
extern int32_t g_beamMap[4][4];

// ---------------------------------------------------------------------------
// Job record, 44 bytes.
struct SvrJob {
    uint32_t jobIndex;             // 0
    uint32_t pagesLoaded;          // 1: pages begun; QUID of the next page
    uint32_t pagesDone;            // 2
    uint32_t planesDone;           // 3
    uint32_t pipesDone;            // 4
    struct SvrPage* pageList;      // 5
    struct SvrPage* currentPage;   // 6
    uint32_t defaultBufferHeight;  // 7
    uint32_t videoBufferHeight;    // 8
    uint32_t numPages;             // 9
    uint32_t* configRecord;        // 10: the job's 312-byte driver configuration record (heap)
};
static_assert(sizeof(SvrJob) == 44, "SvrJob is 11 words");
static_assert(offsetof(SvrJob, pageList) == 5 * 4 && offsetof(SvrJob, numPages) == 9 * 4);

// ---------------------------------------------------------------------------
// Client page record: the 244-byte ID_LOAD_PAGE payload as received.
struct ClientPageRecord {
    uint32_t w0;                               // 0
    uint32_t enableTier3;                      // 1
    uint32_t standardHwTest;                   // 2
    uint32_t enableTier2CrcCheck;              // 3
    uint32_t enableTier2DataCheck;             // 4
    uint32_t useVsemaphoreReorDesc;            // 5
    uint32_t enableCvpHmT2BufferThresholding;  // 6
    uint32_t enableTier3Check;                 // 7
    uint32_t numVidBuffers;                    // 8
    uint32_t reorderBufferHeight;              // 9
    uint32_t videoBufferHeight;                // 10
    uint32_t smallTest;                        // 11
    uint32_t pageWidth;                        // 12
    uint32_t pageHeight;                       // 13
    uint32_t bmPageWidth[4];                   // 14-17: written at end of page configuration
    uint32_t bmPageHeight[4];                  // 18-21
    uint32_t w22[4];                           // 22-25
    uint32_t colorMode;                        // 26 (2 = mono)
    uint32_t packedMono;                       // 27
    uint32_t tdmpMode;                         // 28
    uint32_t pageRes;                          // 29
    uint32_t compMode;                         // 30
    uint32_t tileMode;                         // 31
    uint32_t tileSize;                         // 32
    uint32_t numTocsPage;                      // 33
    uint32_t mbtcEnable;                       // 34
    uint32_t mbtcMode;                         // 35
    uint32_t rotate;                           // 36
    uint32_t flip;                             // 37
    uint32_t traptoneBypass;                   // 38
    uint32_t packOt3sp;                        // 39
    uint32_t packOtSelect;                     // 40
    uint32_t w41[5];                           // 41-45
    uint32_t tocSize;                          // 46 (bytes)
    uint32_t imgSize;                          // 47
    uint32_t tsdoBcSize;                       // 48
    uint32_t tocCntsSize;                      // 49
    uint32_t maskSize;                         // 50
    uint32_t fwTivraTableSize;                 // 51
    uint32_t tivraMarginAdjust;                // 52
    uint32_t tslib;                            // 53
    uint32_t crcTileEnable;                    // 54
    uint32_t crcTileSeedLo;                    // 55
    uint32_t crcTileSeedHi;                    // 56
    uint32_t requestAbort;                     // 57
    uint32_t w58[3];                           // 58-60
};
static_assert(sizeof(ClientPageRecord) == 244, "client page record is 61 words");
static_assert(offsetof(ClientPageRecord, colorMode) == 26 * 4);
static_assert(offsetof(ClientPageRecord, tocSize) == 46 * 4);
static_assert(offsetof(ClientPageRecord, tivraMarginAdjust) == 52 * 4);
static_assert(offsetof(ClientPageRecord, requestAbort) == 57 * 4);

// ---------------------------------------------------------------------------
// Sub-records of the firmware page record.

// Channel record, 28 words; 32 of them from firmware word 36.
struct ChannelRecord {
    uint32_t hav[4];  // 0-3: HAV table address of planes 0-3
    uint32_t w4;      // 4 (record 0: CSC table set address)
    uint32_t w5;      // 5 (record 0: CSC otMap bits)
    struct {
        uint32_t ahtConfig;  // AHT configuration word
        uint32_t ls[3];      // linescreen 0-2 table addresses
    } plane[4];              // 6-21
    uint32_t hitone;         // 22
    uint32_t edXy;           // 23
    uint32_t ed[4];          // 24-27: ED table address of planes 0-3
};
static_assert(sizeof(ChannelRecord) == 28 * 4);
static_assert(offsetof(ChannelRecord, hitone) == 22 * 4);

// Scan-line correction plane record, 11 words; 4 of them from firmware word 939.
struct TivraPlaneRecord {
    uint32_t jmConfig;        // 0: inflection bits 0-15, direction bit 16, interval-32 bit 17
    uint32_t interpJmConfig;  // 1
    uint32_t swJmConfig;      // 2
    uint32_t arcLineHeight;   // 3
    uint32_t rightOffset;     // 4
    uint32_t leftOffset;      // 5
    uint32_t firstJumpPoint;  // 6 (also the interpolator step)
    uint32_t spliceLength;    // 7 (also the interpolator table word)
    uint32_t jmPtr;           // 8: 16-word jump table
    uint32_t interpJmPtr;     // 9: 16-word jump table
    uint32_t swJmPtr;         // 10: software (1200 dpi) jump table
};
static_assert(sizeof(TivraPlaneRecord) == 11 * 4);

// Per-beam video channel record, 158 words; 16 of them from firmware word 1646.
struct VideoInfoBeam {
    uint32_t active;             // 0
    uint32_t topMargin[16];      // 1-16
    uint32_t sideMargin[4];      // 17-20
    uint32_t scanRightToLeft;    // 21
    uint32_t pwmSubPixelReg[4];  // 22-25
    uint32_t pwmV2R[4];          // 26-29
    uint32_t pwmR2V[4];          // 30-33
    uint32_t rest[124];          // 34-157
};
static_assert(sizeof(VideoInfoBeam) == 158 * 4);
static_assert(offsetof(VideoInfoBeam, pwmV2R) == 26 * 4);

// Strip queue, 22 words at firmware word 4174.
struct StripQueue {
    uint32_t numTocsPage;             // 0
    uint32_t compMode;                // 1
    uint32_t otConfig;                // 2
    uint32_t useMasks;                // 3
    uint32_t maskByteSize;            // 4
    uint32_t maskPtr;                 // 5
    uint32_t maskPtrTableByteSize;    // 6
    uint32_t maskPtrPtr;              // 7
    uint32_t useVsemaphoreReorDesc;   // 8
    uint32_t vsemImgBcTablePtr;       // 9
    uint32_t vsemImgBcTableSize;      // 10
    uint32_t vsemShiftedBcTablePtr;   // 11
    uint32_t vsemShiftedBcTableSize;  // 12
    uint32_t crcTileEnable;           // 13
    uint32_t crcTileSeedLo;           // 14
    uint32_t crcTileSeedHi;           // 15
    uint32_t qTablePtr;               // 16
    uint32_t huffTablePtr;            // 17
    uint32_t cscCtrlTablePtr;         // 18
    uint32_t tocDataPtrIsVirtual;     // 19
    uint32_t tocNextPtrIsVirtual;     // 20
    uint32_t stripPtr;                // 21: head of the strip list
};
static_assert(sizeof(StripQueue) == 22 * 4);

// ---------------------------------------------------------------------------
// Firmware page record, 16,804 bytes (4,201 words): what the driver reads.
struct FwPageRecord {
    uint32_t quid;                // 0
    uint32_t w1;                  // 1
    uint32_t pageWidth;           // 2
    uint32_t pageHeight;          // 3
    uint32_t w4;                  // 4
    uint32_t mbtcEnable;          // 5
    uint32_t mbtcMode;            // 6
    uint32_t tdmpMode;            // 7 (always 0)
    uint32_t packedMono;          // 8
    uint32_t packOt3sp;           // 9
    uint32_t w10[2];              // 10-11
    uint32_t colorMode;           // 12
    uint32_t ewMode;              // 13: EW mode << 2 (16 = 1200 dpi)
    uint32_t scaleRegs[7];        // 14-20
    uint32_t scaleTablePtr;       // 21
    uint32_t tacTablePtr;         // 22
    uint32_t trapTablePtr;        // 23
    uint32_t fwTivraTablePtr;     // 24
    uint32_t w25[11];             // 25-35
    ChannelRecord chan[32];       // 36-931
    uint32_t w932[6];             // 932-937
    uint32_t caretTablePtr0;      // 938: CARET table set (also at 1115, 1292, 1469)
    TivraPlaneRecord tivra[4];    // 939-982
    uint32_t w983[663];           // 983-1645 (holds the other three CARET words)
    VideoInfoBeam videoInfo[16];  // 1646-4173
    StripQueue stripQueue;        // 4174-4195
    uint32_t bmLeftMargin;        // 4196
    uint32_t bmRightMargin;       // 4197
    uint32_t bmTopMargin;         // 4198
    uint32_t bmBottomMargin;      // 4199
    uint32_t w4200;               // 4200

    // Firmware word k, 0 <= k < kWords.
    uint32_t& word(uint32_t k) { return reinterpret_cast<uint32_t*>(this)[k]; }
    // The CARET table set address, written into four words 938 + 177i.
    uint32_t& caretTablePtr(int i) { return word(938 + 177 * static_cast<uint32_t>(i)); }
    static constexpr uint32_t kWords = 4201;
};
static_assert(sizeof(FwPageRecord) == 16804, "firmware page record is 4201 words");
static_assert(offsetof(FwPageRecord, colorMode) == 12 * 4);
static_assert(offsetof(FwPageRecord, ewMode) == 13 * 4);
static_assert(offsetof(FwPageRecord, fwTivraTablePtr) == 24 * 4);
static_assert(offsetof(FwPageRecord, chan) == 36 * 4);
static_assert(offsetof(FwPageRecord, caretTablePtr0) == 938 * 4);
static_assert(offsetof(FwPageRecord, tivra) == 939 * 4);
static_assert(offsetof(FwPageRecord, videoInfo) == 1646 * 4);
static_assert(offsetof(FwPageRecord, stripQueue) == 4174 * 4);
static_assert(offsetof(FwPageRecord, bmLeftMargin) == 4196 * 4);

// ---------------------------------------------------------------------------
// Pipeline block copies, exactly as received.
struct CscBlock {
    uint32_t hwConfigured, passthrough, otMap[4], nopMap[4], kMagEnable, magValue, kLutOnly,
        tlimEnable, bypass3x, bypass4x, bigEndian, dither3x, dither4x, bypass1dPre, bypass1dPost,
        tableSize;
};
struct ScaleBlock {
    uint32_t xScaleFactor, yScaleFactor, pxScaleMethod, otScaleMethod, otLut, ot00Thresh,
        ot01Thresh, ot10Thresh, ot11Thresh, tableSize;
};
struct EwBlock {
    uint32_t mode;
    struct {
        uint32_t snapToMidpointEnable, toneGenThreshold, onThreshold, offThreshold, avgMode;
    } plane[4];
};
struct TrapBlock {
    uint32_t hwConfigured, passthrough, otEnableVector, tableSize;
};
struct TivraBlock {  // TVR_JP_MNGR, SW_TVR_JP_MNGR, TVR_ED, TVR_INTERP, FW_TVR
    uint32_t hwConfigured, passthrough, tableSize;
};
struct CaretBlock {
    uint32_t hwConfigured, passthrough, outputOt, otEnableVector, tableSize;
};
struct AhtBlock {
    uint32_t hwConfigured, plane, screenMode, passthrough, outputBits, numLinescreens,
        lsTableSize[3], hitTableSize, havTableSize, centerPos, bypassPos, useOtAsPos, centerBypass,
        fullBypass, sendHitone, sendMix, hitoneBypass, lotoneBypass, interMax, otTurnoff,
        otAhtMixBypass, otMap3, otMap2, otMap1, otMap0, stochSeed, fastres;
};
struct EdBlock {
    uint32_t hwConfigured, passthrough, plane, tableSize, xyTableSize, justificationMode,
        leftJustification, rightJustification, otBypass[4], programmedJustification,
        blackThresholdEnable, outputPulseWidth, pipelineBypass, inputLineBufferBypass,
        outputLineBufferBypass, errorLineBufferInit, thresholdMode, algorithm, serpentineRows,
        amfmMaxDotDensity, amfm2BitAlpha, amfm2BitPulseWidth[4], blackThresholdValue, randomSeed,
        randomMask, otBypassThresholdEnable, otBypassThresholdValue;
};
struct TacBlock {
    uint32_t plane, localEffectMin, localEffectNeg, localEffectPos, toneMassLut[5], accumWhite;
};
struct BmBlock {
    uint32_t hwConfigured, w1, topMargin, bottomMargin, leftMargin, rightMargin, w6;
    struct {
        uint32_t mode, serpMode, dmaSerpMode, outputBits, packJst;
    } plane[4];
};
struct VideoBlock {
    uint32_t hwConfigured;
    uint32_t beamsPerChannel;        // 1
    uint32_t w2, w3;                 // 2-3
    uint32_t expandDot;              // 4
    uint32_t pwLut[16];              // 5-20
    uint32_t cipwmV2S;               // 21
    uint32_t cipwmS2V;               // 22
    uint32_t videoFrequency;         // 23: IEEE single, MHz
    uint32_t paperWidth;             // 24
    uint32_t paperRightMargin;       // 25
    uint32_t paperLeftMargin;        // 26
    uint32_t devSeperationDistance;  // 27
    uint32_t autoJustMode;           // 28
    uint32_t w29;                    // 29
    struct {
        uint32_t topMargin, leftMargin, scanRightToLeft, devIndex, instIndex, bdIndex;
    } group[4];  // 30-53: beam group g belongs to plane g
};
static_assert(sizeof(CscBlock) == 88 && sizeof(ScaleBlock) == 40 && sizeof(EwBlock) == 84);
static_assert(sizeof(TrapBlock) == 16 && sizeof(TivraBlock) == 12 && sizeof(CaretBlock) == 20);
static_assert(sizeof(AhtBlock) == 116 && sizeof(EdBlock) == 132 && sizeof(TacBlock) == 40);
static_assert(sizeof(BmBlock) == 108 && sizeof(VideoBlock) == 216);
static_assert(offsetof(AhtBlock, fastres) == 28 * 4 &&
              offsetof(EdBlock, otBypassThresholdValue) == 32 * 4);
static_assert(offsetof(VideoBlock, group) == 30 * 4 && offsetof(BmBlock, plane) == 7 * 4);

// ---------------------------------------------------------------------------
// Server page record, 19,348 bytes (4,837 words), one per page.
struct SvrPage {
    uint32_t quid;          // 0
    uint32_t topFlag;       // 1: set by the page's top event
    uint32_t pipeDoneFlag;  // 2: set by its pipe-done event
    uint32_t w3;            // 3: marks a page refused at the end of its configuration
    uint32_t stripCounter;  // 4: strips numbered per page; cleared by ID_LOAD_PAGE
    uint32_t calibRecord;   // 5: heap calibration record of the last queue, released at end of job
    uint32_t cmdStrip[4];   // 6-9: {stripHeight, 0, tocSize, imgSize}
    ClientPageRecord client;    // 10-70
    FwPageRecord fw;            // 71-4271 (fwPagePtr)
    uint32_t tsdoBcAddr;        // 4272
    uint32_t tocCntsAddr;       // 4273
    uint32_t tocAddr;           // 4274
    uint32_t imgAddr;           // 4275
    uint32_t masksAddr;         // 4276
    uint32_t maskPtrTableAddr;  // 4277
    uint32_t beamWords[16];     // 4278-4293
    uint32_t planesDone;        // 4294
    uint32_t queued;            // 4295
    // Block copies 4296-4741.
    CscBlock csc;
    ScaleBlock scale;
    EwBlock ew;
    TrapBlock trap;
    TivraBlock swTvrJpMngr;
    TivraBlock tvrJpMngr;
    TivraBlock tvrEd;
    TivraBlock tvrInterp;
    TivraBlock fwTvr;
    CaretBlock caret;
    AhtBlock aht[4];
    EdBlock ed[4];
    TacBlock tac[4];
    BmBlock bm;
    VideoBlock video;
    SvrPage* next;       // 4742
    uint32_t reply[94];  // 4743-4836: reply build area
};
static_assert(sizeof(SvrPage) == 19348, "SvrPage is 4837 words");
static_assert(offsetof(SvrPage, client) == 10 * 4);
static_assert(offsetof(SvrPage, fw) == 71 * 4);
static_assert(offsetof(SvrPage, tsdoBcAddr) == 4272 * 4);
static_assert(offsetof(SvrPage, beamWords) == 4278 * 4);
static_assert(offsetof(SvrPage, queued) == 4295 * 4);
static_assert(offsetof(SvrPage, csc) == 4296 * 4);
static_assert(offsetof(SvrPage, scale) == 4318 * 4);
static_assert(offsetof(SvrPage, ew) == 4328 * 4);
static_assert(offsetof(SvrPage, trap) == 4349 * 4);
static_assert(offsetof(SvrPage, swTvrJpMngr) == 4353 * 4);
static_assert(offsetof(SvrPage, fwTvr) == 4365 * 4);
static_assert(offsetof(SvrPage, caret) == 4368 * 4);
static_assert(offsetof(SvrPage, aht) == 4373 * 4);
static_assert(offsetof(SvrPage, ed) == 4489 * 4);
static_assert(offsetof(SvrPage, tac) == 4621 * 4);
static_assert(offsetof(SvrPage, bm) == 4661 * 4);
static_assert(offsetof(SvrPage, video) == 4688 * 4);
static_assert(offsetof(SvrPage, next) == 4742 * 4);
static_assert(offsetof(SvrPage, reply) == 4743 * 4);

// ---------------------------------------------------------------------------
// Addresses in 32-bit record words.
inline uint32_t addr32(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <class T = uint32_t>
inline T* ptrFrom32(uint32_t a) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(a));
}

// ---------------------------------------------------------------------------
// Memory areas. The pool from "MEM1:" (0x6400000 bytes) is split into a
// 10 MiB contiguous area and the table area behind it (svrGenConfigMemory sets
// the cursors, svr_memory.h). Both are bump allocated with 16-byte rounding; a
// request that does not fit returns null after a level-0 log line and moves
// nothing. What a job took is given back when the job ends, so a long-running
// server serves any number of jobs.
constexpr uint32_t kSvrPoolSize = 0x6400000;
constexpr uint32_t kSvrContigSize = 0xA00000;

// 0 when the pool is set up, non-zero when it is not (the allocators then fail).
int svrGenConfigMemory();
void* svrMallocContig(uint32_t bytes);
void* svrMallocTable(uint32_t bytes);
// Bytes still free in each area.
uint32_t svrContigAvail();
uint32_t svrTableAvail();
// True when [p, p + len) lies inside memory the allocators handed out.
bool svrPoolContains(const void* p, uint32_t len);
// Gives both areas back; called when no job is left.
void svrPoolReset();

// ---------------------------------------------------------------------------
// Page list and job life.

// Allocates a zeroed page prepared as a job's fresh page (top margins 2), or null.
SvrPage* svrNewPage();
// Appends a page to the current job and makes it the current page.
void svrPushPage(SvrPage* page);
// The page of the current job with that QUID, or null (logged).
SvrPage* svrFindPage(int32_t quid);
// Releases one page with its heap strips and calibration record.
void svrReleasePage(SvrPage* page);
// Releases the strips of the page's strip list that came from the heap (those
// of the tile-library builder) and clears the list head.
void svrReleasePageStrips(SvrPage* page);
// Logs (level 3) the page's description as the client gave it, on behalf of `fn`.
void svrLogPageInfo(const char* fn, const SvrJob* job, const SvrPage* page);
// The current page, or null after a level-0 line naming `who`
// ("<who>(): no current page").
SvrPage* svrCurrentPage(const char* who);

// Built-in tables every page points at.
// Quantisation: three 64-entry tables (luminance transposed, chrominance, zero).
extern const std::array<uint32_t, 3 * 64> g_svrQuantTables;
// Huffman decode table, 6,784 bytes.
extern const std::array<uint32_t, 1696> g_svrHuffTable;
// Colour conversion default (48 bytes), copied per page into table memory.
extern const std::array<uint32_t, 12> g_svrCscDefault;
