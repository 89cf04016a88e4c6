// The storage manager: stores (whole disks such as "DSK1:") and the partitions
// of their MBR partition tables. Each store is an image file under stores/; the
// table on the image is read afresh by every call, so a raw write to sector 0
// is seen at once. Partition names and mount state are kept beside the image.
//
// Handles from OpenStore and OpenPartition are ordinary handles: CloseHandle
// closes them and DeviceIoControl on them reaches the disk driver (sector
// numbers absolute on a store handle, partition-relative on a partition handle).
//
// Every call returns FALSE (or INVALID_HANDLE_VALUE) with the last-error value
// set on failure. The calls live in namespace storemgr and are also visible
// unqualified; a tool whose own function shares a name (DeletePartition,
// FormatStore, FormatPartition) calls storemgr::X explicitly.
#pragma once

#include <cstddef>

#include "platform/types.h"

#ifndef ERROR_UNRECOGNIZED_VOLUME
#define ERROR_UNRECOGNIZED_VOLUME 1005u
#endif

#define DEVICENAMESIZE 8
#define STORENAMESIZE 32
#define FILESYSNAMESIZE 32
#define FORMATNAMESIZE 32
#define PARTITIONNAMESIZE 32
#define PROFILENAMESIZE 32
#define FOLDERNAMESIZE 32
#define VOLUMENAMESIZE 64

// Device classes and types reported in STOREINFO.
#define STORAGE_DEVICE_CLASS_BLOCK 0x1u
#define STORAGE_DEVICE_CLASS_MULTIMEDIA 0x2u
#define STORAGE_DEVICE_TYPE_PCIIDE 0x1u
#define STORAGE_DEVICE_TYPE_FLASH 0x2u
#define STORAGE_DEVICE_TYPE_ATA 0x4u
#define STORAGE_DEVICE_TYPE_ATAPI 0x10u
#define STORAGE_DEVICE_TYPE_PCCARD 0x20u
#define STORAGE_DEVICE_TYPE_CFCARD 0x40u
#define STORAGE_DEVICE_TYPE_SRAM 0x80u
#define STORAGE_DEVICE_TYPE_DVD 0x100u
#define STORAGE_DEVICE_TYPE_CDROM 0x200u
#define STORAGE_DEVICE_TYPE_USB 0x400u
#define STORAGE_DEVICE_TYPE_1394 0x800u
#define STORAGE_DEVICE_TYPE_DOC 0x1000u
#define STORAGE_DEVICE_TYPE_UNKNOWN 0x20000000u
#define STORAGE_DEVICE_TYPE_REMOVABLE_DRIVE 0x40000000u
#define STORAGE_DEVICE_TYPE_REMOVABLE_MEDIA 0x80000000u
#define STORAGE_DEVICE_FLAG_READWRITE 0x1u
#define STORAGE_DEVICE_FLAG_READONLY 0x2u
#define STORAGE_DEVICE_FLAG_TRANSACTED 0x4u
#define STORAGE_DEVICE_FLAG_MEDIASENSE 0x8u

// STOREINFO.dwAttributes
#define STORE_ATTRIBUTE_READONLY 0x1u
#define STORE_ATTRIBUTE_REMOVABLE 0x2u
#define STORE_ATTRIBUTE_UNFORMATTED 0x4u
#define STORE_ATTRIBUTE_AUTOFORMAT 0x8u
#define STORE_ATTRIBUTE_AUTOPART 0x10u
#define STORE_ATTRIBUTE_AUTOMOUNT 0x20u

// PARTINFO.dwAttributes
#define PARTITION_ATTRIBUTE_EXPENDABLE 0x1u
#define PARTITION_ATTRIBUTE_READONLY 0x2u
#define PARTITION_ATTRIBUTE_BOOT 0x4u
#define PARTITION_ATTRIBUTE_ACTIVE 0x8u
#define PARTITION_ATTRIBUTE_MOUNTED 0x10u

