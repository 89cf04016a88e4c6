// Start-up of the host firmware: the system table, the boot drive, the volume
// the image was loaded from, the loaded image, and the platform protocols.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform/entry.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/stores.h"
#include "platform/wstr.h"

namespace uefi_host {

using namespace detail;

namespace {

const EFI_GUID kBootDriveNodeGuid = {
    0x2F1B6C0A, 0x8E54, 0x4D3B, {0xA6, 0x1C, 0x70, 0x9E, 0x3D, 0x52, 0xB4, 0x18}};
const EFI_GUID kVolumeNodeGuid = {
    0x7B3E9D21, 0x4C6A, 0x4F85, {0x8A, 0x2D, 0x15, 0xC7, 0x60, 0x9B, 0x3E, 0xA4}};

// Creates each folder of the path in turn, parents first: for /srv/a/b it makes /srv, then /srv/a,
// then /srv/a/b. The last round has pos at npos, so substr takes the whole path and the loop ends.
// A folder that already exists is not an error.
bool MakeDirs(const std::string& path) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The instance that owns the process-wide tables and databases. It is set even when start-up fails
// later on, so the destructor can undo a half-finished start.
Firmware* g_current = nullptr;

}  // namespace

// Storage for what the firmware hands out by address: the system table, the loaded-image record,
// the vendor string and the device path bytes. Applications and the handle database hold pointers
// into it, so these members must not be moved or resized once published.
struct Firmware::Impl {
    bool ok = false;
    std::string error;
    EFI_SYSTEM_TABLE st{};
    EFI_LOADED_IMAGE_PROTOCOL loaded{};
    std::vector<UINT8> imagePath;
    std::vector<UINT8> volumePath;
    std::unique_ptr<DiskView> drive;
    EFI_HANDLE image = nullptr;
    EFI_HANDLE volume = nullptr;
    EFI_HANDLE platform = nullptr;
    std::u16string vendor = u"Formatter host firmware";
};

Firmware::Firmware(const Options& options) : impl_(new Impl) {
    Impl& m = *impl_;
    if (g_current != nullptr) {
        m.error = "a firmware instance is already running";
        return;
    }
    g_current = this;
    ResetHandles();
    ResetPool();
    ReusePoolMemory();
    ResetEvents();
    ResetProgress();
    ClearPartitionerCalls();

    m.st.Hdr = {0x5453595320494249ull, 0x00020046u, sizeof(EFI_SYSTEM_TABLE), 0, 0};
    m.st.FirmwareVendor = m.vendor.data();
    m.st.FirmwareRevision = 0x00010000u;
    m.st.ConsoleOutHandle = NewHandle();
    m.st.ConOut = ConOut();
    m.st.StandardErrorHandle = m.st.ConsoleOutHandle;
    m.st.StdErr = StdErr();
    m.st.RuntimeServices = RuntimeServices();
    m.st.BootServices = BootServices();
    gST = &m.st;
    gBS = m.st.BootServices;
    gRT = m.st.RuntimeServices;

    // The boot drive: the first store.
    std::vector<plat::StoreConfig> stores = plat::ConfiguredStores();
    if (stores.empty()) {
        m.error = "the device has no store";
        return;
    }
    const plat::StoreConfig& store = stores[0];
    uint32_t err = 0;
    if (!plat::EnsureStoreImage(store, &err)) {
        m.error = "cannot create the store image " + store.imagePath + " (error " +
                  std::to_string(err) + ")";
        return;
    }
    std::shared_ptr<Backing> backing =
        OpenBacking(store.imagePath, store.sizeBytes, store.sectorSize ? store.sectorSize : 512,
                    store.readOnly, &m.error);
    if (!backing) return;
    const UINT64 blocks = store.sizeBytes / (store.sectorSize ? store.sectorSize : 512);
    m.drive = MakeView(backing, 0, blocks, false,
                       VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kBootDriveNodeGuid));
    AddPartitionerDisk(m.drive.get());

