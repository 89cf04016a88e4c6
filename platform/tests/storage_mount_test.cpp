// Mounted partitions are folders of the device's file system; their files
// stay with the partition while it is dismounted, renamed or remounted.
#include <filesystem>

#include "storage_fixture.h"

namespace {

using storage_test::FatBootSector;
using storage_test::Listed;
using storage_test::StoreTest;
using storage_test::Transfer;
namespace fs = std::filesystem;

class MountTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(Create(u"Core", 4));
        ASSERT_TRUE(Create(u"Raw", 2));
        Format(u"Core");
    }
    void Format(const char16_t* name) {
        HANDLE p = OpenPartition(store_, name);
        ASSERT_NE(p, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> boot = FatBootSector(8192);
        ASSERT_TRUE(Transfer(p, true, 0, 1, boot.data(), 512));
        CloseHandle(p);
    }
    BOOL Do(BOOL (*call)(HANDLE), const char16_t* name) {
        HANDLE p = OpenPartition(store_, name);
        EXPECT_NE(p, INVALID_HANDLE_VALUE);
        BOOL ok = call(p);
        DWORD err = GetLastError();
        CloseHandle(p);
        SetLastError(err);
        return ok;
    }
    bool WriteDeviceFile(const char16_t* path, const std::string& text) {
        HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        DWORD n = 0;
        BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        CloseHandle(f);
        return ok && n == text.size();
    }
    std::string Fs(const std::string& rel) { return root_->Path("fs/" + rel); }
};

