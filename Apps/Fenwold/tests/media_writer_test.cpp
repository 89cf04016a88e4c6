// The media code on the host firmware: the working directory, pak.hdr, image
// files and parts, and whole images written onto a mounted virtual disk.
#include <cstring>

#include "image_files.h"
#include "media_files.h"
#include "media_fixture.h"
#include "pak_header.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "uefi/host.h"
#include "version_record.h"
#include "write_images.h"

using namespace mediatest;

namespace {

// Surrounds each test with a host firmware on a temporary device and captures its debug and
// console output. Tests call Boot themselves, because each one chooses its own profile and media
// folder.
class MediaOnFirmware : public ::testing::Test {
  protected:
    // The media folder exists before the firmware starts, and the sinks are in place too, so
    // start-up output is captured. mediaDir is relative to the device root; tests put their files
    // there through media_.
    void Boot(const std::string& profile = "", const std::string& mediaDir = "fs/EFI/Fenwold") {
        root_ = std::make_unique<plat::testing::TempDeviceRoot>(profile);
        media_ = root_->Path(mediaDir);
        std::filesystem::create_directories(media_);
        debug_.clear();
        plat::SetDebugSink([this](std::string_view s) { debug_ += s; });
        console_.clear();
        plat::SetConsoleSink([this](std::string_view s) { console_ += s; });
        firmware_ = std::make_unique<uefi_host::Firmware>();
        ASSERT_TRUE(firmware_->Ok()) << firmware_->Error();
    }
    // The leak checks need the firmware alive, and apply only if Boot got far enough to create it.
    // The firmware then goes before the sinks it may still print to and before the device folder
    // it runs on. The sinks hold this fixture's address, so they must be cleared before it is
    // destroyed.
    void TearDown() override {
        if (firmware_) {
            EXPECT_EQ(0u, uefi_host::OpenFileCount());
            EXPECT_EQ(0u, uefi_host::OutstandingPoolBlocks());
        }
        firmware_.reset();
        plat::SetDebugSink(nullptr);
        plat::SetConsoleSink(nullptr);
        root_.reset();
    }

    std::unique_ptr<plat::testing::TempDeviceRoot> root_;
    std::unique_ptr<uefi_host::Firmware> firmware_;
    std::string media_, debug_, console_;
    ScratchDir work_;
};

// Copies the version into a string and frees the pool block, so callers owe nothing to the leak
// check in TearDown. A null version becomes an empty string, and the result is told through
// status.
std::string PakVersion(EFI_STATUS* status) {
    CHAR8* version = nullptr;
    *status = GetPakVersion(&version);
    std::string out = version ? version : "";
    if (version) FreePool(version);
    return out;
}

}  // namespace

TEST_F(MediaOnFirmware, PackageVersionFromTheInstallerFolderReadInPieces) {
    Boot("[uefi]\nfile_read_max = 100\n");
    EFI_STATUS status;
    PakVersion(&status);
    EXPECT_EQ(EFI_NOT_FOUND, status) << "no pak.hdr";
    // The same firmware sees pak.hdr missing, then valid, then empty, so each call has to look at
    // the file again rather than keep an earlier answer.
    MakePakHeader(media_, "2.4.1-eng");
    EXPECT_EQ("2.4.1-eng", PakVersion(&status));
    EXPECT_EQ(EFI_SUCCESS, status);
    WriteText(media_ + "/pak.hdr", "");
    PakVersion(&status);
    EXPECT_EQ(EFI_DEVICE_ERROR, status) << "an empty file cannot be read into a buffer";
}

