// The secure storage coprocessor's driver "VEK1:": its requests and records,
// shared by the disk utility, the secure storage shell and the simulated
// driver. Requests are CTL_CODE(8, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
// (the lock status CTL_CODE(7, ...)); words are little-endian.
#pragma once

#include <cstddef>

#include "platform/ioctl.h"
#include "platform/types.h"

#define FILE_DEVICE_VEKMAR 8u
#define VEKMAR_CTL(function) \
    CTL_CODE(FILE_DEVICE_VEKMAR, function, METHOD_BUFFERED, FILE_ANY_ACCESS)

#define IOCTL_VEKMAR_SMART_DATA VEKMAR_CTL(0x7E4)                                      // out 516
#define IOCTL_VEKMAR_SMART_STATUS VEKMAR_CTL(0x801)                                    // out 4
#define IOCTL_VEKMAR_SELFTEST_SHORT VEKMAR_CTL(0x802)                                  // out 4
#define IOCTL_VEKMAR_SELFTEST_LONG VEKMAR_CTL(0x803)                                   // out 4
#define IOCTL_VEKMAR_IDENTIFY VEKMAR_CTL(0x804)                                        // out 516
#define IOCTL_VEKMAR_LOCK_STATUS CTL_CODE(7, 0x8D0, METHOD_BUFFERED, FILE_ANY_ACCESS)  // out 4
#define IOCTL_VEKMAR_CODE_VERSION VEKMAR_CTL(0x8A0)    // 32 in and out
#define IOCTL_VEKMAR_FW_UPGRADE VEKMAR_CTL(0x8A1)      // VekmarUpgradeRequest in and out
#define IOCTL_VEKMAR_STORAGE_STATUS VEKMAR_CTL(0x8A3)  // out 4
#define IOCTL_VEKMAR_FREE_SPACE VEKMAR_CTL(0x8A4)      // 8 in and out
#define IOCTL_VEKMAR_CAPACITY VEKMAR_CTL(0x8A5)        // 8 in and out
#define IOCTL_VEKMAR_FILE_ERASE_NONE VEKMAR_CTL(0x8A6)
#define IOCTL_VEKMAR_FILE_ERASE_1PASS VEKMAR_CTL(0x8A7)
#define IOCTL_VEKMAR_FILE_ERASE_3PASS VEKMAR_CTL(0x8A8)
#define IOCTL_VEKMAR_CUSTOMER_ERASE_NONE VEKMAR_CTL(0x8A9)
#define IOCTL_VEKMAR_CUSTOMER_ERASE_1PASS VEKMAR_CTL(0x8AA)
#define IOCTL_VEKMAR_CUSTOMER_ERASE_3PASS VEKMAR_CTL(0x8AB)
#define IOCTL_VEKMAR_UPGRADE_STATUS VEKMAR_CTL(0x8AC)     // VekmarUpgradeStatus in and out
#define IOCTL_VEKMAR_INTERFACE_VERSION VEKMAR_CTL(0x8AD)  // 4 in and out
#define IOCTL_VEKMAR_ERASE_STATUS VEKMAR_CTL(0x8AE)       // VekmarUpgradeStatus in and out
#define IOCTL_VEKMAR_BLACKBOX_QUEUE VEKMAR_CTL(0x8B2)     // VekmarBlackBoxMessage in
#define IOCTL_VEKMAR_RESTORE_PCIE VEKMAR_CTL(0x8B4)
#define IOCTL_VEKMAR_CRASH_INFO VEKMAR_CTL(0x8B5)  // out VekmarCrashInfo
#define IOCTL_VEKMAR_LOCK_DISK VEKMAR_CTL(0x8B6)
#define IOCTL_VEKMAR_CHANGE_PASSWORD VEKMAR_CTL(0x8B7)  // ASCII password in and out
#define IOCTL_VEKMAR_FSCK VEKMAR_CTL(0x8B8)             // 4 in and out
#define IOCTL_VEKMAR_NORMAL_ERASE VEKMAR_CTL(0x8B9)     // 4 in and out
#define IOCTL_VEKMAR_ENHANCED_ERASE VEKMAR_CTL(0x8BA)   // 4 in and out
#define IOCTL_VEKMAR_PING VEKMAR_CTL(0x8BB)
#define IOCTL_VEKMAR_CODE_VERSION_EX VEKMAR_CTL(0x8BC)  // VekmarVersionExRequest in and out
#define IOCTL_VEKMAR_FW_UPGRADE_EX VEKMAR_CTL(0x8BD)    // VekmarUpgradeExRequest in and out
#define IOCTL_VEKMAR_UPGRADE_COMPLETE VEKMAR_CTL(0x8BE)
#define IOCTL_VEKMAR_TOTAL_RAM VEKMAR_CTL(0x8C1)          // 4 in and out
#define IOCTL_VEKMAR_TOTAL_HDD VEKMAR_CTL(0x8C2)          // 4 in and out
#define IOCTL_VEKMAR_BLACKBOX_BLOCKING VEKMAR_CTL(0x8D1)  // VekmarBlackBoxMessage in

