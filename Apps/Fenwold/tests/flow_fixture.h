// A fresh device with installation media made by the image tools (img2simg,
// simg2simg, lzma_alone), and readers of what the installer left on the store
// (sfdisk, simg2img).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "installer_flow.h"
#include "platform/output.h"
#include "platform/stores.h"
#include "platform/test_support.h"
#include "platform/uefivars.h"
#include "uefi/host.h"

namespace flowtest {

using Bytes = std::vector<uint8_t>;

// Runs cmd through the shell and returns what it writes to stdout. rc receives the raw status from
// pclose, not the exit code: on Linux an exit code of 1 arrives as 256. If popen fails, the result
// is empty and rc is left untouched.
inline std::string Shell(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (rc) *rc = status;
    return out;
}

inline void WriteBytes(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Returns at most size bytes from offset, and fewer when the file ends first. A file that can't be
// opened gives an empty result, so callers see a missing file as a size or content mismatch.
inline Bytes ReadBytes(const std::string& path, uint64_t offset = 0, uint64_t size = ~0ull) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    Bytes out;
    char buf[65536];
    while (size > 0 && f) {
        // The request is capped at what is still wanted: 100000 bytes take one read of 65536 and
        // one of 34464. A short read at the end of the file sets the stream's fail state, but
        // gcount still counts its bytes, so they are kept before the loop condition stops.
        f.read(buf, std::streamsize(std::min<uint64_t>(size, sizeof buf)));
        std::streamsize got = f.gcount();
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
        size -= uint64_t(got);
    }
    return out;
}

// A raw image of whole 4 KiB blocks: random runs, zero runs and runs of one
// repeated word, so the sparse tools make RAW, FILL and DONT_CARE chunks.
inline Bytes RawImage(uint32_t seed, size_t blocks) {
    // The standard fixes the sequence of mt19937, so one seed gives the same image on each run and
    // machine.
    std::mt19937 rng(seed);
    Bytes out(blocks * 4096, 0);
    for (size_t b = 0; b < blocks;) {
        // Runs are 1 to 16 blocks long and are clipped at the end, so the last one can't write
        // past the image.
        size_t run = std::min<size_t>(blocks - b, 1 + rng() % 16);
        unsigned kind = rng() % 3;
        // Kind 1 repeats the bytes 44 33 22 11, the little-endian word 0x11223344. A run starts at
        // a multiple of 4096, so i & 3 keeps the word aligned. Kind 0 draws a new number for each
        // byte, and kind 2 writes zeros.
        for (size_t i = b * 4096; i < (b + run) * 4096; ++i)
            out[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(0x44 - (i & 3) * 0x11) : 0;
        b += run;
    }
    return out;
}

// Positions count 512-byte blocks from the start of the image that was read. An entry from
// SuperTable is therefore relative to the super partition, and needs super.start added to find it
// on the drive. The type is sfdisk's bare hex text, such as "3c" or "83".
struct Partition {
    uint64_t start = 0, size = 0;  // blocks
    std::string type;
};

// sfdisk's reading of a disk image: its partitions in table order.
inline std::vector<Partition> ReadTable(const std::string& image, std::string* dump = nullptr) {
    std::string text = Shell("sfdisk --dump '" + image + "' 2>/dev/null");
    if (dump) *dump = text;
    std::vector<Partition> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Header lines of the dump, such as "label: dos", lack these two marks and are skipped.
        if (line.find(" : ") == std::string::npos || line.find("start=") == std::string::npos)
            continue;
        Partition p;
        // stoull skips the blanks that sfdisk pads with and stops at the comma, so "start=
        // 2048, size=" gives 2048. A missing key counts as 0.
        auto num = [&](const char* key) {
            size_t at = line.find(key);
            return at == std::string::npos ? 0ull : std::stoull(line.substr(at + std::strlen(key)));
        };
        p.start = num("start=");
        p.size = num("size=");
        size_t t = line.find("type=");
        if (t != std::string::npos) {
            p.type = line.substr(t + 5);
            // The type may be followed by further fields: "83, bootable" is cut to "83". Without a
            // delimiter the whole rest is kept.
            p.type = p.type.substr(0, p.type.find_first_of(", \n"));
        }
        out.push_back(p);
    }
    return out;
}

class FlowTest : public ::testing::Test {
protected:
    static constexpr const char* kVersion = "1.0.0";
    const plat::uefivars::Guid kVendor{
        0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};