TEST_F(MediaOnFirmware, ImageFilesAndParts) {
    Boot();
    const std::string head = "ImageName: system.img\nUnsparseSize: 4096\n";
    WriteText(media_ + "/system.img.lz", "x");
    // The result is a count: 1 for the name with .lz added, 0 for an absent file or a null name.
    // The content "x" is no compressed stream, so only the name matters here.
    EXPECT_EQ(1u, FindImageFile(u"system.img"));
    EXPECT_EQ(0u, FindImageFile(u"root.img"));
    EXPECT_EQ(0u, FindImageFile(nullptr));

    // Only system.img.lz: compressed parts are looked for as system.img.0.lz.
    WriteText(media_ + "/system.img.info", head + "Compression: enabled\nSplitCount: 1\n");
    ImageFileList list;
    // A failure still leaves a usable list: the count is 0 and freeing it is allowed.
    EXPECT_EQ(EFI_NOT_FOUND, GetImageFilesInOrder(u"system.img", &list));
    EXPECT_EQ(0u, list.Count);
    FreeImageFileList(&list);

    // Three parts open in order; a missing third leaves the two opened for the caller.
    for (int i = 0; i < 3; i++)
        WriteText(media_ + "/system.img." + std::to_string(i) + ".lz", std::string(1, 'a' + i));
    WriteText(media_ + "/system.img.info", head + "Compression: enabled\nSplitCount: 3\n");
    ASSERT_EQ(EFI_SUCCESS, GetImageFilesInOrder(u"system.img", &list));
    ASSERT_EQ(3u, list.Count);
    EXPECT_TRUE(list.Compressed);
    EXPECT_EQ(4096u, list.UnsparseSize);
    // The parts hold "a", "b" and "c", so one byte from each shows that list position and part
    // number agree.
    for (UINTN i = 0; i < 3; i++) {
        char c = 0;
        UINTN n = 1;
        ASSERT_EQ(EFI_SUCCESS, list.Files[i]->Read(list.Files[i], &n, &c));
        EXPECT_EQ('a' + (int)i, c);
    }
    // The list owns its open files: three while it lives, none once it is freed.
    EXPECT_EQ(3u, uefi_host::OpenFileCount());
    FreeImageFileList(&list);
    EXPECT_EQ(0u, uefi_host::OpenFileCount());
    std::filesystem::remove(media_ + "/system.img.2.lz");
    EXPECT_EQ(EFI_NOT_FOUND, GetImageFilesInOrder(u"system.img", &list));
    // On this error the two parts opened before the gap stay in the list. The caller must free it
    // even though the call failed, or TearDown would count two open files.
    EXPECT_EQ(2u, list.Count);
    FreeImageFileList(&list);

    // The information file itself: missing, empty, oversized.
    std::filesystem::remove(media_ + "/system.img.info");
    // A missing information file gives EFI_DEVICE_ERROR, unlike a missing part, which gives
    // EFI_NOT_FOUND. The lists of these last calls are not freed, so the open file count in
    // TearDown also requires that nothing was opened.
    EXPECT_EQ(EFI_DEVICE_ERROR, GetImageFilesInOrder(u"system.img", &list));
    WriteText(media_ + "/system.img.info", "");
    EXPECT_EQ(EFI_DEVICE_ERROR, GetImageFilesInOrder(u"system.img", &list));
    WriteText(media_ + "/system.img.info",
              head + "Compression: disabled\n" + std::string(70000, '#') + "\n");
    EXPECT_EQ(EFI_DEVICE_ERROR, GetImageFilesInOrder(u"system.img", &list));
    EXPECT_EQ(EFI_INVALID_PARAMETER, GetImageFilesInOrder(nullptr, &list));
}

namespace {

// The super partition on the boot drive, mounted as a virtual disk with a fresh MBR.
struct SuperDisk {
    MBR_PARTITIONER_PROTOCOL* partitioner = nullptr;
    EFI_HANDLE superPartition = nullptr;
    EFI_HANDLE disk = nullptr;
    // Non-null while the virtual disk is mounted; Unmount relies on it.
    VOID* cookie = nullptr;
    // The boot area in memory, handed to WriteImages, which leaves the new version record in it.
    // Recorded reads the disk instead.
    UINT8 bootArea[MBR_BOOT_AREA_SIZE] = {};

