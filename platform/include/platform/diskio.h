// Requests of the disk driver ("DSK1:" and the other stores). They are sent
// with DeviceIoControl on a handle of the device opened by name
// (CreateFileW(u"DSK1:")), on a store handle (OpenStore) or on a partition
// handle (OpenPartition). Sector numbers are absolute on the first two and
// relative to the partition on the third; a transfer that does not lie wholly
// inside the store or partition fails with ERROR_SECTOR_NOT_FOUND.
#pragma once

#include <cstddef>

#include "platform/ioctl.h"
#include "platform/types.h"

// Scatter/gather transfer: the input record of IOCTL_DISK_READ and
// IOCTL_DISK_WRITE (no output buffer). A request with more than one buffer
// entry is sizeof(SG_REQ) + (sr_num_sg - 1) * sizeof(SG_BUF) bytes long; the
// buffers together must hold sr_num_sec sectors, else ERROR_INVALID_PARAMETER.
#define MAX_SG_BUF 8u

struct SG_BUF {
    BYTE* sb_buf;
    DWORD sb_len;
};
static_assert(sizeof(SG_BUF) == 8);

typedef DWORD (*PFN_REQDONE)(struct SG_REQ* request);

struct SG_REQ {
    DWORD sr_start;    // first sector
    DWORD sr_num_sec;  // number of sectors
    DWORD sr_num_sg;   // number of buffer entries (1 to MAX_SG_BUF)
    DWORD sr_status;   // set by the driver: ERROR_SUCCESS or the error
    PFN_REQDONE sr_callback;
    SG_BUF sr_sglist[1];
};
static_assert(sizeof(SG_REQ) == 28);
static_assert(offsetof(SG_REQ, sr_sglist) == 20);
typedef SG_REQ* PSG_REQ;

// Geometry: the output of IOCTL_DISK_GETINFO (also accepted as its input).
struct DISK_INFO {
    DWORD di_total_sectors;  // low 32 bits of the sector count
    DWORD di_bytes_per_sect;
    DWORD di_cylinders;
    DWORD di_heads;
    DWORD di_sectors;
    DWORD di_flags;
};
static_assert(sizeof(DISK_INFO) == 24);
#define DISK_INFO_FLAG_MBR 0x1u
#define DISK_INFO_FLAG_CHS_UNCERTAIN 0x2u
#define DISK_INFO_FLAG_UNFORMATTED 0x4u
#define DISK_INFO_FLAG_PAGEABLE 0x8u

// Storage identification: the record at the start of the 512-byte output of
// IOCTL_DISK_GET_STORAGEID. The two offsets point into the same buffer at
// NUL-terminated strings whose bytes are swapped in pairs.
struct STORAGE_IDENTIFICATION {
    DWORD dwSize;  // bytes of the record and its strings
    DWORD dwFlags;
    DWORD dwManufactureIDOffset;
    DWORD dwSerialNumOffset;
};
static_assert(sizeof(STORAGE_IDENTIFICATION) == 16);
#define MANUFACTUREID_INVALID 0x1u
#define SERIALNUM_INVALID 0x2u

// Usage statistics: in/out record of IOCTL_DISK_READ_USAGE / _WRITE_USAGE.
struct DiskUsageStats {
    DWORD transfers512;  // transfers of one sector
    DWORD below4K;
    DWORD below8K;
    DWORD below16K;
    DWORD below32K;
    DWORD below64K;
    DWORD below128K;
    DWORD above128K;
    DWORD commands;
    DWORD minCommandTime;  // microseconds
    DWORD maxCommandTime;  // microseconds
};
static_assert(sizeof(DiskUsageStats) == 44);

// Answers of IOCTL_DISK_DEVICE_KIND.
#define DISK_KIND_DISK 1u
#define DISK_KIND_EMMC 3u

#define DISK_SECTOR_SIZE 512u
#define DISK_PAGE_SIZE 512u  // SMART, identify, vendor reports, storage id

