// The job, page and hardware-configuration records and the data messages.
#include "hwa_server.h"
#include "platform/ce.h"

using namespace hwa_wire;

namespace {

const char* dataMessageName(uint32_t id) {
    static const char* const names[] = {
        "ID_LOAD_PAGE_C_IMG",       "ID_LOAD_PAGE_M_IMG",   "ID_LOAD_PAGE_Y_IMG",
        "ID_LOAD_PAGE_K_IMG",       "ID_LOAD_PAGE_CMY_IMG", "ID_LOAD_PAGE_CMYK_IMG",
        "ID_LOAD_PAGE_OT_IMG",      "ID_LOAD_PRED_CMP_IMG", "ID_LOAD_PRED_TOC",
        "ID_LOAD_PRED_VDP_CMP_IMG", "ID_LOAD_PRED_VDP_TOC", "ID_LOAD_VDP_MASK_DATA"};
    return id >= ID_LOAD_PAGE_C_IMG && id <= ID_LOAD_VDP_MASK_DATA ? names[id - ID_LOAD_PAGE_C_IMG]
                                                                   : "ID_UNKNOWN";
}

void sendAddress(uint32_t id, uint32_t address) { tcpSendCommand(id, &address, sizeof(address)); }

}  // namespace

void svrRxLoadJob(const CommandHeader* header) {
    const WCHAR* fn = u"svrRxLoadJob";
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxLoadJob(): Received ID_LOAD_JOB\n");
    if (!tcpRecvCommandData(header, &svrStatics.numPages, sizeof(svrStatics.numPages)))
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxLoadJob(): ERROR receiving LOAD_JOB command!\n");
    hwaLog(1, kHwaTrace, 0, fn, u"svrRxLoadJob(): Job Received\n");
    hwaLog(1, kHwaTrace, 0, fn, u"svrRxLoadJob():   - Number of pages    = %d\n",
           svrStatics.numPages);
}

void svrRxHwConfig(const CommandHeader* header) {
    const WCHAR* fn = u"svrRxHWConfig";
    uint32_t* hw = svrStatics.hwConfig;
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxHwConfig(): Received ID_HW_CONFIG\n");
    if (!tcpRecvCommandData(header, hw, kHwWords * 4))
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxHwConfig(): ERROR receiving HW_CONFIG command!\n");
    hwaLog(1, kHwaTrace, 0, fn, u"HW Configuration Information:\n");
    hwaLog(1, kHwaTrace, 0, fn, u"  - Active Codec       = %d (0=lumbra, 1=jpeg)\n",
           hw[kHwActiveCodec]);
    hwaLog(1, kHwaTrace, 0, fn, u"  - Tile Mode          = %d\n", hw[kHwTileMode]);
    if (hw[kHwTileMode]) {
        hwaLog(1, kHwaTrace, 0, fn, u"  - TOC version        = %d\n", hw[kHwTocVersion]);
        hwaLog(1, kHwaTrace, 0, fn, u"  - OT Plane Present   = %d\n", hw[kHwOtPlanePresent]);
    }
    hwaLog(1, kHwaTrace, 0, fn, u"  - Comp Bypass        = %d\n", hw[kHwCompBypass]);
    if (hw[kHwCompBypass])
        hwaLog(1, kHwaTrace, 0, fn, u"  - Planar Input       = %d\n", hw[kHwPlanarInput]);
    hwaLog(1, kHwaTrace, 0, fn, u"  - Decomp Bypass      = %d\n", hw[kHwDecompBypass]);
    if (!hw[kHwDecompBypass])
        hwaLog(1, kHwaTrace, 0, fn, u"  - Planar Output      = %d\n", hw[kHwPlanarOutput]);
    hwaLog(1, kHwaTrace, 0, fn, u"  - CDS_Scaler enable  = %d\n", hw[kHwScaler]);
    if (hw[kHwScaler])
        hwaLog(1, kHwaTrace, 0, fn, u"  - CDS DPI both X/Y   = %d (1=300,2=600,4=1200)\n",
               hw[kHwCdsDpi]);

    svrStatics.bypassMode = 0;
    if (hw[kHwCompBypass] && hw[kHwDecompBypass])
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxHwConfig(): ERROR: You can't bypass both comp & decomp!!!\n");
    else if (hw[kHwCompBypass])
        svrStatics.bypassMode = 2;
    else if (hw[kHwDecompBypass])
        svrStatics.bypassMode = 1;
}

