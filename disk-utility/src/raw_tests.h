// Raw tests of a store or partition below the file system. Results: 0, 15 (the
// store, or its device opened as a file, could not be opened), 14 (no buffer),
// or the last error of the step that failed.
#pragma once

#include "platform/types.h"

DWORD RawPerformance(LPCWSTR store, LPCWSTR partition);
// `partition` null: the whole store. Counts and offsets are in sectors.
DWORD RawWrite(LPCWSTR store, LPCWSTR partition, DWORD count, DWORD offset);
DWORD RawRead(LPCWSTR store, LPCWSTR partition, DWORD count, DWORD offset, bool dump);
DWORD RawIops(LPCWSTR store, LPCWSTR partition);
// RawIops' rate, in single precision as the device computes it: `ios` over
// `elapsedMs` / 1000 seconds (a zero time counts as one millisecond).
float IopsRate(DWORD ios, DWORD elapsedMs);
// Writes every whole buffer of the store with its number's low byte, then reads
// and compares them all. `bufferSize` is at least one sector.
DWORD Writeall(LPCWSTR store, DWORD bufferSize);
DWORD NonSeqErrorRateTest(LPCWSTR store);