// Partition type bytes of the MBR.
#define PART_UNKNOWN 0x00u
#define PART_DOS2_FAT 0x01u  // FAT12
#define PART_DOS3_FAT 0x04u  // FAT16 below 32 MiB
#define PART_EXTENDED 0x05u
#define PART_DOS4_FAT 0x06u  // FAT16
#define PART_EXFAT 0x07u     // exFAT (and NTFS)
#define PART_DOS32 0x0Bu     // FAT32
#define PART_DOS32X13 0x0Cu  // FAT32, LBA
#define PART_DOSX13 0x0Eu    // FAT16, LBA
#define PART_DOSX13X 0x0Fu   // extended, LBA
#define PART_NON_FS_DATA 0xDAu

typedef LONGLONG SECTORNUM;

struct STORAGEDEVICEINFO {
    DWORD cbSize;
    WCHAR szProfile[PROFILENAMESIZE];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    DWORD dwDeviceFlags;
};
static_assert(sizeof(STORAGEDEVICEINFO) == 80);

// The device's 64-bit fields are 8-aligned (ARM ABI); i386 aligns them to 4,
// so the alignment is spelled out to keep the record at its device size.
struct STOREINFO {
    DWORD cbSize;  // sizeof(STOREINFO) on input
    WCHAR szDeviceName[DEVICENAMESIZE];
    WCHAR szStoreName[STORENAMESIZE];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    STORAGEDEVICEINFO sdi;
    DWORD dwDeviceFlags;
    alignas(8) SECTORNUM snNumSectors;
    DWORD dwBytesPerSector;
    alignas(8) SECTORNUM snFreeSectors;
    alignas(8) SECTORNUM snBiggestPartCreatable;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    DWORD dwPartitionCount;
    DWORD dwMountCount;
};
static_assert(sizeof(STOREINFO) == 240);
static_assert(offsetof(STOREINFO, sdi) == 92);
static_assert(offsetof(STOREINFO, snNumSectors) == 176);
static_assert(offsetof(STOREINFO, snFreeSectors) == 192);
static_assert(offsetof(STOREINFO, dwAttributes) == 224);
static_assert(offsetof(STOREINFO, dwMountCount) == 232);
typedef STOREINFO* PSTOREINFO;

struct PARTINFO {
    DWORD cbSize;  // sizeof(PARTINFO) on input
    WCHAR szPartitionName[PARTITIONNAMESIZE];
    WCHAR szFileSys[FILESYSNAMESIZE];
    WCHAR szVolumeName[VOLUMENAMESIZE];  // the mount folder, "\Name", when mounted
    alignas(8) SECTORNUM snNumSectors;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    BYTE bPartType;
};
static_assert(sizeof(PARTINFO) == 296);
static_assert(offsetof(PARTINFO, szVolumeName) == 132);
static_assert(offsetof(PARTINFO, snNumSectors) == 264);
static_assert(offsetof(PARTINFO, dwAttributes) == 288);
static_assert(offsetof(PARTINFO, bPartType) == 292);
typedef PARTINFO* PPARTINFO;

