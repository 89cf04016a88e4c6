// Quillon over "EFI1:": the variable calls, the crash, reboot-state and
// auto-recover functions on the device clock, the driver's failures, and the
// one store that the firmware's runtime services share.
#include "platform/quillon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/efi_driver.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/wstr.h"
#include "platform/test_support.h"
#include "uefi/host.h"

namespace {

const GUID kLevelVendor = {
    0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};
constexpr DWORD kNvBsRt = 7;

class QuillonTest : public ::testing::Test {
  protected:
    explicit QuillonTest(const std::string& profile = "") : root_(profile) {}
    void SetUp() override {
        efi_ = CreateFileW(u"EFI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    void TearDown() override {
        if (efi_ != INVALID_HANDLE_VALUE) CloseHandle(efi_);
    }
    LONG Set(const WCHAR* name, DWORD value, const GUID& vendor = kLevelVendor) {
        return UEFISetVariable(efi_, name, &vendor, kNvBsRt, sizeof value, &value);
    }
    // Moves the device clock by `minutes`.
    static void MoveClock(int minutes) {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        ULONGLONG t = (ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) +
                      ULONGLONG(minutes) * 60 * 10000000;
        ft = {DWORD(t), DWORD(t >> 32)};
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ASSERT_TRUE(SetSystemTime(&st));
    }

    plat::testing::TempDeviceRoot root_;
    HANDLE efi_ = INVALID_HANDLE_VALUE;
};

TEST_F(QuillonTest, VariablesReadWriteAndDelete) {
    ASSERT_NE(efi_, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Set(u"CDELevel", 2), UEFI_SUCCESS);
    EXPECT_EQ(root_.ReadFile("uefi/vars/CDELevel-ef288383-8630-4953-ad00-c3508d8beaf4"),
              std::string("\x07\0\0\0\x02\0\0\0", 8));

    DWORD attributes = 0, size = 4, value = 0;
    EXPECT_EQ(UEFIGetVariable(efi_, u"CDELevel", &kLevelVendor, &attributes, &size, &value),
              UEFI_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(attributes, kNvBsRt);

    // Too small a buffer names the size needed and is left alone.
    BYTE one = 0xAA;
    size = 1;
    EXPECT_EQ(UEFIGetVariable(efi_, u"CDELevel", &kLevelVendor, nullptr, &size, &one),
              UEFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(one, 0xAA);

    size = 4;
    EXPECT_EQ(UEFIGetVariable(efi_, u"CDELevel", &QUILLON_CRASH_VENDOR, nullptr, &size, &value),
              UEFI_NOT_FOUND);
    // Size 0 deletes; deleting again finds nothing.
    EXPECT_EQ(UEFISetVariable(efi_, u"CDELevel", &kLevelVendor, 0, 0, nullptr), UEFI_SUCCESS);
    EXPECT_EQ(UEFIGetVariable(efi_, u"CDELevel", &kLevelVendor, nullptr, &size, &value),
              UEFI_NOT_FOUND);
    EXPECT_EQ(UEFISetVariable(efi_, u"CDELevel", &kLevelVendor, 0, 0, nullptr), UEFI_NOT_FOUND);
}

TEST_F(QuillonTest, BadNamesAndBuffersChangeNothing) {
    ASSERT_EQ(Set(u"Keep", 1), UEFI_SUCCESS);
    const std::u16string tooLong(300, u'x');
    const WCHAR unpaired[] = {u'A', 0xD800, 0};
    for (const WCHAR* name : {u"../Keep", u"a/b", u"", unpaired, tooLong.c_str()}) {
        EXPECT_EQ(Set(name, 9), UEFI_INVALID_PARAMETER) << plat::ToUtf8(name);
        DWORD size = 4, value = 0;
        EXPECT_LT(UEFIGetVariable(efi_, name, &kLevelVendor, nullptr, &size, &value), 0);
    }
    DWORD size = 4, value = 0;
    EXPECT_EQ(UEFIGetVariable(efi_, nullptr, &kLevelVendor, nullptr, &size, &value),
              UEFI_INVALID_PARAMETER);
    // An address the driver cannot read or write is refused, not followed.
    EXPECT_EQ(UEFISetVariable(efi_, u"Keep", &kLevelVendor, kNvBsRt, 4,
                              reinterpret_cast<const void*>(uintptr_t(16))),
              UEFI_INVALID_PARAMETER);
    EXPECT_EQ(UEFIGetVariable(efi_, u"Keep", &kLevelVendor, nullptr, &size,
                              reinterpret_cast<void*>(uintptr_t(16))),
              UEFI_INVALID_PARAMETER);
    // A damaged file: too short for its attributes word, or bigger than any
    // variable can be.
    root_.WriteFile("uefi/vars/Short-ef288383-8630-4953-ad00-c3508d8beaf4", "\x07\x00");
    root_.WriteFile("uefi/vars/Huge-ef288383-8630-4953-ad00-c3508d8beaf4",
                    std::string(70 * 1024, '\x07'));
    for (const WCHAR* name : {u"Short", u"Huge"}) {
        size = 4;
        EXPECT_EQ(UEFIGetVariable(efi_, name, &kLevelVendor, nullptr, &size, &value),
                  UEFI_DEVICE_ERROR);
    }
    size = 4;
    ASSERT_EQ(UEFIGetVariable(efi_, u"Keep", &kLevelVendor, nullptr, &size, &value), UEFI_SUCCESS);
    EXPECT_EQ(value, 1u);
}

TEST_F(QuillonTest, EnumeratesInAStableOrder) {
    for (const WCHAR* name : {u"Zeta", u"Alpha", u"Mid"}) ASSERT_EQ(Set(name, 1), UEFI_SUCCESS);
    ASSERT_EQ(Set(u"Alpha", 1, QUILLON_CRASH_VENDOR), UEFI_SUCCESS);

    auto walk = [&] {
        std::vector<std::string> seen;
        WCHAR name[64] = {0};
        GUID vendor = {};
        for (;;) {
            DWORD size = sizeof name;
            LONG st = UEFIGetNextVariableName(efi_, &size, name, &vendor);
            if (st == UEFI_NOT_FOUND) break;
            EXPECT_EQ(st, UEFI_SUCCESS);
            if (st != UEFI_SUCCESS || seen.size() > 8) break;
            EXPECT_EQ(size, (wcslen(name) + 1) * 2);
            seen.push_back(plat::ToUtf8(name) + "/" + std::to_string(vendor.Data1));
        }
        return seen;
    };
    std::vector<std::string> first = walk();
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(walk(), first);

    // The empty name in a one-character buffer: the size needed comes back.
    WCHAR small[1] = {0};
    GUID vendor = {};
    DWORD size = sizeof small;
    EXPECT_EQ(UEFIGetNextVariableName(efi_, &size, small, &vendor), UEFI_BUFFER_TOO_SMALL);
    EXPECT_GT(size, 2u);
}

TEST_F(QuillonTest, LoadsByName) {
    HMODULE lib = LoadLibraryW(u"\\Windows\\QUILLON.DLL");
    ASSERT_NE(lib, nullptr);
    using SetFn = LONG (*)(HANDLE, LPCWSTR, const GUID*, DWORD, DWORD, const void*);
    auto set = reinterpret_cast<SetFn>(GetProcAddress(lib, "UEFISetVariable"));
    ASSERT_NE(set, nullptr);
    DWORD v = 5;
    EXPECT_EQ(set(efi_, u"ByName", &kLevelVendor, kNvBsRt, 4, &v), UEFI_SUCCESS);
    for (const char* entry :
         {"UEFIGetVariable", "UEFIGetNextVariableName", "UEFIGetCrashData", "WriteCrashDataToNVRam",
          "UEFIGetRebootState", "UEFISetRebootState", "GetAutoRecoverMode", "SetAutoRecoverMode",
          "IsOkToAutoRecover", "AutoRecoverReset"})
        EXPECT_NE(GetProcAddress(lib, entry), nullptr) << entry;
    FreeLibrary(lib);
}

TEST_F(QuillonTest, CrashRebootStateAndModeReadBack) {
    ASSERT_EQ(WriteCrashDataToNVRam(efi_, 0xAABBCC, 0x11223344, 0, 6), UEFI_SUCCESS);
    UEFI_CRASH_RECORD record = {};
    ASSERT_EQ(UEFIGetCrashData(efi_, &record), UEFI_SUCCESS);
    EXPECT_EQ(record.values[0], 0xAABBCCu);
    EXPECT_EQ(record.values[1], 0x11223344u);
    EXPECT_EQ(record.values[2], 0u);
    EXPECT_EQ(record.values[3], 6u);

    // Never set: state 0 and mode 0, and both read without failing.
    DWORD state = 9, mode = 9;
    ULONGLONG when = 9;
    EXPECT_EQ(UEFIGetRebootState(efi_, &state, &when), UEFI_SUCCESS);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(when, 0u);
    EXPECT_EQ(GetAutoRecoverMode(efi_, &mode), UEFI_SUCCESS);
    EXPECT_EQ(mode, 0u);

    ASSERT_EQ(UEFISetRebootState(efi_, 1), UEFI_SUCCESS);
    EXPECT_EQ(UEFIGetRebootState(efi_, &state, &when), UEFI_SUCCESS);
    EXPECT_EQ(state, 1u);
    EXPECT_NE(when, 0u);
    EXPECT_EQ(UEFISetRebootState(efi_, 2), UEFI_INVALID_PARAMETER);
    // The mode keeps its whole word.
    ASSERT_EQ(SetAutoRecoverMode(efi_, 5), UEFI_SUCCESS);
    EXPECT_EQ(GetAutoRecoverMode(efi_, &mode), UEFI_SUCCESS);
    EXPECT_EQ(mode, 5u);

    // The reset forgets the reboot state only.
    EXPECT_EQ(AutoRecoverReset(efi_, 1), UEFI_SUCCESS);
    EXPECT_EQ(AutoRecoverReset(efi_, 1), UEFI_SUCCESS) << "nothing left to reset is no failure";
    EXPECT_EQ(AutoRecoverReset(efi_, 2), UEFI_INVALID_PARAMETER);
    EXPECT_EQ(UEFIGetRebootState(efi_, &state, &when), UEFI_SUCCESS);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(GetAutoRecoverMode(efi_, &mode), UEFI_SUCCESS);
    EXPECT_EQ(mode, 5u);
    EXPECT_EQ(UEFIGetCrashData(efi_, &record), UEFI_SUCCESS);

    // A crash record of the wrong size is damaged, not read.
    BYTE shortRecord[8] = {};
    ASSERT_EQ(UEFISetVariable(efi_, u"CrashData", &QUILLON_CRASH_VENDOR, kNvBsRt, 8, shortRecord),
              UEFI_SUCCESS);
    EXPECT_EQ(UEFIGetCrashData(efi_, &record), UEFI_DEVICE_ERROR);
}

// The decision, step by step, across a move of the device clock.
TEST_F(QuillonTest, AutoRecoverRuleFollowsTheDeviceClock) {
    auto ok = [&] { return IsOkToAutoRecover(efi_, 0, QUILLON_AUTORECOVER_QUERY, 0); };
    struct Step {
        const char* what;
        std::function<void()> act;
        LONG expected;
    };
    const Step steps[] = {
        {"mode off", [&] { SetAutoRecoverMode(efi_, 0); }, 0},
        {"mode on, no crash", [&] { SetAutoRecoverMode(efi_, 1); }, 1},
        {"crash, no recovery reboot", [&] { WriteCrashDataToNVRam(efi_, 1, 2, 3, 4); }, 1},
        {"recovery reboot, then a crash at once",
         [&] {
             UEFISetRebootState(efi_, 1);
             WriteCrashDataToNVRam(efi_, 1, 2, 3, 4);
         },
         0},
        {"the same crash with the mode off", [&] { SetAutoRecoverMode(efi_, 0); }, 0},
        {"29 minutes on, crash again",
         [&] {
             SetAutoRecoverMode(efi_, 1);
             MoveClock(29);
             WriteCrashDataToNVRam(efi_, 1, 2, 3, 4);
         },
         0},
        {"35 minutes on, crash again",
         [&] {
             MoveClock(6);
             WriteCrashDataToNVRam(efi_, 1, 2, 3, 4);
         },
         1},
        {"a new recovery reboot restarts the window",
         [&] {
             UEFISetRebootState(efi_, 1);
             WriteCrashDataToNVRam(efi_, 1, 2, 3, 4);
         },
         0},
        {"reboot state 0", [&] { UEFISetRebootState(efi_, 0); }, 1},
        {"reset, then reboot state deleted",
         [&] {
             UEFISetRebootState(efi_, 1);
             AutoRecoverReset(efi_, 1);
         },
         1},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(ok(), s.expected) << s.what;
    }
    EXPECT_EQ(IsOkToAutoRecover(efi_, 0, 1234, 0), UEFI_INVALID_PARAMETER);
    EXPECT_EQ(IsOkToAutoRecover(efi_, 1, QUILLON_AUTORECOVER_QUERY, 0), UEFI_INVALID_PARAMETER);
}

TEST_F(QuillonTest, SetSystemTimeMovesTheDeviceClockOnly) {
    const time_t hostBefore = time(nullptr);
    SYSTEMTIME st;
    GetSystemTime(&st);
    MoveClock(35);
    SYSTEMTIME moved;
    GetSystemTime(&moved);
    FILETIME a, b;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &a));
    ASSERT_TRUE(SystemTimeToFileTime(&moved, &b));
    const ULONGLONG diff = (ULONGLONG(b.dwHighDateTime) << 32 | b.dwLowDateTime) -
                           (ULONGLONG(a.dwHighDateTime) << 32 | a.dwLowDateTime);
    EXPECT_GE(diff, 35ull * 60 * 10000000);
    EXPECT_LT(diff, 36ull * 60 * 10000000);
    EXPECT_LT(time(nullptr) - hostBefore, 60) << "the host's clock stays where it was";
    // Another process of the device sees the same clock: the offset is in the root.
    EXPECT_FALSE(root_.ReadFile("clock_offset").empty());

    SYSTEMTIME bad = moved;
    bad.wMonth = 13;
    EXPECT_FALSE(SetSystemTime(&bad));
}

TEST_F(QuillonTest, InvalidHandleFailsEveryCall) {
    CloseHandle(efi_);
    const HANDLE stale = efi_;
    efi_ = INVALID_HANDLE_VALUE;
    DWORD v = 1, size = 4, mode = 0, state = 0;
    UEFI_CRASH_RECORD record;
    for (HANDLE h : {stale, INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
        EXPECT_EQ(UEFISetVariable(h, u"V", &kLevelVendor, kNvBsRt, 4, &v), UEFI_INVALID_PARAMETER);
        EXPECT_EQ(UEFIGetVariable(h, u"V", &kLevelVendor, nullptr, &size, &v),
                  UEFI_INVALID_PARAMETER);
        EXPECT_LT(UEFIGetCrashData(h, &record), 0);
        EXPECT_LT(WriteCrashDataToNVRam(h, 1, 2, 3, 4), 0);
        EXPECT_LT(UEFIGetRebootState(h, &state, nullptr), 0);
        EXPECT_LT(GetAutoRecoverMode(h, &mode), 0);
        EXPECT_LT(AutoRecoverReset(h, 1), 0);
        EXPECT_NE(IsOkToAutoRecover(h, 0, QUILLON_AUTORECOVER_QUERY, 0), 1);
    }
}

// The firmware's runtime services and Quillon read and write one store.
TEST_F(QuillonTest, FirmwareAndQuillonShareOneStore) {
    ASSERT_EQ(Set(u"AndroidEnableEx", 0x01), UEFI_SUCCESS);
    uefi_host::Firmware fw;
    EFI_RUNTIME_SERVICES* rt = fw.SystemTable()->RuntimeServices;
    EFI_GUID vendor;
    std::memcpy(&vendor, &kLevelVendor, sizeof vendor);
    UINT8 byte = 0;
    UINTN size = 1;
    EXPECT_EQ(
        rt->GetVariable(const_cast<CHAR16*>(u"AndroidEnableEx"), &vendor, nullptr, &size, &byte),
        EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    UINT32 word = 0;
    EXPECT_EQ(
        rt->GetVariable(const_cast<CHAR16*>(u"AndroidEnableEx"), &vendor, nullptr, &size, &word),
        EFI_SUCCESS);
    EXPECT_EQ(word, 1u);

    UINT8 fresh = 1;
    ASSERT_EQ(rt->SetVariable(const_cast<CHAR16*>(u"AndroidFreshInstall"), &vendor, 7, 1, &fresh),
              EFI_SUCCESS);
    DWORD attributes = 0, got = 0, dsize = 4;
    EXPECT_EQ(
        UEFIGetVariable(efi_, u"AndroidFreshInstall", &kLevelVendor, &attributes, &dsize, &got),
        UEFI_SUCCESS);
    EXPECT_EQ(dsize, 1u);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(attributes, kNvBsRt);
}

class QuillonWithoutDriver : public QuillonTest {
  protected:
    QuillonWithoutDriver() : QuillonTest("[drivers.efi1]\npresent = false\n") {}
};

TEST_F(QuillonWithoutDriver, OpenFails) {
    EXPECT_EQ(efi_, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

class QuillonWithFaults : public QuillonTest {
  protected:
    QuillonWithFaults()
        : QuillonTest("[[faults]]\ndevice = \"EFI1:\"\nrequest = " +
                      std::to_string(IOCTL_EFI_SET_VARIABLE) +
                      "\nerror = 31\n"
                      "[[faults]]\ndevice = \"EFI1:\"\nrequest = " +
                      std::to_string(IOCTL_EFI_GET_VARIABLE) + "\nerror = 2\ncall = 1\n") {}
};

TEST_F(QuillonWithFaults, DriverFailuresBecomeStatuses) {
    DWORD v = 1, size = 4;
    EXPECT_EQ(UEFISetVariable(efi_, u"V", &kLevelVendor, kNvBsRt, 4, &v), UEFI_DEVICE_ERROR);
    EXPECT_EQ(WriteCrashDataToNVRam(efi_, 1, 2, 3, 4), UEFI_DEVICE_ERROR);
    // The first read fails as not found; the second reaches the store.
    EXPECT_EQ(UEFIGetVariable(efi_, u"V", &kLevelVendor, nullptr, &size, &v), UEFI_NOT_FOUND);
    EXPECT_EQ(GetAutoRecoverMode(efi_, &v), UEFI_SUCCESS);
}

}  // namespace
