// Fuzz target: device.toml as the device reads it at start-up. Whatever the
// text, the load either succeeds or names what is wrong; it never trips the
// parser's own checks, and the values a good profile yields read back cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/stores.h"
#include "platform/test_support.h"

namespace {
// A device root in memory where the host has one: one file is rewritten per
// input, many thousands of times.
struct FuzzRoot {
    std::string path;
    FuzzRoot() {
        char shm[] = "/dev/shm/formatter-fuzz-XXXXXX";
        char tmp[] = "/tmp/formatter-fuzz-XXXXXX";
        const char* dir = mkdtemp(shm);
        if (dir == nullptr) dir = mkdtemp(tmp);
        path = dir ? dir : "/tmp";
        setenv("FORMATTER_ROOT", path.c_str(), 1);
    }
    ~FuzzRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzRoot root;
    {
        std::ofstream out(root.path + "/device.toml", std::ios::binary | std::ios::trunc);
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
