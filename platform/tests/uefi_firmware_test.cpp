// The host firmware: the print dialect, pool, timers on the platform clock, the
// media volume, the loaded image's device path and block I/O bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/output.h"
#include "platform/test_support.h"
#include "uefi/host.h"

namespace {

// Checks the print, CRC and string helpers by direct calls, then the boot services through gBS and
// the protocols reached from gImageHandle. Fmt packs its arguments into an Arg list for the
// formatter, so the print cases need no running firmware. The other tests share a fixture that
// writes the profile and a small file tree first and then constructs the Firmware object, whose
// Ok() must hold before a service is called. File tests walk from the loaded image to its device
// handle, its file system and the volume's root. Block tests start from BootDrive().
template <typename... A>
std::string Fmt(const char* fmt, const A&... args) {
    // The trailing empty Arg keeps the array from having zero length when Fmt gets no arguments.
    // It is not counted in sizeof...(A).
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    return uefi_fmt::Format(fmt, list, sizeof...(A));
}

TEST(UefiPrint, Dialect) {
    const EFI_GUID g = {0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};
    const CHAR16* wide = u"wide";
    EXPECT_EQ(Fmt("%s|%a|%S", wide, "ascii", wide), "wide|ascii|wide");
    EXPECT_EQ(Fmt("%d %d %u %x %X", -5, INT64(-5), 7u, 255u, 0xABCu), "-5 -5 7 ff ABC");
    // Sign extension to 64 bits would print sixteen f digits here instead of eight.
    EXPECT_EQ(Fmt("%x", INT32(-1)), "ffffffff") << "a 32-bit argument prints as 32 bits";
    EXPECT_EQ(Fmt("%lx %X", UINT64(0x123456789A), UINT64(0x123456789A)), "123456789a 123456789A")
        << "a 64-bit argument is read whole whatever the format says";
    // The sign counts toward the width and comes before the zeros: -42 under %05d gives -0042,
    // five characters in all.
    EXPECT_EQ(Fmt("[%5d][%-5d][%05d][%08X][%,d]", 42, 42, -42, 0xBEEFu, 1234567),
              "[   42][42   ][-0042][0000BEEF][1,234,567]");
    // Each star takes its value from the argument list, ahead of the value it applies to: 3 cuts
    // "abcdef" to abc, and 4 pads 7 to four columns.
    EXPECT_EQ(Fmt("%.*a|%.3s|%*d", 3, "abcdef", wide, 4, 7), "abc|wid|   7");
    EXPECT_EQ(Fmt("%g", &g), "ef288383-8630-4953-ad00-c3508d8beaf4");
    // A status with no name of its own prints as hex. ENCODE_ERROR sets the top bit of a 32-bit
    // status, so 0x77 comes out as 80000077.
    EXPECT_EQ(Fmt("%r|%r|%r|%r", EFI_SUCCESS, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, ENCODE_ERROR(0x77)),
              "Success|Not Found|Buffer Too Small|80000077");
    // An unknown conversion such as %q is copied through as it stands, and %c takes narrow and
    // wide characters alike.
    EXPECT_EQ(Fmt("%c%c 100%% %q", 'o', u'k'), "ok 100% %q");
    // Only the null string is supplied. %d and %s ask for arguments beyond the count of 1 and get
    // 0 and (null).
    EXPECT_EQ(Fmt("%a %d %s", static_cast<const char*>(nullptr)), "(null) 0 (null)")
        << "missing arguments print as nothing harmful";

    // The size passed below is in bytes: 8 bytes hold four CHAR16, so three digits and the
    // terminator fit. The result counts the digits without the terminator.
    CHAR16 small[4];
    EXPECT_EQ(UnicodeSPrint(small, sizeof small, u"%d", 123456), 3u);
    EXPECT_EQ(std::u16string(small), u"123") << "cut and terminated";
}

TEST(UefiLib, Crc32AndDecimal) {
    // This is the standard check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(CalculateCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CalculateCrc32("", 0), 0u);
    // Long buffers, beyond what a byte-at-a-time table and a word-at-a-time
    // path would split differently (values of the IEEE 802.3 CRC-32).
    std::vector<UINT8> data(1 << 20, 0);
    EXPECT_EQ(CalculateCrc32(data.data(), data.size()), 0xA738EA1Cu);
    // Because 7 is odd, the low byte of i * 7 + 3 runs through all 256 values before it repeats:
    // 3, 10, 17 and so on.
    for (size_t i = 0; i < 100000; i++) data[i] = static_cast<UINT8>(i * 7 + 3);
    EXPECT_EQ(CalculateCrc32(data.data(), 100000), 0xF730CAA8u);
    // Leading blanks are skipped and parsing stops at the x. The number is 2^64 - 1, the largest
    // that fits without saturating.
    EXPECT_EQ(AsciiStrDecimalToUint64("  18446744073709551615x"), ~0ull);
    EXPECT_EQ(AsciiStrDecimalToUint64("99999999999999999999"), ~0ull) << "overflow saturates";
    // 4294967296 is 2^32, one more than a 32-bit UINTN holds, so this variant saturates at the
    // smaller limit.
    EXPECT_EQ(AsciiStrDecimalToUintn("4294967296"), 0xFFFFFFFFu);
    CHAR8 out[4];
    // Four characters and a terminator need five bytes. The call fails and leaves an empty string,
    // not a cut one.
    EXPECT_EQ(UnicodeStrToAsciiStrS(u"abcd", out, sizeof out), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0);
}

class UefiFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        // time_scale must come before Profile(): it is a top-level key, and text such as "[uefi]"
        // opens a table that would take in the keys after it.
        root_.WriteProfile("time_scale = 0.01\n" + Profile());
        root_.WriteFile("fs/EFI/Fenwold/Pak.HDR", "0123456789");
        root_.WriteFile("fs/secret.txt", "outside");
        fw_ = std::make_unique<uefi_host::Firmware>();
        ASSERT_TRUE(fw_->Ok()) << fw_->Error();
    }
    void TearDown() override { fw_.reset(); }
    // Extra profile text for a derived fixture. SetUp calls it, not a constructor, so the override
    // is the one that runs.
    virtual std::string Profile() { return ""; }

    // Returns an open root directory that the caller has to Close. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    EFI_FILE_PROTOCOL* Root() {
        EFI_LOADED_IMAGE_PROTOCOL* li = nullptr;
        EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&li), 0u);
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs = nullptr;
        EXPECT_EQ(gBS->HandleProtocol(li->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID**)&fs), 0u);
        EFI_FILE_PROTOCOL* root = nullptr;
        EXPECT_EQ(fs->OpenVolume(fs, &root), 0u);
        return root;
    }

    // Declared before fw_, so the folder is created first and removed last, after the firmware
    // that uses it.
    plat::testing::TempDeviceRoot root_;
    std::unique_ptr<uefi_host::Firmware> fw_;
};

