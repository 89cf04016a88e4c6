// The raw tests' buffer helpers: run-length fill and the hex dump.
#include <cstdlib>

#include "reports/reports.h"
#include "sectors.h"

// Each byte holds the length of its run, cut to 8 bits: a run of 300 is 300 bytes of 44, and one
// of 256 or 512 is all zeros. The data follows rand(), so the same seed and call order repeat it.
void FillRandomRuns(BYTE* buffer, DWORD length) {
    DWORD done = 0;
    while (done < length) {
        DWORD run = static_cast<DWORD>(rand() % 512) + 1;
        // The last run is cut to the space left, and its bytes hold the shortened length.
        if (run > length - done) run = length - done;
        for (DWORD i = 0; i < run; ++i) buffer[done + i] = static_cast<BYTE>(run);
        done += run;
    }
}

void HexDump(const BYTE* buffer, DWORD length) { HexDumpBlocks(buffer, length, false); }
