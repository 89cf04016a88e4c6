// Storage workers over the storage manager: listing stores and partitions,
// creating, deleting, renaming, mounting and remounting partitions. Each opens
// what it needs by name and closes every handle before it returns. Results: 0,
// 15 (store not opened), 14 (capacity or memory), 11 (no FAT or exFAT file
// system), or the last error of the call that failed.
#pragma once

#include <cstdint>

#include "platform/storemgr.h"
#include "platform/types.h"

constexpr DWORD kMaxStores = 8;
constexpr DWORD kMaxPartitions = 32;

// One slot of a partition listing: the partition and what its first sector holds.
struct PartitionListEntry {
    PARTINFO info;
    DWORD fsType;  // kFsNone .. kFsExFat
    DWORD fats;    // low byte: the number of FATs the boot sector declares
};
static_assert(sizeof(PartitionListEntry) == 304);

DWORD ListStoresInfo(STOREINFO* stores, DWORD capacity, DWORD* count);
// Lists every partition and probes its file system. Returns 15, 14 when more
// partitions exist than fit, else 0 (a partition whose probe failed is listed
// with no file system).
DWORD ListPartitionsOfStore(LPCWSTR store, PartitionListEntry* entries, DWORD capacity,
                            DWORD* count);
DWORD MyCreatePartition(LPCWSTR store, LPCWSTR parent, LPCWSTR name, int32_t sizeMb, bool extended);
// Dismounts and deletes the named partition (the storage manager's call of the
// same name takes a store handle).
DWORD DeletePartition(LPCWSTR store, LPCWSTR partition);
DWORD RemountPartition(LPCWSTR store, LPCWSTR partition);
// Renames each unmounted partition after its volume label and mounts it.
// Returns 15, else 1 when every mount succeeded and 0 when one failed.
DWORD MountAllPartitions(LPCWSTR store);
// Writes the new name as the boot sector label of a FAT partition (any type
// with `force`) and renames the partition.
DWORD NamePartition(LPCWSTR store, LPCWSTR partition, LPCWSTR newName, bool force);