TEST_F(UefiFirmware, PoolCountsAndRefusesStrangers) {
    VOID* p = nullptr;
    ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 100, &p), EFI_SUCCESS);
    EXPECT_EQ(uefi_host::OutstandingPoolBlocks(), 1u);
    int local;
    // A stack address never came from AllocatePool, so FreePool must recognise its own blocks and
    // not just accept a pointer.
    EXPECT_EQ(gBS->FreePool(&local), EFI_INVALID_PARAMETER);
    EXPECT_EQ(gBS->FreePool(p), EFI_SUCCESS);
    EXPECT_EQ(gBS->FreePool(p), EFI_INVALID_PARAMETER) << "a double free is refused";
    EXPECT_EQ(uefi_host::OutstandingPoolBlocks(), 0u);
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 0xF0000000u, &p), EFI_OUT_OF_RESOURCES);
}

// The context is the int counter handed to CreateEvent, so it must outlive the event.
void EFIAPI CountTick(EFI_EVENT, VOID* context) { ++*static_cast<int*>(context); }

TEST_F(UefiFirmware, PeriodicTimerTicksOnThePlatformClock) {
    int ticks = 0;
    EFI_EVENT ev = nullptr;
    ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, &ticks, &ev), 0u);
    // Timer periods are in units of 100 ns: 10,000,000 of them make one second, or 10 ms of real
    // time at a scale of 0.01.
    ASSERT_EQ(gBS->SetTimer(ev, TimerPeriodic, 10000000), 0u);  // one second
    // Stall counts microseconds, so this is 3.5 s of platform time. Periods end at 1, 2 and 3 s,
    // which gives the upper bound of three ticks.
    gBS->Stall(3500000);                                          // 35 ms at this time scale
    // Ticks missed while the machine was busy coalesce, as on the firmware, so a
    // loaded machine may see fewer than three; never more.
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 3);
    ASSERT_EQ(gBS->SetTimer(ev, TimerCancel, 0), 0u);
    const int stopped = ticks;
    // Two more periods pass here; a timer that was still armed would raise the count.
    gBS->Stall(2000000);
    EXPECT_EQ(ticks, stopped);
    EXPECT_EQ(gBS->CloseEvent(ev), 0u);
    EXPECT_EQ(gBS->SetTimer(ev, TimerPeriodic, 1), EFI_INVALID_PARAMETER) << "closed";
    // An event of type EVT_NOTIFY_SIGNAL needs a function to notify, so a null one is refused.
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &ev),
              EFI_INVALID_PARAMETER);
}

