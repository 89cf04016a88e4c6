// The driver configuration record of a job: which beams serve which colour
// plane, and the buffer widths, bit depths and line counts of each plane,
// either fixed by the print engine chosen on the command line or derived from
// the page for the paperless video self-test.
#pragma once

#include <cstdint>

#include "platform/cvd.h"

struct SvrPage;

// Fills the BeamCfg entries of `config` from the engine or the beam map.
void svrGenConfigBeams(cvd::VideoConfig* config);
// Fills widths, bit depths, line counts and the buffer heights of `config`,
// then copies the record into the server state.
void svrGenConfigBuffers(cvd::VideoConfig* config);
// Linescreens selected by word 14 of a block record: 1, 2 or 3.
int getNumLs(const uint32_t* record);

// The paperless beam control word of the beam in `slot` of `plane`, with
// `beamsPerPlane` beams per plane; `videoWord3` is word 3 of the VIDEO block.
uint32_t svrBeamControl(uint32_t plane, uint32_t slot, uint32_t beamsPerPlane, uint32_t videoWord3);

// The paperless line count of `plane` for the kind of test the page asks for;
// V is the job's video buffer height (non-zero). 0 when the page asks for none.
uint32_t svrPaperlessLineCount(const SvrPage* page, uint32_t plane, uint32_t V);
