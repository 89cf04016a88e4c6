// Fuzz target: device.toml as the device reads it at start-up. Whatever the
// text, the load either succeeds or names what is wrong; it never trips the
// parser's own checks, and the values a good profile yields read back cleanly.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/stores.h"
#include "platform/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plat::testing::TempDeviceRoot root;
    {
        std::ofstream out(root.Path("device.toml"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    plat::testing::TempDeviceRoot::Reset();
    std::string error;
    if (!plat::LoadProfile(&error)) {
        if (error.rfind("device.toml: ", 0) != 0) __builtin_trap();
        return 0;
    }
    for (const plat::StoreConfig& s : plat::ConfiguredStores()) {
        if (s.sizeBytes == 0 || (s.sectorSize != 512 && s.sectorSize != 4096)) __builtin_trap();
        if (s.imagePath.empty()) __builtin_trap();
    }
    for (const std::string& i : plat::ProfileChildren("faults"))
        (void)plat::ProfileString("faults." + i + ".device", "");
    (void)plat::ProfilePath("debug.output", "");
    (void)plat::ProfileNumber("time_scale", 1.0);
    return 0;
}