TEST_F(UefiFirmware, VolumeOpensWithoutCaseAndStaysInsideItsFolder) {
    EFI_FILE_PROTOCOL* root = Root();
    EFI_FILE_PROTOCOL* dir = nullptr;
    EFI_FILE_PROTOCOL* f = nullptr;
    ASSERT_EQ(root->Open(root, &dir, u"\\efi\\FENWOLD", EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY), 0u);
    ASSERT_EQ(dir->Open(dir, &f, u"pak.hdr", EFI_FILE_MODE_READ, 0), 0u);
    char buf[16] = {};
    // size holds the capacity going in and the number of bytes read coming out. It is 10 after the
    // first read, so it has to be set again before the next.
    UINTN size = sizeof buf;
    ASSERT_EQ(f->Read(f, &size, buf), 0u);
    EXPECT_EQ(std::string(buf, size), "0123456789");
    size = sizeof buf;
    ASSERT_EQ(f->Read(f, &size, buf), 0u);
    EXPECT_EQ(size, 0u) << "end of file";

    // The record size first, then the record.
    UINTN infoSize = 0;
    EXPECT_EQ(f->GetInfo(f, &gEfiFileInfoGuid, &infoSize, nullptr), EFI_BUFFER_TOO_SMALL);
    // sizeof counts the terminator: 8 CHAR16, 16 bytes. The name comes back in the case stored on
    // disk, not the case used to open it.
    EXPECT_EQ(infoSize, SIZE_OF_EFI_FILE_INFO + sizeof(u"Pak.HDR"));
    std::vector<UINT8> info(infoSize);
    ASSERT_EQ(f->GetInfo(f, &gEfiFileInfoGuid, &infoSize, info.data()), 0u);
    EFI_FILE_INFO* fi = reinterpret_cast<EFI_FILE_INFO*>(info.data());
    EXPECT_EQ(fi->FileSize, 10u);
    EXPECT_EQ(std::u16string(fi->FileName), u"Pak.HDR");
    UINTN one = 1;
    EXPECT_EQ(f->Write(f, &one, "x"), EFI_WRITE_PROTECTED);
    EXPECT_EQ(f->Close(f), 0u);

    EXPECT_EQ(root->Open(root, &f, u"\\EFI\\Fenwold\\x", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE |
                                                            EFI_FILE_MODE_CREATE, 0),
              EFI_WRITE_PROTECTED);
    // From \EFI\Fenwold two steps up reach the volume's root and the third goes above it, so the
    // open has to fail.
    EXPECT_EQ(dir->Open(dir, &f, u"..\\..\\..\\secret.txt", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    EXPECT_EQ(dir->Open(dir, &f, u"pak.hdr\\more", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    // The target exists and can be read, so the failure below comes from the link itself.
    ASSERT_EQ(symlink((root_.path() + "/fs/secret.txt").c_str(),
                      root_.Path("fs/EFI/Fenwold/link").c_str()), 0);
    EXPECT_EQ(dir->Open(dir, &f, u"link", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND)
        << "links are not followed";
    ASSERT_EQ(dir->Open(dir, &f, u"\\\\EFI\\\\Fenwold\\.\\PAK.hdr", EFI_FILE_MODE_READ, 0), 0u)
        << "doubled separators and dots are skipped";
    f->Close(f);
    dir->Close(dir);
    root->Close(root);
    // Reaches zero only if the refused opens above left nothing open.
    EXPECT_EQ(uefi_host::OpenFileCount(), 0u);
}

TEST_F(UefiFirmware, ImagePathLeadsToTheBootDrive) {
    EFI_LOADED_IMAGE_PROTOCOL* li = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&li), 0u);
    ASSERT_EQ(DevicePathType(li->FilePath), MEDIA_DEVICE_PATH);
    ASSERT_EQ(DevicePathSubType(li->FilePath), MEDIA_FILEPATH_DP);
    EXPECT_EQ(std::u16string(reinterpret_cast<FILEPATH_DEVICE_PATH*>(li->FilePath)->PathName),
              u"\\EFI\\Fenwold\\Fenwold.efi");
    EFI_DEVICE_PATH_PROTOCOL* dp = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(li->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID**)&dp), 0u);
    EFI_HANDLE found = nullptr;
    // LocateDevicePath moves rest past the nodes that belong to the handle it finds, so a copy is
    // passed and dp keeps pointing at the start.
    EFI_DEVICE_PATH_PROTOCOL* rest = dp;
    ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &rest, &found), 0u);
    EXPECT_EQ(found, fw_->BootDrive());
    EXPECT_EQ(DevicePathType(rest), MEDIA_DEVICE_PATH) << "the volume's own node remains";
}

