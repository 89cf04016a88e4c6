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
    // The size test comes before the copy, so the output is never overrun. `returned` may be null.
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

// Returns the byte count on success and the last error otherwise, so `ok` is needed to tell the
// two apart.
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
    // Value 1 is used below as a handle that must be refused, so a real handle may not have it.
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
    // Entry 0 comes from the open, which makes the first echo entry 1.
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
    // The new profile applies without a restart, and its device names match in either case. Calls
    // are counted from here, separately for each fault: the second echo fails with 1117, and the
    // third open, after `h` and `h2`, fails with 55. The open refused above does not count.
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
    // An empty message marks the profile that must load. Entries of a table array are named by an
    // index from 0, as in 'faults.0.device'.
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
            // The fallback of 1 differs from 0.5, so the value must have come from the profile.
            EXPECT_DOUBLE_EQ(plat::ProfileNumber("time_scale", 1), 0.5);
        } else {
            EXPECT_FALSE(ok);
            // Searching backwards from position 0 matches only at the start, so the error may go
            // on after the expected text.
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        }
    }
}

// Values that would be quietly replaced, paths that leave the device root, and
// text the parser must refuse without tripping over itself.
TEST(Profile, BadValuesPathsAndTextAreRefusedNamingTheKey) {
    const std::string store = "[[stores]]\nname = \"DSK1:\"\n";
    struct {
        std::string text;
        std::string message;  // "" : accepted
    } cases[] = {
        {store + "size_mib = 0\n", "device.toml: key 'stores.0.size_mib' must be from 1 to 1048575"},
        {store + "size_mib = -5\n", "device.toml: key 'stores.0.size_mib' must be from 1 to"},
        {store + "size_mib = 17592186044417\n", "device.toml: key 'stores.0.size_mib' must be from"},
        {store + "size_mib = 1048576\n", "device.toml: key 'stores.0.size_mib' must be from"},
        {store + "size_mib = 1048575\n", ""},
        {store + "sector_size = 1000\n", "device.toml: key 'stores.0.sector_size' must be 512 or 4096"},
        {store + "sector_size = -512\n", "device.toml: key 'stores.0.sector_size' must be 512 or"},
        {store + "sector_size = 4096\n", ""},
        {"[[stores]]\nname = \"\"\n", "device.toml: key 'stores.0.name' must not be empty"},
        {store + store, "device.toml: key 'stores.1.name' repeats the value of 'stores.0.name'"},
        {store + "[[stores]]\nname = \"dsk1:\"\n", "device.toml: key 'stores.1.name' repeats"},
        {"[[faults]]\ndevice = \"DSK1:\"\ncall = -1\n", "device.toml: key 'faults.0.call' must be at least 1"},
        {"time_scale = nan\n", "device.toml: key 'time_scale' must be a finite number"},
        {"time_scale = 0\n", "device.toml: key 'time_scale' must be from 1e-06 to 1000"},
        {"[uefi]\npool_limit_mib = -1\n", "device.toml: key 'uefi.pool_limit_mib' must be from 0 to 4096"},
        {store + "image = \"../../x.img\"\n", "device.toml: key 'stores.0.image' leaves the device root"},
        {store + "image = \"stores/../images/./a.img\"\n", ""},
        {store + "image = \"/srv/disk.img\"\n", ""},
        {"[debug]\noutput = \"/elsewhere\"\n",
         "device.toml: key 'debug.output' must be a path inside the device root"},
        {"[uefi]\nimage_dir = \"fs/EFI/Fenwold/../../../../x\"\n",
         "device.toml: key 'uefi.image_dir' leaves the device root"},
        {"[[[tores]]\n", "device.toml: malformed"},
        {"[[fa\xc3\xa9lts]]\n", "device.toml: line 1, column 5: a character that is not ASCII"},
        {"a = 1 \xc3\xa9\n", "device.toml: line 1, column 7"},
        {"\xEF\xBB\xBF# caf\xc3\xa9\n[debug]\noutput = \"caf\xc3\xa9.log\" # \xc3\xa9\n", ""},
        {"[debug]\noutput = \"\"\"x\"\"\"\"\"\n\xc3\xa9 = 1\n", "device.toml: line 3, column 1"},
        {"[debug]\noutput =0\"\"\"r\xc3\xa9\"\"\"\n", "device.toml: line 2, column 10: a string where"},
        {"[debug]\noutput = \"\"\"a\\\n  \xc3\xa9\"\"\"\n", "device.toml: line 2, column 12: a character"},
        {"[debug]\noutput = \"a\\\xc3\xa9\"\n", "device.toml: line 2, column 12: a character"},
        {"[debug]\noutput = \"\"\"a\\\n  b\xc3\xa9\\\\\"\"\"\n", ""},
    };
    for (auto& c : cases) {
        TempDeviceRoot root(c.text);
        std::string error;
        bool ok = plat::LoadProfile(&error);
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.text << ": " << error;
        }
    }
}

TEST(Kernel, HostLinkQueryAnswersTheProfile) {
    for (bool enabled : {false, true}) {
        TempDeviceRoot root(enabled ? "[host_link]\nenabled = true\n" : "");
        // Starting at 7 shows that the call wrote the flag, whether the answer is 0 or 1.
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
