// The host firmware: builds the system table, the handle database and the
// devices of the simulated formatter (its first store as the boot drive, the
// installer's media folder as the volume it was loaded from) and starts an
// application's entry point, as the firmware would after the image's library
// constructors.
//
// The device: the boot drive is the first configured store's image (Block I/O,
// Disk I/O, MBR partitioner). The volume holds the installer's media folder,
// fs/EFI/Fenwold/ (or the profile's [uefi] image_dir); the loaded image's file
// path is \EFI\Fenwold\<image name> on the device's fs/ (or \<image name> at
// the root of image_dir).
//
// Profile keys ([uefi] table):
//   image_dir = "<host folder>"     the media folder (relative: to the device root)
//   partitioner_revision = <int>    revision the partitioner reports
//   partitioner = false             no MBR partitioner protocol
//   progress = true                 install the progress protocol
//   file_read_max = <int>           a file read returns at most this many bytes
//   pool_limit_mib = <int>          memory the pool can hand out (default 1536)
// Faults ([[faults]] with device = "UEFI"): request = a service or protocol
// function name ("AllocatePool", "SetVariable", "CreateMbrPartition",
// "WriteDisk", "Read", ...), error = the EFI status it returns, call = N.
#pragma once

#include <string>
#include <vector>

#include "uefi/uefi.h"

namespace uefi_host {

struct Options {
    std::u16string imageName = u"Fenwold.efi";
};

// One firmware instance; at most one exists at a time (it sets gST, gBS, gRT
// and gImageHandle). The destructor closes what the firmware opened.
class Firmware {
public:
    explicit Firmware(const Options& options = Options());
    ~Firmware();
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // False when the boot drive or the media could not be set up (Error() says why).
    bool Ok() const;
    const std::string& Error() const;

    EFI_HANDLE ImageHandle() const;
    EFI_SYSTEM_TABLE* SystemTable() const;
    EFI_HANDLE BootDrive() const;  // the physical drive's handle

    // Runs an entry point with the image handle and system table.
    EFI_STATUS Run(EFI_IMAGE_ENTRY_POINT entry);

    struct Impl;

private:
    Impl* impl_;
};

// The partitioner calls made since the firmware started, by function name in
// call order ("FindPartition", "CreateMbrPartition", ...).
std::vector<std::string> PartitionerCalls();
void ClearPartitionerCalls();
// Pool blocks allocated and not freed.
size_t OutstandingPoolBlocks();
// Files and directories opened and not closed.
size_t OpenFileCount();
// The progress protocol's calls ("Begin", "SetMode 0 1", "Tick", "End").
std::vector<std::string> ProgressCalls();
// Runs due timer notifications (every service call does too).
void DispatchTimers();

// Program entry of a firmware application on the host: boots the device,
// starts the firmware and runs the entry. Exit code 0 for success, else the
// status's low byte (1 when that is 0).
int ImageMain(int argc, char** argv, EFI_IMAGE_ENTRY_POINT entry);

}  // namespace uefi_host
