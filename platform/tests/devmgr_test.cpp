#include <gtest/gtest.h>

#include "platform/ce.h"
#include "platform/devmgr.h"
#include "platform/registry.h"
#include "platform/test_support.h"

namespace {

HANDLE OpenTwc() {
    return CreateFileW(u"TWC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

TEST(DeviceManager, LoadsOnceRecordsTheEntriesAndUnloads) {
    plat::testing::TempDeviceRoot root("[drivers.twc1]\nloaded = false\n");
    EXPECT_EQ(OpenTwc(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_TRUE(plat::DeviceLoaded(u"HWI1:"));  // the platform loaded it at start-up

    DWORD one = 1;
    REGINI entry = {u"TestHarness", reinterpret_cast<BYTE*>(&one), 4, REG_DWORD};
    HANDLE a = ActivateDeviceEx(u"Drivers\\QZ\\Print\\Tarnway", &entry, 1, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(plat::DeviceLoaded(u"twc1:"));
    std::string hive = root.ReadFile("registry");
    EXPECT_NE(hive.find("\"Key\"=\"Drivers\\\\QZ\\\\Print\\\\Tarnway\"\n\"Name\"=\"TWC1:\"\n"
                        "\"TestHarness\"=dword:00000001"),
              std::string::npos)
        << hive;
    HANDLE h = OpenTwc();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // Loaded already (also for the next process, which reads the hive).
    EXPECT_EQ(ActivateDeviceEx(u"Drivers\\QZ\\Print\\Tarnway", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_IN_USE);

    EXPECT_TRUE(DeactivateDevice(a));
    EXPECT_FALSE(plat::DeviceLoaded(u"TWC1:"));
    EXPECT_FALSE(DeactivateDevice(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(DeviceManager, RefusesKeysThatNameNoDriverAndAbsentDevices) {
    plat::testing::TempDeviceRoot root("[drivers.twc1]\npresent = false\n");
    struct Case {
        const char* text;
        DWORD error;
    } cases[] = {
        {"[HKEY_LOCAL_MACHINE\\K]\n\"Prefix\"=\"TWC\"\n", ERROR_BAD_CONFIGURATION},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"Dll\"=\"Other.dll\"\n\"Prefix\"=\"TWC\"\n",
         ERROR_BAD_CONFIGURATION},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"Dll\"=\"tarnway.dll\"\n\"Prefix\"=\"TWC\"\n"
         "\"Index\"=dword:00000002\n",
         ERROR_BAD_CONFIGURATION},
        {"[HKEY_LOCAL_MACHINE\\K]\n\"Dll\"=\"tarnway.dll\"\n\"Prefix\"=\"TWC\"\n",
         ERROR_DEV_NOT_EXIST},
    };
    EXPECT_EQ(ActivateDeviceEx(u"No\\Such\\Key", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_CONFIGURATION);
    for (const Case& c : cases) {
        root.WriteFile("registry", c.text);
        EXPECT_EQ(ActivateDeviceEx(u"K", nullptr, 0, nullptr), nullptr) << c.text;
        EXPECT_EQ(GetLastError(), c.error) << c.text;
    }
}

}  // namespace
