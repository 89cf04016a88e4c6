// The installer's refusals and failures: each prints its line and returns its
// status, and an interrupted fresh install is tried again at the next start.
#include "flow_fixture.h"

namespace flowtest {
namespace {

// Equal to the first entry of gPlatformPartitionGuids in partitions.cpp, so a partition created
// with it is one that DeletePlatformPartitions spares.
const EFI_GUID kPlatformGuid = {0x7CA6C160, 0xD2CF, 0x4E87, {0xB0, 0x9D, 0x67, 0xD0, 0x55, 0xF2, 0xB6, 0x6A}};

class FailureTest : public FlowTest {};

// Each row's profile sets up one condition, and the run must return the matching status and print
// the matching line. An injected error number comes back as the row's status, for example
// 0x80000007 as EFI_DEVICE_ERROR.
TEST_F(FailureTest, StartRefusals) {
    struct Case {
        const char* profile;
        EFI_STATUS status;
        const char* line;
        bool media = false;  // the case runs on into the images
    } cases[] = {
        {"[uefi]\npartitioner = false\n", EFI_NOT_FOUND,
         "Fenwold: Unable to locate MBR partitioner: Not Found\n"},
        {"[uefi]\npartitioner_revision = 0x00030001\n", EFI_UNSUPPORTED,
         "Fenwold: Error: MBR partitioner is too old, update your BIOS\n"},
        {"[[faults]]\ndevice = \"UEFI\"\nrequest = \"FindPartition\"\nerror = 0x80000007\n",
         EFI_DEVICE_ERROR, "Fenwold: Unable to FindPartition: Device Error\n"},
        {"[[faults]]\ndevice = \"UEFI\"\nrequest = \"CreateMbrPartition\"\nerror = 0x80000009\n",
         EFI_OUT_OF_RESOURCES, "Fenwold: Error: Unable to create the partition\n"},
        {"[[faults]]\ndevice = \"UEFI\"\nrequest = \"SetPartitionAttributes\"\nerror = 0x80000008\n",
         EFI_WRITE_PROTECTED, "Fenwold: SetPartitionAttributes failed: Write Protected\n"},
        {"[[faults]]\ndevice = \"UEFI\"\nrequest = \"MountAsVirtualDisk\"\nerror = 0x80000007\n",
         EFI_DEVICE_ERROR, "Fenwold: unable to mount android super partition as virtual disk\n"},
        {"[[faults]]\ndevice = \"UEFI\"\nrequest = \"GetVariable\"\ncall = 2\nerror = 0x80000007\n",
         EFI_SUCCESS, "Fenwold: Error getting AndroidFreshInstall NVRAM variable: Device Error\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        NewDevice(c.profile);
        // Only the last row needs media. Its fault hits the second GetVariable call, the read of
        // AndroidFreshInstall, which is reported but does not stop the run, so the images must be
        // there for EFI_SUCCESS.
        if (c.media) MakeMedia();
        SetFlag(u"AndroidEnableEx", 1);
        EXPECT_EQ(RunInstaller(), c.status);
        // The line is searched for rather than compared with the whole console, because other
        // output surrounds it.
        EXPECT_NE(console_.find(c.line), std::string::npos) << console_;
    }
}

TEST_F(FailureTest, TooSmallADriveGetsNoPartition) {
    // Exactly 8 GiB: the last block's offset stays below 8 GiB, so it is refused.
    UseProfile("[[stores]]\nsize_mib = 8192\n");
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    EXPECT_EQ(RunInstaller(), EFI_NOT_FOUND);
    EXPECT_NE(console_.find("WARNING: Mass storage device is too small to support Android!\n"),
              std::string::npos);
    // The stored table and the call log are both checked, so a partition that was created and then
    // removed again would also fail the test.
    EXPECT_TRUE(ReadTable(StoreImage()).empty());
    EXPECT_EQ(Count("CreateMbrPartition"), 0u);
}

TEST_F(FailureTest, FailedFreshInstallIsRetriedAtTheNextStart) {
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    // A complete install comes first, so the failure below belongs to the requested fresh install
    // and not to the first setup of the partition.
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS);
    SetFlag(u"AndroidFreshInstall", 1);
    UseProfile("[[faults]]\ndevice = \"UEFI\"\nrequest = \"WriteDisk\"\nerror = 0x80000007\n");
    EXPECT_EQ(RunInstaller(), EFI_DEVICE_ERROR);
    EXPECT_NE(console_.find("Fenwold: unable to write images: Device Error\n"), std::string::npos);
    EXPECT_TRUE(HasFlag(u"AndroidFreshInstall")) << "the request stays until the images are in";
    // The virtual disk has to be unmounted after a failed write as well, and as the last call.
    EXPECT_EQ(calls_.back(), "UnmountVirtualDisk");

    // The empty profile drops the fault. The flag is not set again, so this run reinstalls only
    // because the request survived the failure.
    UseProfile("");
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    EXPECT_NE(console_.find("Installing cache.img"), std::string::npos);
    // The request is cleared once the images are written, or each later start would install again.
    EXPECT_FALSE(HasFlag(u"AndroidFreshInstall"));
}

TEST_F(FailureTest, MissingPackageHeaderLeavesTheDiskUnmounted) {
    MakeMedia();
    std::filesystem::remove(Media("pak.hdr"));
    SetFlag(u"AndroidEnableEx", 1);
    // Any error status is accepted here; the printed line below identifies the failing step.
    EXPECT_TRUE(EFI_ERROR(RunInstaller()));
    EXPECT_NE(console_.find("Fenwold: unable to obtain pak version\n"), std::string::npos);
    // The header is read while the virtual disk is mounted, so this early exit must unmount it
    // too, and the boot area must not have been written by then.
    EXPECT_EQ(calls_.back(), "UnmountVirtualDisk");
    EXPECT_EQ(Count("WriteMbrBootArea"), 0u);
}

// The variable holds the value 1 but is four bytes wide, more than the installer's read accepts.
// The failed read counts as disabled: the run succeeds and the partition carries type 3a, the
// kTypeDisabled byte, instead of 3c.
TEST_F(FailureTest, AWideEnableVariableReadsAsDisabled) {
    const uint32_t wide = 1;
    ASSERT_EQ(plat::uefivars::SetVariable(u"AndroidEnableEx", kVendor, 7, 4, &wide), 0u);
    MakeMedia();
    EXPECT_EQ(RunInstaller(), EFI_SUCCESS);
    EXPECT_NE(console_.find("Fenwold: Error getting AndroidEnabled: Buffer Too Small\n"),
              std::string::npos);
    EXPECT_EQ(Super().type, "3a");
}

// The platform's own layout: a first partition, and an extended one holding a
// platform partition and one of another kind.
class PlatformLayoutTest : public FlowTest {
protected:
    // Creates the partitions in table order: a plain one of 32 MiB, an extended one of 256 MiB,
    // then two of 64 MiB inside it. The extended one must exist before the two it holds. Only the
    // first of those two carries kPlatformGuid, so one should be spared and the other deleted.
    void MakePlatformLayout() {
        // The firmware object lives only until this method returns; what the tests look at
        // afterwards is the table in the store image.
        uefi_host::Firmware fw;
        ASSERT_TRUE(fw.Ok());
        MBR_PARTITIONER_PROTOCOL* p = nullptr;
        ASSERT_EQ(gBS->LocateProtocol(&gMbrPartitionerProtocolGuid, nullptr,
                                      reinterpret_cast<VOID**>(&p)),
                  EFI_SUCCESS);
        EFI_HANDLE h = nullptr;
        const EFI_GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        ASSERT_EQ(p->CreateAlignedPartition(p, fw.BootDrive(), 32 << 20, 1 << 20, 0, &other, &h), 0u);
        ASSERT_EQ(p->CreateAlignedPartition(p, fw.BootDrive(), 256 << 20, 1 << 20, 1, nullptr, &h), 0u);
        ASSERT_EQ(p->CreateAlignedPartition(p, fw.BootDrive(), 64 << 20, 1 << 20, 2, &kPlatformGuid, &h), 0u);
        ASSERT_EQ(p->CreateAlignedPartition(p, fw.BootDrive(), 64 << 20, 1 << 20, 2, nullptr, &h), 0u);
    }
};

TEST_F(PlatformLayoutTest, DisabledWithPlatformPartitionsChangesNothing) {
    MakePlatformLayout();
    MakeMedia();
    // The dump is taken after the layout is made, so a difference could come only from the
    // installer's run. No enable flag is set in this test.
    const std::string before = Shell("sfdisk --dump '" + StoreImage() + "'");
    EXPECT_EQ(RunInstaller(), EFI_NOT_FOUND);
    EXPECT_NE(console_.find("Fenwold: Fosk Extended Partitions Found!\n"), std::string::npos);
    EXPECT_EQ(Shell("sfdisk --dump '" + StoreImage() + "'"), before);
}

TEST_F(PlatformLayoutTest, EnablingClearsAllButThePlatformPartitions) {
    MakePlatformLayout();
    MakeMedia();
    SetFlag(u"AndroidEnableEx", 1);
    ASSERT_EQ(RunInstaller(), EFI_SUCCESS) << console_;
    // The order shows the deletion rule at work. Three handles get an attribute query, then index
    // 2 is asked for its GUID and deleted, index 1 is asked and spared, and index 0 is never
    // asked. Creating the new partition follows only after that.
    const std::vector<std::string> head(calls_.begin(), calls_.begin() + 10);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "FindPartition", "GetPartitionHandles", "GetPartitionAttributes",
                        "GetPartitionAttributes", "GetPartitionAttributes", "GetPartitionTypeGuid",
                        "DeleteMbrPartition", "GetPartitionTypeGuid", "CreateMbrPartition",
                        "SetPartitionAttributes"}));
    // The number is the zero-based index in the handle list, so 2 is the last of three.
    EXPECT_NE(console_.find("Deleting Fosk Partitions\nDeleting partition: 2...\n"), std::string::npos);
    std::string dump;
    std::vector<Partition> t = ReadTable(StoreImage(), &dump);
    // Four entries remain: the first partition, the extended one, the new one with the enabled
    // type 3c, and the spared logical one.
    ASSERT_EQ(t.size(), 4u) << dump;
    EXPECT_EQ(t[0].type, "83") << "the first partition stays";
    EXPECT_EQ(t[1].type, "f");
    EXPECT_EQ(t[2].type, "3c");
    EXPECT_EQ(t[3].type, "83") << "the platform's logical partition stays";
    EXPECT_GT(t[3].start, t[1].start);
}

}  // namespace
}  // namespace flowtest

