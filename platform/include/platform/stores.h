// The device's stores as the profile configures them: each is a sparse image
// file under stores/ (the default device has one 16 GiB store, "DSK1:").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct StoreConfig {
    std::u16string deviceName;  // the disk driver's name, "DSK1:"
    std::string imagePath;      // host path of the image file
    uint64_t sizeBytes;
    uint32_t sectorSize;
    bool readOnly;
};

// The profile's [[stores]] tables, or the default store.
std::vector<StoreConfig> ConfiguredStores();
// Makes the store's image the profile's size, so every tool sees one store:
// creates it (sparse, zero-filled) when it does not exist yet and grows a
// smaller one with zeros. A larger image is refused (cutting it would lose what
// it holds), and so is a smaller read-only one. Returns false with *error (a
// last-error value) and the reason on the kernel debug output when it cannot.
bool EnsureStoreImage(const StoreConfig& store, uint32_t* error);

}  // namespace plat
