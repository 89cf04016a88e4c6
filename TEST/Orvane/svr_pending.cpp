// Weak stand-ins for the handlers that are not built yet. Each drains the
// payload its header announces, so the stream stays framed, and says so in
// the log. A strong definition elsewhere in the server replaces it at link.
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_state.h"

#define SVR_WEAK __attribute__((weak))

namespace {
void notBuilt(const char* function, const CommandHeader* header) {
    svrLog(0, function, "command not built yet, %u payload bytes dropped\n", header->length);
    tcpDiscardData(header->length);
}
}  // namespace

#define SVR_PENDING(name) \
    SVR_WEAK void name(CommandHeader* header) { notBuilt(#name, header); }
#define SVR_PENDING_PLANE(name) \
    SVR_WEAK void name(CommandHeader* header, int) { notBuilt(#name, header); }

SVR_PENDING(svrRxStartSession)
SVR_PENDING(svrRxLoadJob)
SVR_PENDING(svrRxLoadPage)
SVR_PENDING(svrRxLoadPageImg)
SVR_PENDING(svrRxLoadPageToc)
SVR_PENDING(svrRxLoadPageTsdoBc)
SVR_PENDING(svrRxLoadPageTocCnts)
SVR_PENDING(svrRxLoadPageMasks)
SVR_PENDING(svrRxEndJob)
SVR_PENDING(svrRxQueuePage)
SVR_PENDING(svrRxEndPageConfig)
SVR_PENDING(svrRxEwConfig)
SVR_PENDING(svrRxScaleConfig)
SVR_PENDING(svrRxScaleTables)
SVR_PENDING(svrRxCscConfig)
SVR_PENDING(svrRxCscTables)
SVR_PENDING(svrRxTvrJpMngrConfig)
SVR_PENDING(svrRxTvrJpMngrTables)
SVR_PENDING(svrRxSwTvrJpMngrConfig)
SVR_PENDING(svrRxSwTvrJpMngrTables)
SVR_PENDING(svrRxTvrEDConfig)
SVR_PENDING(svrRxTvrEDTables)
SVR_PENDING(svrRxTvrInterpConfig)
SVR_PENDING(svrRxTvrInterpTables)
SVR_PENDING(svrRxFwTvrConfig)
SVR_PENDING(svrRxFwTvrTables)
SVR_PENDING_PLANE(svrRxEdConfig)
SVR_PENDING_PLANE(svrRxEdTables)
SVR_PENDING(svrRxEdXYTable)
SVR_PENDING_PLANE(svrRxTacConfig)
SVR_PENDING(svrRxTacTables)
SVR_PENDING(svrRxTrapConfig)
SVR_PENDING(svrRxTrapTables)
SVR_PENDING(svrRxCaretConfig)
SVR_PENDING(svrRxCaretTables)
SVR_PENDING(svrRxBmConfig)
SVR_PENDING_PLANE(svrRxAhtConfig)
SVR_PENDING_PLANE(svrRxAhtHav)
SVR_PENDING(svrRxAhtHitone)
SVR_PENDING(svrRxVideoConfig)

SVR_WEAK void svrRxAhtLs(CommandHeader* header, int, int) { notBuilt("svrRxAhtLs", header); }

// No events can arrive yet: report the job as done so the server goes on.
SVR_WEAK int svrRxGetEvents(CommandHeader* header) {
    notBuilt("svrRxGetEvents", header);
    return 1;
}

SVR_WEAK void svrClearSessionState() {}

SVR_WEAK int performStaticImageTest(int) {
    svrLog(0, "performStaticImageTest", "static image test not built yet\n");
    return 1;
}

// Until the store's allocators are linked in there is no memory to hand out.
SVR_WEAK void* svrMallocContig(uint32_t) { return nullptr; }
SVR_WEAK void* svrMallocTable(uint32_t) { return nullptr; }
