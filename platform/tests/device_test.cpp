#include <gtest/gtest.h>

#include <cstring>

#include "platform/ce.h"
#include "platform/device.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

// A tiny driver: request 1 echoes its input into its output.
class EchoOpen : public plat::DeviceOpen {
public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        if (code != 1 || outSize < inSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        memcpy(out, in, inSize);
        if (returned) *returned = inSize;
        return TRUE;
    }
};
class EchoDevice : public plat::Device {
public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<EchoOpen>();
    }
};
PLAT_REGISTER_DEVICE(u"TST1:", "drivers.tst1", true, EchoDevice);

DWORD Echo(HANDLE h, BOOL* ok) {
    char in[4] = "abc", out[4] = {};
    DWORD n = 0;
    *ok = DeviceIoControl(h, 1, in, 4, out, 4, &n, nullptr);
    return *ok ? n : GetLastError();
}

TEST(Devices, OpenByNameWithoutCaseAndDispatch) {
    TempDeviceRoot root;
    HANDLE h = CreateFileW(u"tst1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(h, nullptr);
    EXPECT_NE(reinterpret_cast<uintptr_t>(h), 1u);
    BOOL ok;
    EXPECT_EQ(Echo(h, &ok), 4u);
    EXPECT_TRUE(ok);
    CloseHandle(h);
    EXPECT_EQ(Echo(h, &ok), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Echo(reinterpret_cast<HANDLE>(1), &ok), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateFileW(u"XYZ9:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    auto log = plat::RequestLog(u"TST1:");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1].request, "ioctl 0x00000001");
}

TEST(Devices, RequestsAreKeptInProcessOnlyWhenAskedFor) {
    TempDeviceRoot root;
    plat::KeepRequestLog(false);  // as in every tool: nobody reads them
    HANDLE h = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BOOL ok;
    for (int i = 0; i < 100; i++) Echo(h, &ok);
    EXPECT_TRUE(plat::RequestLog().empty()) << "a server's requests must not pile up in memory";
    plat::KeepRequestLog(true);
    Echo(h, &ok);
    CloseHandle(h);
    EXPECT_EQ(plat::RequestLog(u"TST1:").size(), 2u);
}

TEST(Devices, ProfileMakesDevicesAbsentAndRequestsFail) {
    TempDeviceRoot root("[drivers.tst1]\npresent = false\n");
    EXPECT_EQ(CreateFileW(u"TST1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    root.WriteProfile(
        "[[faults]]\ndevice = \"TST1:\"\nrequest = 1\nerror = 1117\ncall = 2\n"
        "[[faults]]\ndevice = \"tst1:\"\nrequest = \"open\"\nerror = 55\ncall = 3\n");
    HANDLE h = CreateFileW(u"TST1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BOOL ok;
    Echo(h, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Echo(h, &ok), 1117u);  // only the second call fails
    EXPECT_FALSE(ok);
    Echo(h, &ok);
    EXPECT_TRUE(ok);
    CloseHandle(h);
    HANDLE h2 = CreateFileW(u"TST1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h2, INVALID_HANDLE_VALUE);
    CloseHandle(h2);
    EXPECT_EQ(CreateFileW(u"TST1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 55u);
}

TEST(Profile, BadProfilesAreRefusedNamingTheKey) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"time_scale = 0.5\n[network]\nbind = \"127.0.0.1\"\n", ""},
        {"bogus = 1\n", "device.toml: unknown key 'bogus'"},
        {"[drivers.tst1]\npresnt = true\n", "device.toml: unknown key 'drivers.tst1.presnt'"},
        {"time_scale = \"fast\"\n", "device.toml: key 'time_scale' must be a number"},
        {"[[faults]]\ndevice = 3\n", "device.toml: key 'faults.0.device' must be a string"},
        {"time_scale = \n", "device.toml: line 1"},
    };
    for (auto& c : cases) {
        TempDeviceRoot root(c.text);
        std::string error;
        bool ok = plat::LoadProfile(&error);
        if (!*c.message) {
            EXPECT_TRUE(ok) << error;
            EXPECT_DOUBLE_EQ(plat::ProfileNumber("time_scale", 1), 0.5);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        }
    }
}

TEST(Kernel, HostLinkQueryAnswersTheProfile) {
    for (bool enabled : {false, true}) {
        TempDeviceRoot root(enabled ? "[host_link]\nenabled = true\n" : "");
        DWORD in = 0, flag = 7;
        ASSERT_TRUE(KernelIoControl(IOCTL_HAL_HOST_LINK, &in, 0, &flag, 4, nullptr));
        EXPECT_EQ(flag, enabled ? 1u : 0u);
        in = 1;
        EXPECT_TRUE(KernelIoControl(IOCTL_HAL_HOST_LINK, &in, 0, &flag, 4, nullptr));
    }
    DWORD x = 0;
    EXPECT_FALSE(KernelIoControl(0x01010000, &x, 4, &x, 4, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
