#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ce.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

TEST(Files, DevicePathsMapWithoutCaseAndNeverLeaveTheRoot) {
    TempDeviceRoot root;
    root.WriteFile("fs/MachineData/Log/pcode_K.raw", "x");
    std::string host;
    ASSERT_EQ(plat::MapDevicePath(u"\\machinedata\\LOG\\PCODE_k.raw", &host), 0u);
    EXPECT_EQ(host, root.Path("fs/MachineData/Log/pcode_K.raw"));
    EXPECT_NE(GetFileAttributesW(u"\\MACHINEDATA\\log\\pcode_k.raw"), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(plat::MapDevicePath(u"\\..\\etc\\passwd", &host), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(plat::MapDevicePath(u"\\a\\..\\..\\x", &host), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(symlink("/etc", root.Path("fs/out").c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(u"\\out\\passwd"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, CreateReadWriteSeekAndDispositions) {
    TempDeviceRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
    HANDLE h = CreateFileW(u"\\Temp\\a.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // Opened without sharing: a second open is refused.
    EXPECT_EQ(CreateFileW(u"\\temp\\A.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));

    EXPECT_EQ(CreateFileW(u"\\Temp\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    h = CreateFileW(u"\\Temp\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(u"\\Temp\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileW(u"\\NoDir\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, AttributesFindAndDelete) {
    TempDeviceRoot root;
    root.WriteFile("fs/d/one.txt", "1");
    root.WriteFile("fs/d/two.TXT", "22");
    root.WriteFile("fs/d/three.bin", "333");
    ASSERT_TRUE(SetFileAttributesW(u"\\d\\one.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesW(u"\\d\\one.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileW(u"\\d\\one.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(u"\\d\\one.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileAttributesW(u"\\d\\one.txt", FILE_ATTRIBUTE_NORMAL));

    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"\\d\\*.txt", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::string> names{plat::ToUtf8(fd.cFileName)};
    while (FindNextFileW(f, &fd)) names.push_back(plat::ToUtf8(fd.cFileName));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(f);
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.TXT"}));

    EXPECT_TRUE(DeleteFileW(u"\\D\\ONE.TXT"));
    EXPECT_FALSE(DeleteFileW(u"\\d\\one.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(MoveFileW(u"\\d\\three.bin", u"\\d\\four.bin"));
    EXPECT_TRUE(CopyFileW(u"\\d\\four.bin", u"\\d\\five.bin", TRUE));
    EXPECT_FALSE(CopyFileW(u"\\d\\four.bin", u"\\d\\five.bin", TRUE));
    EXPECT_EQ(root.ReadFile("fs/d/five.bin"), "333");
    EXPECT_FALSE(RemoveDirectoryW(u"\\d"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
}

TEST(Files, InformationByHandle) {
    TempDeviceRoot root;
    root.WriteFile("fs/d/a.bin", std::string(5000, 'a'));
    root.WriteFile("fs/d/b.bin", "b");
    HANDLE a = CreateFileW(u"\\d\\a.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b = CreateFileW(u"\\d\\b.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION ia, ib;
    ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
    EXPECT_EQ(ia.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ia.nFileSizeLow, 5000u);
    EXPECT_EQ(ia.nFileSizeHigh, 0u);
    EXPECT_EQ(ia.nNumberOfLinks, 1u);
    EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
    EXPECT_NE(ia.nFileIndexLow, ib.nFileIndexLow);
    ASSERT_TRUE(CloseHandle(a));
    EXPECT_FALSE(GetFileInformationByHandle(a, &ia));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(b);
}

}  // namespace