    FlowTest() : root_(std::make_unique<plat::testing::TempDeviceRoot>()) {}
    void SetUp() override { UseProfile(""); }
    // Starts over on a new, empty device.
    void NewDevice(const std::string& profile) {
        // The old root is destroyed before the new one is built. Assigning the new one alone would
        // construct it while the old one still existed.
        root_.reset();
        root_ = std::make_unique<plat::testing::TempDeviceRoot>();
        UseProfile(profile);
    }
    // The sinks set by RunInstaller capture this fixture. They are cleared here too, because an
    // exception would skip the clearing at the end of that method and leave them pointing at a
    // destroyed object.
    void TearDown() override {
        plat::SetConsoleSink(nullptr);
        plat::SetDebugSink(nullptr);
    }

    // The extra text follows the time_scale line, so it may open a section such as [uefi] while
    // time_scale stays at the top level.
    void UseProfile(const std::string& extra) {
        root_->WriteProfile("time_scale = 0.01\n" + extra);
    }

    std::string MediaDir() const { return root_->Path("fs/EFI/Fenwold"); }
    std::string Media(const std::string& name) const { return MediaDir() + "/" + name; }
    std::string Work(const std::string& name) const { return root_->Path("work/" + name); }

    // Builds the 288-byte header in memory. The version text starts at byte 32 and is cut to 255
    // bytes, so it ends at byte 286 at the latest and the last byte stays 0 as its terminator.
    void WritePak(const std::string& version) {
        Bytes pak(288, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(pak.data() + at, &v, 4); };
        put32(0, 0x676B7069);
        put32(4, 0x00030001);
        put32(8, 288);
        std::memcpy(pak.data() + 32, version.data(), std::min<size_t>(version.size(), 255));
        // The checksum covers the whole header with its own field at byte 12 still zero, so this
        // must stay the last write. A field set after it would make the checksum wrong.
        put32(12, CalculateCrc32(pak.data(), 288));
        WriteBytes(Media("pak.hdr"), pak);
    }

    void WriteInfo(const std::string& image, uint64_t unsparse, bool compressed, int parts) {
        std::ofstream f(Media(image + ".info"), std::ios::binary);
        f << "ImageName: " << image << "\nUnsparseSize: " << unsparse << "\nCompression: "
          << (compressed ? "enabled" : "disabled") << "\n";
        // SplitCount is written for compressed images only, so parts has no effect on a plain one.
        if (compressed) f << "SplitCount: " << parts << "\n";
    }

    // The media: root.img plain, system.img compressed in `systemParts` parts,
    // cache.img compressed in one; their expanded forms by simg2img are kept
    // for comparison.
    void MakeMedia(const std::string& version = kVersion, uint32_t seed = 1, int systemParts = 3) {
        std::filesystem::create_directories(MediaDir());
        std::filesystem::create_directories(root_->Path("work"));
        struct ImageFile {
            const char* name;
            size_t blocks;
            int parts;  // 0: plain
        } images[] = {{"root.img", 48, 0}, {"system.img", 160, systemParts}, {"cache.img", 32, 1}};
        for (const ImageFile& s : images) {
            const std::string raw = Work(std::string(s.name) + ".raw");
            const std::string simg = Work(std::string(s.name) + ".simg");
            WriteBytes(raw, RawImage(seed * 31 + uint32_t(s.blocks), s.blocks));
            ASSERT_EQ(std::system(("img2simg '" + raw + "' '" + simg + "' 4096").c_str()), 0);
            std::vector<std::string> parts;
            if (s.parts == 0) {
                std::filesystem::copy_file(simg, Media(s.name),
                                           std::filesystem::copy_options::overwrite_existing);
                parts.push_back(simg);
            } else if (s.parts == 1) {
                parts.push_back(simg);
            } else {
                // Split so that the parts come out as asked.
                const uint64_t bytes = std::filesystem::file_size(simg);
                const uint64_t max = bytes / uint64_t(s.parts) + 8192;
                ASSERT_EQ(std::system(("simg2simg '" + simg + "' '" + Work(s.name) + ".part' " +
                                       std::to_string(max) + " >/dev/null")
                                          .c_str()),
                          0);
                for (int i = 0; std::filesystem::exists(Work(s.name) + ".part." + std::to_string(i)); ++i)
                    parts.push_back(Work(s.name) + ".part." + std::to_string(i));
                ASSERT_EQ(int(parts.size()), s.parts) << "simg2simg split " << s.name << " otherwise";
            }
            if (s.parts > 0) {
                for (size_t i = 0; i < parts.size(); ++i) {
                    const std::string lz = Media(std::string(s.name) + "." + std::to_string(i) + ".lz");
                    ASSERT_EQ(std::system(("lzma_alone e '" + parts[i] + "' '" + lz + "' >/dev/null 2>&1").c_str()), 0);
                }
            }
            std::string list;
            for (auto& p : parts) list += " '" + p + "'";
            ASSERT_EQ(std::system(("simg2img" + list + " '" + Work(std::string(s.name) + ".expanded") + "'").c_str()), 0);
            WriteInfo(s.name, s.blocks * 4096, s.parts > 0, s.parts);
        }
        WritePak(version);
    }