namespace flowtest {
namespace {

// The drive the installer was loaded from: found through the parent images
// when its own image has no device, and a clear failure when none has one.
TEST_F(FailureTest, BootDeviceThroughTheParentImages) {
    // The test runs the firmware itself, so it directs console and debug output into the fixture's
    // strings on its own.
    plat::SetConsoleSink([this](std::string_view s) { console_.append(s); });
    plat::SetDebugSink([this](std::string_view s) { debug_.append(s); });
    {
        uefi_host::Firmware fw;
        ASSERT_TRUE(fw.Ok());
        EFI_LOADED_IMAGE_PROTOCOL* li = nullptr;
        ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&li), 0u);
        // The parent is a copy that still has the device. It is installed by address, so later
        // changes to this local are what the installer sees, and it must live as long as the
        // firmware uses it.
        EFI_LOADED_IMAGE_PROTOCOL parent = *li;
        EFI_HANDLE parentHandle = nullptr;
        ASSERT_EQ(gBS->InstallProtocolInterface(&parentHandle, &gEfiLoadedImageProtocolGuid,
                                                EFI_NATIVE_INTERFACE, &parent),
                  0u);
        // With its own device gone, the image leaves GetImagePartHandle no choice but to step to
        // the parent, which still leads to the boot drive.
        li->DeviceHandle = nullptr;
        li->ParentHandle = parentHandle;
        EXPECT_EQ(GetImagePartHandle(), fw.BootDrive());

