#include <gtest/gtest.h>

#include <string>

#include "platform/ce.h"
#include "platform/library.h"
#include "platform/profile.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

int TestAdd(int a, int b) { return a + b; }
PLAT_REGISTER_LIBRARY(u"Test.Lib.dll", {"TestAdd", plat::LibraryProc(&TestAdd)});

TEST(Libraries, LoadByFileNameWithoutCaseAndFolder) {
    TempDeviceRoot root;
    for (const char16_t* name : {u"Test.Lib.dll", u"TEST.LIB.DLL", u"\\Windows\\test.lib.dll"}) {
        HMODULE m = LoadLibraryW(name);
        ASSERT_NE(m, nullptr);
        auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(m, "TestAdd"));
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(2, 3), 5);
        EXPECT_EQ(GetProcAddressW(m, u"TestAdd"), reinterpret_cast<FARPROC>(add));
        EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(m));
        EXPECT_FALSE(FreeLibrary(m));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(LoadLibraryW(u"nothere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Libraries, ProfileTakesALibraryAway) {
    TempDeviceRoot root("[libraries.\"test.lib.dll\"]\npresent = false\n");
    std::string error;
    ASSERT_TRUE(plat::LoadProfile(&error)) << error;
    EXPECT_EQ(LoadLibraryW(u"Test.Lib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Libraries, QuotedKeysWithDotsAreCheckedAsOneSegment) {
    TempDeviceRoot root("[libraries.\"Test.Lib.dll\"]\nprezent = false\n");
    std::string error;
    EXPECT_FALSE(plat::LoadProfile(&error));
    EXPECT_NE(error.find("prezent"), std::string::npos) << error;
}

}  // namespace
