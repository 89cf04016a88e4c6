// The partition tables of a store: finding a partition's number and marking a
// partition read-only in the master or extended boot record that describes it.
#pragma once

#include "platform/types.h"

// The number of the partition in the storage manager's order (from 0). Returns
// 0 when found (*number set), 1 when not found, 15 when the store cannot be
// opened; a store without partitions gives 0 and leaves *number unchanged.
DWORD FindPartitionEntry(LPCWSTR store, LPCWSTR partition, int* number);

// Sets the read-only bit (2) of the partition's boot indicator. Returns 0, 1
// (not found in the tables), 14, 15, or a read or write error.
DWORD CmdMarkReadOnly(LPCWSTR store, LPCWSTR partition);
