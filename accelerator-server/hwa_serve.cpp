// The serve loop and the dispatcher: one client at a time, one session after
// another, until a kill.
#include "hwa_server.h"
#include "platform/ce.h"

using namespace hwa_wire;

namespace {
constexpr int kChannelPort = 22;

uint32_t endSession(const WCHAR* fn) {
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxEndSession(): Received ID_END_SESSION\n");
    tcpSendCommand(ID_SESSION_DONE, nullptr, 0);
    return ID_END_SESSION;
}
}  // namespace

void svrRxStartSession(const CommandHeader* header) {
    const WCHAR* fn = u"svrRxStartSession";
    hwaLog(0, kHwaTrace, 0, fn, u"svrRxStartSession(): Received ID_START_SESSION\n");
    uint8_t payload[8];
    if (!tcpRecvCommandData(header, payload, sizeof(payload)))
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"svrRxStartSession(): ERROR receiving Start Session cmd!");
    svrStatics.sessions++;
    svrStatics.pagesLoaded = 0;
    svrStatics.bypassMode = 0;
    // Each session's mask data starts again at the front of its buffer.
    svrStatics.maskData = svrStatics.buffer[kVdpMaskData];
}

uint32_t svrProcChan() {
    const WCHAR* fn = u"svrProcChan";
    OutputDebugStringW(u"svrProcChan \n\r ");
    CommandHeader header;
    if (!tcpRecvCommandHdr(&header)) {
        hwaLog(2, kHwaTrace, 0, fn, u"svrProcChan(): Client channel shut down\n");
        return endSession(fn);
    }
    OutputDebugStringW(u"svrProcChan: Command Received\n\r ");
    WCHAR line[64];
    _snwprintf(line, 64, u"Command Received: 0x%08x \n\r ", header.id);
    OutputDebugStringW(line);

    const uint32_t id = header.id;
    switch (id) {
        case ID_LOAD_JOB:
            svrRxLoadJob(&header);
            break;
        case ID_LOAD_PAGE:
            svrRxLoadPage(&header);
            break;
        case ID_HW_CONFIG:
            svrRxHwConfig(&header);
            break;
        case ID_LOAD_PAGE_C_IMG:
        case ID_LOAD_PAGE_M_IMG:
        case ID_LOAD_PAGE_Y_IMG:
            svrRxLoadPageData(&header, static_cast<HwaBuffer>(kSrc0 + (id - ID_LOAD_PAGE_C_IMG)));
            break;
        case ID_LOAD_PAGE_K_IMG:
        case ID_LOAD_PAGE_CMY_IMG:
        case ID_LOAD_PAGE_CMYK_IMG:
            svrRxLoadPageData(&header, kSrc3);
            break;
        case ID_LOAD_PAGE_OT_IMG:
            svrRxLoadPageData(&header, kSrc4);
            break;
        case ID_LOAD_PRED_CMP_IMG:
            svrRxLoadPageData(&header, kSrcC);
            break;
        case ID_LOAD_PRED_TOC:
            svrRxLoadPageData(&header, kSrcT);
            break;
        case ID_LOAD_PRED_VDP_CMP_IMG:
            svrRxLoadPageData(&header, kVdpC);
            break;
        case ID_LOAD_PRED_VDP_TOC:
            svrRxLoadPageData(&header, kVdpT);
            break;
        case ID_LOAD_VDP_MASK_DATA:
            svrRxLoadPageData(&header, kVdpMaskData);
            break;
        case ID_GET_EVENTS_COMP:
            svrRxGetEventsComp(&header);
            break;
        case ID_COPY_PRED_VALUES:
            hwaLog(0, kHwaTrace, 0, u"svrRxCopyPredValues",
                   u"svrRxCopyPredValues(): Received ID_COPY_PRED_VALUES\n");
            break;
        case ID_GET_EVENTS_DECOMP:
            svrRxGetEventsDecomp(&header);
            break;
        case ID_START_SESSION:
            svrRxStartSession(&header);
            break;
        case ID_SEND_CONFIG:
            hwaLog(0, kHwaTrace, 0, u"svrRxSendConfig",
                   u"svrRxSendConfig(): Received ID_SEND_CONFIG\n");
            break;
        case ID_END_JOB:
            hwaLog(0, kHwaTrace, 0, u"svrRxEndJob", u"svrRxEndJob(): Received ID_END_JOB\n");
            tcpSendCommand(ID_END_JOB, nullptr, 0);
            break;
        case ID_END_SESSION:
            return endSession(u"svrRxEndSession");
        case ID_SERVER_COMMAND:
            return ID_KILL_SERVER;
        case ID_KILL_SERVER:
            hwaLog(2, kHwaTrace, 0, fn, u"svrProcChan(): Received kill command from client.\n");
            break;
        default:
            hwaLog(0, kHwaFatal, kHwaFatalCode, fn,
                   u"svrProcChan(): Unknown command ID=[0x%08X].  Killing server.\n", id);
            return ID_KILL_SERVER;
    }
    return id;
}

int svrHWA() {
    const WCHAR* fn = u"svrHWA";
    for (;;) {
        hwaLog(0, kHwaTrace, 0, fn, u"\n\n Port 22 is being listened to \r\n");
        const int listening = tcpListen(kChannelPort);
        OutputDebugStringW(u"tcpListen Return \n\r ");
        if (!listening) {
            hwaLog(0, kHwaError, kHwaErrorCode, fn, u"Failed to open the communication channel!\n");
            OutputDebugStringW(u"Failed to open the communication channel!\n\n\r");
            return -1;
        }
        uint32_t id;
        do {
            id = svrProcChan();
        } while (id != ID_END_SESSION && id != ID_KILL_SERVER);
        hwaLog(0, kHwaTrace, 0, fn,
               id == ID_KILL_SERVER ? u"\n\n ID_KILL_SESSION \r\n" : u"\n\n ID_END_SESSION \r\n");
        Sleep(1);
        tcpClose();
        Sleep(1);
        if (id == ID_KILL_SERVER) return 0;
    }
}
