// The application library: pool wrappers, memory, strings, GUIDs and device paths.
#include <cstring>

#include "internal.h"

// Null unless a Firmware instance is up: its constructor fills these and its destructor clears
// them. The wrappers below test gBS for that reason.
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_RUNTIME_SERVICES* gRT = nullptr;

// Variables rather than macros, because services such as HandleProtocol take a GUID by address.
EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gEfiLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gEfiFileInfoGuid = EFI_FILE_INFO_ID;
EFI_GUID gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID gEfiDiskIoProtocolGuid = EFI_DISK_IO_PROTOCOL_GUID;
EFI_GUID gMbrPartitionerProtocolGuid = MBR_PARTITIONER_PROTOCOL_GUID;
EFI_GUID gInstallProgressProtocolGuid = INSTALL_PROGRESS_PROTOCOL_GUID;

// Turns the status of the boot service into a plain pointer: null means that the allocation failed
// or that no firmware is running.
VOID* AllocatePool(UINTN size) {
    if (gBS == nullptr) return nullptr;
    VOID* p = nullptr;
    return EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, size, &p)) ? nullptr : p;
}

VOID* AllocateZeroPool(UINTN size) {
    VOID* p = AllocatePool(size);
    if (p) std::memset(p, 0, size);
    return p;
}

// With size 0 the source is not read, so it may be null.
VOID* AllocateCopyPool(UINTN size, const VOID* src) {
    VOID* p = AllocatePool(size);
    if (p && size) std::memcpy(p, src, size);
    return p;
}

// Accepts null, and does nothing once the firmware is gone, when there is no pool left to return
// the buffer to.
VOID FreePool(VOID* buffer) {
    if (buffer != nullptr && gBS != nullptr) gBS->FreePool(buffer);
}

// The two ranges may overlap, hence memmove. With n 0 neither pointer is used.
VOID* CopyMem(VOID* d, const VOID* s, UINTN n) {
    if (n) std::memmove(d, s, n);
    return d;
}
VOID* SetMem(VOID* b, UINTN n, UINT8 v) {
    if (n) std::memset(b, v, n);
    return b;
}
// The length is in bytes, not in values, and only whole groups of four are written: n = 10 fills
// bytes 0 to 7 and leaves 8 and 9 as they were. The copy by memcpy allows an unaligned buffer.
VOID* SetMem32(VOID* b, UINTN n, UINT32 v) {
    UINT8* p = static_cast<UINT8*>(b);
    for (UINTN i = 0; i + 4 <= n; i += 4) std::memcpy(p + i, &v, 4);
    return b;
}
VOID* ZeroMem(VOID* b, UINTN n) { return SetMem(b, n, 0); }
// Compares as unsigned bytes and returns the difference at the first mismatch, so 0x80 against
// 0x7F gives 1. Widening before the subtraction keeps the sign right.
INTN CompareMem(const VOID* a, const VOID* b, UINTN n) {
    const UINT8* x = static_cast<const UINT8*>(a);
    const UINT8* y = static_cast<const UINT8*>(b);
    for (UINTN i = 0; i < n; ++i)
        if (x[i] != y[i]) return INTN(x[i]) - INTN(y[i]);
    return 0;
}
BOOLEAN CompareGuid(const EFI_GUID* a, const EFI_GUID* b) { return *a == *b; }
EFI_GUID* CopyGuid(EFI_GUID* d, const EFI_GUID* s) {
    std::memcpy(d, s, sizeof(EFI_GUID));
    return d;
}

// ---- Strings ----
UINTN StrLen(const CHAR16* s) {
    UINTN n = 0;
    while (s[n]) ++n;
    return n;
}
UINTN StrSize(const CHAR16* s) { return (StrLen(s) + 1) * sizeof(CHAR16); }
// Stops at the first difference or at the end of a. A shorter string sorts first: "AB" against
// "ABC" gives 0 minus 67.
INTN StrCmp(const CHAR16* a, const CHAR16* b) {
    while (*a && *a == *b) ++a, ++b;
    return INTN(*a) - INTN(*b);
}
INTN StrnCmp(const CHAR16* a, const CHAR16* b, UINTN n) {
    for (UINTN i = 0; i < n; ++i) {
        // The test for 0 ends the loop when both strings finish before n, so nothing past the
        // terminators is read.
        if (a[i] != b[i] || a[i] == 0) return INTN(a[i]) - INTN(b[i]);
    }
    return 0;
}

