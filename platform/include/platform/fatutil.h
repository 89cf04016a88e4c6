// The FAT utility library ("fatutil.dll"), a platform component that formats
// and checks the FAT and exFAT file systems of partitions. Programs load it by
// name with LoadLibraryW and look its two entry points up with GetProcAddress.
//
// Both take a partition handle from the storage manager and a 60-byte request
// whose first word is its size. They return 0 on success (the request's
// results filled in), or a last-error value, also set as the last error.
//
// The profile can make either fail before it acts:
//   [[faults]] device = "fatutil.dll"; request = "FormatVolumeEx"; error = 31
#pragma once

#include <cstddef>

#include "platform/types.h"

typedef DWORD (*PFN_FATUTIL_PROGRESS)(DWORD percent);
typedef void (*PFN_FATUTIL_MESSAGE)(LPCWSTR text);

// Format request. fatVersion 64 (or the exFAT flag) asks for exFAT, anything
// else for FAT32; numFats 1 or 2 (exFAT has one).
#define FATUTIL_FORMAT_EXFAT 0x10u
#define FATUTIL_FORMAT_TWO_FATS 0x2u
struct FatFormatRequest {
    DWORD cbSize;  // 60
    DWORD dwClusterSize;  // bytes, a power of two
    DWORD dwRootEntries;
    DWORD dwFatVersion;  // 32 or 64
    DWORD dwNumFats;
    DWORD dwFlags;
    // Results.
    DWORD dwSectorsPerFat;
    DWORD dwReservedSectors;
    DWORD dwTotalSectors;
    DWORD dwRootSectors;
    DWORD dwTotalSectors2;
    DWORD dwNumFatsOut;
    DWORD dwFatVersionOut;
    PFN_FATUTIL_PROGRESS pfnProgress;
    PFN_FATUTIL_MESSAGE pfnMessage;
};
static_assert(sizeof(FatFormatRequest) == 60);

// Scan request. With FATUTIL_SCAN_FIX (the volume is dismounted, so nothing
// has it open) the errors found are repaired; otherwise the check only reads.
#define FATUTIL_SCAN_FIX 0x4u
struct FatScanRequest {
    DWORD cbSize;  // 60
    DWORD dwFlags;
    DWORD dwFatToUse;  // 1
    DWORD dwLostClusters;
    DWORD dwInvalidClusters;
    DWORD dwLostChains;
    DWORD dwInvalidDirs;
    DWORD dwInvalidFiles;
    DWORD dwTotalErrors;
    DWORD dwPercentFrag;
    BOOL fConsistentFats;
    BOOL fErrorsNotFixed;
    PFN_FATUTIL_PROGRESS pfnProgress;
    PFN_FATUTIL_MESSAGE pfnMessage;
    DWORD dwReserved;
};
static_assert(sizeof(FatScanRequest) == 60);
static_assert(offsetof(FatScanRequest, fErrorsNotFixed) == 44);

typedef DWORD (*PFN_FORMATVOLUMEEX)(HANDLE partition, FatFormatRequest* request);
typedef DWORD (*PFN_SCANVOLUMEEX)(HANDLE partition, FatScanRequest* request);