static_assert(IOCTL_VEKMAR_SMART_DATA == 0x81F90);
static_assert(IOCTL_VEKMAR_SMART_STATUS == 0x82004);
static_assert(IOCTL_VEKMAR_SELFTEST_SHORT == 0x82008);
static_assert(IOCTL_VEKMAR_SELFTEST_LONG == 0x8200C);
static_assert(IOCTL_VEKMAR_IDENTIFY == 0x82010);
static_assert(IOCTL_VEKMAR_LOCK_STATUS == 0x72340);
static_assert(IOCTL_VEKMAR_CODE_VERSION == 0x82280);
static_assert(IOCTL_VEKMAR_FW_UPGRADE == 0x82284);
static_assert(IOCTL_VEKMAR_STORAGE_STATUS == 0x8228C);
static_assert(IOCTL_VEKMAR_FREE_SPACE == 0x82290);
static_assert(IOCTL_VEKMAR_CAPACITY == 0x82294);
static_assert(IOCTL_VEKMAR_FILE_ERASE_NONE == 0x82298);
static_assert(IOCTL_VEKMAR_CUSTOMER_ERASE_3PASS == 0x822AC);
static_assert(IOCTL_VEKMAR_UPGRADE_STATUS == 0x822B0);
static_assert(IOCTL_VEKMAR_INTERFACE_VERSION == 0x822B4);
static_assert(IOCTL_VEKMAR_ERASE_STATUS == 0x822B8);
static_assert(IOCTL_VEKMAR_BLACKBOX_QUEUE == 0x822C8);
static_assert(IOCTL_VEKMAR_RESTORE_PCIE == 0x822D0);
static_assert(IOCTL_VEKMAR_CRASH_INFO == 0x822D4);
static_assert(IOCTL_VEKMAR_LOCK_DISK == 0x822D8);
static_assert(IOCTL_VEKMAR_CHANGE_PASSWORD == 0x822DC);
static_assert(IOCTL_VEKMAR_FSCK == 0x822E0);
static_assert(IOCTL_VEKMAR_NORMAL_ERASE == 0x822E4);
static_assert(IOCTL_VEKMAR_ENHANCED_ERASE == 0x822E8);
static_assert(IOCTL_VEKMAR_PING == 0x822EC);
static_assert(IOCTL_VEKMAR_CODE_VERSION_EX == 0x822F0);
static_assert(IOCTL_VEKMAR_FW_UPGRADE_EX == 0x822F4);
static_assert(IOCTL_VEKMAR_UPGRADE_COMPLETE == 0x822F8);
static_assert(IOCTL_VEKMAR_TOTAL_RAM == 0x82304);
static_assert(IOCTL_VEKMAR_TOTAL_HDD == 0x82308);
static_assert(IOCTL_VEKMAR_BLACKBOX_BLOCKING == 0x82344);

// The tag every upgrade request carries (8 characters, no terminator).
#define VEKMAR_UPGRADE_TAG "VKUPGRD1"
constexpr size_t kVekmarTagLength = 8;

