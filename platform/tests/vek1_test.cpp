// The simulated secure storage driver: what it refuses (and then writes
// nothing), the order a chunked image must come in, and state that outlives
// the driver instance as it outlives a process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/ce.h"
#include "platform/membroker.h"
#include "platform/test_support.h"
#include "platform/vekmar.h"

namespace {

HANDLE Open(const char16_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class Vek1Test : public ::testing::Test {
  protected:
    Vek1Test() : root_("[drivers.mem1]\nplatform_pool_size = 65536\n") {}
    void SetUp() override {
        HANDLE broker = Open(u"MEM1:");
        ASSERT_NE(broker, INVALID_HANDLE_VALUE);
        MemBrokerRequest r = {};
        r.poolId = MEMBROKER_POOL_PLATFORM;
        ASSERT_TRUE(DeviceIoControl(broker, IOCTL_GET_MEMORY_BUFFER, &r, sizeof r, nullptr, 0,
                                    nullptr, nullptr));
        CloseHandle(broker);
        pool_ = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(r.bufferAddress));
        for (DWORD i = 0; i < 65536; ++i) pool_[i] = static_cast<BYTE>(i * 3);
        vek_ = Open(u"vek1:");
        ASSERT_NE(vek_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(vek_); }

    DWORD Plain(DWORD size, DWORD offset = 0, const char* tag = VEKMAR_UPGRADE_TAG,
                DWORD chunk = 1) {
        VekmarUpgradeRequest r = {};
        r.imageSize = size;
        r.bufferAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(pool_)) + offset;
        r.chunkNumber = chunk;
        r.chunkCount = 1;
        std::memcpy(r.tag, tag, 8);
        return DeviceIoControl(vek_, IOCTL_VEKMAR_FW_UPGRADE, &r, sizeof r, &r, sizeof r, nullptr,
                               nullptr)
                   ? 0
                   : GetLastError();
    }
    DWORD Chunk(DWORD number, DWORD count, DWORD bytes, DWORD offset, const char* name = "fw.hex") {
        VekmarUpgradeExRequest r = {};
        r.chunkBytes = bytes;
        r.bufferAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(pool_)) + offset;
        r.chunkNumber = number;
        r.chunkCount = count;
        std::strcpy(r.imageName, name);
        std::memcpy(r.tag, VEKMAR_UPGRADE_TAG, 8);
        return DeviceIoControl(vek_, IOCTL_VEKMAR_FW_UPGRADE_EX, &r, sizeof r, &r, sizeof r,
                               nullptr, nullptr)
                   ? 0
                   : GetLastError();
    }
    std::string Image() const { return root_.ReadFile("run/vek1-image.bin"); }
    std::string Pool(DWORD offset, DWORD n) const {
        return std::string(reinterpret_cast<const char*>(pool_) + offset, n);
    }
    // The driver as a new process sees it.
    void Reopen() {
        CloseHandle(vek_);
        plat::ResetDevices();
        vek_ = Open(u"VEK1:");
    }

    plat::testing::TempDeviceRoot root_;
    BYTE* pool_ = nullptr;
    HANDLE vek_ = INVALID_HANDLE_VALUE;
};

TEST_F(Vek1Test, RefusedUpgradesWriteNothing) {
    EXPECT_EQ(Plain(0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Plain(100, 0, "WRONGTAG"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Plain(100, 0, VEKMAR_UPGRADE_TAG, 2), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Plain(65537), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // past the pool
    EXPECT_EQ(Plain(100, 65500), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Chunk(2, 3, 100, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // no chunk 1
    EXPECT_FALSE(std::filesystem::exists(root_.Path("run/vek1-image.bin")));
    ASSERT_EQ(Plain(65536), 0u);
    EXPECT_EQ(Image(), Pool(0, 65536));
    // One upgrade at a time.
    EXPECT_EQ(Plain(10), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(Image().size(), 65536u);
}

TEST_F(Vek1Test, ChunksComeInOrderForOneImage) {
    ASSERT_EQ(Chunk(1, 3, 1000, 0), 0u);
    EXPECT_EQ(Chunk(3, 3, 1000, 2000), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Chunk(2, 4, 1000, 1000), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Chunk(2, 3, 1000, 1000, "other.hex"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Image(), Pool(0, 1000));
    // The next chunk is expected across processes too.
    Reopen();
    ASSERT_EQ(Chunk(2, 3, 1000, 1000), 0u);
    ASSERT_EQ(Chunk(3, 3, 0, 0), 0u);  // an empty last chunk
    EXPECT_EQ(Image(), Pool(0, 2000));
    // The image's name is known now.
    VekmarVersionExRequest v = {};
    std::strcpy(v.imageName, "fw.hex");
    ASSERT_TRUE(DeviceIoControl(vek_, IOCTL_VEKMAR_CODE_VERSION_EX, &v, sizeof v, &v, sizeof v,
                                nullptr, nullptr));
    EXPECT_STREQ(v.version, "VK-2.7.118");
    // A name without its terminator in the field is refused.
    std::memset(v.imageName, 'x', sizeof v.imageName);
    EXPECT_FALSE(DeviceIoControl(vek_, IOCTL_VEKMAR_CODE_VERSION_EX, &v, sizeof v, &v, sizeof v,
                                 nullptr, nullptr));
}

TEST_F(Vek1Test, ProgressMovesOnDeviceTimeAndEnds) {
    root_.WriteProfile(
        "time_scale = 0.001\n[drivers.mem1]\nplatform_pool_size = 65536\n"
        "[drivers.vek1]\nupgrade_ms = 1000000\nupgrade_result = 7\n");
    Reopen();
    ASSERT_EQ(Plain(10), 0u);
    VekmarUpgradeStatus st = {VEKMAR_STATUS_PRESET, 0};
    ASSERT_TRUE(DeviceIoControl(vek_, IOCTL_VEKMAR_UPGRADE_STATUS, &st, sizeof st, &st, sizeof st,
                                nullptr, nullptr));
    EXPECT_EQ(st.status, VEKMAR_STATUS_RUNNING);
    EXPECT_LT(st.percentComplete, 100u);
    Sleep(1000000);  // a second of real time
    ASSERT_TRUE(DeviceIoControl(vek_, IOCTL_VEKMAR_UPGRADE_STATUS, &st, sizeof st, &st, sizeof st,
                                nullptr, nullptr));
    EXPECT_EQ(st.status, 7u);
    EXPECT_EQ(st.percentComplete, 100u);
    EXPECT_TRUE(DeviceIoControl(vek_, IOCTL_VEKMAR_UPGRADE_COMPLETE, nullptr, 0, nullptr, 0,
                                nullptr, nullptr));
}

}  // namespace
