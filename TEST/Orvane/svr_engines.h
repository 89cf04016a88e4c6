// The print engines that the command line can select, and the beam map of
// each: which of the sixteen beams serve the slots of each colour plane. The
// page parameters write the map into g_beamMap and the videoInfo records, and
// the driver configuration builds its BeamCfg entries from the same map, so
// the driver, the scan-line correction override and the beam print all number
// the beams alike.
#pragma once

#include <cstdint>

enum class SvrEngine {
    Vornik,
    VornikQuad,
    Quessa,
    QuessaNewBeams,
    QuessaQuad,
    LemmickBroltQuad,
    Zimmet,
    Ulvo,
    MonoQuad,
};

// Planes cyan, magenta, yellow, black by four slots; -1 where a plane has no
// beam in that slot. Every other entry is a beam below 16, and a plane's
// mapped slots come first.
using SvrBeamMap = int8_t[4][4];

const SvrBeamMap& svrEngineBeamMap(SvrEngine engine);