struct VekmarUpgradeRequest {
    DWORD imageSize;
    DWORD bufferAddress;  // the memory broker buffer holding the image
    DWORD chunkNumber;    // 1
    DWORD chunkCount;     // 1
    char tag[8];
    BYTE zero[24];
};
static_assert(sizeof(VekmarUpgradeRequest) == 48);

// Status of a running upgrade or erase.
#define VEKMAR_STATUS_PRESET 0xAAAAAAAAu
#define VEKMAR_STATUS_RUNNING 0xBBBBBBBBu
struct VekmarUpgradeStatus {
    DWORD status;
    DWORD percentComplete;
};
static_assert(sizeof(VekmarUpgradeStatus) == 8);

constexpr DWORD kVekmarVersionBytes = 32;
constexpr DWORD kVekmarImageNameBytes = 128;
struct VekmarVersionExRequest {
    char imageName[128];  // NUL-terminated
    char version[32];     // out: NUL-terminated text
};
static_assert(sizeof(VekmarVersionExRequest) == 160);

constexpr DWORD kVekmarMaxChunk = 0x6400000;  // 100 MiB
struct VekmarUpgradeExRequest {
    DWORD chunkBytes;
    DWORD bufferAddress;
    DWORD chunkNumber;  // from 1
    DWORD chunkCount;
    char imageName[128];  // NUL-terminated
    char tag[8];
    DWORD zero;
    BYTE reserved[20];
};
static_assert(sizeof(VekmarUpgradeExRequest) == 176);
static_assert(offsetof(VekmarUpgradeExRequest, tag) == 144);
static_assert(offsetof(VekmarUpgradeExRequest, zero) == 152);

constexpr DWORD kVekmarBlackBoxText = 48;
struct VekmarBlackBoxMessage {
    DWORD size;  // 20
    DWORD kind;  // 1
    char text[48];
};
static_assert(sizeof(VekmarBlackBoxMessage) == 56);

constexpr DWORD kVekmarCrashInfoSize = 16384;
constexpr DWORD kVekmarCrashMetadataOffset = 20;
struct VekmarCrashInfoHeader {
    DWORD reserved;
    DWORD size;
    DWORD version;
    char code[4];  // ASCII
    DWORD metadataSize;
};
static_assert(sizeof(VekmarCrashInfoHeader) == 20);

constexpr DWORD kVekmarIdentifySize = 516;
struct VekmarDiskIdentify {
    DWORD reserved;
    DWORD storageType;  // VEKMAR_DISK_ATA_ATAPI or VEKMAR_DISK_EMMC
    BYTE model[40];     // each word's two bytes swapped
    BYTE serial[20];
    BYTE firmware[8];
    BYTE sed;
    BYTE fips;
    BYTE rest[438];
};
static_assert(sizeof(VekmarDiskIdentify) == kVekmarIdentifySize);
#define VEKMAR_DISK_ATA_ATAPI 1u
#define VEKMAR_DISK_EMMC 2u

constexpr DWORD kVekmarSmartSize = 516;  // a 4-byte header, then the 512-byte SMART page
constexpr DWORD kVekmarMaxPassword = 260;

// Storage and lock status codes.
#define VEKMAR_STORAGE_OK 0x608EC01u
#define VEKMAR_STORAGE_NON_FUNCTIONAL 0x608EC02u
#define VEKMAR_STORAGE_NO_DISK 0x608EC03u
#define VEKMAR_STORAGE_UNLOCK_FAILED 0x608EC04u
#define VEKMAR_STORAGE_UNCORRECTABLE 0x608EC05u
#define VEKMAR_LOCK_NOT_LOCKED 0x608EC06u
#define VEKMAR_LOCK_UNLOCKED_SUCCESS 0x608EC07u
#define VEKMAR_STORAGE_MOUNT_FAIL 0x608EC08u

// The event the driver sets when the coprocessor has crashed.
#define VEKMAR_CRASH_EVENT u"vekmar_crashed"
