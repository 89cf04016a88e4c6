// The dump facility on a full volume: the dump fails with the file calls'
// error and leaves no file behind; with room it is written there.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../platform/tests/storage_fixture.h"
#include "live_session.h"
#include "platform/error_reporting.h"
#include "platform/fatutil.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/registry.h"

namespace {

class DumpVolumeTest : public storage_test::VolumeStoreTest {
  public:
    void SetUp() override {
        if (!TracingAllowed()) GTEST_SKIP() << "this machine does not allow ptrace";
        VolumeStoreTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(CreateDirectoryW(u"\\Vol\\Dumps", nullptr));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\ErrorReporting\\DumpSettings", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const WCHAR folder[] = u"\\Vol\\Dumps";
        RegSetValueExW(key, u"DumpDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                       sizeof folder - sizeof(WCHAR));
        // Within what the empty volume holds, whatever the target maps (the
        // sanitizers' shadow memory is far larger than the volume).
        const DWORD max = 4u << 20;
        RegSetValueExW(key, u"MaxDumpSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&max),
                       sizeof max);
        RegCloseKey(key);
    }
};

TEST_F(DumpVolumeTest, AFullDumpFolderFailsTheDumpAndKeepsNoPart) {
    Target target({"chains:1:4", "wait:" + root_->Path("beat")});
    pid_t pid = target.Pid();
    ASSERT_GT(pid, 0);
    // All but 64 KiB of the volume taken.
    HANDLE fill =
        CreateFileW(u"\\Vol\\fill.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(fill, INVALID_HANDLE_VALUE);
    ULARGE_INTEGER caller, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Vol", &caller, &total, &free));
    std::vector<char> block(caller.QuadPart - 65536, 'x');
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(fill, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
    CloseHandle(fill);

    EXPECT_FALSE(CaptureDumpFile(static_cast<DWORD>(pid), static_cast<DWORD>(pid), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(std::filesystem::is_empty(root_->Path("fs/Vol/Dumps")));
    EXPECT_EQ(target.StatusField("TracerPid"), "0");

    // With room again the same dump is written and listed.
    ASSERT_TRUE(DeleteFileW(u"\\Vol\\fill.bin"));
    ASSERT_TRUE(CaptureDumpFile(static_cast<DWORD>(pid), static_cast<DWORD>(pid), nullptr));
    EXPECT_FALSE(std::filesystem::is_empty(root_->Path("fs/Vol/Dumps")));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\ErrorReporting\\DumpFiles", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    WCHAR name[MAX_PATH];
    DWORD chars = MAX_PATH;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::u16string(name, chars).rfind(u"\\Vol\\Dumps\\", 0), 0u);
}

}  // namespace