TEST_F(MountTest, VolumeFilesLiveInItsFolderAndStayWithThePartition) {
    ASSERT_TRUE(Do(MountPartition, u"core")) << GetLastError();
    std::vector<Listed> l = List();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].attributes & PARTITION_ATTRIBUTE_MOUNTED, PARTITION_ATTRIBUTE_MOUNTED);
    EXPECT_EQ(l[0].volume, "\\Core");
    EXPECT_EQ(l[1].attributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);
    ASSERT_TRUE(WriteDeviceFile(u"\\core\\Log.txt", "hello"));
    EXPECT_TRUE(fs::exists(Fs("Core/Log.txt")));
    STOREINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store_, &si));
    EXPECT_EQ(si.dwMountCount, 1u);
    std::vector<plat::MountedVolume> v = plat::MountedVolumes();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].bytes, 4u << 20);
    EXPECT_EQ(plat::ToUtf8(v[0].deviceFolder), "\\Core");

    // Dismounted, the folder is gone from the device's file system...
    ASSERT_TRUE(Do(DismountPartition, u"Core"));
    EXPECT_FALSE(fs::exists(Fs("Core")));
    EXPECT_EQ(GetFileAttributesW(u"\\Core\\Log.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(WriteDeviceFile(u"\\Core\\Other.txt", "x"));
    // ...and stays so in the next run, until it is mounted again.
    NewProcess();
    EXPECT_EQ(List()[0].attributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);
    ASSERT_TRUE(Do(MountPartition, u"Core"));
    EXPECT_EQ(root_->ReadFile("fs/Core/Log.txt"), "hello");

    // A rename moves the folder of a mounted partition.
    HANDLE p = OpenPartition(store_, u"Core");
    ASSERT_TRUE(RenamePartition(p, u"System"));
    PARTINFO pi{};
    pi.cbSize = sizeof pi;
    ASSERT_TRUE(GetPartitionInfo(p, &pi));
    EXPECT_EQ(plat::ToUtf8(pi.szVolumeName), "\\System");
    EXPECT_EQ(plat::ToUtf8(pi.szFileSys), "FATFS");
    CloseHandle(p);
    EXPECT_EQ(root_->ReadFile("fs/System/Log.txt"), "hello");
    EXPECT_FALSE(fs::exists(Fs("Core")));

    // Deleting the partition loses its files; a new one in its place starts empty.
    ASSERT_TRUE(DeletePartition(store_, u"System"));
    EXPECT_FALSE(fs::exists(Fs("System")));
    ASSERT_TRUE(Create(u"Again", 4));
    Format(u"Again");
    ASSERT_TRUE(Do(MountPartition, u"Again"));
    EXPECT_TRUE(fs::is_empty(Fs("Again")));
}

TEST_F(MountTest, MountAndDismountRefuseWhatTheyCannotDo) {
    EXPECT_FALSE(Do(MountPartition, u"Raw"));  // no file system on it
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_FALSE(Do(DismountPartition, u"Core"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    ASSERT_TRUE(Do(MountPartition, u"Core"));
    EXPECT_FALSE(Do(MountPartition, u"Core"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A folder of the root that holds files is not taken over by a mount.
    root_->WriteFile("fs/raw/keep.txt", "mine");
    Format(u"Raw");
    EXPECT_FALSE(Do(MountPartition, u"Raw"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(root_->ReadFile("fs/raw/keep.txt"), "mine");
    // Renaming onto another partition's name, or to a path, is refused.
    HANDLE p = OpenPartition(store_, u"Core");
    EXPECT_FALSE(RenamePartition(p, u"RAW"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(RenamePartition(p, u".."));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(RenamePartition(p, u"..\\..\\etc"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(p);
    EXPECT_TRUE(fs::exists(Fs("Core")));
}

TEST_F(MountTest, FormatStoreAndDismountStoreTakeEveryVolume) {
    ASSERT_TRUE(Do(MountPartition, u"Core"));
    ASSERT_TRUE(WriteDeviceFile(u"\\Core\\a.bin", "data"));
    ASSERT_TRUE(DismountStore(store_));
    EXPECT_FALSE(fs::exists(Fs("Core")));
    ASSERT_TRUE(Do(MountPartition, u"Core"));
    ASSERT_TRUE(FormatStore(store_));
    EXPECT_FALSE(fs::exists(Fs("Core")));
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(plat::MountedVolumes().empty());
}

TEST_F(MountTest, AVolumeWhosePartitionLeavesTheTableLeavesTheFileSystem) {
    ASSERT_TRUE(Do(MountPartition, u"Core"));
    ASSERT_TRUE(WriteDeviceFile(u"\\Core\\a.bin", "data"));
    // A raw write over the table (as a whole-disk test does).
    std::vector<uint8_t> zero(512, 0);
    ASSERT_TRUE(Transfer(store_, true, 0, 1, zero.data(), 512));
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(fs::exists(Fs("Core")));
    EXPECT_TRUE(plat::MountedVolumes().empty());
}

class AutoMountTest : public StoreTest {
  public:
    AutoMountTest() : StoreTest("") {}
    void SetUp() override {
        // The same store, but mounting what it finds.
        StoreTest::SetUp();
        root_->WriteProfile("[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\n");
        CloseHandle(store_);
        store_ = OpenStore(u"DSK1:");
        ASSERT_NE(store_, INVALID_HANDLE_VALUE);
    }
};

TEST_F(AutoMountTest, PartitionsFirstSeenWithAFileSystemAreMounted) {
    // An installer wrote a table and a file system behind the storage manager.
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x0C;
    uint32_t start = 2048, count = 8192;
    std::memcpy(&mbr[446 + 8], &start, 4);
    std::memcpy(&mbr[446 + 12], &count, 4);
    mbr[446 + 16 + 4] = 0x0C;
    start = 10240;
    std::memcpy(&mbr[446 + 16 + 8], &start, 4);
    std::memcpy(&mbr[446 + 16 + 12], &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteImage(0, mbr.data(), 512);
    std::vector<uint8_t> boot = FatBootSector(8192);
    WriteImage(2048 * 512ull, boot.data(), 512);
    std::vector<Listed> l = List();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].volume, "\\PART00");
    EXPECT_EQ(l[1].attributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);  // nothing on it
    EXPECT_TRUE(std::filesystem::is_directory(root_->Path("fs/PART00")));
    // Dismounted by hand, it stays dismounted in later runs.
    HANDLE p = OpenPartition(store_, u"PART00");
    ASSERT_TRUE(DismountPartition(p));
    CloseHandle(p);
    NewProcess();
    EXPECT_EQ(List()[0].attributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);
    // A partition the storage manager made is not mounted by itself either.
    ASSERT_TRUE(Create(u"Mine", 4));
    p = OpenPartition(store_, u"Mine");
    ASSERT_TRUE(Transfer(p, true, 0, 1, boot.data(), 512));
    CloseHandle(p);
    NewProcess();
    EXPECT_EQ(List()[2].attributes & PARTITION_ATTRIBUTE_MOUNTED, 0u);
}

}  // namespace
