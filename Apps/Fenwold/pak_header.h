// The package header "pak.hdr": its version text decides whether the images
// are written again.
#pragma once

#include "fenwold_efi.h"

#define PAK_HEADER_MAGIC 0x676B7069u  // "ipkg"
#define PAK_HEADER_FORMAT 0x00030001u

#pragma pack(push, 1)
struct PakHeader {
    UINT32 Magic;
    UINT32 Format;
    UINT32 HeaderLength;  // bytes from the start covered by HdrCrc32
    UINT32 HdrCrc32;      // counted as zero while it is computed
    UINT8 Reserved[16];
    CHAR8 Version[256];
};
#pragma pack(pop)
static_assert(sizeof(PakHeader) == 288);

constexpr UINTN kPakVersionSize = 257;  // the text and a final terminator

// Checks a whole header file held in buffer (which it leaves as it found it) and
// returns its version text in a new zeroed 257-byte pool string the caller
// frees. A file too short for the header, or whose checksummed length does not
// lie within it, is corrupt like one whose checksum or magic is wrong
// (EFI_VOLUME_CORRUPTED); another format is EFI_UNSUPPORTED.
EFI_STATUS ParsePakHeader(UINT8* buffer, UINTN size, CHAR8** version);

// Reads "pak.hdr" from an open directory, or, with GetPakVersion, from the
// installer's own directory. The version text is the caller's to free.
EFI_STATUS ReadPakVersion(EFI_FILE_PROTOCOL* directory, CHAR8** version);
EFI_STATUS GetPakVersion(CHAR8** version);
