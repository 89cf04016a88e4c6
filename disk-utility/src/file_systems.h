// File systems of partitions through the platform's FAT utility library
// ("fatutil.dll", loaded for each call and released after it): format, scan,
// and the standard nine-partition layout.
#pragma once

#include "platform/types.h"

// Format kinds.
enum : DWORD {
    kFormatFat = 3,
    kFormatExFat = 4,
    kFormatFatTwoFats = 5,
};

// Formats the partition and labels it with its own name. The store name is
// cut after its colon. Returns 15 when the store cannot be opened, else 0
// (failures are reported as they happen).
DWORD FormatPartition(LPCWSTR store, LPCWSTR partition, DWORD clusterBytes, DWORD kind);
// Checks the partition's file system and prints the check's counters.
// Returns 15, a last-error value, or the library's result.
DWORD ScanPartition(LPCWSTR store, LPCWSTR partition);
// Deletes the store's partitions (but FAT32 ones) and creates, formats and
// labels the standard layout. Always 0.
DWORD FoskPartitions(LPCWSTR store);
