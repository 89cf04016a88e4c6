// The disk utility's report printers that the secure storage shell compiles
// in as well: the SMART value report, the identify-string conversion and the
// hex dump. Where the two programs print differently the difference is a
// parameter here, so there is one decoder of each.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The ATA SMART READ DATA page: a 2-byte revision, then 30 12-byte entries.
constexpr DWORD kSmartPageSize = 512;
constexpr DWORD kSmartEntries = 30;
constexpr DWORD kSmartEntrySize = 12;

// One entry, decoded from its 12 bytes.
struct SmartAttribute {
    BYTE id;  // 0: unused entry
    uint16_t flags;
    BYTE current;
    BYTE worst;
    BYTE raw[6];  // little-endian
    BYTE threshold;
};
SmartAttribute SmartEntry(const BYTE* page, DWORD index);
// The first `bytes` raw bytes as a little-endian number.
uint64_t SmartRaw(const SmartAttribute& a, int bytes);
uint32_t SmartRawPair(const SmartAttribute& a, int firstByte);  // two raw bytes from firstByte

// How the value report differs between the two programs.
struct SmartValuesStyle {
    const WCHAR* heading;         // printed before the lines; null: none
    const WCHAR* temperature190;  // takes the current and the worst temperature
    const WCHAR* temperature194;  // takes the current (and the worst, if it prints it)
    bool reportMissing;           // say so when none of ids 9, 12, 192, 193 occurred
};
extern const SmartValuesStyle kDiskUtilitySmartStyle;
extern const SmartValuesStyle kSecureStorageSmartStyle;

// Prints the known attributes of a 512-byte SMART page, in entry order.
void PrintSmartValueLines(const BYTE* page, const SmartValuesStyle& style);

// Copies `length` bytes of an identify text with the two bytes of every word
// swapped, drops trailing blanks and zero bytes and leading blanks, and ends
// it with a zero byte. `dest` holds at least length + 1 bytes; `clearFirst`
// zeroes those first (the secure storage shell's callers pass zeroed buffers).
void SwapIdentifyString(const BYTE* source, char* dest, DWORD length, bool clearFirst);

// Prints the buffer in whole 512-byte blocks as address, hex and text columns.
// `atLeastOneBlock`: a buffer shorter than a block still prints one block
// (the caller's buffer must hold it).
void HexDumpBlocks(const BYTE* buffer, DWORD length, bool atLeastOneBlock);
