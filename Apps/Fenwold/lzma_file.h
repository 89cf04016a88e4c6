// LZMA-alone streams: 5 bytes of properties, the uncompressed size as a 64-bit
// little-endian number (it must fit in 32 bits), then the compressed data.
#pragma once

#include "fenwold_efi.h"

constexpr UINTN kLzmaHeaderSize = 13;
constexpr UINTN kLzmaScratchSize = 0x10000;

// Decodes a whole stream into a new pool buffer that the caller frees. A stream
// that is short, declares more than 32 bits of output, or does not decode to
// exactly its declared size fails with EFI_INVALID_PARAMETER; a buffer that
// cannot be had, with EFI_OUT_OF_RESOURCES.
EFI_STATUS DecompressBuffer(const VOID* source, UINTN sourceSize, VOID** destination,
                            UINTN* destinationSize);

// Reads the whole compressed file and decodes it; the compressed copy is freed
// before this returns, the decoded buffer is the caller's.
EFI_STATUS ReadAndDecompressFileToBuffer(EFI_FILE_PROTOCOL* File, UINTN* Size, VOID** Buffer);
