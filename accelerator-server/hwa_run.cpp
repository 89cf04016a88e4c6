// Compression and decompression runs on the accelerator, and their results
// sent back to the client.
#include "hwa_server.h"
#include "platform/ce.h"

using namespace hwa_wire;

namespace {

// Logs the status a run left: the summary line, then the line for 1 to 4.
void logStatus(const WCHAR* fn, const WCHAR* summary, const WCHAR* const lines[4]) {
    const uint32_t status = compArgs[hwa::kArgStatus];
    if (status == 0) return;
    hwaLog(0, kHwaError, kHwaErrorCode, fn, u"%s", summary);
    if (status >= 1 && status <= 4)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"%s", lines[status - 1]);
}

// Sends the request with the argument block; a failure is printed.
void runRequest(HANDLE driver, DWORD code) {
    if (!DeviceIoControl(driver, code, compArgs, sizeof(compArgs), nullptr, 0, nullptr, nullptr))
        ce_printf("Error Compression , error code = 0x%08x\n", GetLastError());
}

}  // namespace

HANDLE hwaOpen() {
    return CreateFileW(u"HWA1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

void svrRxGetEventsComp(const CommandHeader*) {
    const WCHAR* fn = u"svrRxGetEventsComp";
    const uint32_t* w = compArgs;
    const uint32_t* hw = svrStatics.hwConfig;
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxGetEventsComp(): Received ID_GET_EVENTS_COMP\n");
    hwaLog(3, kHwaTrace, 0, fn, u"svrRxGetEventsComp(): Opening driver.\n");
    HANDLE driver = hwaOpen();
    if (driver == INVALID_HANDLE_VALUE)
        hwaLog(0, kHwaFatal, kHwaFatalCode, fn, u"svrRxGetEventsComp(): Driver open problem\n");
    else
        hwaLog(3, kHwaTrace, 0, fn, u"svrRxGetEventsComp(): Driver opened successfully.  fd = %d\n",
               (int)(intptr_t)driver);
    hwaLog(2, kHwaTrace, 0, fn,
           u"svrRxGetEventsComp(): Issuing Compression IOCTL Request to Driver (Blocking).\n");
    runRequest(driver, hwa::kIoctlCompress);
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxGetEventsComp(): Closing the driver\n");
    CloseHandle(driver);
    hwaLog(3, kHwaTrace, 0, fn, u"svrRxGetEventsComp(): Driver closed\n");

    static const WCHAR* const lines[4] = {u"svrRxGetEventsComp(): Compression Arguments Error.\n",
                                          u"svrRxGetEventsComp(): Error During Compression.\n",
                                          u"svrRxGetEventsComp(): Error During Decompression.\n",
                                          u"svrRxGetEventsComp(): Internal Driver Error.\n"};
    logStatus(fn, u"svrRxGetEventsComp(): ERROR: Compression Error Detected.\n", lines);

    hwaSendFromBuffer(ID_RSP_COMP_IMG, w[60], static_cast<int32_t>(w[118]), fn);
    if (w[40] != 0) {
        if (hw[kHwVdp])
            hwaLog(2, kHwaTrace, 0, fn,
                   u"svrRxGetEventsComp(): Compression has competed for VDP. Not really valid\n");
        uint32_t physical = svrStatics.bufferPhy[kDstC];
        tcpSendCommand(ID_RSP_COMP_ADDR, &physical, sizeof(physical));
        physical = svrStatics.bufferPhy[kDstT];
        tcpSendCommand(ID_RSP_TOC_ADDR, &physical, sizeof(physical));
        hwaSendFromBuffer(ID_RSP_TOC, w[40], static_cast<int32_t>(hw[kHwVdp] ? w[45] : w[44]), fn);
    }
    if (hw[kHwScaler]) hwaSendFromBuffer(ID_RSP_CDS_IMG, w[19], static_cast<int32_t>(w[23]), fn);
    tcpSendCommand(ID_RSP_COMP_DONE, nullptr, 0);
}

void svrRxGetEventsDecomp(const CommandHeader*) {
    const WCHAR* fn = u"svrRxGetEventsDecomp";
    const uint32_t* w = compArgs;
    const uint32_t* hw = svrStatics.hwConfig;
    const uint32_t planes = svrStatics.pageInfo[kPagePlanes];
    hwaLog(0, kHwaTrace, 0, fn, u"Received ID_GET_EVENTS_DECOMP\n");
    hwaLog(2, kHwaTrace, 0, fn, u"Configure Driver for Decompression.\n");
    if (configureDriverDecode() != 0)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR configuring Driver!\n");
    hwaLog(3, kHwaTrace, 0, fn, u"Opening driver.\n");
    HANDLE driver = hwaOpen();
    if (driver == INVALID_HANDLE_VALUE) {
        hwaLog(0, kHwaFatal, kHwaFatalCode, fn, u"Driver open problem\n");
        return;
    }
    hwaLog(0, kHwaTrace, 0, fn, u"Driver opened successfully.  fd = %d\n", (int)(intptr_t)driver);
    hwaLog(2, kHwaTrace, 0, fn,
           u"svrRxGetEventsDecomp(): Issuing De Compression IOCTL Request to Driver (Blocking).\n");
    runRequest(driver, hwa::kIoctlDecompress);
    hwaLog(0, kHwaTrace, 0, fn, u"Closing the driver\n");
    CloseHandle(driver);
    hwaLog(0, kHwaTrace, 0, fn, u"Driver closed\n");

    static const WCHAR* const lines[4] = {
        u"Decompression Arguments Error.\n", u"Error During Compression.\n",
        u"Error During Decompression.\n", u"Internal Driver Error.\n"};
    logStatus(fn, u"ERROR: Decompression Error Detected.\n", lines);

    if (!hw[kHwNoDecompReplies]) {
        const int32_t bytes = static_cast<int32_t>(w[118]);
        const bool planar = hw[kHwPlanarOutput] != 0;
        if (hw[kHwOtResolution] == 600) {
            const int32_t otBytes = planar || planes == 1 ? bytes >> 2 : bytes >> 4;
            if (hw[kHwOtPlanePresent]) hwaSendFromBuffer(ID_RSP_OT_IMG, w[30], otBytes, fn);
            if (hw[kHwWord3]) hwaSendFromBuffer(ID_RSP_OT_IMG, w[30], otBytes, fn);
        }
        if (!planar) {
            const uint32_t id = planes == 4   ? ID_RSP_CMYK_IMG
                                : planes == 3 ? ID_RSP_CMY_IMG
                                              : ID_RSP_PLANE3;
            hwaSendFromBuffer(id, w[60], bytes, fn);
        } else if (planes == 4 || planes == 3) {
            for (uint32_t i = 0; i < planes; i++)
                hwaSendFromBuffer(ID_RSP_PLANE0 + i, w[60 + i], bytes, fn);
        } else {
            hwaSendFromBuffer(ID_RSP_PLANE3, w[60], bytes, fn);
        }
    }
    tcpSendCommand(ID_RSP_DECOMP_DONE, nullptr, 0);
}