namespace {
// Shared by the copy and append functions. max counts characters with the terminator, and at is
// where the text goes. With max 8 and at 5, two characters fit (5 + 2 + 1 = 8) and three do not.
// The length is checked before anything is copied; on failure the destination becomes an empty
// string, so a failed append drops the earlier text too.
template <typename C>
EFI_STATUS CopyS(C* dest, UINTN max, const C* src, UINTN at) {
    if (dest == nullptr || src == nullptr || max == 0) return EFI_INVALID_PARAMETER;
    UINTN n = 0;
    while (src[n]) ++n;
    if (at + n + 1 > max) {
        dest[0] = 0;
        return EFI_BUFFER_TOO_SMALL;
    }
    for (UINTN i = 0; i < n; ++i) dest[at + i] = src[i];
    dest[at + n] = 0;
    return EFI_SUCCESS;
}
// Skips leading blanks and reads digits up to the first other character. Null or no digits gives
// 0, which can't be told from a real zero.
template <typename C>
UINT64 Decimal(const C* s) {
    if (s == nullptr) return 0;
    while (*s == ' ' || *s == '\t') ++s;
    UINT64 v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        UINT64 d = UINT64(*s - '0');
        // Tests before multiplying, since the product itself could wrap. With v at
        // 1844674407370955161 a final digit 5 still fits and gives the largest 64-bit value, while
        // 6 makes the limit one smaller and returns the maximum instead.
        if (v > (UINT64(~0ull) - d) / 10) return ~0ull;
        v = v * 10 + d;
    }
    return v;
}
}  // namespace

EFI_STATUS StrCpyS(CHAR16* d, UINTN max, const CHAR16* s) { return CopyS(d, max, s, 0); }
EFI_STATUS StrCatS(CHAR16* d, UINTN max, const CHAR16* s) {
    if (d == nullptr || max == 0) return EFI_INVALID_PARAMETER;
    UINTN at = 0;
    while (at < max && d[at]) ++at;
    // No terminator within max means that d is not a valid string of that size. It is rejected
    // unchanged, as there is no position to append at.
    if (at == max) return EFI_INVALID_PARAMETER;
    return CopyS(d, max, s, at);
}
CHAR16* StrStr(const CHAR16* s, const CHAR16* f) {
    UINTN fl = StrLen(f);
    // Comparing at each position can't run past the end of s, because StrnCmp stops at the
    // terminator. An empty f matches at once; the return below covers the case where s is empty as
    // well.
    for (; *s; ++s)
        if (StrnCmp(s, f, fl) == 0) return const_cast<CHAR16*>(s);
    return fl == 0 ? const_cast<CHAR16*>(s) : nullptr;
}
UINTN AsciiStrLen(const CHAR8* s) { return UINTN(std::strlen(s)); }
UINTN AsciiStrSize(const CHAR8* s) { return AsciiStrLen(s) + 1; }
INTN AsciiStrCmp(const CHAR8* a, const CHAR8* b) { return std::strcmp(a, b); }
INTN AsciiStrnCmp(const CHAR8* a, const CHAR8* b, UINTN n) { return std::strncmp(a, b, n); }
CHAR8* AsciiStrStr(const CHAR8* s, const CHAR8* f) { return const_cast<CHAR8*>(std::strstr(s, f)); }
EFI_STATUS AsciiStrCpyS(CHAR8* d, UINTN max, const CHAR8* s) { return CopyS(d, max, s, 0); }
UINT64 AsciiStrDecimalToUint64(const CHAR8* s) { return Decimal(s); }
// Caps the value at 32 bits whatever the width of UINTN: "4294967296" yields 4294967295.
UINTN AsciiStrDecimalToUintn(const CHAR8* s) {
    UINT64 v = Decimal(s);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : UINTN(v);
}
UINT64 StrDecimalToUint64(const CHAR16* s) { return Decimal(s); }

EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16* src, CHAR8* dest, UINTN max) {
    if (src == nullptr || dest == nullptr || max == 0) return EFI_INVALID_PARAMETER;
    UINTN n = StrLen(src);
    if (n + 1 > max) {
        dest[0] = 0;
        return EFI_BUFFER_TOO_SMALL;
    }
    // Each unit outside ASCII becomes one question mark, so the length stays the same and a
    // surrogate pair gives two.
    for (UINTN i = 0; i < n; ++i) dest[i] = src[i] < 0x80 ? CHAR8(src[i]) : '?';
    dest[n] = 0;
    return EFI_SUCCESS;
}

EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8* src, CHAR16* dest, UINTN max) {
    if (src == nullptr || dest == nullptr || max == 0) return EFI_INVALID_PARAMETER;
    UINTN n = AsciiStrLen(src);
    if (n + 1 > max) {
        dest[0] = 0;
        return EFI_BUFFER_TOO_SMALL;
    }
    for (UINTN i = 0; i < n; ++i) {
        // CHAR8 may be signed. The cast makes bytes from 0x80 up compare as large values instead
        // of negative ones.
        UINT8 c = UINT8(src[i]);
        dest[i] = c < 0x80 ? CHAR16(c) : u'?';
    }
    dest[n] = 0;
    return EFI_SUCCESS;
}

