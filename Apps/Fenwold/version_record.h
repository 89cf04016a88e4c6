// The version record kept in the first 108 bytes of the 440-byte MBR boot area
// of the super partition's virtual disk: the installed package version and
// where the free space after the last upgradable partition lies.
#pragma once

#include "fenwold_efi.h"

#ifndef MBR_BOOT_AREA_SIZE
#define MBR_BOOT_AREA_SIZE 440u
#endif
#define MBR_VERSION_SIGNATURE 0x56445244u  // "DRDV"
#define MBR_VERSION_RECORD_VERSION 0x00010002u
#define MBR_VERSION_TEXT_SIZE 64u  // at most 63 characters and a terminator

#pragma pack(push, 1)
struct MbrVersionRecord {
    UINT8 Unchanged[16];
    UINT32 Signature;
    UINT32 RecordVersion;
    CHAR8 Version[MBR_VERSION_TEXT_SIZE];
    UINT64 FreeStartLba;  // last upgradable partition's end LBA + 5
    UINT64 FreeBlocks;    // from there to the end of the super partition, less 4
    UINT32 Eight;         // always 8
};
#pragma pack(pop)
static_assert(sizeof(MbrVersionRecord) == 108);

// True when the boot area carries the record's signature.
BOOLEAN HasVersionSignature(const UINT8* bootArea);

// The recorded version text, at most 63 characters, always terminated, whatever
// the boot area holds.
VOID GetRecordedVersion(const UINT8* bootArea, CHAR8 out[MBR_VERSION_TEXT_SIZE]);

// True when the record holds the package version as it would record it (a text
// longer than 63 characters is compared as its first 63).
BOOLEAN RecordedVersionMatches(const UINT8* bootArea, const CHAR8* pakVersion);

// Fills the record fields of the boot area from the package version and the
// LBAs (relative to the virtual disk) of the last upgradable partition's end and
// of the super partition; the other boot-area bytes stay as they are.
VOID FillVersionRecord(UINT8* bootArea, const CHAR8* pakVersion, UINT64 lastPartitionEndLba,
                       UINT64 superStartLba, UINT64 superEndLba);