void svrRxLoadPage(const CommandHeader* header) {
    const WCHAR* fn = u"svrRxLoadPage";
    uint32_t* p = svrStatics.pageInfo;
    const uint32_t* hw = svrStatics.hwConfig;
    hwaLog(0, kHwaTrace, 0, fn, u"Received ID_LOAD_PAGE\n");
    if (!tcpRecvCommandData(header, p, kPageWords * 4))
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR receiving LOAD_PAGE command!\n");
    static const struct {
        uint32_t word;
        const WCHAR* format;
    } listing[] = {
        {kPageHeight, u"  - Image Height       = %d\n"},
        {kPageWidth, u"  - Image Width        = %d\n"},
        {kPagePlanes, u"  - Image Planes       = %d\n"},
        {kPageSizePerChannel, u"  - Image Size/channel = %d bytes\n"},
        {kPageOtSize, u"  - Image OT Size      = %d bytes\n"},
        {kPageCompSize, u"  - Image Comp Size        = %d bytes\n"},
        {kPageTocSize, u"  - Image TOC Size         = %d bytes\n"},
        {kPageVdpCompSize, u"  - Image VDP Comp Size    = %d bytes\n"},
        {kPageVdpTocSize, u"  - Image VDP TOC Size     = %d bytes\n"},
        {kPageVdpTsdoCnt, u"  - Image VDP TSDO Cnt     = %d bytes\n"},
        {kPageLineSize, u"  - Image VDP TSDO Cnt     = %d bytes\n"},
        {kPageVdpMaskSize, u"  - Image VDP Mask Size    = %d bytes\n"},
        {kPageVdpMaskCnt, u"  - Image VDP Mask Cnt     = %d bytes\n"},
    };
    hwaLog(1, kHwaTrace, 0, fn, u"Page Received, Properties...\n");
    for (const auto& line : listing) hwaLog(1, kHwaTrace, 0, fn, line.format, p[line.word]);

    if (p[kPageSizePerChannel] > 0xC00000)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR: Image total size exceeds maximum (%d)\n",
               0xC00000);
    if (p[kPageCompSize] > 0x300000)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR: Comp Size exceeds maximum (%d)\n",
               0x300000);
    svrStatics.pagesLoaded++;

    if (hw[kHwTileMode] && svrStatics.bypassMode != 1) {
        if (hw[kHwVdp]) {
            sendAddress(ID_RSP_VDP_COMP_ADDR, hwaAddr(kVdpC));
            sendAddress(ID_RSP_VDP_TOC_ADDR, hwaAddr(kVdpT));
        } else {
            sendAddress(ID_RSP_COMP_ADDR, hwaAddr(kDstC));
            sendAddress(ID_RSP_TOC_ADDR, hwaAddr(kDstT));
        }
    }
    if (configureDriverEncode() != 0)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR configuring Driver!\n");
}

void svrRxLoadPageData(const CommandHeader* header, HwaBuffer buffer) {
    const WCHAR* fn = u"svrRxLoadPageData";
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxLoadPageData(): Received %S\n", dataMessageName(header->id));
    // Mask data goes behind the masks of the session's earlier pages.
    BYTE* start = svrStatics.buffer[buffer];
    BYTE* into = buffer == kVdpMaskData ? svrStatics.maskData : start;
    const uint32_t room = into ? static_cast<uint32_t>(start + kHwaBufferBytes - into) : 0;
    if (header->length > room) {
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxLoadPageData(): ERROR: %u bytes do not fit the %u bytes left in the "
               u"buffer; discarded\n",
               header->length, room);
        if (!tcpDiscardData(header->length))
            hwaLog(0, kHwaError, kHwaErrorCode, fn,
                   u"svrRxLoadPageData(): ERROR receiving PAGE DATA!\n");
        return;
    }
    if (!tcpRecvCommandData(header, into, static_cast<int>(header->length)))
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxLoadPageData(): ERROR receiving PAGE DATA!\n");
    hwaLog(3, kHwaTrace, 0, fn, u"svrRxLoadPageData(): Done Loading page\n");
}
