// The colour video pipeline driver "CVD1:": its request codes and the records
// it shares with its callers. Every request passes, as a 4-byte input, the
// address of a variable that holds one pointer to the request's record; no
// request has an output buffer and a request succeeds when the call returns 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace cvd {

// Request codes.
constexpr DWORD kIoctlAbort = 0x12056B01u;
constexpr DWORD kIoctlConfigure = 0x12056B04u;
constexpr DWORD kIoctlQueuePage = 0x12056B05u;
constexpr DWORD kIoctlWaitForEvent = 0x12056B06u;
constexpr DWORD kIoctlCopyDebugInfo = 0x12056B08u;
// The dump tool's code for the same log copy request; the driver answers both.
constexpr DWORD kIoctlCopyDebugInfoDump = 0x12052908u;
constexpr DWORD kIoctlSelfTestOn = 0x12056B09u;
constexpr DWORD kIoctlSelfTestOff = 0x12056B0Au;
constexpr DWORD kIoctlCalibrate = 0x12056B0Bu;

// Event types (word 0 of the event record).
enum EventType : uint32_t {
    kEventTop = 0,
    kEventPipeFull = 1,
    kEventNone = 2,
    kEventError = 3,
    kEventAbort = 4,
    kEventPipeDone = 5,
    kEventReadyForTop = 6,
    kEventAllBeamsDone = 7,
    kEventSinglePageAbort = 8,
    kEventTypeCount = 9,
};

// Error codes (word 194 of an error event); the ones callers branch on.
enum ErrorCode : uint32_t {
    kErrorNone = 0,
    kErrorJpeg = 1,
    kErrorAbort = 19,
    kErrorQueuePage = 20,
    kErrorConfigure = 21,
    kErrorWaitForEvent = 22,
    kErrorSlowDma = 23,
    kErrorUnderrun = 24,
    kErrorBadAddress = 30,
    kErrorCvpHm = 31,
    kErrorBadCompressedData = 35,
    kErrorCodeCount = 38,
};

// The event record: the driver writes an event over the first words of the
// record the wait request points at (the firmware page record queued last).
constexpr uint32_t kEventWordType = 0;
constexpr uint32_t kEventWordBeams = 1;  // 16 per-beam words; status words 1, 2 for an error
constexpr uint32_t kEventBeamCount = 16;
constexpr uint32_t kEventWordCrc = 65;  // CRC area, 129 words
constexpr uint32_t kEventCrcWords = 129;
constexpr uint32_t kEventWordError = 194;
constexpr uint32_t kEventWordQuid = 195;
constexpr uint32_t kEventWords = 196;
constexpr uint32_t kEventBytes = kEventWords * 4;
static_assert(kEventWordCrc + kEventCrcWords == kEventWordError);
static_assert(kEventCrcWords * 4 == 516);
// Status bits of a true underrun: bit 2 of word 1 and bit 29 of word 2.
constexpr uint32_t kUnderrunStatus1 = 1u << 2;
constexpr uint32_t kUnderrunStatus2 = 1u << 29;

// Per-beam configuration inside the configuration record.
struct BeamCfg {
    uint32_t active;      // 1 when the beam is used
    uint32_t colorPlane;  // 0 cyan, 1 magenta, 2 yellow, 3 black
    uint32_t beamControl;
};
static_assert(sizeof(BeamCfg) == 12);

constexpr uint32_t kBeams = 16;
constexpr uint32_t kPlanes = 4;

// The driver configuration record that configure passes (78 words).
struct VideoConfig {
    uint32_t reorderMaxWidth;            // 0
    uint32_t videoMaxWidth;              // 1
    uint32_t maxBitDepthArray[4];        // 2..5
    uint32_t lineCountArray[4];          // 6..9
    BeamCfg beamCfg[kBeams];             // 10..57
    uint32_t simulationMode;             // 58
    uint32_t pbdConfig;                  // 59
    uint32_t pbdDualMirror;              // 60
    uint32_t pbdFacetOffsetArray[4];     // 61..64
    uint32_t memUsed;                    // 65
    uint32_t reserved66;                 // 66
    uint32_t defaultBufferHeight;        // 67
    uint32_t videoBufferHeight;          // 68
    uint32_t videoMaxWidth1200;          // 69
    uint32_t maxBitDepth1200Array[4];    // 70..73
    uint32_t cvpHmT2BufferThresholding;  // 74
    uint32_t reserved75[3];              // 75..77
};
static_assert(sizeof(VideoConfig) == 312);
static_assert(offsetof(VideoConfig, beamCfg) == 10 * 4);
static_assert(offsetof(VideoConfig, simulationMode) == 58 * 4);
static_assert(offsetof(VideoConfig, memUsed) == 65 * 4);
static_assert(offsetof(VideoConfig, defaultBufferHeight) == 67 * 4);
static_assert(offsetof(VideoConfig, videoMaxWidth1200) == 69 * 4);
static_assert(offsetof(VideoConfig, cvpHmT2BufferThresholding) == 74 * 4);