// ---- Device paths ----
UINT8 DevicePathType(const VOID* n) { return static_cast<const UINT8*>(n)[0]; }
UINT8 DevicePathSubType(const VOID* n) { return static_cast<const UINT8*>(n)[1]; }
// The length is little-endian and covers the node's header: bytes 2A 01 mean 298. It is read
// bytewise because nodes are packed without alignment.
UINTN DevicePathNodeLength(const VOID* n) {
    const UINT8* p = static_cast<const UINT8*>(n);
    return UINTN(p[2]) | UINTN(p[3]) << 8;
}
// Only the low 16 bits are kept, so the caller has to keep len at 65535 or less.
VOID SetDevicePathNodeLength(VOID* n, UINTN len) {
    UINT8* p = static_cast<UINT8*>(n);
    p[2] = UINT8(len);
    p[3] = UINT8(len >> 8);
}
// Trusts the stored length. A length of 0 would return the same node for ever, so walk only paths
// that GetDevicePathSize accepts.
EFI_DEVICE_PATH_PROTOCOL* NextDevicePathNode(const VOID* n) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        const_cast<UINT8*>(static_cast<const UINT8*>(n)) + DevicePathNodeLength(n));
}
BOOLEAN IsDevicePathEndType(const VOID* n) { return DevicePathType(n) == END_DEVICE_PATH_TYPE; }
// An end node that merely closes one instance of a multi-instance path is not the end here, so
// GetDevicePathSize counts all instances.
BOOLEAN IsDevicePathEnd(const VOID* n) {
    return IsDevicePathEndType(n) && DevicePathSubType(n) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
VOID SetDevicePathEndNode(VOID* n) {
    UINT8* p = static_cast<UINT8*>(n);
    p[0] = END_DEVICE_PATH_TYPE;
    p[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    SetDevicePathNodeLength(n, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// Walks node by node and returns the size with the end node included, or 0 for null or malformed
// input. A 20-byte vendor node with its end node gives 24.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
    if (path == nullptr) return 0;
    const UINT8* p = reinterpret_cast<const UINT8*>(path);
    UINTN off = 0;
    // A path longer than this, or a node shorter than its header, is malformed.
    const UINTN limit = 64 * 1024;
    for (;;) {
        UINTN len = DevicePathNodeLength(p + off);
        // The minimum length also guarantees progress; a zero length would loop for ever.
        if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL) || off + len > limit) return 0;
        if (IsDevicePathEnd(p + off)) return off + len;
        off += len;
    }
}

EFI_DEVICE_PATH_PROTOCOL* DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
    UINTN size = GetDevicePathSize(path);
    if (size == 0) return nullptr;
    return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocateCopyPool(size, path));
}

// Returns a new pool buffer that the caller frees. A null path counts as empty, and a null node
// gives a copy of the path. A 24-byte path and a 50-byte node make 20 + 50 + 4 = 74 bytes, since
// the old end node is dropped.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* path,
                                               const EFI_DEVICE_PATH_PROTOCOL* node) {
    UINTN head = path ? GetDevicePathSize(path) : sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // Must come before the subtraction, which would wrap for a malformed path of size 0.
    if (head == 0) return nullptr;
    head -= sizeof(EFI_DEVICE_PATH_PROTOCOL);
    UINTN nodeLen = node ? DevicePathNodeLength(node) : 0;
    if (node && nodeLen < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    UINT8* out = static_cast<UINT8*>(AllocatePool(head + nodeLen + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
    if (out == nullptr) return nullptr;
    if (head) std::memcpy(out, path, head);
    if (nodeLen) std::memcpy(out + head, node, nodeLen);
    SetDevicePathEndNode(out + head + nodeLen);
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out);
}

EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(EFI_HANDLE device, const CHAR16* name) {
    if (name == nullptr) return nullptr;
    UINTN bytes = StrSize(name);
    UINTN len = UINTN(SIZE_OF_FILEPATH_DEVICE_PATH) + bytes;
    // The node's length field has 16 bits, so a longer name can't be described.
    if (len > 0xFFFF) return nullptr;
    std::vector<UINT8> node(len);
    node[0] = MEDIA_DEVICE_PATH;
    node[1] = MEDIA_FILEPATH_DP;
    SetDevicePathNodeLength(node.data(), len);
    std::memcpy(node.data() + SIZE_OF_FILEPATH_DEVICE_PATH, name, bytes);
    // Stays null without a device or firmware, and the result is then the file node alone.
    EFI_DEVICE_PATH_PROTOCOL* base = nullptr;
    if (device != nullptr && gBS != nullptr)
        gBS->HandleProtocol(device, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID**>(&base));
    return AppendDevicePathNode(base, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node.data()));
}

namespace uefi_host::detail {

// Gives an empty vector both for a malformed path and for one that holds nothing but its end node.
std::vector<UINT8> PathBytes(const EFI_DEVICE_PATH_PROTOCOL* p) {
    UINTN size = GetDevicePathSize(p);
    if (size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return {};
    const UINT8* b = reinterpret_cast<const UINT8*>(p);
    return std::vector<UINT8>(b, b + size - sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

std::vector<UINT8> EndNode() {
    return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

// Returns the bare node, 4 header bytes and a 16-byte GUID, without an end node, so that callers
// can chain several before closing the path.
std::vector<UINT8> VendorNode(UINT8 type, UINT8 subType, const EFI_GUID& guid) {
    std::vector<UINT8> n(sizeof(VENDOR_DEVICE_PATH));
    n[0] = type;
    n[1] = subType;
    SetDevicePathNodeLength(n.data(), n.size());
    std::memcpy(n.data() + 4, &guid, sizeof guid);
    return n;
}

}  // namespace uefi_host::detail