TEST_F(UefiFirmware, BlockAndDiskIoStayOnTheDevice) {
    EFI_BLOCK_IO_PROTOCOL* bio = nullptr;
    EFI_DISK_IO_PROTOCOL* dio = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(fw_->BootDrive(), &gEfiBlockIoProtocolGuid, (VOID**)&bio), 0u);
    ASSERT_EQ(gBS->HandleProtocol(fw_->BootDrive(), &gEfiDiskIoProtocolGuid, (VOID**)&dio), 0u);
    EXPECT_EQ(bio->Media->BlockSize, 512u);
    // 16 GiB in 512-byte blocks: two blocks per KiB, less one because LastBlock is an index.
    EXPECT_EQ(bio->Media->LastBlock, 16ull * 1024 * 1024 * 2 - 1);
    const UINT32 id = bio->Media->MediaId;
    std::vector<UINT8> block(1024, 0x5A), back(1024);
    // Fills exactly the last two blocks. Disk I/O addresses bytes, so the read of the same place
    // multiplies the block number by 512.
    ASSERT_EQ(bio->WriteBlocks(bio, id, bio->Media->LastBlock - 1, 1024, block.data()), 0u);
    ASSERT_EQ(dio->ReadDisk(dio, id, (bio->Media->LastBlock - 1) * 512, 1024, back.data()), 0u);
    EXPECT_TRUE(block == back);
    // Zeros written over data read back as zeros (the image keeps them as a
    // hole), and the data around them stays.
    std::vector<UINT8> big(256 * 1024, 0x77), zeros(128 * 1024, 0), got(256 * 1024, 1);
    ASSERT_EQ(dio->WriteDisk(dio, id, 4096, big.size(), big.data()), 0u);
    // The offset of 100 is not on a block boundary, so the first and last blocks are zeroed only
    // in part and must keep their other bytes.
    ASSERT_EQ(dio->WriteDisk(dio, id, 4096 + 100, zeros.size(), zeros.data()), 0u);
    ASSERT_EQ(dio->ReadDisk(dio, id, 4096, got.size(), got.data()), 0u);
    std::vector<UINT8> want(big);
    std::fill(want.begin() + 100, want.begin() + 100 + ptrdiff_t(zeros.size()), 0);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(bio->WriteBlocks(bio, id, bio->Media->LastBlock, 1024, block.data()), EFI_INVALID_PARAMETER);
    // A range check that adds to or multiplies this block number first would wrap around and could
    // let it pass.
    EXPECT_EQ(bio->ReadBlocks(bio, id, ~0ull, 512, back.data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bio->ReadBlocks(bio, id, 0, 100, back.data()), EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(bio->ReadBlocks(bio, id + 1, 0, 512, back.data()), EFI_MEDIA_CHANGED);
    // Starts 10 bytes before the end of the device and writes 11, one too many.
    EXPECT_EQ(dio->WriteDisk(dio, id, (bio->Media->LastBlock + 1) * 512 - 10, 11, block.data()),
              EFI_INVALID_PARAMETER);
    // The start is 2^64 - 5, so adding 11 wraps to 6, which looks like a valid end.
    EXPECT_EQ(dio->WriteDisk(dio, id, ~0ull - 4, 11, block.data()), EFI_INVALID_PARAMETER);
}

class UefiLimitedReads : public UefiFirmware {
    std::string Profile() override {
        // Caps each file read at 4 bytes and makes the second AllocatePool call return 0x80000009,
        // which is EFI_OUT_OF_RESOURCES with the 32-bit error bit set.
        return "[uefi]\nfile_read_max = 4\n"
               "[[faults]]\ndevice = \"UEFI\"\nrequest = \"AllocatePool\"\ncall = 2\nerror = 0x80000009\n";
    }
};

TEST_F(UefiLimitedReads, ReadsArriveInPiecesAndFaultsApply) {
    EFI_FILE_PROTOCOL* root = Root();
    EFI_FILE_PROTOCOL* f = nullptr;
    ASSERT_EQ(root->Open(root, &f, u"EFI\\Fenwold\\pak.hdr", EFI_FILE_MODE_READ, 0), 0u);
    char buf[16];
    UINTN size = sizeof buf;
    ASSERT_EQ(f->Read(f, &size, buf), 0u);
    EXPECT_EQ(std::string(buf, size), "0123");
    // Only two of the ten bytes are left from here, so this read ends at the end of the file and
    // not at the cap.
    ASSERT_EQ(f->SetPosition(f, 8), 0u);
    size = sizeof buf;
    ASSERT_EQ(f->Read(f, &size, buf), 0u);
    EXPECT_EQ(std::string(buf, size), "89");
    f->Close(f);
    root->Close(root);
    VOID* p = nullptr;
    // This is call 1 and passes; the next is call 2 and fails. Another AllocatePool call added
    // before them would move the fault.
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &p), EFI_SUCCESS);
    VOID* q = nullptr;
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &q), EFI_OUT_OF_RESOURCES);
    gBS->FreePool(p);
}

}  // namespace
