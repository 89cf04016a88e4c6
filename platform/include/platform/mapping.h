// Memory-mapped files: a file opened for mapping, a mapping object over it
// and views of the mapping in the caller's memory.
#pragma once

#include "platform/types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u

// Opens a file for mapping; the arguments are those of CreateFileW.
HANDLE CreateFileForMappingW(LPCWSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile);
// A mapping of the file (`protect` PAGE_READONLY or PAGE_READWRITE) of the
// given size (0 and 0: the file's size). Null on failure: an empty file or a
// size beyond the file gives ERROR_FILE_INVALID; a handle that is not a file
// opened with the access the protection needs, ERROR_INVALID_HANDLE or
// ERROR_ACCESS_DENIED.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
// A view of `bytes` (0: the whole mapping from the offset) at the offset,
// which must be a multiple of the page size. Null on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     DWORD bytes);
BOOL UnmapViewOfFile(LPCVOID view);