    void SetFlag(const char16_t* name, uint8_t value) {
        ASSERT_EQ(plat::uefivars::SetVariable(name, kVendor, 7, 1, &value), 0u);
    }
    // Tells whether the variable exists, whatever its value: a flag set to 0 still counts. One
    // byte is asked for because SetFlag stores one, and any non-zero status reads as absent.
    bool HasFlag(const char16_t* name) {
        uint8_t v;
        uint32_t size = 1;
        return plat::uefivars::GetVariable(name, kVendor, nullptr, &size, &v) == 0;
    }

    // Runs the installer in process; its console text is in console_.
    EFI_STATUS RunInstaller() {
        // Texts of an earlier run are dropped, so a test that starts the installer twice compares
        // the latest run alone.
        console_.clear();
        debug_.clear();
        plat::SetConsoleSink([this](std::string_view s) { console_.append(s); });
        plat::SetDebugSink([this](std::string_view s) { debug_.append(s); });
        uefi_host::Firmware fw;
        // An ASSERT can't be used in a function that returns a value, so a failed set-up is
        // reported and the run still goes ahead.
        EXPECT_TRUE(fw.Ok()) << fw.Error();
        EFI_STATUS st = fw.Run(InstallerMain);
        calls_ = uefi_host::PartitionerCalls();
        // Checked after each run, so every test that calls this method also fails on leaked pool
        // memory or open files.
        EXPECT_EQ(uefi_host::OutstandingPoolBlocks(), 0u) << "pool blocks left allocated";
        EXPECT_EQ(uefi_host::OpenFileCount(), 0u) << "files left open";
        plat::SetConsoleSink(nullptr);
        plat::SetDebugSink(nullptr);
        return st;
    }

    std::string StoreImage() const { return plat::ConfiguredStores()[0].imagePath; }

    // The super partition of the boot drive, and its own table as sfdisk reads
    // it from a copy of the partition's first blocks.
    Partition Super() {
        // Both types are accepted, 3c for enabled and 3a for disabled, so the partition is found
        // in either state. Without a match the result has size 0 and an empty type.
        for (auto& p : ReadTable(StoreImage()))
            if (p.type == "3c" || p.type == "3a") return p;
        return {};
    }
    // sfdisk expects the table at the start of an image, so the head of the partition is copied
    // into a file of its own. The default of 8192 blocks copies 4 MiB, enough for the table but
    // not necessarily for the images.
    std::vector<Partition> SuperTable(const Partition& super, uint64_t copyBlocks = 8192) {
        const std::string copy = Work("super-head.img");
        WriteBytes(copy, ReadBytes(StoreImage(), super.start * 512, copyBlocks * 512));
        return ReadTable(copy);
    }
    // start is relative to the partition: with super.start 2048, block 2048 is read from byte 4096
    // * 512 = 2097152 of the drive.
    Bytes SuperBlocks(const Partition& super, uint64_t start, uint64_t count) {
        return ReadBytes(StoreImage(), (super.start + start) * 512, count * 512);
    }

    // Counts calls of the latest run only, because RunInstaller replaces the list.
    size_t Count(const std::string& call) const {
        return size_t(std::count(calls_.begin(), calls_.end(), call));
    }

    std::unique_ptr<plat::testing::TempDeviceRoot> root_;
    std::string console_;
    std::string debug_;
    std::vector<std::string> calls_;
};

}  // namespace flowtest
