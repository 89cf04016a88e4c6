// Start-up, options and the serve loop of the video server.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Option globals, set only by mainParseCommandLine.
extern int32_t g_dummyDriverMode;
extern int32_t g_sr120;
extern int32_t g_staticImageMode;
extern int32_t g_useRealEngine;
extern int32_t g_overrideConfig;
extern int32_t g_useVornikEngine;
extern int32_t g_useVornikQuadEngine;
extern int32_t g_useQuessaEngine;
extern int32_t g_useQuessaNewBeamsEngine;
extern int32_t g_useQuessaQuadEngine;
extern int32_t g_useLemmickBroltQuadEngine;
extern int32_t g_useMonoQuadEngine;
extern int32_t g_usePBD;
extern int32_t g_tivraOverride;
extern int32_t g_tivraDir;
extern int32_t g_tivraPcntInflect;
extern int32_t g_useZimmetEngine;
extern int32_t g_useUlvoEngine;
extern int32_t g_monoProduct;
extern int32_t g_beam;
extern int32_t g_cropTop;
extern int32_t g_cropBottom;
extern int32_t g_tivraInterval;
extern int32_t g_tivraDisableInterp;
extern int32_t g_tivraNo1200Table;
extern int32_t g_droskServerMode;
extern int32_t g_tivraSplice;
extern int32_t g_ignoreKill;
extern int32_t g_killOnEndJob;
extern int32_t g_topMarginAdjust;
extern int32_t g_cyanTopMarginAdjust;
extern int32_t g_magentaTopMarginAdjust;
extern int32_t g_yellowTopMarginAdjust;
extern int32_t g_blackTopMarginAdjust;
extern int32_t g_sideMarginAdjust;
extern int32_t g_cyanSideMarginAdjust;
extern int32_t g_magentaSideMarginAdjust;
extern int32_t g_yellowSideMarginAdjust;
extern int32_t g_blackSideMarginAdjust;
extern int32_t g_sideMarginAdjustBeam;
extern int32_t g_blackSideMarginAdjustBeam0;
extern int32_t g_blackSideMarginAdjustBeam1;
extern int32_t g_blackSideMarginAdjustBeam2;
extern int32_t g_blackSideMarginAdjustBeam3;
extern int32_t g_pcodeBackDoor;

// The platform's host-link flag as _tmain read it (the channel keeps its own).
extern uint32_t g_hostLinkMode;
// Result of the last ID_GET_EVENTS: 1 while events arrive, 0 once a wait failed.
extern int32_t g_getEventsStatus;

// 0 bad command line, 1 parsed, 2 help printed.
int mainParseCommandLine(int argc, WCHAR** argv);
void svrHelp();
// 0 after a kill, 1 when the wait for driver events failed, -1 when the
// channel could not be opened or reopened.
int svrCvp();
// 0 for a bad command line, a channel start failure or a failed static page
// test; 1 otherwise.
int _tmain(int argc, WCHAR** argv);

// Puts every option global back to its start value (tests in process).
void svrResetOptions();