    // Leaves the disk ready for WriteImages: the super partition is found or created, mounted as a
    // disk of its own, and given an MBR if it has none. The ASSERTs leave only this function, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Mount(EFI_HANDLE bootDrive) {
        static EFI_GUID mobileOs = {
            0x38BC7D24, 0x0775, 0x44A7, {0xBB, 0x94, 0xB9, 0xCC, 0x6B, 0xA2, 0x0C, 0xBA}};
        ASSERT_EQ(EFI_SUCCESS,
                  gBS->LocateProtocol(&gMbrPartitionerProtocolGuid, nullptr, (VOID**)&partitioner));
        // Reuses a partition with this GUID if the boot drive has one; only a failed search
        // creates it, with all the space available.
        if (EFI_ERROR(
                partitioner->FindPartition(partitioner, bootDrive, &mobileOs, &superPartition))) {
            ASSERT_EQ(EFI_SUCCESS, partitioner->CreateMbrPartition(partitioner, bootDrive,
                                                                   MBR_PARTITION_SIZE_ALL, 0,
                                                                   &mobileOs, &superPartition));
        }
        ASSERT_EQ(EFI_SUCCESS,
                  partitioner->MountAsVirtualDisk(partitioner, superPartition, &disk, &cookie));
        UINTN size = MBR_BOOT_AREA_SIZE;
        // A boot area that cannot be read is taken as a disk without an MBR. An existing one is
        // loaded and kept.
        if (EFI_ERROR(partitioner->ReadMbrBootArea(partitioner, disk, &size, bootArea))) {
            ASSERT_EQ(EFI_SUCCESS, partitioner->InitDiskMbr(partitioner, disk));
        }
    }
    // Clearing the cookie makes a second call harmless, and a call without a successful mount does
    // nothing.
    void Unmount() {
        if (cookie) partitioner->UnmountVirtualDisk(partitioner, cookie);
        cookie = nullptr;
    }
    // The partition's first bytes as the disk holds them; empty when it is missing.
    Bytes Read(const EFI_GUID& guid, size_t bytes) {
        EFI_HANDLE partition = nullptr;
        // Empty means that no such partition exists, which lets a test tell a partition never
        // created from one with wrong contents.
        if (EFI_ERROR(partitioner->FindPartition(partitioner, disk, &guid, &partition))) return {};
        EFI_DISK_IO_PROTOCOL* io = nullptr;
        EFI_BLOCK_IO_PROTOCOL* block = nullptr;
        EXPECT_EQ(EFI_SUCCESS,
                  gBS->HandleProtocol(partition, &gEfiDiskIoProtocolGuid, (VOID**)&io));
        EXPECT_EQ(EFI_SUCCESS,
                  gBS->HandleProtocol(partition, &gEfiBlockIoProtocolGuid, (VOID**)&block));
        Bytes out(bytes);
        // Disk I/O addresses bytes, so the length need not be a multiple of the block size. The
        // media id has to be the current one, or the read is refused.
        EXPECT_EQ(EFI_SUCCESS, io->ReadDisk(io, block->Media->MediaId, 0, bytes, out.data()));
        return out;
    }
    // Reads the boot area afresh, so the answer is what reached the disk and not what
    // super.bootArea holds. An unreadable area or one without the signature gives an empty string;
    // the text is extracted only after that check.
    std::string Recorded() {
        UINT8 area[MBR_BOOT_AREA_SIZE];
        UINTN size = sizeof area;
        if (EFI_ERROR(partitioner->ReadMbrBootArea(partitioner, disk, &size, area)) ||
            !HasVersionSignature(area))
            return "";
        CHAR8 text[MBR_VERSION_TEXT_SIZE];
        GetRecordedVersion(area, text);
        return text;
    }
};

}  // namespace

