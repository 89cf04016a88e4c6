// Fuzz target: device.toml as the device reads it at start-up. Whatever the
// text, the load either succeeds or names what is wrong; it never trips the
// parser's own checks, and the values a good profile yields read back cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device.h"
#include "platform/profile.h"
#include "platform/stores.h"
#include "platform/test_support.h"
#include "platform/wstr.h"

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
    // What loaded passed its rules, in arrays of tables too.
    for (const std::string& i : plat::ProfileChildren("faults"))
        if (!plat::FaultRequestsOf(
                plat::ToUtf16(plat::ProfileString("faults." + i + ".device", ""))))
            __builtin_trap();
    for (const std::string& p : plat::ProfileChildren("network.ports")) {
        const int64_t port = plat::ProfileInt("network.ports." + p, 0);
        if (port < 0 || port > 65535) __builtin_trap();
    }
    for (const std::string& i : plat::ProfileChildren("drivers.asc1.asics")) {
        const std::string key = "drivers.asc1.asics." + i + ".memory_mb";
        const int64_t mb = plat::ProfileInt(key, 1);
        if (mb < 1 || mb > 256) __builtin_trap();
    }
    const double scale = plat::ProfileNumber("time_scale", 1.0);
    if (!(scale >= 1e-6 && scale <= 1000)) __builtin_trap();
    for (const char* key : {"debug.output", "drivers.mip1.memory_image", "drivers.asc1.pci"}) {
        const std::string path = plat::ProfilePath(key, "x");
        if (path.rfind(root.path + "/", 0) != 0) __builtin_trap();
    }
    return 0;
}
