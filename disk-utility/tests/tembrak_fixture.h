// A fresh device with one small store for Tembrak's end-to-end tests, the
// tool run as its own process, and the peers (sfdisk, mkfs, xxd, ...) that
// check what it left on the image.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace tembrak_test {

constexpr unsigned kStoreMiB = 64;

inline std::string StoreProfile(const std::string& extra = "") {
    return "[[stores]]\nname = \"DSK1:\"\nsize_mib = " + std::to_string(kStoreMiB) +
           "\nsector_size = 512\n" + extra;
}

// Runs a shell command line (the peers); its standard output, and its exit
// status when asked.
inline std::string Sh(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool HasPeer(const char* program) {
    int status = 0;
    Sh(std::string("command -v ") + program + " >/dev/null", &status);
    return status == 0;
}

class TembrakDevice : public ::testing::Test {
  protected:
    explicit TembrakDevice(const std::string& profile = StoreProfile()) : root_(profile) {}

    plat::testing::RunResult Tembrak(const std::vector<std::string>& args) {
        // Generous: the file tests that really sync each write run for minutes
        // on a loaded machine.
        plat::testing::RunResult r = plat::testing::RunTool("Tembrak", args, "", 600);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
    // Tembrak's standard output, for a run that must exit with 0.
    std::string Out(const std::vector<std::string>& args) { return Tembrak(args).out; }

    void Profile(const std::string& extra) { root_.WriteProfile(StoreProfile(extra)); }
    std::string Image() const { return root_.Path("stores/DSK1.img"); }
    // Makes the store's image (before the storage manager has seen it), so a
    // test can lay out its table with sfdisk.
    void MakeImage() const {
        Sh("mkdir -p " + root_.Path("stores") + " && truncate -s " + std::to_string(kStoreMiB) +
           "M " + Image());
    }
    std::string Sfdisk(const std::string& script) const {
        return Sh("printf '" + script + "' | sfdisk -q " + Image());
    }
    std::string Dump() const { return Sh("sfdisk --dump " + Image()); }
    // Bytes of the image, as xxd's plain hex.
    std::string Hex(unsigned long long offset, unsigned length) const {
        return Sh("xxd -p -s " + std::to_string(offset) + " -l " + std::to_string(length) + " " +
                  Image() + " | tr -d '\\n'");
    }

    plat::testing::TempDeviceRoot root_;
};

// A partition as sfdisk lists it (sectors).
struct SfdiskPart {
    unsigned long long start, size;
    std::string type;
};
// The partitions of a dump, in its order (the extended entry included).
inline std::vector<SfdiskPart> Parts(const std::string& dump) {
    std::vector<SfdiskPart> out;
    size_t at = 0;
    while ((at = dump.find("start=", at)) != std::string::npos) {
        SfdiskPart p{};
        p.start = std::stoull(dump.substr(at + 6));
        size_t s = dump.find("size=", at);
        size_t t = dump.find("type=", at);
        if (s == std::string::npos || t == std::string::npos) break;
        p.size = std::stoull(dump.substr(s + 5));
        size_t end = dump.find_first_of(",\n", t);
        p.type = dump.substr(t + 5, end == std::string::npos ? std::string::npos : end - t - 5);
        out.push_back(p);
        at = t;
    }
    return out;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace tembrak_test
