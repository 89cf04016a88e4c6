// End of a page's configuration: the page's strip queue, and its tables of
// contents rewritten in place so that they hold what the pipeline reads
// (absolute tile and next-entry addresses, offsets relative to the strip).
#pragma once

#include <cstdint>

#include "svr_channel.h"

struct SvrPage;

// ID_END_PAGE_CONFIG: builds the current page's strips and then its page and
// beam parameters. No payload, no reply.
void svrRxEndPageConfig(CommandHeader* header);

// The three strip builders, on the current page. Each returns 1 when the page
// has its strips, 0 when the page's description was refused or memory ran
// out (logged; the page is then marked so that it is not queued).
int svrConfigureStripsBlockMode();
int svrConfigureStrips();
int svrConfigureStripsTslib();
// Logs the current page's TOCs (level 3).
void svrReportTocs();

// The first TOC a rotated or flipped page is read from; W and H are the
// post-rotation TOC counts across and down.
uint32_t svrStartTocIndex(uint32_t rotate, uint32_t tileMode, uint32_t flip, uint32_t W,
                          uint32_t H);
// A next field relocated against the TOC base: address bits from the base plus
// the offset, flag bits kept.
inline uint32_t svrRelocateNext(uint32_t next, uint32_t tocBase) {
    return ((tocBase + (next & ~0xFu)) & ~0xFu) | (next & 0xFu);
}
// The placement word with its offset scaled for the packed mono cases.
uint32_t svrScalePlacement(uint32_t place, uint32_t colorMode, uint32_t packedMono,
                           uint32_t mbtcEnable);

// Set on a page whose configuration was refused; such a page is not queued.
bool svrPageRefused(const SvrPage* page);