    // The volume the image was loaded from, and the image's file path on it.
    std::string volumeRoot = plat::ProfilePath("uefi.image_dir", "");
    std::u16string filePath;
    if (!volumeRoot.empty()) {
        filePath = u"\\" + options.imageName;
    } else {
        volumeRoot = plat::FsRoot();
        filePath = u"\\EFI\\Fenwold\\" + options.imageName;
        // The device's file system matches names without regard to case: the
        // media folder is the one that exists in whatever spelling, and only
        // a missing one is made.
        std::string media;
        if (plat::MapDevicePath(u"\\EFI\\Fenwold", &media) == 0) MakeDirs(media);
    }
    struct stat sb;
    if (stat(volumeRoot.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        m.error = "the installer's folder " + volumeRoot + " does not exist";
        return;
    }
    std::vector<UINT8> vol = VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kBootDriveNodeGuid);
    std::vector<UINT8> volNode = VendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVolumeNodeGuid);
    vol.insert(vol.end(), volNode.begin(), volNode.end());
    std::vector<UINT8> end = EndNode();
    m.volumePath = vol;
    m.volumePath.insert(m.volumePath.end(), end.begin(), end.end());
    m.volume = NewHandle();
    InstallProtocol(m.volume, gEfiSimpleFileSystemProtocolGuid, MakeVolume(volumeRoot));
    InstallProtocol(m.volume, gEfiDevicePathProtocolGuid, m.volumePath.data());

    const size_t nameBytes = (filePath.size() + 1) * sizeof(CHAR16);
    m.imagePath.assign(SIZE_OF_FILEPATH_DEVICE_PATH + nameBytes, 0);
    m.imagePath[0] = MEDIA_DEVICE_PATH;
    m.imagePath[1] = MEDIA_FILEPATH_DP;
    SetDevicePathNodeLength(m.imagePath.data(), m.imagePath.size());
    std::memcpy(m.imagePath.data() + SIZE_OF_FILEPATH_DEVICE_PATH, filePath.c_str(), nameBytes);
    m.imagePath.insert(m.imagePath.end(), end.begin(), end.end());

    m.loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    m.loaded.ParentHandle = nullptr;
    m.loaded.SystemTable = &m.st;
    m.loaded.DeviceHandle = m.volume;
    m.loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(m.imagePath.data());
    m.loaded.ImageCodeType = EfiLoaderCode;
    m.loaded.ImageDataType = EfiLoaderData;
    m.image = NewHandle();
    InstallProtocol(m.image, gEfiLoadedImageProtocolGuid, &m.loaded);
    gImageHandle = m.image;

    // The platform's protocols.
    m.platform = NewHandle();
    if (plat::ProfileBool("uefi.partitioner", true)) {
        int64_t rev = plat::ProfileInt("uefi.partitioner_revision", MBR_PARTITIONER_PROTOCOL_REVISION);
        InstallProtocol(m.platform, gMbrPartitionerProtocolGuid, MakePartitioner(UINT32(rev)));
    }
    if (plat::ProfileBool("uefi.progress", false))
        InstallProtocol(m.platform, gInstallProgressProtocolGuid, MakeProgress());
    m.ok = true;
}

Firmware::~Firmware() {
    // An instance that was turned away in the constructor must not tear down the state of the
    // running one.
    if (g_current == this) {
        ResetFiles();
        ResetPartitioner();
        ResetEvents();
        ResetPool();
        ResetHandles();
        gST = nullptr;
        gBS = nullptr;
        gRT = nullptr;
        gImageHandle = nullptr;
        g_current = nullptr;
    }
    // Last, because the tables and paths cleared above point into Impl.
    delete impl_;
}

bool Firmware::Ok() const { return impl_->ok; }
const std::string& Firmware::Error() const { return impl_->error; }
EFI_HANDLE Firmware::ImageHandle() const { return impl_->image; }
EFI_SYSTEM_TABLE* Firmware::SystemTable() const { return &impl_->st; }
EFI_HANDLE Firmware::BootDrive() const { return impl_->drive ? impl_->drive->handle : nullptr; }

// Calls the entry point directly on this thread and flushes the output once it returns, before the
// caller sees the status.
EFI_STATUS Firmware::Run(EFI_IMAGE_ENTRY_POINT entry) {
    if (!impl_->ok) return EFI_NOT_READY;
    EFI_STATUS st = entry(impl_->image, &impl_->st);
    plat::FlushOutput();
    return st;
}

int ImageMain(int argc, char** argv, EFI_IMAGE_ENTRY_POINT entry) {
    std::string error;
    if (!plat::BootDevice(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    (void)argc;
    Options options;
    if (argc > 0 && argv[0] != nullptr) {
        std::string name = argv[0];
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        // build/setup becomes setup.efi. A missing or empty program name keeps the default from
        // Options.
        if (!name.empty()) options.imageName = plat::ToUtf16(name + ".efi");
    }
    EFI_STATUS st;
    {
        // The inner block ends the firmware's life before the status is turned into an exit code.
        Firmware fw(options);
        if (!fw.Ok()) {
            std::fprintf(stderr, "firmware: %s\n", fw.Error().c_str());
            return 1;
        }
        st = fw.Run(entry);
    }
    if (st == EFI_SUCCESS) return 0;
    // Keeps the low byte, which holds the error number: EFI_INVALID_PARAMETER exits with 2. A
    // failure whose low byte is 0 exits with 1, so it can't pass for success.
    int code = int(st & 0xFF);
    return code ? code : 1;
}

}  // namespace uefi_host
