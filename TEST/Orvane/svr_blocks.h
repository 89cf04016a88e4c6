// Pipeline block configuration: the pieces of the block receivers that other
// parts of the server (and tests) use directly.
#pragma once

#include <cstdint>

#include "svr_state.h"

// Fills the page's videoInfo beam records and g_beamMap from its VIDEO copy.
// A plane whose beams would lie outside the 16 beam records, or that asks for
// more than four beams per channel, is skipped with a level-0 line.
void svrSetVideoChanInfo(SvrPage* page);

// The AHT configuration word of a block (otMap fields, mix bypass, turnoff);
// a bad otMap value contributes 0 and is logged.
uint32_t svrAhtConfigWord(const AhtBlock& aht);

// Interpolator step from a plane's interpJmConfig and the 16 words of its
// interpolator jump table: (1 + trailing zeros of the first non-zero word) x
// the interval (32 when bit 17 is set, else 16).
uint32_t svrInterpStep(uint32_t interpJmConfig, const uint32_t* table16);

// Recodes the serpentine mode of an ED table of `size` bytes for a
// right-to-left scan (15 -> 0, 2 -> 1, 8 -> 4, others halved and logged).
// A mode word outside the table is logged and left alone.
void svrEdSerpRecode(uint32_t* table, uint32_t size, int plane);
