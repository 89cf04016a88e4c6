// Helpers of the media tests: a scratch folder, the peers' command lines and
// generated raw images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/test_support.h"
#include "uefi/host.h"

namespace mediatest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

inline void WriteText(const std::filesystem::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// Runs a peer; its output is kept out of the test log unless it fails.
inline int RunPeer(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

class ScratchDir {
  public:
    ScratchDir() {
        char tmpl[] = "/tmp/fenwold-media-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d) path_ = d;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A raw image of whole 4 KiB blocks: random runs, zero runs and a run of one
// repeated word, so img2simg emits RAW, FILL and (after a split) DONT_CARE chunks.
inline Bytes MakeRawImage(uint32_t seed, size_t blocks) {
    std::mt19937 rng(seed);
    Bytes out(blocks * 4096, 0);
    size_t b = 0;
    while (b < blocks) {
        size_t run = std::min<size_t>(blocks - b, 1 + rng() % 24);
        switch (rng() % 3) {
            case 0:
                for (size_t i = b * 4096; i < (b + run) * 4096; i++) out[i] = (uint8_t)rng();
                break;
            case 1:
                for (size_t i = b * 4096; i < (b + run) * 4096; i += 4) {
                    out[i] = 0x44;
                    out[i + 1] = 0x33;
                    out[i + 2] = 0x22;
                    out[i + 3] = 0x11;
                }
                break;
            default:
                break;  // zeros
        }
        b += run;
    }
    return out;
}

// The firmware the media code allocates its pool from and prints through, on a
// fresh device, for tests that need no more of it.
class WithFirmware {
  public:
    WithFirmware() { EXPECT_TRUE(firmware_.Ok()) << firmware_.Error(); }
    ~WithFirmware() {
        EXPECT_EQ(0u, uefi_host::OutstandingPoolBlocks()) << "pool memory left allocated";
    }

  private:
    plat::testing::TempDeviceRoot root_;
    uefi_host::Firmware firmware_;
};

}  // namespace mediatest
