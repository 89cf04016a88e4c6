// Every command handler the dispatcher calls. Each takes the received header
// (the dispatcher's copy) and reads its own payload through the channel.
// Planes are 0 cyan, 1 magenta, 2 yellow, 3 black; `ls` is a linescreen 0-2.
#pragma once

#include "svr_channel.h"

// Session, job and page store.
void svrRxStartSession(CommandHeader* header);
void svrRxLoadJob(CommandHeader* header);
void svrRxLoadPage(CommandHeader* header);
void svrRxLoadPageImg(CommandHeader* header);
void svrRxLoadPageToc(CommandHeader* header);
void svrRxLoadPageTsdoBc(CommandHeader* header);
void svrRxLoadPageTocCnts(CommandHeader* header);
void svrRxLoadPageMasks(CommandHeader* header);
void svrRxEndJob(CommandHeader* header);

// Page queueing and driver events. svrRxGetEvents returns 1 when the job's
// pages are all done, 0 when the wait failed or an error ended the work.
void svrRxQueuePage(CommandHeader* header);
int svrRxGetEvents(CommandHeader* header);

// End of page configuration.
void svrRxEndPageConfig(CommandHeader* header);

// Pipeline block configuration receivers.
void svrRxEwConfig(CommandHeader* header);
void svrRxScaleConfig(CommandHeader* header);
void svrRxScaleTables(CommandHeader* header);
void svrRxCscConfig(CommandHeader* header);
void svrRxCscTables(CommandHeader* header);
void svrRxTvrJpMngrConfig(CommandHeader* header);
void svrRxTvrJpMngrTables(CommandHeader* header);
void svrRxSwTvrJpMngrConfig(CommandHeader* header);
void svrRxSwTvrJpMngrTables(CommandHeader* header);
void svrRxTvrEDConfig(CommandHeader* header);
void svrRxTvrEDTables(CommandHeader* header);
void svrRxTvrInterpConfig(CommandHeader* header);
void svrRxTvrInterpTables(CommandHeader* header);
void svrRxFwTvrConfig(CommandHeader* header);
void svrRxFwTvrTables(CommandHeader* header);
void svrRxEdConfig(CommandHeader* header, int plane);
void svrRxEdTables(CommandHeader* header, int plane);
void svrRxEdXYTable(CommandHeader* header);
void svrRxTacConfig(CommandHeader* header, int plane);
void svrRxTacTables(CommandHeader* header);
void svrRxTrapConfig(CommandHeader* header);
void svrRxTrapTables(CommandHeader* header);
void svrRxCaretConfig(CommandHeader* header);
void svrRxCaretTables(CommandHeader* header);
void svrRxBmConfig(CommandHeader* header);
void svrRxAhtConfig(CommandHeader* header, int plane);
void svrRxAhtHav(CommandHeader* header, int plane);
void svrRxAhtLs(CommandHeader* header, int plane, int ls);
void svrRxAhtHitone(CommandHeader* header);
void svrRxVideoConfig(CommandHeader* header);

// Start-up pieces that _tmain calls.
// Clears the session state's current job, job counter, driver-open count,
// driver-configured count and abort flag.
void svrClearSessionState();
// Sets up the memory pools; 0 when set up, non-zero when not (svr_memory.h).
int svrGenConfigMemory();
// Prints the built-in test page without a client; the number of failed checks.
int performStaticImageTest(int unused);

// Reads one command, runs its handler and returns the identifier the serve
// loop acts on (200007 when the header could not be read, 200009 for a kill,
// 200008 or an unknown identifier).
uint32_t svrProcChan();
