// The firmware library an application links: the service table pointers,
// pool and memory helpers, strings, GUIDs, device paths, and the console and
// debug printers.
//
// Print dialect (console and debug): %s and %S a string (wide or ASCII, as the
// argument is), %a an ASCII string, %c a character, %d %i %u %x %X numbers
// (an l or L prefix is accepted; the argument's own width is used), %p a
// pointer, %g a GUID (pointer; 8-4-4-4-12, lower case), %r a status name,
// %% a percent sign; flags '-', '0', ','; width and precision numbers or '*'.
// The arguments are typed, so a width mismatch cannot misread the list.
#pragma once

#include <string>
#include <type_traits>

#include "uefi/device_path.h"
#include "uefi/system_table.h"
#include "uefi/types.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;

// ---- Pool and memory ----
VOID* AllocatePool(UINTN Size);
VOID* AllocateZeroPool(UINTN Size);
VOID* AllocateCopyPool(UINTN Size, const VOID* Source);
VOID FreePool(VOID* Buffer);
VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length);
VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* SetMem32(VOID* Buffer, UINTN Length, UINT32 Value);
VOID* ZeroMem(VOID* Buffer, UINTN Length);
INTN CompareMem(const VOID* A, const VOID* B, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B);
EFI_GUID* CopyGuid(EFI_GUID* Destination, const EFI_GUID* Source);

// ---- Strings ----
UINTN StrLen(const CHAR16* s);
UINTN StrSize(const CHAR16* s);  // bytes, terminator included
INTN StrCmp(const CHAR16* a, const CHAR16* b);
INTN StrnCmp(const CHAR16* a, const CHAR16* b, UINTN n);
// Bounded copies; EFI_BUFFER_TOO_SMALL (destination emptied) when the text
// does not fit DestMax characters with its terminator.
EFI_STATUS StrCpyS(CHAR16* Dest, UINTN DestMax, const CHAR16* Src);
EFI_STATUS StrCatS(CHAR16* Dest, UINTN DestMax, const CHAR16* Src);
CHAR16* StrStr(const CHAR16* s, const CHAR16* find);
UINTN AsciiStrLen(const CHAR8* s);
UINTN AsciiStrSize(const CHAR8* s);
INTN AsciiStrCmp(const CHAR8* a, const CHAR8* b);
INTN AsciiStrnCmp(const CHAR8* a, const CHAR8* b, UINTN n);
CHAR8* AsciiStrStr(const CHAR8* s, const CHAR8* find);
EFI_STATUS AsciiStrCpyS(CHAR8* Dest, UINTN DestMax, const CHAR8* Src);
// Leading blanks are skipped; the digits up to the first non-digit are taken;
// a value that overflows gives the largest number.
UINT64 AsciiStrDecimalToUint64(const CHAR8* s);
UINTN AsciiStrDecimalToUintn(const CHAR8* s);
UINT64 StrDecimalToUint64(const CHAR16* s);
// Character-width conversions into bounded buffers (DestMax characters with
// the terminator); characters above 0x7F become '?'.
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16* Src, CHAR8* Dest, UINTN DestMax);
EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8* Src, CHAR16* Dest, UINTN DestMax);

// ---- Device paths ----
UINT8 DevicePathType(const VOID* Node);
UINT8 DevicePathSubType(const VOID* Node);
UINTN DevicePathNodeLength(const VOID* Node);
VOID SetDevicePathNodeLength(VOID* Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const VOID* Node);
BOOLEAN IsDevicePathEndType(const VOID* Node);
BOOLEAN IsDevicePathEnd(const VOID* Node);
VOID SetDevicePathEndNode(VOID* Node);
// Bytes of the whole path, end node included; 0 for a null or malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_DEVICE_PATH_PROTOCOL* DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);
// A new path: Path with Node appended (either may be null).
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                               const EFI_DEVICE_PATH_PROTOCOL* Node);
// A new path: the device's path followed by a file path node holding FileName.
EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(EFI_HANDLE Device, const CHAR16* FileName);

// ---- CRC ----
// CRC-32 of IEEE 802.3, as the boot service computes it.
UINT32 CalculateCrc32(const VOID* Data, UINTN Size);

// ---- Status names ----
// The name %r prints ("Success", "Not Found", ...), or null for an unnamed code.
const CHAR8* EfiStatusName(EFI_STATUS Status);

