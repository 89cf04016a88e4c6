// The disk driver's requests, shared by the three kinds of handle that reach
// it: the device opened by name, a store handle and a partition handle.
#pragma once

#include <memory>

#include "store.h"

namespace plat::storage {

// The sectors a handle may address: [base, base + count) of the store.
struct DiskRange {
    uint64_t base = 0;
    uint64_t count = 0;
    bool readOnly = false;
    bool whole = true;  // the whole store (not a partition)
};

// Answers one request. No fault injection here: the caller's handle does it.
BOOL DiskIoControl(Store& store, const DiskRange& range, DWORD code, void* in, DWORD inSize,
                   void* out, DWORD outSize, DWORD* returned);

// Fault check and request log around DiskIoControl, for handles the file
// layer does not wrap (store and partition handles).
BOOL CheckedDiskIoControl(Store& store, const DiskRange& range, DWORD code, void* in, DWORD inSize,
                          void* out, DWORD outSize, DWORD* returned);

// A file read or write of `bytes` on a mounted volume of the store: the
// driver wakes a sleeping disk for it and counts it as a transfer of whole
// sectors that took `micros`.
void VolumeTransfer(Store& store, bool write, uint64_t bytes, uint64_t micros);

}  // namespace plat::storage
