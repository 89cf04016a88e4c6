// The command dispatcher: one client command per call.
#include <cstring>

#include "platform/format.h"
#include "svr_handlers.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_options.h"

// Reads one command header from the channel, routes it by id to the matching receiver, and returns
// an id that tells the caller what was handled. Only the header is read here; the receivers get it
// by pointer so that they can deal with the payload that follows. Commands that exist once per
// plane share a receiver, which is told the plane by an index worked out from the id. A lost
// connection and an unknown id are turned into the end-session and kill-server ids, so the caller
// sees them as ordinary commands. The name helper serves the log and needs a buffer of at least 64
// bytes.
void svrCommandName(uint32_t id, char* name) {
    const char* known = svrIdName(id);
    if (known)
        _snprintf(name, 64, "%s", known);
    else
        _snprintf(name, 64, "UNKNOWN[0x%.8X]", id);
}

uint32_t svrProcChan() {
    const char* fn = "svrProcChan";
    CommandHeader header;
    // A failed header read leaves no usable id, so a closed or broken connection is reported as if
    // the client had ended the session. No ID_SESSION_DONE is sent on this path, as the switch is
    // not reached.
    if (!tcpRecvCommandHdr(&header)) {
        svrLog(1, fn, "svrProcChan(): Client channel shut down\n");
        return ID_END_SESSION;
    }
    char name[64];
    svrCommandName(header.id, name);
    svrLog(1, fn, "Received CLIENT COMMAND = %s\n", name);

    // Kept apart from the header, so the returned id is the one received even if a receiver were
    // to change the header.
    const uint32_t id = header.id;
    switch (id) {
        case ID_LOAD_JOB:
            svrRxLoadJob(&header);
            break;
        case ID_LOAD_PAGE:
            svrRxLoadPage(&header);
            break;
        case ID_LOAD_PAGE_IMG:
            svrRxLoadPageImg(&header);
            break;
        case ID_LOAD_PAGE_TOC:
            svrRxLoadPageToc(&header);
            break;
        case ID_LOAD_PAGE_TSDO_BC:
            svrRxLoadPageTsdoBc(&header);
            break;
        case ID_LOAD_PAGE_TOC_CNTS:
            svrRxLoadPageTocCnts(&header);
            break;
        case ID_LOAD_PAGE_MASKS:
            svrRxLoadPageMasks(&header);
            break;
        case ID_QUEUE_PAGE:
            svrRxQueuePage(&header);
            break;
        case ID_GET_EVENTS:
            // The one receiver whose result is kept; it goes into a global because the return
            // value of this function is already taken by the command id.
            g_getEventsStatus = svrRxGetEvents(&header);
            break;
        // No work is done here; the caller learns of the abort from the returned id. Nothing is
        // read after the header, so the next header lines up only if this command has length 0.
        case ID_ABORT_JOB:
            break;
        case ID_EW:
            svrRxEwConfig(&header);
            break;
        case ID_SCALE:
            svrRxScaleConfig(&header);
            break;
        case ID_SCALE_TB_SET:
            svrRxScaleTables(&header);
            break;
        case ID_CSC:
            svrRxCscConfig(&header);
            break;
        case ID_CSC_TB_SET:
            svrRxCscTables(&header);
            break;
        case ID_TVR_JP_MNGR:
            svrRxTvrJpMngrConfig(&header);
            break;
        case ID_TVR_JP_MNGR_TB_SET:
            svrRxTvrJpMngrTables(&header);
            break;
        case ID_SW_TVR_JP_MNGR:
            svrRxSwTvrJpMngrConfig(&header);
            break;
        case ID_SW_TVR_JP_MNGR_TB_SET:
            svrRxSwTvrJpMngrTables(&header);
            break;
        case ID_TVR_ED:
            svrRxTvrEDConfig(&header);
            break;
        case ID_TVR_ED_TB_SET:
            svrRxTvrEDTables(&header);
            break;
        case ID_TVR_INTERP:
            svrRxTvrInterpConfig(&header);
            break;
        case ID_TVR_INTERP_TB_SET:
            svrRxTvrInterpTables(&header);
            break;
        case ID_FW_TVR:
            svrRxFwTvrConfig(&header);
            break;
        case ID_FW_TVR_TB_SET:
            svrRxFwTvrTables(&header);
            break;
        case ID_ED_C:
        case ID_ED_M:
        case ID_ED_Y:
        case ID_ED_K:
            // The subtraction needs the four ids to be consecutive in the order C, M, Y, K. It
            // then gives 0, 1, 2 or 3, so ID_ED_Y is plane 2. The other per-plane cases below rely
            // on the same order.
            svrRxEdConfig(&header, static_cast<int>(id - ID_ED_C));
            break;
        case ID_ED_C_TB_SET:
        case ID_ED_M_TB_SET:
        case ID_ED_Y_TB_SET:
        case ID_ED_K_TB_SET:
            svrRxEdTables(&header, static_cast<int>(id - ID_ED_C_TB_SET));
            break;
        case ID_ED_XY_TABLE:
            svrRxEdXYTable(&header);
            break;
        case ID_TAC_C:
        case ID_TAC_M:
        case ID_TAC_Y:
        case ID_TAC_K:
            svrRxTacConfig(&header, static_cast<int>(id - ID_TAC_C));
            break;
        case ID_TAC_TB_SET:
            svrRxTacTables(&header);
            break;
        case ID_TRAP:
            svrRxTrapConfig(&header);
            break;
        case ID_TRAP_TB_SET:
            svrRxTrapTables(&header);
            break;
        case ID_CARET:
            svrRxCaretConfig(&header);
            break;
        case ID_CARET_TB_SET:
            svrRxCaretTables(&header);
            break;
        case ID_BM:
            svrRxBmConfig(&header);
            break;
        case ID_AHT_C:
        case ID_AHT_M:
        case ID_AHT_Y:
        case ID_AHT_K:
            svrRxAhtConfig(&header, static_cast<int>(id - ID_AHT_C));
            break;
        case ID_AHT_C_TB_HAV:
        case ID_AHT_M_TB_HAV:
        case ID_AHT_Y_TB_HAV:
        case ID_AHT_K_TB_HAV:
            svrRxAhtHav(&header, static_cast<int>(id - ID_AHT_C_TB_HAV));
            break;
        case ID_AHT_C_TB_LS0:
        case ID_AHT_C_TB_LS1:
        case ID_AHT_C_TB_LS2:
        case ID_AHT_M_TB_LS0:
        case ID_AHT_M_TB_LS1:
        case ID_AHT_M_TB_LS2:
        case ID_AHT_Y_TB_LS0:
        case ID_AHT_Y_TB_LS1:
        case ID_AHT_Y_TB_LS2:
        case ID_AHT_K_TB_LS0:
        case ID_AHT_K_TB_LS1:
        case ID_AHT_K_TB_LS2:
            // Twelve consecutive ids, three per plane, are split into a plane (quotient) and a
            // table number (remainder). ID_AHT_Y_TB_LS1 is offset 7, so plane 7 / 3 = 2 and table
            // 7 % 3 = 1. A new id inserted in this range would shift every later one.
            svrRxAhtLs(&header, static_cast<int>((id - ID_AHT_C_TB_LS0) / 3),
                       static_cast<int>((id - ID_AHT_C_TB_LS0) % 3));
            break;
        case ID_AHT_CMYK_TB_HIT:
            svrRxAhtHitone(&header);
            break;
        case ID_VIDEO:
            svrRxVideoConfig(&header);
            break;
        case ID_END_PAGE_CONFIG:
            svrRxEndPageConfig(&header);
            break;
        case ID_START_SESSION:
            svrRxStartSession(&header);
            break;
        // Accepted without any action, so that they do not fall into the default case and stop the
        // server.
        case ID_START_JOB:
        case ID_SEND_IMAGE:
        case ID_SEND_CONFIG:
            break;
        case ID_END_JOB:
            svrRxEndJob(&header);
            break;
        case ID_END_SESSION:
            // The acknowledgement is a bare header with length 0, left out in static image mode.
            // Its send result is not checked, and ID_END_SESSION is returned either way.
            if (!g_staticImageMode) tcpSendCommand(ID_SESSION_DONE, nullptr, 0);
            break;
        case ID_SERVER_COMMAND:
            // Returned under the kill id instead of its own, so the caller needs to test for only
            // one stop value.
            return ID_KILL_SERVER;
        case ID_KILL_SERVER:
            svrLog(1, fn, "Received kill command from client.\n");
            break;
        default:
            // With an unknown id there is no receiver to take its payload, so the position of the
            // next header cannot be relied on. The server is told to stop rather than read on.
            svrLog(0, fn, "svrProcChan(): Unknown command ID=[0x%08X].  Killing server.\n", id);
            return ID_KILL_SERVER;
    }
    return id;
}