TEST_F(MediaOnFirmware, WritesImagesAsThePeerExpandsThem) {
    // A device second lasts 10 microseconds here, so the one-second timer ticks while
    // the images are written.
    Boot("time_scale = 0.00001\n[uefi]\nprogress = true\n");
    // MakeMediaImage puts the image into the media folder and returns the bytes the partition
    // should hold afterwards. The numbers after the name are 4 KiB blocks and parts, so root.img
    // expands to 96 * 4096 = 393216 bytes and system.img comes in three parts.
    const Bytes root = MakeMediaImage(media_, {"root.img", 96, 0, 11}, work_);
    const Bytes system = MakeMediaImage(media_, {"system.img", 300, 3, 12}, work_);
    const Bytes cache = MakeMediaImage(media_, {"cache.img", 64, 1, 13}, work_);
    SuperDisk super;
    ASSERT_NO_FATAL_FAILURE(super.Mount(firmware_->BootDrive()));

    // A version change only: root and system are written, cache is left alone.
    ASSERT_EQ(EFI_SUCCESS, WriteImages(super.partitioner, super.disk, super.superPartition,
                                       super.bootArea, "1.0.0", FALSE));
    EXPECT_EQ(root, super.Read(g_images[0].PartitionGuid, root.size()));
    EXPECT_EQ(system, super.Read(g_images[1].PartitionGuid, system.size()));
    // An empty result means that the cache partition was not even created.
    EXPECT_TRUE(super.Read(g_images[2].PartitionGuid, 4096).empty());
    EXPECT_EQ("1.0.0", super.Recorded());
    EXPECT_NE(std::string::npos,
              console_.find("\nFenwold: Processing system.img Compression: 1 NumSplits: 3\n"));
    // Parts count from 0, so index 2 is the last of the three.
    EXPECT_NE(std::string::npos, debug_.find("Processing file: system.img.2.lz split index: 2\n"));
    const auto progress = uefi_host::ProgressCalls();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ("SetMode 0 1", progress[0]);
    EXPECT_EQ("Begin", progress[1]);
    // Fetches the call log anew each time, so two results can be compared to see whether ticks
    // were added in between.
    const auto ticks = [] {
        size_t n = 0;
        for (const auto& call : uefi_host::ProgressCalls()) n += call == "Tick";
        return n;
    };
    // The platform fixes its time scale once per process: only a run of its own
    // sees the fast clock (as under ctest).
    if (plat::TimeScale() < 0.001) {
        const size_t ticked = ticks();
        EXPECT_GT(ticked, 0u);
        EXPECT_NE(std::string::npos, debug_.find("."));
        // At 10 microseconds per device second, 2000 microseconds are 200 device seconds. A timer
        // still running would be long due, and DispatchTimers would add ticks.
        usleep(2000);
        uefi_host::DispatchTimers();
        EXPECT_EQ(ticked, ticks()) << "the timer stops with the image";
    }

    // The record: after the last upgradable partition, up to the super partition's end.
    EFI_HANDLE systemPart = nullptr;
    UINT64 start, end, superStart, superEnd;
    ASSERT_EQ(EFI_SUCCESS, GetLastUpgradablePartition(super.partitioner, super.disk, &systemPart));
    ASSERT_EQ(EFI_SUCCESS,
              super.partitioner->GetPartitionLbas(super.partitioner, systemPart, &start, &end));
    ASSERT_EQ(EFI_SUCCESS, super.partitioner->GetPartitionLbas(
                               super.partitioner, super.superPartition, &superStart, &superEnd));
    // The record lies at the very start of the boot area.
    MbrVersionRecord record;
    memcpy(&record, super.bootArea, sizeof record);
    EXPECT_EQ(end + 5, record.FreeStartLba);
    // The system partition's blocks count from the start of the virtual disk, the super
    // partition's from the start of the boot drive, so only the difference of the latter is
    // comparable. With a difference of 9999 and end = 5000, the free space starts at 5005 and
    // holds 9999 - 5005 - 4 = 4990 blocks.
    EXPECT_EQ((superEnd - superStart) - (end + 5) - 4, record.FreeBlocks);
    EXPECT_EQ(8u, record.Eight);

    // A fresh install writes all three.
    ASSERT_EQ(EFI_SUCCESS, WriteImages(super.partitioner, super.disk, super.superPartition,
                                       super.bootArea, "1.0.1", TRUE));
    EXPECT_EQ(cache, super.Read(g_images[2].PartitionGuid, cache.size()));
    EXPECT_EQ("1.0.1", super.Recorded());
    super.Unmount();
}

TEST_F(MediaOnFirmware, AFailedImageLeavesTheOldRecord) {
    Boot();
    MakeMediaImage(media_, {"root.img", 32, 0, 21}, work_);
    MakeMediaImage(media_, {"system.img", 200, 2, 22}, work_);
    SuperDisk super;
    ASSERT_NO_FATAL_FAILURE(super.Mount(firmware_->BootDrive()));
    // A good run first, so that there is an old record for the failing runs to leave alone.
    ASSERT_EQ(EFI_SUCCESS, WriteImages(super.partitioner, super.disk, super.superPartition,
                                       super.bootArea, "1.0.0", FALSE));

    // The first part of system.img is cut short: the decoder refuses it.
    Bytes part = ReadAll(media_ + "/system.img.0.lz");
    part.resize(part.size() / 2);
    WriteAll(media_ + "/system.img.0.lz", part);
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              WriteImages(super.partitioner, super.disk, super.superPartition, super.bootArea,
                          "2.0.0", FALSE));
    // Both failing runs ask for 2.0.0. Finding 1.0.0 on the disk shows that the record is not
    // written when an image fails.
    EXPECT_EQ("1.0.0", super.Recorded());
    EXPECT_NE(std::string::npos, console_.find("\nFenwold: unable to write the partition: "));

    // No system.img at all: "unable to find file", nothing recorded either.
    for (auto& f : std::filesystem::directory_iterator(media_))
        if (f.path().filename().string().rfind("system.img", 0) == 0)
            std::filesystem::remove(f.path());
    // The loop above removes by prefix, so the information file and all parts are gone too. The
    // status is EFI_NOT_FOUND and not the EFI_DEVICE_ERROR that a missing information file alone
    // gives, so the absent image is noticed first.
    EXPECT_EQ(EFI_NOT_FOUND, WriteImages(super.partitioner, super.disk, super.superPartition,
                                         super.bootArea, "2.0.0", FALSE));
    EXPECT_NE(std::string::npos, console_.find("\nFenwold: unable to find file system.img\n"));
    EXPECT_EQ("1.0.0", super.Recorded());
    super.Unmount();
}

