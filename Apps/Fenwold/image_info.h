// Image information files ("<image>.info"): four "Name: value\n" fields in any
// order, the first occurrence of each counting; and the resolution of an image
// name into its ordered list of open files.
#pragma once

#include "fenwold_efi.h"

constexpr UINT32 kMaxSplitCount = 100;       // part indexes 0..99 fit the name buffer
constexpr UINTN kMaxInfoFileSize = 0x10000;  // four short lines; more is not an info file

// Finds field (for example "UnsparseSize: ") in the NUL-terminated text and
// returns where its value starts and how long it is up to the next line feed; a
// carriage return before the line feed is not part of the value. A missing field
// or line feed is EFI_SECURITY_VIOLATION. path names the file in the messages.
EFI_STATUS GetInfoField(const CHAR8* field, const CHAR16* path, const CHAR8* text,
                        const CHAR8** value, UINTN* valueLength);

// Checks the text of the information file of the image at imagePath and takes
// its values. splitCount is 1 for an uncompressed image.
EFI_STATUS ParseImageInfo(const CHAR16* imagePath, const CHAR16* infoPath, const CHAR8* text,
                          BOOLEAN* compressed, UINT32* splitCount, UINT64* unsparseSize);
