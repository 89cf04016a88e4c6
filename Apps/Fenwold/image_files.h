// Whether an image is on the media, and the ordered list of open files that
// make it up (one plain file, or its compressed parts "<name>.<index>.lz").
#pragma once

#include "fenwold_efi.h"

struct ImageFileList {
    EFI_FILE_PROTOCOL** Files;  // in part order; an entry is null once closed
    UINTN Count;                // entries of Files that were opened
    BOOLEAN Compressed;
    UINT64 UnsparseSize;
};

// 1 when Name, Name".lz" or Name".0.lz" is in the working directory, else 0.
UINTN FindImageFile(const CHAR16* Name);

// Reads and checks "<Path>.info". A missing, empty or oversized file, or a bad
// ImageName, UnsparseSize or SplitCount value, is EFI_DEVICE_ERROR; a missing
// field or line feed EFI_SECURITY_VIOLATION.
EFI_STATUS GetImageInfo(const CHAR16* Path, BOOLEAN* Compressed, UINT32* SplitCount,
                        UINT64* UnsparseSize);

// Resolves Path into List. A part that does not open is EFI_NOT_FOUND; the
// parts opened before it are left in List (Count of them) for the caller,
// who always ends with FreeImageFileList.
EFI_STATUS GetImageFilesInOrder(const CHAR16* Path, ImageFileList* List);

// Closes every file still open and frees the array.
VOID FreeImageFileList(ImageFileList* List);
