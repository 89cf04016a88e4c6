// Queueing pages to the video driver, waiting for its events, and the replies
// they turn into for the client: page done, pipe done with the page's CRCs,
// the per-plane video buffer headers, errors and abort.
#pragma once

#include <cstdint>

#include "svr_channel.h"

struct FwPageRecord;

// 0, or why a driver request of the job failed: 1 configure, 2 video
// self-test, 3 queue page. Set on failure, never cleared by the server; the
// next ID_GET_EVENTS reports it instead of waiting.
extern uint32_t rememberedFailure;
// Per-plane start addresses of the video buffer descriptors (tier-2 check).
extern uint32_t DescStartAddr[4];

void svrRxQueuePage(CommandHeader* header);
int svrRxGetEvents(CommandHeader* header);
// 1 to go on waiting, 0 to stop.
int svrEventHandler(uint32_t* event);
int svrProcBeamDoneEvent(uint32_t* event);
int svrProcPipeDoneEvent2(uint32_t* event);
int svrProcVidBuf2(uint32_t* event, int32_t plane);
void svrRxAbortJob();
void svrPrintBeamInfo(const FwPageRecord* record);

// The video buffer header numbers of one plane: strips of V lines of W pixels
// at `bits` bits per pixel; the last strip holds the remainder of H.
struct VidBufGeometry {
    uint32_t numStrips, stripSize, lastStripSize;
};
VidBufGeometry svrVidBufGeometry(uint32_t W, uint32_t H, uint32_t V, uint32_t bits);

// Self-test and calibration steps of a queue (built with the static page test).
void svrConfigureVideoSelfTest();
int performCalibration();

// Puts this file's state back to its start (tests in process).
void svrResetEventState();
