// Sector transfers through the three kinds of disk handle, their bounds, and
// requests failing from the profile.
#include <filesystem>

#include "platform/output.h"
#include "platform/stores.h"
#include "platform/test_support.h"
#include "storage_fixture.h"

namespace {

using storage_test::StoreTest;
using storage_test::Transfer;

// Puts two neighbouring partitions on the store, so a transfer that leaves one of them would land
// in the other or in the free space behind.
class DiskIoTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(Create(u"Core", 4));      // sectors 2048..10239
        ASSERT_TRUE(Create(u"Customer", 2));  // 10240..14335
    }
    HANDLE Part(const char16_t* name) {
        HANDLE p = OpenPartition(store_, name);
        // ASSERT cannot be used in a function that returns a value, so a failed open is recorded
        // and the invalid handle still goes back to the test.
        EXPECT_NE(p, INVALID_HANDLE_VALUE);
        return p;
    }
};

TEST_F(DiskIoTest, PartitionSectorsAreRelativeAndBounded) {
    HANDLE p = Part(u"customer");
    std::vector<uint8_t> buf(1024);
    // None of the first 256 bytes repeats, so swapped or shifted data would not compare equal, nor
    // would the zeros of a fresh image.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(Transfer(p, true, 5, 2, buf.data(), 1024)) << GetLastError();
    // Sector 5 of the partition is sector 10245 of the image, since "Customer" begins at 10240.
    EXPECT_EQ(ReadImage((10240 + 5) * 512ull, 1024), buf);
    // The last sector is in; one past the end, or a count reaching over it, is not.
    EXPECT_TRUE(Transfer(p, true, 4095, 1, buf.data(), 512));
    EXPECT_FALSE(Transfer(p, true, 4096, 1, buf.data(), 512));
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
    // The start is valid, but 4095 + 2 passes the partition's 4096 sectors.
    EXPECT_FALSE(Transfer(p, false, 4095, 2, buf.data(), 1024));
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
    // A count whose bytes the buffer cannot hold is refused before the range.
    EXPECT_FALSE(Transfer(p, false, 4000, 0xFFFFFFF0u, buf.data(), 1024));
    // In 32 bits 4000 + 0xFFFFFFF0 wraps to 3984, which looks like a sector inside the partition.
    // The error differs from the range error above because the buffer length is checked first.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The neighbour is untouched.
    EXPECT_EQ(ReadImage(14336 * 512ull, 512), std::vector<uint8_t>(512, 0));
    // Read back through the store (absolute) and through "DSK1:" opened by name.
    std::vector<uint8_t> back(1024);
    ASSERT_TRUE(Transfer(store_, false, 10245, 2, back.data(), 1024));
    EXPECT_EQ(back, buf);
    HANDLE d =
        CreateFileW(u"dsk1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    // Cleared so that the data of the previous read cannot satisfy the comparison.
    std::fill(back.begin(), back.end(), 0);
    ASSERT_TRUE(Transfer(d, false, 10245, 2, back.data(), 1024));
    EXPECT_EQ(back, buf);
    // 64 MiB hold the sectors 0 to 131071, so this is the first one past the disk.
    EXPECT_FALSE(Transfer(d, false, 131072, 1, back.data(), 512));
    EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
    CloseHandle(d);
    CloseHandle(p);
}

TEST_F(DiskIoTest, MalformedRequestsNeverTouchMemoryBeyondTheBuffers) {
    HANDLE p = Part(u"Core");
    // One sector and 16 guard bytes, all with the same filler, so any write into it can be seen.
    std::vector<uint8_t> buf(512 + 16, 0xEE);
    SG_REQ r{};
    DWORD got = 0;
    struct Case {
        DWORD sectors, numSg, len, inSize;
    } cases[] = {
        {2, 1, 512, sizeof(SG_REQ)},      // buffer holds one sector of two
        {1, 0, 512, sizeof(SG_REQ)},      // no buffer entry
        {1, 9, 512, sizeof(SG_REQ) * 9},  // more entries than a request carries
        {1, 2, 512, sizeof(SG_REQ)},      // two entries, room for one
        {1, 1, 512, sizeof(SG_REQ) - 4},  // record cut short
        {1, 1, 300, sizeof(SG_REQ)},      // part of a sector
    };
    for (const Case& c : cases) {
        r.sr_start = 0;
        r.sr_num_sec = c.sectors;
        r.sr_num_sg = c.numSg;
        r.sr_sglist[0].sb_buf = buf.data();
        r.sr_sglist[0].sb_len = c.len;
        // Sized from the length the case claims, with 64 bytes to spare so that copying a whole
        // request also fits when the claimed length is 4 bytes short.
        std::vector<uint8_t> big(c.inSize + 64, 0);
        std::memcpy(big.data(), &r, sizeof r);
        EXPECT_FALSE(
            DeviceIoControl(p, IOCTL_DISK_READ, big.data(), c.inSize, nullptr, 0, &got, nullptr))
            << c.sectors << " " << c.numSg << " " << c.len;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Refused requests left the sector and the guard bytes alone: the checks come before any data
    // moves.
    EXPECT_EQ(buf, std::vector<uint8_t>(512 + 16, 0xEE));
    EXPECT_FALSE(DeviceIoControl(p, IOCTL_DISK_READ, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Two buffers of whole sectors make one transfer.
    struct {
        // A request has room for one buffer entry. `more` lies right behind it and serves as the
        // second, and passing sizeof two tells the driver that it is there.
        SG_REQ r;
        SG_BUF more;
    } two{};
    std::vector<uint8_t> a(512, 1), b(1024, 2);
    two.r.sr_num_sec = 3;
    two.r.sr_num_sg = 2;
    two.r.sr_sglist[0] = {a.data(), 512};
    two.more = {b.data(), 1024};
    ASSERT_TRUE(DeviceIoControl(p, IOCTL_DISK_WRITE, &two, sizeof two, nullptr, 0, &got, nullptr));
    // The driver writes the status back into the caller's request, although no output buffer is
    // given.
    EXPECT_EQ(two.r.sr_status, ERROR_SUCCESS);
    std::vector<uint8_t> want = a;
    want.insert(want.end(), b.begin(), b.end());
    // The buffers are used in list order: one sector from `a`, then two from `b`, starting at
    // sector 2048 where "Core" begins.
    EXPECT_EQ(ReadImage(2048 * 512ull, 1536), want);
    CloseHandle(p);
}

TEST_F(DiskIoTest, ReadOnlyPartitionsAndHandlesRefuseWrites) {
    HANDLE p = Part(u"Core");
    ASSERT_TRUE(SetPartitionAttributes(p, PARTITION_ATTRIBUTE_READONLY));
    std::vector<uint8_t> buf(512, 9);
    // The attribute takes effect on the handle that set it, with no need to open the partition
    // again.
    EXPECT_FALSE(Transfer(p, true, 0, 1, buf.data(), 512));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_TRUE(Transfer(p, false, 0, 1, buf.data(), 512));
    CloseHandle(p);
    // Byte 446 starts the first entry of the partition table. Reading it from the image shows that
    // the mark is on the disk and not just in the open handle.
    EXPECT_EQ(ReadImage(446, 1)[0], 0x02);  // the boot indicator carries the mark
    PARTINFO pi{};
    pi.cbSize = sizeof pi;
    p = Part(u"Core");
    ASSERT_TRUE(GetPartitionInfo(p, &pi));
    EXPECT_EQ(pi.dwAttributes & PARTITION_ATTRIBUTE_READONLY, PARTITION_ATTRIBUTE_READONLY);
    EXPECT_FALSE(Transfer(p, true, 0, 1, buf.data(), 512));
    CloseHandle(p);
    // Here the partition plays no part: the handle itself was opened for reading only, and the
    // error is the same.
    HANDLE d = CreateFileW(u"DSK1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Transfer(d, true, 0, 1, buf.data(), 512));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    CloseHandle(d);
}

// Sets up failures from the profile. An entry names its request by control code or by function
// name, and the device name matches in either case. `call` picks which of the matching calls
// fails.
class FaultTest : public StoreTest {
  public:
    FaultTest()
        : StoreTest(
              "[[faults]]\ndevice = \"DSK1:\"\nrequest = 0x75C08\nerror = 23\ncall = 2\n"
              "[[faults]]\ndevice = \"dsk1:\"\nrequest = \"GetStoreInfo\"\nerror = 31\n"
              "[[faults]]\ndevice = \"DSK1:\"\nrequest = \"MountPartition\"\nerror = 5\n") {}
};

TEST_F(FaultTest, RequestsAndCallsFailFromTheProfile) {
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(Transfer(store_, false, 0, 1, buf.data(), 512));
    // The entry says call 2, so the reads before and after this one pass. The profile's 23 comes
    // back as ERROR_CRC.
    EXPECT_FALSE(Transfer(store_, false, 0, 1, buf.data(), 512));  // the second read
    EXPECT_EQ(GetLastError(), ERROR_CRC);
    EXPECT_TRUE(Transfer(store_, false, 0, 1, buf.data(), 512));
    STOREINFO si{};
    si.cbSize = sizeof si;
    EXPECT_FALSE(GetStoreInfo(store_, &si));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    // Creating and opening a partition are not named in any entry, so they work while the mount
    // fails.
    ASSERT_TRUE(Create(u"Core", 4));
    HANDLE p = OpenPartition(store_, u"Core");
    EXPECT_FALSE(MountPartition(p));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(p);
    bool logged = false;
    // The log keeps a failed request with its code and error, so an injected failure can be found
    // there like a real one.
    for (const plat::RequestRecord& r : plat::RequestLog(u"DSK1:"))
        if (r.request == "ioctl 0x00075C08" && !r.result && r.error == ERROR_CRC) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(DiskIoTest, GeometryExtentAndTypeOfAPartition) {
    HANDLE p = Part(u"Customer");
    DISK_INFO di{};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(p, IOCTL_DISK_GETINFO, nullptr, 0, &di, sizeof di, &got, nullptr));
    EXPECT_EQ(got, sizeof di);
    // Through a partition handle the geometry is that of the partition, 2 MiB or 4096 sectors;
    // through the store handle it is the whole disk.
    EXPECT_EQ(di.di_total_sectors, 4096u);
    EXPECT_EQ(di.di_bytes_per_sect, 512u);
    ASSERT_TRUE(
        DeviceIoControl(store_, IOCTL_DISK_GETINFO, nullptr, 0, &di, sizeof di, &got, nullptr));
    EXPECT_EQ(di.di_total_sectors, 131072u);
    EXPECT_EQ(di.di_flags & DISK_INFO_FLAG_MBR, DISK_INFO_FLAG_MBR);
    EXPECT_FALSE(DeviceIoControl(p, IOCTL_DISK_GETINFO, nullptr, 0, &di, 20, &got, nullptr));
    std::string image;
    uint64_t offset = 0, length = 0;
    ASSERT_TRUE(plat::PartitionExtent(p, &image, &offset, &length));
    EXPECT_EQ(image, Image());
    // The extent is in bytes from the start of the image: 10240 * 512 is 5242880.
    EXPECT_EQ(offset, 10240u * 512);
    EXPECT_EQ(length, 4096u * 512);
    // After a format the partition carries the type of its file system.
    ASSERT_TRUE(plat::SetPartitionType(p, PART_EXFAT));
    // A partition cannot be turned into an extended one this way. The checks after it show that
    // the exFAT type set before stays.
    EXPECT_FALSE(plat::SetPartitionType(p, PART_EXTENDED));
    // Table entries are 16 bytes long and hold the type at byte 4, so the second partition's type
    // is at 446 + 16 + 4 = 466.
    EXPECT_EQ(ReadImage(446 + 16 + 4, 1)[0], PART_EXFAT);
    EXPECT_EQ(List()[1].type, PART_EXFAT);
    // A store handle names no partition, so it has no extent.
    EXPECT_FALSE(plat::PartitionExtent(store_, &image, &offset, &length));
    CloseHandle(p);
}

TEST_F(DiskIoTest, HandlesOfOtherKindsAreRefused) {
    PARTINFO pi{};
    pi.cbSize = sizeof pi;
    STOREINFO si{};
    si.cbSize = sizeof si;
    HANDLE p = Part(u"Core");
    // Store and partition handles are not interchangeable, even when both are open and valid.
    EXPECT_FALSE(GetStoreInfo(p, &si));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetPartitionInfo(store_, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenPartition(p, u"Core"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenPartition(store_, u"Nope"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenStore(u"DSK7:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(p);
    // The value of a closed handle is refused like one of the wrong kind.
    EXPECT_FALSE(MountPartition(p));  // closed
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DiskIoTest, StoresAreListedInTheProfilesOrder) {
    root_->WriteProfile(
        "[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\n[[stores]]\nname = \"DSK2:\"\nsize_mib = 8\n"
        "[drivers.dsk2]\nkind = \"emmc\"\n");
    CloseHandle(store_);
    // Keeps TearDown from closing the handle a second time.
    store_ = INVALID_HANDLE_VALUE;
    STOREINFO si{};
    si.cbSize = sizeof si;
    HANDLE f = FindFirstStore(&si);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::ToUtf8(si.szDeviceName), "DSK1:");
    EXPECT_EQ(plat::ToUtf8(si.szStoreName), "Hard Disk");
    // The two partitions made in SetUp are still found, since rewriting the profile leaves the
    // image as it was.
    EXPECT_EQ(si.dwPartitionCount, 2u);
    EXPECT_EQ(si.dwBytesPerSector, 512u);
    ASSERT_TRUE(FindNextStore(f, &si));
    EXPECT_EQ(plat::ToUtf8(si.szDeviceName), "DSK2:");
    EXPECT_EQ(si.snNumSectors, 8 * 2048);
    EXPECT_EQ(si.dwDeviceType, STORAGE_DEVICE_TYPE_FLASH);
    EXPECT_FALSE(FindNextStore(f, &si));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(FindCloseStore(f));
    // The first close ended the search, so its handle is no longer valid.
    EXPECT_FALSE(FindCloseStore(f));
}

// Every tool sees the store the profile describes: an image of another size
// is grown with zeros to it, or refused with the reason when growing cannot do.
TEST(StoreImage, TakesTheProfilesSizeOrIsRefused) {
    plat::testing::TempDeviceRoot root("[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\n");
    root.WriteFile("stores/DSK1.img", "");
    plat::StoreConfig config = plat::ConfiguredStores()[0];
    uint32_t error = 0;
    // An image of no bytes is grown to the full 64 MiB, after which the store opens with 64 * 2048
    // sectors.
    EXPECT_TRUE(plat::EnsureStoreImage(config, &error));
    EXPECT_EQ(std::filesystem::file_size(config.imagePath), 64ull << 20);
    HANDLE store = OpenStore(u"DSK1:");
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    STOREINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store, &si));
    EXPECT_EQ(si.snNumSectors, 64 * 2048);
    CloseHandle(store);

    std::string debug;
    plat::SetDebugSink([&](std::string_view s) { debug += s; });
    std::filesystem::resize_file(config.imagePath, 65ull << 20);
    // At 65 MiB the image is larger than the profile says. Fitting it would mean cutting data off,
    // so it is refused with error 87 and keeps its size.
    EXPECT_FALSE(plat::EnsureStoreImage(config, &error));
    EXPECT_EQ(error, 87u);
    EXPECT_EQ(std::filesystem::file_size(config.imagePath), 65ull << 20) << "nothing cut";
    // The 1 MiB image below is too small and would be grown for a writable store; the read-only
    // mark forbids that, and the file keeps its length.
    config.readOnly = true;
    std::filesystem::resize_file(config.imagePath, 1 << 20);
    EXPECT_FALSE(plat::EnsureStoreImage(config, &error));
    EXPECT_EQ(std::filesystem::file_size(config.imagePath), 1ull << 20);
    // Detaches the sink before `debug`, which it refers to, goes out of scope.
    plat::SetDebugSink(nullptr);
    EXPECT_NE(debug.find("store DSK1: the image " + config.imagePath + " holds 68157440 bytes, "
                         "not the 64 MiB of its size_mib; a smaller store would lose what it holds\n"),
              std::string::npos)
        << debug;
    EXPECT_NE(debug.find("a read-only store is not grown\n"), std::string::npos) << debug;
}

}  // namespace
