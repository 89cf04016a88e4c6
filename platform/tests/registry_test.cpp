/*
 * Drives the registry calls against a fresh device root and checks both what they return and the
 * text they leave in the root's "registry" file. The first test writes values through a key
 * handle, compares the file's text, appends to the file from outside, and then enumerates, queries
 * and deletes through new handles. The second starts from a damaged file and checks which values
 * can still be read. The file is the state the calls share, so an edit made between two calls
 * shows up in the second.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ce.h"
#include "platform/registry.h"
#include "platform/test_support.h"

namespace {

std::u16string Name(const WCHAR* s) { return std::u16string(s); }

TEST(Registry, ValuesPersistAsTextInOrderAndReadBackFromTheFile) {
    plat::testing::TempDeviceRoot root;
    HKEY k;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Sub\\Leaf", 0, nullptr, 0, 0, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    DWORD dw = 0x1234ABCD;
    const BYTE bin[] = {1, 2, 0xFE};
    // In memory this is eight characters and a terminator, 18 bytes. In the file each backslash
    // and quote gains a backslash in front.
    const char16_t text[] = u"C:\\a \"q\"";
    ASSERT_EQ(RegSetValueExW(k, u"Number", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4), 0);
    ASSERT_EQ(
        RegSetValueExW(k, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
    ASSERT_EQ(RegSetValueExW(k, u"Blob", 0, REG_BINARY, bin, 3), 0);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A closed key handle is refused, not closed twice.
    EXPECT_EQ(RegCloseKey(k), static_cast<LONG>(ERROR_INVALID_HANDLE));

    std::string file = root.ReadFile("registry");
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Test\\Sub\\Leaf]\n\"Number\"=dword:1234abcd\n"
                        "\"Text\"=\"C:\\\\a \\\"q\\\"\"\n\"Blob\"=hex:01,02,fe\n"),
              std::string::npos)
        << file;

    // Another process edits the file: the next call sees its text.
    root.WriteFile("registry", file +
                                   "\n[HKEY_LOCAL_MACHINE\\Seeded]\n\"Index\"=dword:00000007\n"
                                   "\"Path\"=hex(2):41,00,00,00\n");
    DWORD v = 0;
    // Key and value names match without regard to case: the file says "Seeded" and "Index".
    EXPECT_TRUE(plat::RegistryReadDword(u"seeded", u"index", &v));
    EXPECT_EQ(v, 7u);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TEST\\sub\\LEAF", 0, 0, &k), ERROR_SUCCESS);
    WCHAR name[16];
    BYTE data[32];
    const char16_t* names[] = {u"Number", u"Text", u"Blob"};
    const DWORD types[] = {REG_DWORD, REG_SZ, REG_BINARY};
    // Enumeration follows the order in which the values were set, not the alphabet. Both sizes are
    // reset on each pass because the call overwrites them.
    for (DWORD i = 0; i < 3; ++i) {
        DWORD nameChars = 16, size = sizeof data, type = 0;
        ASSERT_EQ(RegEnumValueW(k, i, name, &nameChars, nullptr, &type, data, &size), 0);
        EXPECT_EQ(Name(name), names[i]);
        EXPECT_EQ(type, types[i]);
    }
    DWORD nameChars = 16, size = sizeof data, type;
    EXPECT_EQ(RegEnumValueW(k, 3, name, &nameChars, nullptr, &type, data, &size),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    // Too small a name or data buffer: ERROR_MORE_DATA with the size needed.
    nameChars = 3;
    EXPECT_EQ(RegEnumValueW(k, 0, name, &nameChars, nullptr, &type, data, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    // Six letters of "Number" and the terminator.
    EXPECT_EQ(nameChars, 7u);
    nameChars = 16;
    size = 4;
    EXPECT_EQ(RegEnumValueW(k, 1, name, &nameChars, nullptr, &type, data, &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    // The 4 bytes offered cannot take the 18 of the text, and the call reports the full size.
    EXPECT_EQ(size, sizeof text);
    size = 0;
    // A null data pointer asks only for the size, so a size of 0 going in is no error here.
    EXPECT_EQ(RegQueryValueExW(k, u"Blob", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, &type, data, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteValueW(k, u"Number"), 0);
    nameChars = 16;
    size = sizeof data;
    // Deleting "Number" moves the later values down: index 0 is now "Text", which was at 1.
    ASSERT_EQ(RegEnumValueW(k, 0, name, &nameChars, nullptr, &type, data, &size), 0);
    EXPECT_EQ(Name(name), u"Text");
    RegCloseKey(k);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test", 0, 0, &k), 0);
    nameChars = 16;
    ASSERT_EQ(RegEnumKeyExW(k, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Name(name), u"Sub");
    RegCloseKey(k);
    // Deletes the key with everything below it; "Test" still holds Sub and Leaf at this point.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Test"), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Sub", 0, 0, &k),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // The registry calls return their error, and a failed open sets the last error as well.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, AHandEditedFileWithBadLinesKeepsItsGoodOnes) {
    plat::testing::TempDeviceRoot root;
    // "A" has digits that are not hexadecimal and "C" never closes its quote, yet "D" on the very
    // next line must be read, so a bad line may not swallow its successor. "E" continues over a
    // trailing backslash and joins to the two bytes 01 and 02.
    root.WriteFile("registry",
                   "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:zz\n\"B\"=hex:1,2,xyz\n"
                   "\"C\"=\"unterminated\n\"D\"=dword:00000002\n\"E\"=hex:01,\\\n  02\n");
    DWORD v = 0;
    EXPECT_FALSE(plat::RegistryReadDword(u"K", u"A", &v));
    EXPECT_TRUE(plat::RegistryReadDword(u"K", u"D", &v));
    EXPECT_EQ(v, 2u);
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, 0, &k), 0);
    BYTE data[4] = {};
    DWORD size = sizeof data, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"E", nullptr, &type, data, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(data[1], 2);
    RegCloseKey(k);
}

}  // namespace
