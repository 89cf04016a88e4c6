// Page and beam parameters computed at the end of a page's configuration, and
// the scan-line correction override applied when a page is queued.
#pragma once

#include <cstdint>

struct FwPageRecord;

// Completes the current page for the driver: the BM size of each plane (client
// page record words 14-21), the scan-line correction arc, and the per-engine
// beam layout, margins and video clock of the 16 videoInfo records. Returns 1,
// or 0 when there is no current page.
int svrUpdatePage();

// Replaces the scan-line correction set-up of every plane of `record` with one
// computed from `direction` (0 or 1) and the inflection in percent of the width.
// Returns half the plane-0 BM width of the job's first page.
int svrTivraOverride(FwPageRecord* record, int32_t direction, int32_t percent);

// Copies the 16-word jump table `in` to `out` and adds a jump halfway between
// each pair of neighbouring jumps that the inflection does not separate.
void gen1200dpiJumpTable(const uint32_t* in, uint32_t* out, uint32_t inflection);

// Video clock words for a frequency in MHz (96 MHz reference):
// pwmV2R = trunc(f / 96 * 2^30), pwmR2V = trunc(96 / f * 2^20); 0 when f is not
// a positive finite value the words can hold.
uint32_t svrPwmV2R(double mhz);
uint32_t svrPwmR2V(double mhz);
