// File-system recognition from a partition's boot sector, and the volume label
// in the root directory of FAT and exFAT volumes. All disk access goes through
// the raw sector layer on a partition handle (sector 0 = the boot sector).
#pragma once

#include <cstdint>

#include "platform/types.h"

// The workers' result for a partition without a FAT or exFAT file system.
constexpr DWORD kNotFatResult = 11;

// File-system type codes.
enum : DWORD {
    kFsNone = 0,
    kFsFat12 = 1,
    kFsFat16 = 2,
    kFsFat32 = 3,
    kFsExFat = 4,
};

// The type of the file system whose boot sector this is (kFsNone unless the
// buffer is one sector of 512 to 4096 bytes with the boot signature and a jump
// byte, and the file system counts in sectors of that size). For a recognised
// type, *numFats (when given) receives the number of FATs.
DWORD DetectFatType(const BYTE* sector, DWORD size, BYTE* numFats);

// Probes the first sector of the named partition of an open store. Returns 0,
// ERROR_OUTOFMEMORY, or the error of the open, the store query or the read;
// *type is kFsNone when the read failed.
DWORD GetPartitionFsType(HANDLE store, LPCWSTR partition, DWORD* type, BYTE* numFats);

// The FAT entry cache of one walk: two sectors of 32-bit entries.
struct FatWindow {
    BYTE* buffer = nullptr;  // allocated on first use, freed by the walk's owner
    DWORD index = 0;         // which two-sector window the buffer holds
};
// Reads the 32-bit FAT entry of `cluster`, from the cache when it holds the
// window. Returns 0 or the read's error.
DWORD ReadFatEntryCached(HANDLE partition, ULONGLONG firstFatSector, DWORD bytesPerSector,
                         FatWindow* window, DWORD cluster, DWORD* entry);
void FreeFatWindow(FatWindow* window);

// Copies the volume label of the root directory into `label` (at most
// bufferSize - 1 bytes, then a NUL). exFAT labels are read only with readFlag.
// A root without a label entry leaves the buffer as it was. Returns 0,
// kNotFatResult (11) for a volume that is not FAT or exFAT,
// ERROR_OUTOFMEMORY, or a read error.
DWORD ReadVolumeLabel(HANDLE partition, DWORD bytesPerSector, char* label, DWORD bufferSize,
                      BOOL readFlag);

// Writes the 11-byte label field of a FAT12/16/32 boot sector: `sector` holds
// sector 0 of the partition (type `type`) and is written back, and so is the
// label of a FAT32 volume's backup boot sector. Returns 0 or a read or write
// error.
DWORD WriteBootSectorLabel(HANDLE partition, BYTE* sector, DWORD bytesPerSector, DWORD type,
                           const char label[11]);

// With writeFlag: writes `length` characters of `label` (0 to 11; 0 blanks the
// label) into the root directory's label entry (for FAT also into the boot
// sector, which says "NO NAME" without a label); ERROR_INVALID_PARAMETER (87)
// for a longer label, and nothing written. Without writeFlag: reads the label
// back into `label` (buffer size `length`). Returns as ReadVolumeLabel, or the
// write's error.
DWORD WriteVolumeLabel(HANDLE partition, DWORD bytesPerSector, char* label, DWORD length,
                       BOOL writeFlag);
