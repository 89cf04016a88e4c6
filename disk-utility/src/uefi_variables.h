// The UEFI variables of the disk and encryption settings, reached through
// Quillon on a handle of "EFI1:" that each call opens and closes.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Vendors of the disk and encryption variables.
extern const GUID kVolatilityVendor;       // 845E3285-C67C-4F4B-9AA4-0AE91BD35089
extern const GUID kDiskStateVendor;        // E8D56211-1010-4A25-B6AB-D1AB7E98A217
extern const GUID kDiskCommandVendor;      // 4B31B1F2-A5F6-44A6-9D43-3120ECBB5FAB
extern const GUID kAutoLockVendor;         // 7BB0CA8B-D8AE-427A-8DAA-6A92F4F370AB
extern const GUID kEncryptionLevelVendor;  // EF288383-8630-4953-AD00-C3508D8BEAF4

// Reads one variable (no attributes) with the size given in *size and prints
// "<name>: <value>": more than 4 bytes as wide text (up to its terminator or
// the end of the data), 4 or fewer as a little-endian number. A variable
// that cannot be read prints "<name>: Variable does not exist". The data
// goes to `buffer` when *size is above 4 (the buffer then holds *size bytes
// and 2 more for a terminator), else to a word of its own. *size is the
// size read afterwards. TRUE when the variable was read.
BOOL PrintUefiVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD* size, void* buffer);

// Prints the fixed list of disk and encryption variables. 1, or 0 when the
// driver does not open.
int32_t GetDiskVariables();

// Walks the whole store. Without `set`, prints every variable (only those
// named `name`, compared without case, when a name is given) with a hex dump
// of its data. With `set`, overwrites the first variable named `name` with
// the four little-endian bytes at `newValue` (a shorter variable takes their
// first bytes; a longer one keeps its bytes beyond the fourth) and stops.
// The result is the last UEFI status: 0 after a complete walk.
LONG DumpVariableStore(LPCWSTR name, BOOL set, const BYTE* newValue);

// Writes one variable. 1 on success, 0 (with a line saying why) otherwise.
int32_t SetUefiVariable(LPCWSTR name, const GUID* vendor, DWORD attributes, DWORD size,
                        const void* data);

// Prints `count` bytes 16 to a line: the indent, the line's offset (counting
// from `offset`), the bytes in hexadecimal and as characters.
void HexDumpLines(int indent, DWORD offset, DWORD count, const BYTE* data);
