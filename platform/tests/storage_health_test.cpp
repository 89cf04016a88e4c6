// The disk driver's identity, health, usage and power answers.
#include "storage_fixture.h"

namespace {

using storage_test::StoreTest;
using storage_test::Transfer;

HANDLE OpenDisk(const char16_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
// Sends a single DWORD as input, which serves as the subcommand, the table index or a plain 0,
// depending on the request.
BOOL Ask(HANDLE h, DWORD code, DWORD in, void* out, DWORD outSize, DWORD* got) {
    return DeviceIoControl(h, code, &in, sizeof in, out, outSize, got, nullptr);
}
// Undoes the pairwise byte swap of identify and storage-id strings.
std::string Unswap(const uint8_t* p, size_t n) {
    // i ^ 1 swaps neighbours: position 0 reads byte 1 and position 1 reads byte 0, so "ZQ" becomes
    // "QZ". n has to be even, or the last step would read one byte past the field. The padding is
    // cut afterwards.
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(p[i ^ 1]);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}
// The vendor's bad block report has its high byte first, the identify words their low byte first,
// hence two readers.
uint32_t Be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Adds a second store of kind eMMC beside the plain disk, so that each request can be tried on the
// kind that answers it and on the one that refuses it. The life time and bad block numbers in the
// profile are what the tests expect back. DSK1: is open twice, as store_ and as disk_.
class HealthTest : public StoreTest {
  public:
    HealthTest()
        : StoreTest(
              "[[stores]]\nname = \"DSK2:\"\nsize_mib = 8\n"
              "[drivers.dsk2]\nkind = \"emmc\"\nemmc_vendor = \"Micron\"\n"
              "life_time_a = 2\npre_eol = 1\ninitial_bad_blocks = 7\n") {}
    void SetUp() override {
        StoreTest::SetUp();
        disk_ = OpenDisk(u"DSK1:");
        emmc_ = OpenDisk(u"DSK2:");
        ASSERT_NE(disk_, INVALID_HANDLE_VALUE);
        ASSERT_NE(emmc_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        CloseHandle(disk_);
        CloseHandle(emmc_);
        StoreTest::TearDown();
    }
    HANDLE disk_, emmc_;
    uint8_t page_[512];
    DWORD got_ = 0;
};

TEST_F(HealthTest, IdentifyDataOfTheDisk) {
    ASSERT_TRUE(
        DeviceIoControl(disk_, IOCTL_DISK_IDENTIFY, nullptr, 0, page_, 512, &got_, nullptr));
    EXPECT_EQ(got_, 512u);
    // Offsets are word numbers times two: the model is at word 27, the serial number at word 10,
    // the firmware revision at word 23.
    EXPECT_EQ(Unswap(page_ + 54, 40), "QZ Secure Hard Disk");
    EXPECT_EQ(Unswap(page_ + 20, 20), "QZ5T2A0914");
    EXPECT_EQ(Unswap(page_ + 46, 8), "QZ31");
    // Four words from word 100 on, the lowest first. 64 MiB of 512-byte sectors are 131072.
    uint64_t lba48 = 0;
    for (int i = 0; i < 4; ++i)
        lba48 |= static_cast<uint64_t>(Le16(page_ + 200 + 2 * i)) << (16 * i);
    EXPECT_EQ(lba48, 131072u);
    EXPECT_EQ(Le16(page_ + 83 * 2) & 0x0400, 0x0400);  // 48-bit addressing
    // Byte 511 is chosen so that all 512 bytes add up to 0 modulo 256; byte 510 is the mark that
    // says a checksum is present.
    uint8_t sum = 0;
    for (uint8_t b : page_) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(page_[510], 0xA5);
    EXPECT_EQ(sum, 0);
    // One byte short is refused as a whole rather than answered in part.
    EXPECT_FALSE(
        DeviceIoControl(disk_, IOCTL_DISK_IDENTIFY, nullptr, 0, page_, 511, &got_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(
        DeviceIoControl(emmc_, IOCTL_DISK_IDENTIFY, nullptr, 0, page_, 512, &got_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(HealthTest, SmartPageAndStorageIdentification) {
    ASSERT_TRUE(Ask(disk_, IOCTL_DISK_SMART, DISK_SMART_READ_DATA, page_, 512, &got_));
    bool temperature = false;
    // Thirty entries of 12 bytes follow a 2-byte header, ending at byte 362. Byte 0 of an entry is
    // its attribute number, 194 for the temperature, and the raw value begins at byte 5.
    for (int i = 0; i < 30; ++i) {
        const uint8_t* e = page_ + 2 + 12 * i;
        if (e[0] == 194) temperature = e[5] == 38;
    }
    EXPECT_TRUE(temperature);
    EXPECT_TRUE(Ask(disk_, IOCTL_DISK_SMART, DISK_SMART_ENABLE, nullptr, 0, &got_));
    // An unknown subcommand is a bad parameter on a disk that has SMART; the eMMC below refuses
    // the whole request as not supported.
    EXPECT_FALSE(Ask(disk_, IOCTL_DISK_SMART, 7, page_, 512, &got_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Ask(emmc_, IOCTL_DISK_SMART, DISK_SMART_READ_DATA, page_, 512, &got_));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Through a store handle too.
    std::memset(page_, 0, 512);
    ASSERT_TRUE(
        DeviceIoControl(store_, IOCTL_DISK_GET_STORAGEID, page_, 512, page_, 512, &got_, nullptr));
    STORAGE_IDENTIFICATION id;
    std::memcpy(&id, page_, sizeof id);
    // Both offsets are checked against the bytes returned before they are used, since got_ minus a
    // larger offset would wrap to a huge length.
    ASSERT_LT(id.dwManufactureIDOffset, got_);
    ASSERT_LT(id.dwSerialNumOffset, got_);
    // The record has no lengths: the first string runs up to the offset of the serial number, and
    // the serial number up to the end of the returned bytes.
    EXPECT_EQ(
        Unswap(page_ + id.dwManufactureIDOffset, id.dwSerialNumOffset - id.dwManufactureIDOffset),
        "QZ Secure Hard Disk");
    EXPECT_EQ(Unswap(page_ + id.dwSerialNumOffset, got_ - id.dwSerialNumOffset), "QZ5T2A0914");
    EXPECT_FALSE(
        DeviceIoControl(store_, IOCTL_DISK_GET_STORAGEID, nullptr, 0, page_, 20, &got_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(HealthTest, EmmcRegistersAndMicronReports) {
    DWORD kind = 0;
    ASSERT_TRUE(Ask(emmc_, IOCTL_DISK_DEVICE_KIND, 0, &kind, 4, &got_));
    EXPECT_EQ(kind, DISK_KIND_EMMC);
    ASSERT_TRUE(Ask(disk_, IOCTL_DISK_DEVICE_KIND, 0, &kind, 4, &got_));
    EXPECT_EQ(kind, DISK_KIND_DISK);
    // A value no answer here gives, so a call that succeeds without writing would show.
    DWORD v = 0xDEADBEEF;
    ASSERT_TRUE(DeviceIoControl(emmc_, IOCTL_DISK_EMMC_VERSION, nullptr, 0, &v, 4, &got_, nullptr));
    // The profile of DSK2: sets no version, so this is the default.
    EXPECT_EQ(v, 7u);
    v = 0xDEADBEEF;
    ASSERT_TRUE(
        DeviceIoControl(emmc_, IOCTL_DISK_EMMC_LIFETIME_A, nullptr, 0, &v, 4, &got_, nullptr));
    EXPECT_EQ(v, 2u);
    ASSERT_TRUE(Ask(emmc_, IOCTL_DISK_VENDOR_BAD_BLOCK, 0, page_, 512, &got_));
    // The profile's initial_bad_blocks, in the first two bytes.
    EXPECT_EQ(Be16(page_), 7u);
    ASSERT_TRUE(Ask(emmc_, IOCTL_DISK_MICRON_TABLE_COUNT, 0, page_, 512, &got_));
    uint8_t tables = page_[0];
    EXPECT_GE(tables, 1);
    uint8_t types[512];
    // Byte 0 of the count report gives the number of tables, and valid indexes run from 0 to one
    // below it. The index equal to the count is tried after the loop and must be refused.
    for (DWORD t = 0; t < tables; ++t) {
        ASSERT_TRUE(Ask(emmc_, IOCTL_DISK_MICRON_ERASE_TABLE, t, page_, 512, &got_));
        ASSERT_TRUE(Ask(emmc_, IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE, t, types, 512, &got_));
        EXPECT_EQ(std::memcmp(page_, types, 256), 0);  // the same blocks in both tables
    }
    EXPECT_FALSE(Ask(emmc_, IOCTL_DISK_MICRON_ERASE_TABLE, tables, page_, 512, &got_));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(
        DeviceIoControl(disk_, IOCTL_DISK_EMMC_LIFETIME_A, nullptr, 0, &v, 4, &got_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A code the driver does not know gets the same error as one meant for the other kind of
    // device.
    EXPECT_FALSE(DeviceIoControl(disk_, 0x00071FFCu, nullptr, 0, nullptr, 0, &got_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// One row of the vendor table. `lifeTimeWritten` tells whether the life time request fills its
// output, `report` whether the bad block request succeeds.
struct VendorCase {
    const char* vendor;
    int version;
    bool lifeTimeWritten;
    bool report;
};
class VendorTest : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorTest, ReportsFollowTheVendorAndVersion) {
    const VendorCase& c = GetParam();
    plat::testing::TempDeviceRoot root(
        std::string(
            "[[stores]]\nname = \"DSK1:\"\nsize_mib = 4\n[drivers.dsk1]\nkind = \"emmc\"\n") +
        "emmc_vendor = \"" + c.vendor + "\"\nemmc_version = " + std::to_string(c.version) + "\n");
    HANDLE h = OpenDisk(u"DSK1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD v = 0xDEADBEEF, got = 0;
    // The request succeeds for every row, even where nothing is written, so only the preset value
    // in `v` can tell the two cases apart.
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_EMMC_LIFETIME_A, nullptr, 0, &v, 4, &got, nullptr));
    EXPECT_EQ(v != 0xDEADBEEF, c.lifeTimeWritten);
    uint8_t page[512] = {};
    // The same page goes in and out; it starts as zeros, so the bytes checked below come from the
    // driver.
    EXPECT_EQ(
        DeviceIoControl(h, IOCTL_DISK_VENDOR_BAD_BLOCK, page, 512, page, 512, &got, nullptr) != 0,
        c.report);
    if (std::string(c.vendor) == "Toshiba") {
        EXPECT_EQ(page[3], 0xA0);
    }
    if (std::string(c.vendor) == "SK Hynix") {
        uint32_t total;
        // The total is the 32-bit number at index 16, which is byte 64 of the page.
        std::memcpy(&total, page + 16 * 4, 4);
        EXPECT_EQ(total, 184u);
    }
    CloseHandle(h);
}

// The Toshiba row is the one with version 5 and the one whose life time stays unwritten, though
// its report works. The Samsung row is the reverse: a life time but no report.
INSTANTIATE_TEST_SUITE_P(Vendors, VendorTest,
                         ::testing::Values(VendorCase{"Micron", 7, true, true},
                                           VendorCase{"SK Hynix", 7, true, true},
                                           VendorCase{"Toshiba", 5, false, true},
                                           VendorCase{"Samsung", 7, true, false}));

TEST_F(HealthTest, UsageStatisticsAndActivityOutputLastAcrossRuns) {
    std::vector<uint8_t> buf(4096);
    // Three reads of one sector and one write of eight, so the two sets of counters differ and a
    // mix-up would show.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Transfer(disk_, false, 0, 1, buf.data(), 512));
    ASSERT_TRUE(Transfer(disk_, true, 100, 8, buf.data(), 4096));
    CloseHandle(disk_);
    CloseHandle(emmc_);
    // Drops the driver, so the counts read below must have been stored and not just held in
    // memory.
    NewProcess();
    disk_ = OpenDisk(u"DSK1:");
    emmc_ = OpenDisk(u"DSK2:");
    DiskUsageStats u{};
    ASSERT_TRUE(
        DeviceIoControl(disk_, IOCTL_DISK_READ_USAGE, &u, sizeof u, &u, sizeof u, &got_, nullptr));
    EXPECT_EQ(u.transfers512, 3u);
    EXPECT_EQ(u.commands, 3u);
    EXPECT_LE(u.minCommandTime, u.maxCommandTime);
    ASSERT_TRUE(
        DeviceIoControl(disk_, IOCTL_DISK_WRITE_USAGE, &u, sizeof u, &u, sizeof u, &got_, nullptr));
    // The single write moved 4096 bytes, which falls in the range below 8 KiB.
    EXPECT_EQ(u.below8K, 1u);
    EXPECT_EQ(u.commands, 1u);
    uint8_t one = 0;
    ASSERT_TRUE(
        DeviceIoControl(disk_, IOCTL_DISK_CLEAR_USAGE, nullptr, 0, &one, 1, &got_, nullptr));
    ASSERT_TRUE(
        DeviceIoControl(disk_, IOCTL_DISK_READ_USAGE, &u, sizeof u, &u, sizeof u, &got_, nullptr));
    // Clearing set the read counters back to zero.
    EXPECT_EQ(u.commands, 0u);
    EXPECT_FALSE(
        DeviceIoControl(disk_, IOCTL_DISK_READ_USAGE, &u, sizeof u, &u, 40, &got_, nullptr));

    // The activity dump: switched on in one run, each transfer is told in the next.
    ASSERT_TRUE(
        DeviceIoControl(store_, IOCTL_DISK_ACTIVITY_DUMP_ON, nullptr, 0, &one, 1, &got_, nullptr));
    CloseHandle(disk_);
    // The dump was switched on through store_, then the driver is dropped, and the transfer below
    // uses disk_: the setting belongs to the disk and outlives both the handle and the run.
    NewProcess();
    disk_ = OpenDisk(u"DSK1:");
    std::string debug;
    // Installed after the disk is opened again, so the text holds only what the transfers print.
    // The sink refers to the local `debug`, so the old one has to be put back before the test
    // returns.
    plat::OutputSink old = plat::SetDebugSink([&](std::string_view s) { debug += s; });
    ASSERT_TRUE(Transfer(disk_, false, 42, 1, buf.data(), 512));
    ASSERT_TRUE(
        DeviceIoControl(store_, IOCTL_DISK_ACTIVITY_DUMP_OFF, nullptr, 0, &one, 1, &got_, nullptr));
    ASSERT_TRUE(Transfer(disk_, false, 43, 1, buf.data(), 512));
    plat::SetDebugSink(old);
    // Compared as a whole, which also shows that the read of sector 43, after the dump was
    // switched off, printed nothing.
    EXPECT_EQ(debug, "DSK1: read sector 42 count 1\r\n");
}

TEST_F(HealthTest, PowerStatesPersistAndATransferWakesTheDisk) {
    // The device class and the name joined by a backslash; the adjacent literals become one
    // string.
    const char16_t* name = PMCLASS_BLOCK_DEVICE u"\\DSK1:";
    CEDEVICE_POWER_STATE st = PwrDeviceUnspecified;
    ASSERT_EQ(GetDevicePower(name, POWER_FORCE, &st), ERROR_SUCCESS);
    EXPECT_EQ(st, D0);
    ASSERT_EQ(SetDevicePower(name, POWER_NAME, D3), ERROR_SUCCESS);
    // D3 must still be reported once the power states held by the process are reset.
    NewProcess();
    ASSERT_EQ(GetDevicePower(name, POWER_FORCE, &st), ERROR_SUCCESS);
    EXPECT_EQ(st, D3);
    // A read spins the disk up as a write does, and the driver counts both.
    std::vector<uint8_t> buf(512);
    ASSERT_TRUE(Transfer(store_, false, 0, 1, buf.data(), 512));
    // The bare name in lower case reaches the same device as the name with its class.
    ASSERT_EQ(GetDevicePower(u"dsk1:", POWER_FORCE, &st), ERROR_SUCCESS);
    EXPECT_EQ(st, D0);
    ASSERT_EQ(SetDevicePower(name, POWER_NAME, D4), ERROR_SUCCESS);
    ASSERT_TRUE(Transfer(store_, true, 0, 1, buf.data(), 512));
    ASSERT_EQ(GetDevicePower(name, POWER_FORCE, &st), ERROR_SUCCESS);
    EXPECT_EQ(st, D0);
    // Two transfers so far found the disk asleep, the read in D3 and the write in D4. This one
    // finds it in D0 and must not add to the count of 2 checked below.
    ASSERT_TRUE(Transfer(store_, true, 0, 1, buf.data(), 512));  // awake: no spin-up
    std::string debug;
    auto old = plat::SetDebugSink([&](std::string_view s) { debug.append(s); });
    DWORD one = 1, returned = 0;
    EXPECT_TRUE(DeviceIoControl(store_, IOCTL_DISK_SHOW_USAGE, &one, sizeof one, nullptr, 0,
                                &returned, nullptr));
    // Pushes out any text still held back while the test's sink is in place; after the next line
    // it would go elsewhere.
    plat::FlushOutput();
    plat::SetDebugSink(old);
    EXPECT_NE(debug.find("DSK1: spin-ups from sleep 2\r\n"), std::string::npos) << debug;
    // One past D4, the last valid state.
    EXPECT_EQ(SetDevicePower(name, POWER_NAME, static_cast<CEDEVICE_POWER_STATE>(5)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetDevicePower(PMCLASS_BLOCK_DEVICE u"\\DSK9:", POWER_FORCE, &st),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