// ---- Printing ----
#define DEBUG_INIT 0x00000001u
#define DEBUG_WARN 0x00000002u
#define DEBUG_LOAD 0x00000004u
#define DEBUG_FS 0x00000008u
#define DEBUG_INFO 0x00000040u
#define DEBUG_BLKIO 0x00001000u
#define DEBUG_VERBOSE 0x00400000u
#define DEBUG_ERROR 0x80000000u
#define EFI_D_INIT DEBUG_INIT
#define EFI_D_WARN DEBUG_WARN
#define EFI_D_INFO DEBUG_INFO
#define EFI_D_VERBOSE DEBUG_VERBOSE
#define EFI_D_ERROR DEBUG_ERROR

namespace uefi_fmt {
// One typed argument of a print call.
struct Arg {
    enum Kind { None, Signed, Unsigned, WideStr, NarrowStr, Pointer } kind = None;
    UINT64 value = 0;
    const void* ptr = nullptr;
    UINT8 bytes = 8;  // width of an integer argument

    Arg() = default;
    template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    Arg(T v) : bytes(UINT8(sizeof(T))) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_enum_v<T>) {
            kind = Unsigned;
            value = static_cast<UINT64>(static_cast<std::underlying_type_t<T>>(v));
        } else if constexpr (std::is_signed_v<T>) {
            kind = Signed;
            value = static_cast<UINT64>(static_cast<INT64>(v));
        } else {
            kind = Unsigned;
            value = static_cast<UINT64>(v);
        }
    }
    Arg(const CHAR16* s) : kind(WideStr), ptr(s) {}  // NOLINT
    Arg(CHAR16* s) : kind(WideStr), ptr(s) {}        // NOLINT
    Arg(const CHAR8* s) : kind(NarrowStr), ptr(s) {}  // NOLINT
    Arg(CHAR8* s) : kind(NarrowStr), ptr(s) {}        // NOLINT
    Arg(const UINT8* s) : kind(NarrowStr), ptr(s) {}  // NOLINT
    Arg(UINT8* s) : kind(NarrowStr), ptr(s) {}        // NOLINT
    Arg(std::nullptr_t) : kind(Pointer), ptr(nullptr) {}  // NOLINT
    template <typename T, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, CHAR16> &&
                                               !std::is_same_v<std::remove_cv_t<T>, CHAR8> &&
                                               !std::is_same_v<std::remove_cv_t<T>, UINT8>,
                                           int> = 0>
    Arg(T* p) : kind(Pointer), ptr(p) {}  // NOLINT
};

// Formats into a string of the format's character width.
std::u16string Format(const CHAR16* fmt, const Arg* args, size_t count);
std::string Format(const CHAR8* fmt, const Arg* args, size_t count);
// Writes to the console (through the system table's ConOut) or the debug output.
UINTN ConsoleWrite(const std::u16string& text);
UINTN ConsoleWriteAscii(const std::string& text);
void DebugWrite(UINTN level, const std::u16string& text);
void DebugWrite(UINTN level, const std::string& text);
// Copies the text into a buffer of BufferSize bytes, cut and terminated;
// returns the characters stored without the terminator.
UINTN CopyOut(CHAR16* buffer, UINTN bufferSize, const std::u16string& text);
UINTN CopyOut(CHAR8* buffer, UINTN bufferSize, const std::string& text);
}  // namespace uefi_fmt

// Console output (returns the characters printed).
template <typename... A>
UINTN Print(const CHAR16* Format, const A&... args) {
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    return uefi_fmt::ConsoleWrite(uefi_fmt::Format(Format, list, sizeof...(A)));
}
template <typename... A>
UINTN AsciiPrint(const CHAR8* Format, const A&... args) {
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    return uefi_fmt::ConsoleWriteAscii(uefi_fmt::Format(Format, list, sizeof...(A)));
}
// Into a buffer of BufferSize bytes; returns the characters stored.
template <typename... A>
UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, const A&... args) {
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    return uefi_fmt::CopyOut(Buffer, BufferSize, uefi_fmt::Format(Format, list, sizeof...(A)));
}
template <typename... A>
UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, const A&... args) {
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    return uefi_fmt::CopyOut(Buffer, BufferSize, uefi_fmt::Format(Format, list, sizeof...(A)));
}
// The firmware's debug output (the device's kernel debug output).
template <typename C, typename... A>
void DebugPrint(UINTN ErrorLevel, const C* Format, const A&... args) {
    const uefi_fmt::Arg list[] = {uefi_fmt::Arg(args)..., uefi_fmt::Arg()};
    uefi_fmt::DebugWrite(ErrorLevel, uefi_fmt::Format(Format, list, sizeof...(A)));
}
// DEBUG((DEBUG_INFO, "format", args...))
#define DEBUG(Expression) DebugPrint Expression