        // A device whose path leads to no block device.
        EFI_DEVICE_PATH_PROTOCOL* dp = nullptr;
        ASSERT_EQ(gBS->HandleProtocol(parent.DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID**)&dp), 0u);
        // Byte 4 is the first one after the four-byte header of the first path node. Flipping it
        // leaves the node's length intact, so the path can still be walked but matches no device;
        // the same XOR below restores it.
        reinterpret_cast<UINT8*>(dp)[4] ^= 0xFF;
        EXPECT_EQ(GetImagePartHandle(), nullptr);
        EXPECT_NE(debug_.find("Error getting handle for physical drive\n"), std::string::npos);
        reinterpret_cast<UINT8*>(dp)[4] ^= 0xFF;

        // Now neither image has a device, so the search ends without a drive and the installer
        // stops with EFI_NOT_FOUND.
        parent.DeviceHandle = nullptr;
        EXPECT_EQ(fw.Run(InstallerMain), EFI_NOT_FOUND);
    }
    // The sinks capture this, so they are removed before the fixture goes away, and only after the
    // firmware's scope has ended.
    plat::SetConsoleSink(nullptr);
    plat::SetDebugSink(nullptr);
    // The whole console is compared: the direct GetImagePartHandle calls report through DEBUG
    // only, so just the installer's title and its refusal may appear.
    EXPECT_EQ(console_, "QZ (and)Fenwold\nFenwold: Unable to locate bootdevice: Not Found\n");
    EXPECT_NE(debug_.find("FileInstaller:FileInstallerEntryPoint: GetImagePartHandle ErrorNot Found\n"),
              std::string::npos)
        << debug_;
}

}  // namespace
}  // namespace flowtest