namespace storemgr {

// Stores. Device names compare without case ("dsk1:" opens "DSK1:").
// OpenStore fails with ERROR_FILE_NOT_FOUND for an unknown store.
HANDLE OpenStore(LPCWSTR deviceName);
BOOL GetStoreInfo(HANDLE store, PSTOREINFO info);
// Enumeration in the profile's order. FindFirstStore fails with
// ERROR_NO_MORE_ITEMS when there is no store; FindNextStore at the end too.
HANDLE FindFirstStore(PSTOREINFO info);
BOOL FindNextStore(HANDLE search, PSTOREINFO info);
BOOL FindCloseStore(HANDLE search);
// Dismounts every partition of the store.
BOOL DismountStore(HANDLE store);
// Writes a fresh, empty partition table (new disk signature) and forgets all
// partition names and mounts; mounted partitions are dismounted first.
BOOL FormatStore(HANDLE store);

// Partitions. Names are 1 to 31 characters, unique without regard to case, and
// hold no path separator, ':' or control character, and are not "." or "..".
// Enumeration order: primary entries in table order, the extended entry
// replaced by its logical partitions in chain order.
HANDLE FindFirstPartition(HANDLE store, PPARTINFO info);
BOOL FindNextPartition(HANDLE search, PPARTINFO info);
BOOL FindClosePartition(HANDLE search);
// Fails with ERROR_FILE_NOT_FOUND when the store has no partition of that name.
HANDLE OpenPartition(HANDLE store, LPCWSTR name);
BOOL GetPartitionInfo(HANDLE partition, PPARTINFO info);
// Creates a partition of `sectors` sectors in the first free space that holds
// it, 1 MiB aligned; a partition handle as target creates it on that
// partition's store. CreatePartition makes a FAT32 partition (type 0x0B);
// CreatePartitionEx records the type given (type 5 asks for a partition of
// the extended kind: it is a data partition like any other, listed with type
// 5). Errors: ERROR_ALREADY_EXISTS, ERROR_DISK_FULL, ERROR_INVALID_PARAMETER
// (bad name, zero or oversized count), ERROR_INVALID_HANDLE.
BOOL CreatePartition(HANDLE target, LPCWSTR name, SECTORNUM sectors);
BOOL CreatePartitionEx(HANDLE target, LPCWSTR name, BYTE partType, SECTORNUM sectors);
// Dismounts it when mounted, and removes it from the table.
BOOL DeletePartition(HANDLE store, LPCWSTR name);
BOOL RenamePartition(HANDLE partition, LPCWSTR newName);
// Mounting makes the volume's folder fs/<name> visible as "\<name>"; a mount
// of a partition whose first sector holds no FAT or exFAT boot sector fails
// with ERROR_UNRECOGNIZED_VOLUME, a dismount of one that is not mounted with
// ERROR_NOT_READY.
BOOL MountPartition(HANDLE partition);
BOOL DismountPartition(HANDLE partition);
// Sets the PARTITION_ATTRIBUTE_READONLY/BOOT/ACTIVE bits that the table can
// carry (boot indicator bits); the mounted bit is not settable here.
BOOL SetPartitionAttributes(HANDLE partition, DWORD attributes);
// Formatting file systems is the FAT utility's; these fail with
// ERROR_NOT_SUPPORTED.
BOOL FormatPartition(HANDLE partition);
BOOL FormatPartitionEx(HANDLE partition, BYTE partType, BOOL autoFormat);

}  // namespace storemgr

#include <string>
#include <vector>

namespace plat {
// For the FAT utility and the file layer.
// The byte range of a partition in its store's image file.
bool PartitionExtent(HANDLE partition, std::string* imagePath, uint64_t* byteOffset,
                     uint64_t* byteLength);
// The sector size of a partition's store, in bytes (512 or 4096); 0 for a
// handle that is no partition.
uint32_t PartitionSectorSize(HANDLE partition);
// Sets the type byte of a partition on the disk (after a format), replacing
// the type asked for at creation. Extended types are refused.
bool SetPartitionType(HANDLE partition, BYTE type);
// Empties a partition's volume folder (where its files are, mounted or not):
// a new file system holds no files.
bool ClearPartitionFiles(HANDLE partition);
// Whether the partition is marked read-only (or its store is).
bool PartitionReadOnly(HANDLE partition);
// The mounted volumes: host folder under fs/, device folder ("\Name"), size.
struct MountedVolume {
    std::string hostFolder;
    std::u16string deviceFolder;
    std::u16string store;
    uint64_t bytes;
};
std::vector<MountedVolume> MountedVolumes();
}  // namespace plat

using storemgr::CreatePartition;
using storemgr::CreatePartitionEx;
using storemgr::DeletePartition;
using storemgr::DismountPartition;
using storemgr::DismountStore;
using storemgr::FindClosePartition;
using storemgr::FindCloseStore;
using storemgr::FindFirstPartition;
using storemgr::FindFirstStore;
using storemgr::FindNextPartition;
using storemgr::FindNextStore;
using storemgr::FormatPartition;
using storemgr::FormatPartitionEx;
using storemgr::FormatStore;
using storemgr::GetPartitionInfo;
using storemgr::GetStoreInfo;
using storemgr::MountPartition;
using storemgr::OpenPartition;
using storemgr::OpenStore;
using storemgr::RenamePartition;
using storemgr::SetPartitionAttributes;
