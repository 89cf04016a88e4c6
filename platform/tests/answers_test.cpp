// Scripted answers from the profile: they stand in for the driver, on stream
// devices and on the disk driver alike, counted per call as faults are.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ce.h"
#include "platform/device.h"
#include "platform/diskio.h"
#include "platform/storemgr.h"
#include "platform/test_support.h"

namespace {

// Request 7 writes "drv!" to its output; a read gives "rd".
class ModelOpen : public plat::DeviceOpen {
  public:
    BOOL Read(void* buffer, DWORD size, DWORD* read) override {
        DWORD n = size < 2 ? size : 2;
        memcpy(buffer, "rd", n);
        if (read) *read = n;
        return TRUE;
    }
    BOOL IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
        if (code != 7 || outSize < 4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        memcpy(out, "drv!", 4);
        if (returned) *returned = 4;
        return TRUE;
    }
};
class ModelDevice : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<ModelOpen>();
    }
};
PLAT_REGISTER_DEVICE(u"ANS1:", "drivers.ans1", true, ModelDevice);

// A driver that finds its request in the output buffer and answers in the
// input buffer (and the output), as the console's copy layer expects.
class InPlaceOpen : public plat::DeviceOpen {
  public:
    bool AnswersInInputBuffer() const override { return true; }
    BOOL IoControl(DWORD, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        if (!in || !out || inSize != outSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        memcpy(in, out, inSize);
        if (returned) *returned = inSize;
        return TRUE;
    }
};
class InPlaceDevice : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<InPlaceOpen>();
    }
};
PLAT_REGISTER_DEVICE(u"ANI1:", "drivers.ani1", true, InPlaceDevice);

std::string Ask(HANDLE h, DWORD code, DWORD outSize, BOOL* ok, DWORD* returned) {
    char out[8];
    memset(out, '.', sizeof out);
    *returned = 99;
    *ok = DeviceIoControl(h, code, nullptr, 0, out, outSize, returned, nullptr);
    return std::string(out, 8);
}

TEST(Answers, StandInForTheDriverByCallAndSize) {
    plat::testing::TempDeviceRoot root(
        "[[answers]]\ndevice = \"ans1:\"\nrequest = 7\ncall = 2\ndata = \"41424344454647\"\n"
        "[[answers]]\ndevice = \"ANS1:\"\nrequest = 9\ndata = \"\"\n"
        "[[faults]]\ndevice = \"ANS1:\"\nrequest = 9\ncall = 3\nerror = 21\n");
    HANDLE h =
        CreateFileW(u"ANS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BOOL ok;
    DWORD n;
    EXPECT_EQ(Ask(h, 7, 8, &ok, &n), "drv!....");  // call 1: the driver
    EXPECT_TRUE(ok);
    EXPECT_EQ(Ask(h, 7, 5, &ok, &n), "ABCDE...");  // call 2: the answer, cut to the buffer
    EXPECT_TRUE(ok);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(Ask(h, 9, 8, &ok, &n), "........");  // empty data: what was there stays
    EXPECT_TRUE(ok);
    EXPECT_EQ(n, 0u);
    Ask(h, 9, 8, &ok, &n);
    // The third call: the fault comes first and writes nothing.
    EXPECT_EQ(Ask(h, 9, 8, &ok, &n), "........");
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), 21u);
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST(Answers, GoWhereTheDriverAnswers) {
    // An output-buffer driver's answer leaves the input alone; an in-place
    // driver's answer reaches the input buffer, cut to it, and the output too.
    plat::testing::TempDeviceRoot root(
        "[[answers]]\ndevice = \"ANS1:\"\nrequest = 3\ndata = \"414243\"\n"
        "[[answers]]\ndevice = \"ANI1:\"\nrequest = 3\ndata = \"414243\"\n");
    struct Case {
        const char16_t* device;
        DWORD inSize;
        std::string in, out;
        DWORD returned;
    } cases[] = {
        {u"ANS1:", 8, "--------", "ABC.....", 3},
        {u"ANI1:", 8, "ABC-----", "ABC.....", 3},
        {u"ANI1:", 2, "AB------", "ABC.....", 3},
    };
    for (const Case& c : cases) {
        HANDLE h = CreateFileW(c.device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char in[8], out[8];
        memset(in, '-', sizeof in);
        memset(out, '.', sizeof out);
        DWORD n = 99;
        EXPECT_TRUE(DeviceIoControl(h, 3, in, c.inSize, out, 8, &n, nullptr));
        EXPECT_EQ(std::string(in, 8), c.in);
        EXPECT_EQ(std::string(out, 8), c.out);
        EXPECT_EQ(n, c.returned);
        CloseHandle(h);
    }
}

TEST(Answers, StandInForAReadByCallAndSize) {
    plat::testing::TempDeviceRoot root(
        "[[answers]]\ndevice = \"ANS1:\"\nrequest = \"read\"\ncall = 2\ndata = \"414243\"\n"
        "[[answers]]\ndevice = \"ANS1:\"\nrequest = \"read\"\ncall = 3\ndata = \"\"\n"
        "[[answers]]\ndevice = \"ANS1:\"\nrequest = \"ioctl\"\ndata = \"5a\"\n");
    HANDLE h =
        CreateFileW(u"ANS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        DWORD size;
        std::string bytes;
        DWORD read;
    };
    // Call 1 the driver (an "ioctl" answer is no read answer), call 2 the
    // profile's bytes cut to the buffer, call 3 nothing written, call 4 the driver.
    const Case cases[] = {{8, "rd......", 2}, {2, "AB......", 2}, {8, "........", 0},
                          {8, "rd......", 2}};
    for (const Case& c : cases) {
        char buffer[8];
        memset(buffer, '.', sizeof buffer);
        DWORD read = 99;
        ASSERT_TRUE(ReadFile(h, buffer, c.size, &read, nullptr));
        EXPECT_EQ(std::string(buffer, 8), c.bytes);
        EXPECT_EQ(read, c.read);
    }
    CloseHandle(h);
}

TEST(Answers, CountTheSameThroughStoreAndDeviceHandles) {
    plat::testing::TempDeviceRoot root(
        "[[stores]]\nname = \"DSK1:\"\nsize_mib = 4\n"
        "[[answers]]\ndevice = \"DSK1:\"\nrequest = 0x72010\ncall = 2\ndata = \"5a5a\"\n");
    HANDLE store = OpenStore(u"DSK1:");
    HANDLE dev =
        CreateFileW(u"dsk1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
    uint8_t page[512];
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(store, IOCTL_DISK_IDENTIFY, nullptr, 0, page, 512, &n, nullptr));
    EXPECT_EQ(n, 512u);  // call 1 (store handle): the driver's page
    memset(page, 0, sizeof page);
    ASSERT_TRUE(DeviceIoControl(dev, IOCTL_DISK_IDENTIFY, nullptr, 0, page, 512, &n, nullptr));
    EXPECT_EQ(n, 2u);  // call 2 (device handle): the answer
    EXPECT_EQ(page[0], 0x5A);
    EXPECT_EQ(page[2], 0);
    ASSERT_TRUE(DeviceIoControl(store, IOCTL_DISK_IDENTIFY, nullptr, 0, page, 512, &n, nullptr));
    EXPECT_EQ(n, 512u);
    CloseHandle(dev);
    CloseHandle(store);
}

}  // namespace
