// Shared inner state of the host firmware.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/host.h"
#include "uefi/uefi.h"

namespace uefi_host::detail {

// ---- Handle database ----
EFI_HANDLE NewHandle();
bool IsHandle(EFI_HANDLE h);
EFI_STATUS InstallProtocol(EFI_HANDLE h, const EFI_GUID& guid, void* iface);
EFI_STATUS UninstallProtocol(EFI_HANDLE h, const EFI_GUID& guid);
// Removes every protocol; the handle stays known as dead (never reused).
void DestroyHandle(EFI_HANDLE h);
void* FindProtocol(EFI_HANDLE h, const EFI_GUID& guid);
std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid);
void ResetHandles();

// ---- Faults: the profile's [[faults]] with device "UEFI" ----
bool Fault(const char* point, EFI_STATUS* status);
// Every service call passes here: due timer notifications run.
void Enter();
// Notes a partitioner call by its function name (tests read the log).
void NoteCall(const char* name);

// ---- Print dialect: narrow text to and from the wide form the formatter runs on ----
std::u16string WidenText(const char* s, size_t maxBytes);
std::string NarrowText(const std::u16string& s);

// ---- Pool ----
void ResetPool();
void ReusePoolMemory();
size_t PoolBlocks();

// ---- Events ----
void ResetEvents();

// ---- Tables ----
EFI_BOOT_SERVICES* BootServices();
EFI_RUNTIME_SERVICES* RuntimeServices();
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut();
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr();

// ---- Device paths ----
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* p);  // without the end node
std::vector<UINT8> EndNode();
std::vector<UINT8> VendorNode(UINT8 type, UINT8 subType, const EFI_GUID& guid);

// ---- Storage ----
// A range of blocks of a store image, offered as Block I/O and Disk I/O.
struct Backing;
struct DiskView {
    std::shared_ptr<Backing> backing;
    UINT64 firstLba = 0;  // on the backing
    UINT64 blocks = 0;
    bool alive = true;
    EFI_HANDLE handle = nullptr;
    std::vector<UINT8> path;  // device path with its end node
    struct BlockIo {
        EFI_BLOCK_IO_PROTOCOL proto;
        DiskView* view;
    } blockIo;
    struct DiskIo {
        EFI_DISK_IO_PROTOCOL proto;
        DiskView* view;
    } diskIo;
    EFI_BLOCK_IO_MEDIA media;

    UINT32 BlockSize() const;
    // Whole blocks relative to the view; bounds checked.
    EFI_STATUS ReadBlocks(UINT64 lba, UINTN count, void* buf) const;
    EFI_STATUS WriteBlocks(UINT64 lba, UINTN count, const void* buf) const;
    // Bytes relative to the view; bounds checked.
    EFI_STATUS ReadBytes(UINT64 offset, UINTN size, void* buf) const;
    EFI_STATUS WriteBytes(UINT64 offset, UINTN size, const void* buf) const;
};
// Opens the store image; null with *error on failure.
std::shared_ptr<Backing> OpenBacking(const std::string& path, UINT64 bytes, UINT32 blockSize,
                                     bool readOnly, std::string* error);
// Creates a view over [firstLba, firstLba + blocks) with Block I/O, Disk I/O and
// the device path installed on a new handle.
std::unique_ptr<DiskView> MakeView(std::shared_ptr<Backing> backing, UINT64 firstLba,
                                   UINT64 blocks, bool logicalPartition,
                                   std::vector<UINT8> pathWithoutEnd);
// Uninstalls the view's protocols; its handle is dead afterwards.
void RetireView(DiskView* view);
// A view of a whole disk the firmware itself offers on that handle, for the
// partitioner to work on; null when there is none (the host firmware's disks
// are all registered up front).
DiskView* AdoptDisk(EFI_HANDLE handle);

// ---- File system over a host folder ----
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* MakeVolume(const std::string& hostRoot);
void ResetFiles();
size_t OpenFiles();

// ---- Partitioner and progress ----
MBR_PARTITIONER_PROTOCOL* MakePartitioner(UINT32 revision);
// Registers a disk the partitioner works on (the boot drive).
void AddPartitionerDisk(DiskView* view);
void ResetPartitioner();
INSTALL_PROGRESS_PROTOCOL* MakeProgress();
void ResetProgress();

}  // namespace uefi_host::detail
