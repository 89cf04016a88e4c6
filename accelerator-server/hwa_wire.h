// The accelerator test server's messages on the command channel and the
// records its client sends: shared by the server and the host client.
// Every record is little-endian 32-bit words.
#pragma once

#include <cstdint>

namespace hwa_wire {

// Client to server.
constexpr uint32_t ID_LOAD_JOB = 1001;
constexpr uint32_t ID_LOAD_PAGE = 1002;
constexpr uint32_t ID_HW_CONFIG = 1003;
constexpr uint32_t ID_LOAD_PAGE_C_IMG = 1004;
constexpr uint32_t ID_LOAD_PAGE_M_IMG = 1005;
constexpr uint32_t ID_LOAD_PAGE_Y_IMG = 1006;
constexpr uint32_t ID_LOAD_PAGE_K_IMG = 1007;
constexpr uint32_t ID_LOAD_PAGE_CMY_IMG = 1008;
constexpr uint32_t ID_LOAD_PAGE_CMYK_IMG = 1009;
constexpr uint32_t ID_LOAD_PAGE_OT_IMG = 1010;
constexpr uint32_t ID_LOAD_PRED_CMP_IMG = 1011;
constexpr uint32_t ID_LOAD_PRED_TOC = 1012;
constexpr uint32_t ID_LOAD_PRED_VDP_CMP_IMG = 1013;
constexpr uint32_t ID_LOAD_PRED_VDP_TOC = 1014;
constexpr uint32_t ID_LOAD_VDP_MASK_DATA = 1015;
constexpr uint32_t ID_GET_EVENTS_COMP = 1016;
constexpr uint32_t ID_COPY_PRED_VALUES = 1017;
constexpr uint32_t ID_GET_EVENTS_DECOMP = 1018;

// Server to client.
constexpr uint32_t ID_RSP_COMP_ADDR = 1019;      // 4 bytes: compressed-data buffer
constexpr uint32_t ID_RSP_TOC_ADDR = 1020;       // 4 bytes: table-of-contents buffer
constexpr uint32_t ID_RSP_VDP_COMP_ADDR = 1021;  // 4 bytes
constexpr uint32_t ID_RSP_VDP_TOC_ADDR = 1022;   // 4 bytes
constexpr uint32_t ID_RSP_COMP_IMG = 1023;
constexpr uint32_t ID_RSP_TOC = 1024;
constexpr uint32_t ID_RSP_CDS_IMG = 1027;
constexpr uint32_t ID_RSP_PLANE0 = 1028;  // 1028..1031 planes 0..3 (1031 also one plane)
constexpr uint32_t ID_RSP_PLANE3 = 1031;
constexpr uint32_t ID_RSP_CMY_IMG = 1032;
constexpr uint32_t ID_RSP_CMYK_IMG = 1033;
constexpr uint32_t ID_RSP_OT_IMG = 1034;
constexpr uint32_t ID_RSP_COMP_DONE = 1035;
constexpr uint32_t ID_RSP_DECOMP_DONE = 1036;

// Session messages, as the video server's.
constexpr uint32_t ID_START_SESSION = 200000;
constexpr uint32_t ID_SEND_CONFIG = 200003;
constexpr uint32_t ID_END_JOB = 200006;
constexpr uint32_t ID_END_SESSION = 200007;
constexpr uint32_t ID_SERVER_COMMAND = 200008;
constexpr uint32_t ID_KILL_SERVER = 200009;
constexpr uint32_t ID_SESSION_DONE = 200010;

// The ID_LOAD_PAGE record (19 words).
enum PageWord : uint32_t {
    kPageHeight = 0,
    kPageWidth = 1,
    kPagePlanes = 2,
    kPageSizePerChannel = 3,
    kPageOtSize = 4,
    kPageTocSize = 5,
    kPageCompSize = 6,
    kPageVdpTocSize = 7,
    kPageVdpCompSize = 8,
    kPageVdpTsdoCnt = 9,
    kPageLineSize = 10,  // also the OT and plane line size of a decompression
    kPageWord11 = 11,
    kPageWord13 = 13,
    kPageVdpMaskSize = 15,
    kPageVdpMaskCnt = 16,
    kPageMaskPtr = 18,
    kPageWords = 19,
};
static_assert(kPageWords * 4 == 76);

// The ID_HW_CONFIG record (47 words).
enum HwWord : uint32_t {
    kHwOtPlanePresent = 0,
    kHwTileMode = 1,
    kHwWord3 = 3,
    kHwNoDecompReplies = 7,  // non-zero: a decompression sends only its end message
    kHwCompBypass = 12,
    kHwDecompBypass = 13,
    kHwPlanarInput = 14,
    kHwPlanarOutput = 15,
    kHwVdp = 28,           // the VDP variant of the data flow
    kHwOtResolution = 29,  // 600: the decompression sends the OT plane
    kHwActiveCodec = 31,   // 0 Lumbra, 1 JPEG
    kHwScaler = 33,        // CDS_Scaler enable
    kHwCdsDpi = 38,        // 1 = 300, 2 = 600, 4 = 1200
    kHwTocVersion = 45,
    kHwBlockSize = 46,
    kHwWords = 47,
};
static_assert(kHwWords * 4 == 188);

}  // namespace hwa_wire