// The video self-test record (on and off).
struct SelfTestRecord {
    uint32_t enable;
    uint32_t reserved;
    uint32_t numPages;
    uint32_t beamsPerChannel;
    uint32_t printedPageWidth;
    uint32_t printedPageHeight;
};
static_assert(sizeof(SelfTestRecord) == 24);

// The calibration record.
struct CalibrationRecord {
    uint32_t word[4];
};
static_assert(sizeof(CalibrationRecord) == 16);

// The abort record {1, 0}.
struct AbortRecord {
    uint32_t abort;
    uint32_t reserved;
};
static_assert(sizeof(AbortRecord) == 8);

// The log copy request: selector 1 error log, 0 event log, 2 the driver
// writes its own debug file; the driver writes NUL-terminated text into the
// caller's buffer.
struct CopyDebugInfoRequest {
    uint32_t selector;
    uint32_t bufferSize;
    uint32_t bufferAddress;
};
static_assert(sizeof(CopyDebugInfoRequest) == 12);
constexpr uint32_t kCopyEventLog = 0;
constexpr uint32_t kCopyErrorLog = 1;
constexpr uint32_t kCopyDebugFile = 2;

// The firmware page record that queue page passes (4,201 words).
constexpr uint32_t kPageRecordWords = 4201;
constexpr uint32_t kPageRecordBytes = kPageRecordWords * 4;
static_assert(kPageRecordBytes == 16804);
constexpr uint32_t kPageWordQuid = 0;
constexpr uint32_t kPageWordWidth = 2;
constexpr uint32_t kPageWordHeight = 3;
constexpr uint32_t kPageWordMbtcEnable = 5;
constexpr uint32_t kPageWordMbtcMode = 6;
constexpr uint32_t kPageWordPackedMono = 8;
constexpr uint32_t kPageWordColorMode = 12;
constexpr uint32_t kPageWordVideoInfo = 1646;  // 16 beam records of 158 words
constexpr uint32_t kVideoInfoWords = 158;
constexpr uint32_t kPageWordStripQueue = 4174;  // 22 words
constexpr uint32_t kStripQueueWords = 22;
constexpr uint32_t kPageWordBmMargins = 4196;  // 4 words
static_assert(kPageWordVideoInfo + kBeams * kVideoInfoWords == kPageWordStripQueue);
static_assert(kPageWordStripQueue + kStripQueueWords == kPageWordBmMargins);
static_assert(kPageWordBmMargins + 5 == kPageRecordWords);
static_assert(kEventWords <= kPageRecordWords);

// Words of a videoInfo beam record.
constexpr uint32_t kVideoInfoActive = 0;
constexpr uint32_t kVideoInfoTopMargin = 1;
constexpr uint32_t kVideoInfoSideMargin = 17;
constexpr uint32_t kVideoInfoScanR2L = 21;

// Words of the strip queue.
constexpr uint32_t kSqNumTocsPage = 0;
constexpr uint32_t kSqCompMode = 1;
constexpr uint32_t kSqStripPtr = 21;

// A strip record (9 words), linked from the strip queue's strip pointer.
struct StripRecord {
    uint32_t number;
    uint32_t tocCount;  // with the vertical-semaphore reorder only
    uint32_t firstToc;  // first TOC, or in block mode the command record
    uint32_t reserved3;
    uint32_t kind;      // 2
    uint32_t tileCode;  // 0x1000 for 64-pixel tiles, else 0x400
    uint32_t size;
    uint32_t next;
    uint32_t next2;
};
static_assert(sizeof(StripRecord) == 36);

// The block-mode command record (12 words): the whole image as one strip.
struct BlockCommand {
    uint32_t imageAddress;
    uint32_t reserved1;
    uint32_t imageSize;
    uint32_t reserved[9];
};
static_assert(sizeof(BlockCommand) == 48);

// A table-of-contents entry (16 bytes).
struct TocEntry {
    uint32_t tile;   // 31..2 tile pointer, 1 B, 0 C
    uint32_t size;   // 31..16 tile size, 15..8 alpha, 1 rM, 0 MD
    uint32_t place;  // 31..4 placement offset, 3..2 R, 1 V, 0 M
    uint32_t next;   // 31..4 next TOC, 1 N, 0 E
};
static_assert(sizeof(TocEntry) == 16);
constexpr uint32_t kTocMd = 1u << 0;  // in `size`: a MAD tile, no data
constexpr uint32_t kTocE = 1u << 0;   // in `next`: last entry of a strip or the page

}  // namespace cvd