#define IOCTL_DISK_GETINFO CTL_CODE(FILE_DEVICE_DISK, 0x700, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_READ CTL_CODE(FILE_DEVICE_DISK, 0x702, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_DISK_WRITE CTL_CODE(FILE_DEVICE_DISK, 0x703, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#define IOCTL_DISK_GET_STORAGEID CTL_CODE(FILE_DEVICE_DISK, 0x709, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_FLUSH_CACHE CTL_CODE(FILE_DEVICE_DISK, 0x70A, METHOD_BUFFERED, FILE_ANY_ACCESS)
// SMART: input word 3 returns the 512-byte SMART READ DATA page; word 1 (no
// output) enables SMART and only succeeds.
#define IOCTL_DISK_SMART CTL_CODE(FILE_DEVICE_DISK, 0x7E4, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define DISK_SMART_ENABLE 1u
#define DISK_SMART_READ_DATA 3u
// The driver prints its usage statistics to the debug output (input word 1).
#define IOCTL_DISK_SHOW_USAGE CTL_CODE(FILE_DEVICE_DISK, 0x7E9, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Device kind (4 in / 4 out): DISK_KIND_*.
#define IOCTL_DISK_DEVICE_KIND CTL_CODE(FILE_DEVICE_DISK, 0x7EA, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Power-down timers (input u32): "fb" and A1W in milliseconds, 1W in seconds.
#define IOCTL_DISK_SET_TIMER_FB CTL_CODE(FILE_DEVICE_DISK, 0x7EB, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_SET_TIMER_1W CTL_CODE(FILE_DEVICE_DISK, 0x7EC, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_SET_TIMER_A1W CTL_CODE(FILE_DEVICE_DISK, 0x7ED, METHOD_BUFFERED, FILE_ANY_ACCESS)
// eMMC health registers (no input, 4-byte output). A device without them
// succeeds without writing the output.
#define IOCTL_DISK_EMMC_LIFETIME_A \
    CTL_CODE(FILE_DEVICE_DISK, 0x7EE, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_EMMC_LIFETIME_B \
    CTL_CODE(FILE_DEVICE_DISK, 0x7EF, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_EMMC_PRE_EOL CTL_CODE(FILE_DEVICE_DISK, 0x7F0, METHOD_BUFFERED, FILE_ANY_ACCESS)
// eMMC vendor reports (512-byte output).
#define IOCTL_DISK_VENDOR_BAD_BLOCK \
    CTL_CODE(FILE_DEVICE_DISK, 0x7F1, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_VENDOR_ERASE_COUNT \
    CTL_CODE(FILE_DEVICE_DISK, 0x7F2, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Usage statistics (DiskUsageStats in and out) and their reset (1-byte output).
#define IOCTL_DISK_READ_USAGE CTL_CODE(FILE_DEVICE_DISK, 0x7F4, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_WRITE_USAGE CTL_CODE(FILE_DEVICE_DISK, 0x7F5, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_CLEAR_USAGE CTL_CODE(FILE_DEVICE_DISK, 0x7F6, METHOD_BUFFERED, FILE_ANY_ACCESS)
// File-system activity output on and off (1-byte output).
#define IOCTL_DISK_FS_ACTIVITY_ON \
    CTL_CODE(FILE_DEVICE_DISK, 0x7F9, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_FS_ACTIVITY_OFF \
    CTL_CODE(FILE_DEVICE_DISK, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
// ATA IDENTIFY DEVICE data (no input, 512-byte output).
#define IOCTL_DISK_IDENTIFY CTL_CODE(FILE_DEVICE_DISK, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Micron eMMC wear tables (4-byte input, 512-byte output).
#define IOCTL_DISK_MICRON_TABLE_COUNT \
    CTL_CODE(FILE_DEVICE_DISK, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_MICRON_ERASE_TABLE \
    CTL_CODE(FILE_DEVICE_DISK, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE \
    CTL_CODE(FILE_DEVICE_DISK, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_MICRON_MLC_ERASE \
    CTL_CODE(FILE_DEVICE_DISK, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_DISK_MICRON_SLC_ERASE \
    CTL_CODE(FILE_DEVICE_DISK, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS)
// eMMC version (no input, 4-byte output): 5 for 4.41, 7 for 5.0.
#define IOCTL_DISK_EMMC_VERSION CTL_CODE(FILE_DEVICE_DISK, 0x812, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Read/write activity dump on and off: plain codes, no input, 1-byte output.
#define IOCTL_DISK_ACTIVITY_DUMP_ON 0x1ACCu
#define IOCTL_DISK_ACTIVITY_DUMP_OFF 0x5691u

// Markers a caller sends at the start and the end of a span it measures
// (plain codes, no input, 1-byte output): the driver only notes them, with the
// device time, in its request log, so a trace of the requests shows the span.
#define IOCTL_DISK_MARK_START 0xDEAD1111u
#define IOCTL_DISK_MARK_END 0xDEAD2222u

static_assert(IOCTL_DISK_GETINFO == 0x71C00);
static_assert(IOCTL_DISK_READ == 0x75C08);
static_assert(IOCTL_DISK_WRITE == 0x79C0C);
static_assert(IOCTL_DISK_GET_STORAGEID == 0x71C24);
static_assert(IOCTL_DISK_SMART == 0x71F90);
static_assert(IOCTL_DISK_SHOW_USAGE == 0x71FA4);
static_assert(IOCTL_DISK_DEVICE_KIND == 0x71FA8);
static_assert(IOCTL_DISK_SET_TIMER_FB == 0x71FAC);
static_assert(IOCTL_DISK_SET_TIMER_1W == 0x71FB0);
static_assert(IOCTL_DISK_SET_TIMER_A1W == 0x71FB4);
static_assert(IOCTL_DISK_EMMC_LIFETIME_A == 0x71FB8);
static_assert(IOCTL_DISK_EMMC_LIFETIME_B == 0x71FBC);
static_assert(IOCTL_DISK_EMMC_PRE_EOL == 0x71FC0);
static_assert(IOCTL_DISK_VENDOR_BAD_BLOCK == 0x71FC4);
static_assert(IOCTL_DISK_VENDOR_ERASE_COUNT == 0x71FC8);
static_assert(IOCTL_DISK_READ_USAGE == 0x71FD0);
static_assert(IOCTL_DISK_WRITE_USAGE == 0x71FD4);
static_assert(IOCTL_DISK_CLEAR_USAGE == 0x71FD8);
static_assert(IOCTL_DISK_FS_ACTIVITY_ON == 0x71FE4);
static_assert(IOCTL_DISK_FS_ACTIVITY_OFF == 0x72000);
static_assert(IOCTL_DISK_IDENTIFY == 0x72010);
static_assert(IOCTL_DISK_MICRON_TABLE_COUNT == 0x7201C);
static_assert(IOCTL_DISK_MICRON_ERASE_TABLE == 0x72020);
static_assert(IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE == 0x72024);
static_assert(IOCTL_DISK_MICRON_MLC_ERASE == 0x72040);
static_assert(IOCTL_DISK_MICRON_SLC_ERASE == 0x72044);
static_assert(IOCTL_DISK_EMMC_VERSION == 0x72048);
