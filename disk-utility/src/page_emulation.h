// The page emulations of the printer's jobs, timed page by page in a folder:
// mono print pages (the 50 writes of a mono print job per page) and mono copy
// pages (50 strips of one size per page, in two strip sizes). FilePerformance
// runs both before its tables; MonoCopy runs the mono copy page timing alone.
#pragma once

#include "platform/types.h"

// Strip sizes of the two mono copy cases, 50 strips a page.
constexpr DWORD kMonoCopyStrips = 50;
constexpr DWORD kMonoCopyStripSizes[2] = {319488, 638976};

// Writes 10 pages (30 when the folder has 300 MiB free) of the mono print
// job's writes to "<path>\MonoPageNum_<n>" unbuffered, reads them back, prints
// the average write and read rates per page and deletes the pages.
// 1 after a full run, 0 after a failure (its line printed), 14 for no memory.
DWORD MonoPrintPagePerformance(LPCWSTR path);

// For each strip size: as many pages as the free space holds (at most 30) to
// "<path>\MonoCopyPageNum_<n>", each read back and deleted, and the average
// rates printed. 1 after a full run, 0 after a failure or when not one page
// fits (its line printed), 14 for no memory.
DWORD MonoCopyPagePerformance(LPCWSTR path);
