// The raw sector layer: whole 512-byte sectors between a buffer and a store,
// partition or disk-device handle, through the disk driver's read and write
// requests. Every raw disk access of the tool goes through here.
#pragma once

#include <cstdint>

#include "platform/types.h"

constexpr DWORD kSectorSize = 512;
// The largest sector a store has (the raw layer's buffers hold whole ones).
constexpr DWORD kLargestSectorSize = 4096;

// Sends one read or write request for `count` sectors at `start`. Only the low
// 32 bits of the start fit the request; a range that does not fit them is
// refused with ERROR_INVALID_PARAMETER rather than sent to the wrong sectors.
// The byte length given to the driver is cut to count x 4096 when larger (the
// driver moves count sectors of its store's size).
// Returns 0, or the last-error value of the failed request.
DWORD TransferSectors(HANDLE h, bool write, ULONGLONG start, DWORD count, void* buffer,
                      DWORD byteLength);
DWORD ReadSectors(HANDLE h, ULONGLONG start, DWORD count, void* buffer, DWORD byteLength);
DWORD WriteSectors(HANDLE h, ULONGLONG start, DWORD count, const void* buffer, DWORD byteLength);

// The first 64-byte aligned address within the first 128 bytes of the buffer;
// null when the buffer is smaller than 128 bytes.
void* AlignBuffer64(void* buffer, DWORD size);

// Fills the buffer with runs of rand() % 512 + 1 bytes (cut to what remains),
// each byte of a run holding the low 8 bits of the run's length.
void FillRandomRuns(BYTE* buffer, DWORD length);

// Prints the buffer in whole 512-byte blocks as address, hex and text columns.
void HexDump(const BYTE* buffer, DWORD length);