TEST_F(MediaOnFirmware, AnExistingPartitionTooSmallIsRefused) {
    Boot();
    MakeMediaImage(media_, {"root.img", 1024, 0, 31}, work_);  // 4 MiB expanded
    SuperDisk super;
    ASSERT_NO_FATAL_FAILURE(super.Mount(firmware_->BootDrive()));
    EFI_HANDLE small = nullptr;
    // Carries the GUID of root.img, so WriteImages finds this partition of 1 MiB instead of
    // creating one that fits the 4 MiB image. There is no system.img, so the expected status also
    // shows that root.img is handled first.
    ASSERT_EQ(EFI_SUCCESS, super.partitioner->CreateAlignedPartition(
                               super.partitioner, super.disk, 1u << 20, 1u << 20,
                               MBR_PARTITION_PRIMARY, &g_images[0].PartitionGuid, &small));
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, WriteImages(super.partitioner, super.disk, super.superPartition,
                                                super.bootArea, "1.0.0", FALSE));
    EXPECT_NE(std::string::npos, debug_.find("Error: volume size exceeds partition size\n"));
    super.Unmount();
}

TEST(ProgressTick, DotsAndALineEveryThirtyTicks) {
    plat::testing::TempDeviceRoot root("[uefi]\nprogress = true\n");
    std::string debug;
    plat::SetDebugSink([&](std::string_view s) { debug += s; });
    {
        // The inner scope ends the firmware while the debug sink and the device root still exist;
        // the sink refers to a local string and is cleared afterwards.
        uefi_host::Firmware firmware;
        ASSERT_TRUE(firmware.Ok());
        ProgressContext context = {nullptr, 0};
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&gInstallProgressProtocolGuid, nullptr,
                                                   (VOID**)&context.Progress));
        // Called directly, without a timer event, to get an exact count. 31 is the smallest number
        // that shows the second line break: tick 1 starts a line, ticks 1 to 30 print dots, and
        // tick 31 starts the next line with its own dot.
        for (int i = 0; i < 31; i++) ProgressTick(nullptr, &context);
        EXPECT_EQ(31u, context.Ticks);
        size_t ticks = 0;
        for (const auto& call : uefi_host::ProgressCalls()) ticks += call == "Tick";
        EXPECT_EQ(31u, ticks);
    }
    plat::SetDebugSink(nullptr);
    EXPECT_NE(std::string::npos, debug.find("\n" + std::string(30, '.') + "\n."));
}

TEST_F(MediaOnFirmware, InstallerInTheVolumeRootAndAFailingDisk) {
    // The image lies in the root of its volume: that root is the working directory.
    Boot(
        "[uefi]\nimage_dir = \"media\"\n[[faults]]\ndevice = \"UEFI\"\nrequest = "
        "\"WriteDisk\"\nerror = 0x80000007\n",
        "media");
    MakePakHeader(media_, "3.0");
    EFI_STATUS status;
    EXPECT_EQ("3.0", PakVersion(&status));
    MakeMediaImage(media_, {"root.img", 32, 0, 41}, work_);
    SuperDisk super;
    // Mounting has to succeed with the fault in place, so the first failure seen is the one from
    // writing image data.
    ASSERT_NO_FATAL_FAILURE(super.Mount(firmware_->BootDrive()));
    EXPECT_EQ(EFI_DEVICE_ERROR, WriteImages(super.partitioner, super.disk, super.superPartition,
                                            super.bootArea, "3.0", FALSE));
    // Which message appears depends on whether the generated image begins with raw or fill data,
    // so either one is accepted.
    EXPECT_TRUE(debug_.find("Unable to write chunk data: Device Error\n") != std::string::npos ||
                debug_.find("Unable to write fill chunk data: Device Error\n") !=
                    std::string::npos);
    // An image that is not split still reports index 0.
    EXPECT_NE(std::string::npos,
              console_.find(
                  "\nFenwold: unable to write the partition: Device Error split file index:0\n"));
    // The disk has an MBR from Mount but no version signature, because the first image already
    // failed.
    EXPECT_EQ("", super.Recorded());
    super.Unmount();
}
