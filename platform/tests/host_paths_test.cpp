// No path leaves the device root but the few that name a host file on purpose:
// the debugger's user paths, a store's image and the host link's socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ce.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::RunTool;
using plat::testing::TempDeviceRoot;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

DWORD OpenError(LPCWSTR path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
}

// A user path opens its host file while it lives, on its own thread only; the
// same text from anyone else is a path that leaves the root.
TEST(HostPaths, OnlyALiveUserPathOnItsThreadReachesAHostFile) {
    TempDeviceRoot root;
    const std::string host = root.Path("outside.txt");  // not under fs/
    std::ofstream(host) << "host";
    const std::u16string typed = plat::ToUtf16(host);
    const std::u16string marked = u"\\\\?\\" + typed;
    EXPECT_EQ(OpenError(marked.c_str()), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    {
        plat::UserPath path(typed);
        ASSERT_TRUE(path.IsHost());
        EXPECT_EQ(path.HostFile(), host);
        EXPECT_EQ(OpenError(path.c_str()), 0u);
        DWORD elsewhere = 0;
        std::thread([&] { elsewhere = OpenError(path.c_str()); }).join();
        EXPECT_EQ(elsewhere, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_EQ(OpenError(marked.c_str()), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A device path typed to the debugger stays one.
    plat::UserPath device(u"\\MachineData\\x.log");
    EXPECT_FALSE(device.IsHost());
    EXPECT_EQ(std::u16string(device.c_str()), u"\\MachineData\\x.log");
}

// A device root whose parent folder holds a file no tool may reach.
class HostPathEscapes : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/formatter-escape-XXXXXX";
        outer_ = mkdtemp(tmpl);
        fs::create_directory(outer_ + "/device");
        std::ofstream(outer_ + "/keep.txt") << "keep me";
        setenv("FORMATTER_ROOT", (outer_ + "/device").c_str(), 1);
        TempDeviceRoot::Reset();
    }
    void TearDown() override {
        unsetenv("FORMATTER_ROOT");
        TempDeviceRoot::Reset();
        std::error_code ec;
        fs::remove_all(outer_, ec);
    }
    // The entries of the parent folder beside the device root.
    std::set<std::string> Outside() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(outer_))
            if (e.path().filename() != "device") names.insert(e.path().filename());
        return names;
    }
    std::string outer_;
};

TEST_F(HostPathEscapes, ToolPathsWithTheHostPrefixAreRefusedWithError3) {
    const std::string prefix = "\\\\?\\" + outer_;
    auto erase = RunTool("Tembrak", {"SecureErase", prefix + "/keep.txt"});
    EXPECT_NE(erase.out.find("File Open failed for " + prefix + "/keep.txt, error: 3"),
              std::string::npos)
        << erase.out;

    std::ofstream(outer_ + "/device/fs/sim.txt")
        << "job 2 open a1 \\sim\\page.dat\njob 1 a1 65536 0\njob 0 a1 65536 0\njob 3 a1\n";
    auto sim = RunTool("Tembrak", {"FileSimulation", "\\sim.txt", prefix + "/sim", "25", "1", "n"});
    EXPECT_EQ(sim.out.find("Finished loop"), std::string::npos) << sim.out;

    auto console = RunTool("Quorbin", {"-l" + prefix + "/q.log"});
    EXPECT_NE(console.out.find("Error: CreateFile failed for " + prefix + "/q.log:, error=3"),
              std::string::npos)
        << console.out;

    EXPECT_EQ(Outside(), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(Read(outer_ + "/keep.txt"), "keep me");

    // The debugger's user path is the one that may name a host file.
    auto ring = RunTool("Kelvix", {"-ringdump", outer_ + "/ring.log"});
    EXPECT_NE(ring.out.find("DumpRingBuffers returned 0"), std::string::npos) << ring.out;
    EXPECT_EQ(Outside(), (std::set<std::string>{"keep.txt", "ring.log"}));
}

TEST_F(HostPathEscapes, AProfilePathLeavingTheRootStopsEveryToolByName) {
    std::ofstream(outer_ + "/device/device.toml")
        << "[drivers.mip1]\nmemory_image = \"../keep.txt\"\n";
    auto r = RunTool("Tembrak", {"Help"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "device.toml: key 'drivers.mip1.memory_image' leaves the device root: ../keep.txt\n");
    EXPECT_EQ(r.out, "");
    // A store's image is a key that may name a host file.
    std::ofstream(outer_ + "/device/device.toml")
        << "[[stores]]\nname = \"DSK1:\"\nsize_mib = 8\nimage = \"" + outer_ + "/disk.img\"\n";
    r = RunTool("Tembrak", {"ListStores"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::file_size(outer_ + "/disk.img"), 8u << 20);
    EXPECT_EQ(Read(outer_ + "/keep.txt"), "keep me");
}

}  // namespace
