// Files of the installation media: the directory the installer was loaded
// from, opened on the file system of the device it was loaded from, and
// whole-file reads into pool buffers. Every file is opened through a fresh
// directory handle and closed after its read; buffers handed out are pool
// memory the caller frees.
#pragma once

#include "fenwold_efi.h"

// The file's information record (pool memory the caller frees). A first query
// that unexpectedly succeeds without a buffer is EFI_INVALID_LANGUAGE.
EFI_STATUS GetFileInfo(EFI_FILE_PROTOCOL* File, EFI_FILE_INFO** Info);

// The file's size, or 0 when it cannot be read or is too large to be held in
// memory here (4 GiB or more): such a file is refused, never read cut short.
UINTN GetFileSize(EFI_FILE_PROTOCOL* File);

// Reads Size bytes from the position, each read going on where the last one
// stopped; a read that returns nothing before the end is EFI_END_OF_FILE.
EFI_STATUS ReadFileFully(EFI_FILE_PROTOCOL* File, UINTN Size, VOID* Buffer);

// The whole file in a new pool buffer; an empty or unreadable size is
// EFI_DEVICE_ERROR. On failure nothing is handed out.
EFI_STATUS ReadFileToBuffer(EFI_FILE_PROTOCOL* File, UINTN* Size, VOID** Buffer);

// The path strings of the file-path nodes joined with "\" (with a leading "\"
// when Rooted), one separator between pieces; null when a node is not a file
// path or no memory is left.
CHAR16* FilePathToString(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN Rooted);

BOOLEAN IsPathSeparator(CHAR16 Character);

// Opens the directory of the loaded installer image (read-only).
EFI_STATUS GetImageWorkingDir(EFI_FILE_PROTOCOL** Directory);
// The same, quietly and without the leading "\"; used for the package header.
EFI_STATUS OpenInstallerDirectory(EFI_FILE_PROTOCOL** Directory);

// Opens Path read-only in the working directory; null when it does not open.
EFI_FILE_PROTOCOL* OpenImageFile(const CHAR16* Path);

// 1 when Path opens read-only in Directory (it is closed again), else 0.
UINTN FileExists(EFI_FILE_PROTOCOL* Directory, const CHAR16* Path);
