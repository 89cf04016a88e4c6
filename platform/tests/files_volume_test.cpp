// Files on a mounted volume: unbuffered and write-through opens take any
// buffer, length and offset; the volume holds no more than its partition;
// and the FAT utility formats and checks the partition's range.
#include <cstdlib>
#include <fstream>

#include "platform/fatutil.h"
#include "platform/files.h"
#include "platform/library.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

class VolumeTest : public VolumeStoreTest {
  public:
    void SetUp() override {
        VolumeStoreTest::SetUp();
        if (HasFatalFailure()) return;
        EXPECT_EQ(formatted_.dwFatVersionOut, 64u);
        EXPECT_EQ(formatted_.dwNumFatsOut, 1u);
        EXPECT_EQ(formatted_.dwTotalSectors, 8u * 2048);
    }
    uint64_t Free() {
        ULARGE_INTEGER caller, total, free;
        EXPECT_TRUE(GetDiskFreeSpaceExW(u"\\Vol", &caller, &total, &free));
        EXPECT_EQ(total.QuadPart, 8ull << 20);
        return caller.QuadPart;
    }
    std::string HostFile(const std::string& name) {
        std::ifstream in(root_->Path("fs/Vol/" + name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(VolumeTest, UnbufferedOpensTakeAnyAddressLengthAndOffset) {
    // Odd offsets, lengths and addresses, each mode; the data must land as a
    // normal open would put them, and the file end where the data end.
    std::vector<char> backing(200000 + 64);
    char* data = backing.data() + 3;
    for (size_t i = 0; i < 200000; ++i) data[i] = static_cast<char>((i * 7 + 1) % 251);
    struct Case {
        DWORD flags;
        DWORD offset, length;
    };
    const Case cases[] = {
        {FILE_FLAG_NO_BUFFERING, 0, 1000},
        {FILE_FLAG_NO_BUFFERING, 4095, 8193},
        {FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, 513, 199999},
        {FILE_FLAG_WRITE_THROUGH, 7, 12345},
        {FILE_FLAG_NO_BUFFERING, 8192, 4096},  // aligned length and offset, odd address
    };
    uint64_t bouncesBefore = plat::UnbufferedBounces();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.offset << " " << c.length);
        HANDLE h = CreateFileW(u"\\Vol\\odd.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, c.flags, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // A first write leaves a tail past the range that the odd write must keep.
        std::string tail(c.offset + c.length + 777, 'T');
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &n, nullptr));
        ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(c.offset), nullptr, FILE_BEGIN), c.offset);
        ASSERT_TRUE(WriteFile(h, data, c.length, &n, nullptr));
        EXPECT_EQ(n, c.length);
        std::vector<char> back(c.length + 10);
        ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(c.offset), nullptr, FILE_BEGIN), c.offset);
        ASSERT_TRUE(ReadFile(h, back.data() + 1, c.length + 5, &n, nullptr));
        EXPECT_EQ(n, c.length + 5);  // five bytes of the tail follow
        EXPECT_EQ(memcmp(back.data() + 1, data, c.length), 0);
        EXPECT_EQ(GetFileSize(h, nullptr), tail.size());
        CloseHandle(h);
        std::string host = HostFile("odd.bin");
        ASSERT_EQ(host.size(), tail.size());
        EXPECT_EQ(host.substr(0, c.offset), std::string(c.offset, 'T'));
        EXPECT_EQ(host.compare(c.offset, c.length, data, c.length), 0);
        EXPECT_EQ(host.substr(c.offset + c.length), std::string(777, 'T'));
    }
    EXPECT_GT(plat::UnbufferedBounces(), bouncesBefore);
    // A write past the end of the file by an odd amount leaves the file that long.
    HANDLE h = CreateFileW(u"\\Vol\\grow.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING, nullptr);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data, 4097, &n, nullptr));
    ASSERT_TRUE(WriteFile(h, data, 3, &n, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 4100u);
    CloseHandle(h);
}

TEST_F(VolumeTest, VolumeHoldsNoMoreThanItsPartition) {
    const uint64_t start = Free();
    EXPECT_EQ(start, 8ull << 20);
    std::vector<char> block(1 << 20, 'x');
    for (DWORD flags : {0u, static_cast<DWORD>(FILE_FLAG_NO_BUFFERING)}) {
        SCOPED_TRACE(flags);
        HANDLE h = CreateFileW(u"\\Vol\\fill.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, flags, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        uint64_t written = 0;
        for (int i = 0; i < 9; ++i) {
            BOOL ok = WriteFile(h, block.data(), 1000001, &n, nullptr);
            written += n;
            if (!ok) {
                EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
                break;
            }
        }
        // What fits is written, in whole clusters; the free space agrees.
        EXPECT_LE(written, 8ull << 20);
        EXPECT_GT(written, (8ull << 20) - 4096);
        EXPECT_EQ(Free(), 0u);
        EXPECT_FALSE(WriteFile(h, block.data(), 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        CloseHandle(h);
        EXPECT_EQ(HostFile("fill.bin").size(), written);
        // Growing a file by its end is held to the same space.
        h = CreateFileW(u"\\Vol\\sized.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        SetFilePointer(h, 1 << 20, nullptr, FILE_BEGIN);
        EXPECT_FALSE(SetEndOfFile(h));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        CloseHandle(h);
        EXPECT_TRUE(CreateDirectoryW(u"\\Vol\\d0", nullptr) == FALSE);
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
        ASSERT_TRUE(DeleteFileW(u"\\Vol\\fill.bin"));
        ASSERT_TRUE(DeleteFileW(u"\\Vol\\sized.bin"));
        EXPECT_EQ(Free(), start);
    }
}

TEST_F(VolumeTest, EachHandleKeepsItsPositionAndTheVolumeItsSpace) {
    const uint64_t start = Free();
    // Two handles that share writing: each has its own position, and a
    // write of one sees the size the other made.
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = CreateFileW(u"\\Vol\\pos.bin", GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    HANDLE b = CreateFileW(u"\\Vol\\pos.bin", GENERIC_READ | GENERIC_WRITE, shared, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    std::string block(10000, 'a');
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(a, block.data(), 10000, &n, nullptr));
    EXPECT_EQ(SetFilePointer(b, 0, nullptr, FILE_CURRENT), 0u);
    EXPECT_EQ(SetFilePointer(b, -4, nullptr, FILE_END), 9996u);
    ASSERT_TRUE(WriteFile(b, "bbbbbbbb", 8, &n, nullptr));
    EXPECT_EQ(SetFilePointer(a, 0, nullptr, FILE_CURRENT), 10000u);
    ASSERT_TRUE(WriteFile(a, "c", 1, &n, nullptr));
    char back[4] = {};
    EXPECT_EQ(SetFilePointer(b, 9998, nullptr, FILE_BEGIN), 9998u);
    ASSERT_TRUE(ReadFile(b, back, 4, &n, nullptr));
    EXPECT_EQ(std::string(back, 4), "bbcb");
    EXPECT_EQ(SetFilePointer(b, 0, nullptr, FILE_CURRENT), 10002u);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(HostFile("pos.bin").size(), 10004u);
    // An exclusive handle that grows, shrinks and grows its file again.
    HANDLE h = CreateFileW(u"\\Vol\\pos.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(h, 100000, nullptr, FILE_BEGIN), 100000u);
    ASSERT_TRUE(WriteFile(h, block.data(), 5000, &n, nullptr));
    EXPECT_EQ(Free(), start - 106496);  // 105,000 bytes in 4 KiB clusters
    EXPECT_EQ(SetFilePointer(h, 6000, nullptr, FILE_BEGIN), 6000u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(Free(), start - 8192);
    ASSERT_TRUE(WriteFile(h, block.data(), 3000, &n, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 9000u);
    EXPECT_EQ(Free(), start - 12288);
    EXPECT_EQ(SetFilePointer(h, -9001, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
    EXPECT_EQ(HostFile("pos.bin").size(), 9000u);
    ASSERT_TRUE(DeleteFileW(u"\\Vol\\pos.bin"));
    EXPECT_EQ(Free(), start);
}

TEST_F(VolumeTest, FileCallsOnAVolumeFailFromTheProfile) {
    root_->WriteProfile(
        "[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\nsector_size = 512\n"
        "[drivers.dsk1]\nautomount = false\n"
        "[[faults]]\ndevice = \"\\\\Vol\"\nrequest = \"write\"\nerror = 31\ncall = 2\n"
        "[[faults]]\ndevice = \"\\\\VOL\"\nrequest = \"GetDiskFreeSpaceEx\"\nerror = 21\n");
    HANDLE h = CreateFileW(u"\\Vol\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), 31u);
    EXPECT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    CloseHandle(h);
    ULARGE_INTEGER a, b, c;
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\vol\\", &a, &b, &c));
    EXPECT_EQ(GetLastError(), 21u);
}

TEST_F(VolumeTest, ScanFindsAndRepairsALostChain) {
    auto scan = reinterpret_cast<PFN_SCANVOLUMEEX>(GetProcAddress(lib_, "ScanVolumeEx"));
    ASSERT_NE(scan, nullptr);
    FatScanRequest r{};
    r.cbSize = sizeof r;
    r.dwFatToUse = 1;
    ASSERT_EQ(scan(part_, &r), 0u);
    EXPECT_EQ(r.dwTotalErrors, 0u);
    EXPECT_TRUE(r.fConsistentFats);
    EXPECT_FALSE(r.fErrorsNotFixed);

    // A FAT32 volume with a lost chain of three clusters (FAT entries that no
    // file owns), checked without and then with repair.
    ASSERT_TRUE(DismountPartition(part_));
    auto format = reinterpret_cast<PFN_FORMATVOLUMEEX>(GetProcAddress(lib_, "FormatVolumeEx"));
    FatFormatRequest f{};
    f.cbSize = sizeof f;
    f.dwClusterSize = 512;
    f.dwRootEntries = 512;
    f.dwFatVersion = 32;
    f.dwNumFats = 2;
    f.dwFlags = FATUTIL_FORMAT_TWO_FATS;
    ASSERT_EQ(format(part_, &f), 0u);
    EXPECT_EQ(f.dwNumFatsOut, 2u);
    uint64_t offset = 0;
    ASSERT_TRUE(plat::PartitionExtent(part_, nullptr, &offset, nullptr));
    std::fstream img(Image(), std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(static_cast<std::streamoff>(offset + f.dwReservedSectors * 512 + 100 * 4));
    const uint32_t chain[3] = {101, 102, 0x0FFFFFFF};
    img.write(reinterpret_cast<const char*>(chain), sizeof chain);
    img.close();
    for (DWORD flags : {0u, static_cast<DWORD>(FATUTIL_SCAN_FIX)}) {
        r = FatScanRequest{};
        r.cbSize = sizeof r;
        r.dwFlags = flags;
        ASSERT_EQ(scan(part_, &r), 0u);
        EXPECT_EQ(r.dwLostClusters, 3u);
        EXPECT_EQ(r.dwLostChains, 1u);
        EXPECT_FALSE(r.fConsistentFats);  // the chain is in the first FAT only
        EXPECT_EQ(r.fErrorsNotFixed, flags == 0 ? TRUE : FALSE);
    }
    r = FatScanRequest{};
    r.cbSize = sizeof r;
    ASSERT_EQ(scan(part_, &r), 0u);
    EXPECT_EQ(r.dwTotalErrors, 0u);
    // Requests of the wrong size and cluster sizes the file systems do not
    // have are refused.
    r.cbSize = 56;
    EXPECT_EQ(scan(part_, &r), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (DWORD cluster : {0u, 300u, 256u, 128u << 10}) {
        f.dwClusterSize = cluster;
        EXPECT_EQ(format(part_, &f), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << cluster;
    }
}

}  // namespace
}  // namespace storage_test
