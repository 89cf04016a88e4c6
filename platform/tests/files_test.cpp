#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // The result has the spelling of the file on disk, not that of the request.
    EXPECT_EQ(host, root.Path("fs/MachineData/Log/pcode_K.raw"));
    EXPECT_NE(GetFileAttributesW(u"\\MACHINEDATA\\log\\pcode_k.raw"), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(plat::MapDevicePath(u"\\..\\etc\\passwd", &host), ERROR_PATH_NOT_FOUND);
    // Goes down one level and up two, so it ends above the root although it does not start with
    // dots.
    EXPECT_EQ(plat::MapDevicePath(u"\\a\\..\\..\\x", &host), ERROR_PATH_NOT_FOUND);
    // This path has no dots at all; the link alone leads out of the root, so links must be
    // resolved before the check.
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
    // Offset 6 is the 'w' of "hello world", which leaves 5 bytes for a read that asks for 16.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, 0 bytes
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // The position is 11, so moving back 20 would give -9.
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
    // CREATE_ALWAYS succeeds on an existing file and cuts its 11 bytes to 0. The last error is set
    // all the same, as a notice and not a failure.
    h = CreateFileW(u"\\Temp\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(u"\\Temp\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing directory gives a different error from a missing file in an existing one.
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
    // Read-only blocks both deleting and opening for writing, so it must be cleared before the
    // delete further down can work.
    ASSERT_TRUE(SetFileAttributesW(u"\\d\\one.txt", FILE_ATTRIBUTE_NORMAL));

    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"\\d\\*.txt", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::string> names{plat::ToUtf8(fd.cFileName)};
    while (FindNextFileW(f, &fd)) names.push_back(plat::ToUtf8(fd.cFileName));
    // Tells a finished listing from a failed one. It must come before FindClose, which may change
    // the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(f);
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.TXT"}));

    EXPECT_TRUE(DeleteFileW(u"\\D\\ONE.TXT"));
    EXPECT_FALSE(DeleteFileW(u"\\d\\one.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(MoveFileW(u"\\d\\three.bin", u"\\d\\four.bin"));
    // TRUE means fail if the target exists, so the same copy works once and is refused the second
    // time.
    EXPECT_TRUE(CopyFileW(u"\\d\\four.bin", u"\\d\\five.bin", TRUE));
    EXPECT_FALSE(CopyFileW(u"\\d\\four.bin", u"\\d\\five.bin", TRUE));
    EXPECT_EQ(root.ReadFile("fs/d/five.bin"), "333");
    // two.TXT, four.bin and five.bin are still inside.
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

namespace {

// A second process of the same device that opens a file, holds it until
// told, closes it and then stays until told to end: each step answers one
// byte on a pipe.
class HolderProcess {
  public:
    HolderProcess(const char16_t* path, DWORD access, DWORD share) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
            char c = h == INVALID_HANDLE_VALUE ? 'x' : 'o';
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
            CloseHandle(h);
            c = 'c';
            if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    // Waits for the child's next step; its answer.
    char Next() {
        char c = 0;
        if (read(in_, &c, 1) != 1) return 0;
        return c;
    }
    void Go() {
        char c = 'g';
        if (write(out_, &c, 1) != 1) return;
    }
    ~HolderProcess() {
        if (pid_ <= 0) return;
        close(out_);
        close(in_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

DWORD OpenError(const char16_t* path, DWORD access, DWORD share) {
    HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
}

TEST(Files, ShareModesHoldAcrossTheDevicesProcesses) {
    TempDeviceRoot root;
    root.WriteFile("fs/DataModel1/journal.jrn", "journal");
    const char16_t* path = u"\\DataModel1\\journal.jrn";
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    struct Row {
        DWORD heldAccess, heldShare, access, share, error;
    };
    const Row rows[] = {
        {rw, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
        {rw, 0, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, 0},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, ERROR_SHARING_VIOLATION},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_WRITE, 0},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ,
         ERROR_SHARING_VIOLATION},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.heldAccess) + "/" + std::to_string(r.heldShare) + " then " +
                     std::to_string(r.access) + "/" + std::to_string(r.share));
        HolderProcess holder(path, r.heldAccess, r.heldShare);
        ASSERT_EQ(holder.Next(), 'o');
        EXPECT_EQ(OpenError(path, r.access, r.share), r.error);
        // A file another process holds is not deleted, nor emptied.
        EXPECT_FALSE(DeleteFileW(path));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        if (r.error != 0) {
            EXPECT_EQ(CreateFileW(path, rw, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            EXPECT_EQ(root.ReadFile("fs/DataModel1/journal.jrn"), "journal");
        }
        // Its close ends the hold, though the process goes on.
        holder.Go();
        ASSERT_EQ(holder.Next(), 'c');
        EXPECT_EQ(OpenError(path, rw, 0), 0u);
        holder.Go();
    }
    // The locks of this process's own opens go with their handles too.
    HANDLE h = CreateFileW(path, rw, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    HolderProcess after(path, rw, 0);
    EXPECT_EQ(after.Next(), 'o');
    after.Go();
    EXPECT_EQ(after.Next(), 'c');
    after.Go();
    EXPECT_TRUE(DeleteFileW(path));
}

}  // namespace
