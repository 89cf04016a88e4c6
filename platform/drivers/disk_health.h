// The disk driver's identity and health pages, built from the store's
// settings in the profile (drivers.dskN.*).
#pragma once

#include <cstdint>

#include "../src/storage/store.h"

namespace plat::storage {

// Each fills a 512-byte page; false when the device has no such page (a disk
// has no eMMC registers, an eMMC no SMART or identify data, a vendor no
// report of that kind). `index` selects a table of the wear reports.
bool IdentifyPage(const Store& s, uint8_t* page);
bool SmartPage(const Store& s, uint8_t* page);
// Storage identification; returns the bytes used (0: does not fit `size`).
uint32_t StorageIdPage(const Store& s, uint8_t* page, uint32_t size);
bool VendorBadBlockPage(const Store& s, uint8_t* page);
bool VendorEraseCountPage(const Store& s, uint8_t* page);
bool MicronTablePage(const Store& s, uint32_t request, uint32_t index, uint8_t* page);

}  // namespace plat::storage
