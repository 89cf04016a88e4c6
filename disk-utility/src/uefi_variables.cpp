// DiskVariables, DumpVariables and SetVariable, and the variable routines
// other commands use.
#include "uefi_variables.h"

#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "print_line.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ole.h"
#include "platform/output.h"
#include "platform/quillon.h"
#include "platform/wstr.h"

const GUID kVolatilityVendor = {
    0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}};
const GUID kDiskStateVendor = {
    0xE8D56211, 0x1010, 0x4A25, {0xB6, 0xAB, 0xD1, 0xAB, 0x7E, 0x98, 0xA2, 0x17}};
const GUID kDiskCommandVendor = {
    0x4B31B1F2, 0xA5F6, 0x44A6, {0x9D, 0x43, 0x31, 0x20, 0xEC, 0xBB, 0x5F, 0xAB}};
const GUID kAutoLockVendor = {
    0x7BB0CA8B, 0xD8AE, 0x427A, {0x8D, 0xAA, 0x6A, 0x92, 0xF4, 0xF3, 0x70, 0xAB}};
const GUID kEncryptionLevelVendor = {
    0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};

namespace {

struct DiskVariable {
    const WCHAR* name;
    const GUID* vendor;
    DWORD size;
};

// In print order. "TertiaryDiskStatus" is listed under both the command and
// the state vendor, as the device's settings have it.
const DiskVariable kDiskVariables[] = {
    {u"SecureDiskCommand", &kDiskCommandVendor, 4},
    {u"SecureDiskStatus", &kDiskStateVendor, 4},
    {u"PrimaryDiskSerialNumber", &kDiskStateVendor, 66},
    {u"PrimaryDriveHints", &kDiskStateVendor, 4},
    {u"SecondaryDiskCommand", &kDiskCommandVendor, 4},
    {u"SecondaryDiskStatus", &kDiskStateVendor, 4},
    {u"SecondaryDiskSerialNumber", &kDiskStateVendor, 66},
    {u"SecondaryDriveHints", &kDiskStateVendor, 4},
    {u"TertiaryDiskStatus", &kDiskCommandVendor, 4},
    {u"TertiaryDiskStatus", &kDiskStateVendor, 4},
    {u"TertiaryDiskSerialNumber", &kDiskStateVendor, 66},
    {u"TertiaryDriveHints", &kDiskStateVendor, 4},
    {u"DiskAutoLock", &kAutoLockVendor, 4},
    {u"CDELevel", &kEncryptionLevelVendor, 4},
    {u"CDEcbc", &kEncryptionLevelVendor, 4},
    {u"CDEVolatility", &kVolatilityVendor, 4},
};

constexpr DWORD kLongestListed = 66;

// By attributes AND 7: non-volatile, boot-service and runtime access.
const char16_t* const kAttributeNames[8] = {u"invalid", u"invalid",  u"BS",    u"NV+BS",
                                            u"RT+BS",   u"NV+RT+BS", u"RT+BS", u"NV+RT+BS"};

// What the walk's buffers may grow to: more than the store holds, and far
// from the 32-bit wrap a size from the driver could otherwise cause.
constexpr DWORD kMaxNameBuffer = 64 * 1024;
constexpr DWORD kMaxDataBuffer = 1024 * 1024;

HANDLE OpenUefiDriver() {
    return CreateFileW(u"EFI1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A buffer that the walk grows to what the driver asks for plus `slack`.
struct WalkBuffer {
    BYTE* data = nullptr;
    DWORD size = 0;

    ~WalkBuffer() { std::free(data); }
    // Grows to needed + slack, keeping the old contents. False when the size is
    // beyond `limit` or the memory is not there.
    bool Grow(DWORD needed, DWORD slack, DWORD limit) {
        if (needed > limit - slack) return false;
        const DWORD newSize = needed + slack;
        BYTE* bigger = static_cast<BYTE*>(std::calloc(newSize, 1));
        if (bigger == nullptr) return false;
        if (data != nullptr) std::memcpy(bigger, data, size < newSize ? size : newSize);
        std::free(data);
        data = bigger;
        size = newSize;
        return true;
    }
};

void HexDumpLine(int indent, DWORD offset, DWORD count, const BYTE* data) {
    char hex[49] = {0};
    char text[17] = {0};
    for (DWORD i = 0; i < count; ++i) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex[i * 3] = kDigits[data[i] >> 4];
        hex[i * 3 + 1] = kDigits[data[i] & 0xF];
        hex[i * 3 + 2] = i == 7 ? '-' : ' ';
        text[i] = data[i] >= 0x20 && data[i] <= 0x7A ? static_cast<char>(data[i]) : '.';
    }
    ce_printf("%*s%08x: %-48s *%s*\r\n", indent, "", offset, hex, text);
}

// One chunk of at most 32 bytes, 16 to a line.
void HexDumpChunk(int indent, DWORD offset, DWORD count, const BYTE* data) {
    for (DWORD done = 0; done < count; done += 16) {
        const DWORD line = count - done < 16 ? count - done : 16;
        HexDumpLine(indent, offset + done, line, data + done);
    }
}

// A whole decimal number, with an optional sign, that fits 32 bits signed.
bool ParseDecimal32(const WCHAR* text, LONG* value) {
    const WCHAR* p = text;
    const bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+') ++p;
    if (*p == 0) return false;
    int64_t v = 0;
    for (; *p != 0; ++p) {
        if (*p < u'0' || *p > u'9') return false;
        v = v * 10 + (*p - u'0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<LONG>(v);
    return true;
}

}  // namespace

void HexDumpLines(int indent, DWORD offset, DWORD count, const BYTE* data) {
    for (DWORD done = 0; done < count; done += 32) {
        const DWORD chunk = count - done < 32 ? count - done : 32;
        HexDumpChunk(indent, offset + done, chunk, data + done);
    }
}

BOOL PrintUefiVariable(HANDLE efi, LPCWSTR name, const GUID* vendor, DWORD* size, void* buffer) {
    DWORD word = 0;
    BYTE* data = *size > 4 ? static_cast<BYTE*>(buffer) : reinterpret_cast<BYTE*>(&word);
    LONG st = UEFIGetVariable(efi, name, vendor, nullptr, size, data);
    if (st != UEFI_SUCCESS) {
        wprintf(u"%s: Variable does not exist\r\n", name);
        return FALSE;
    }
    if (*size > 4) {
        // The text ends at its terminator or at the end of the data.
        const WCHAR* text = static_cast<const WCHAR*>(buffer);
        std::u16string value(text, wcsnlen(text, *size / sizeof(WCHAR)));
        wprintf(u"%s: %s\r\n", name, value.c_str());
    } else {
        DWORD number = 0;
        for (DWORD i = *size; i > 0; --i) number = number << 8 | data[i - 1];
        wprintf(u"%s: 0x%x\r\n", name, number);
    }
    return TRUE;
}

int32_t GetDiskVariables() {
    HANDLE efi = OpenUefiDriver();
    if (efi == INVALID_HANDLE_VALUE) {
        wprintf(u"GetDiskVariables Failed to open UEFI driver: %d", GetLastError());
        return 0;
    }
    // Two bytes more than the longest variable, for a terminator the text may lack.
    alignas(WCHAR) BYTE buffer[kLongestListed + sizeof(WCHAR)];
    for (const DiskVariable& v : kDiskVariables) {
        std::memset(buffer, 0, sizeof buffer);
        DWORD size = v.size;
        PrintUefiVariable(efi, v.name, v.vendor, &size, buffer);
    }
    CloseHandle(efi);
    return 1;
}

LONG DumpVariableStore(LPCWSTR name, BOOL set, const BYTE* newValue) {
    HANDLE efi = OpenUefiDriver();
    if (efi == INVALID_HANDLE_VALUE) {
        wprintf(u"DumpVariableStore Failed to open UEFI driver: %d", GetLastError());
        return 0;
    }
    WalkBuffer nameBuf;
    WalkBuffer dataBuf;
    LONG status = UEFI_SUCCESS;
    DWORD handled = 0;
    GUID vendor = {};
    // The walk starts from the empty name in a one-character buffer.
    if (!nameBuf.Grow(0, sizeof(WCHAR), kMaxNameBuffer)) status = UEFI_OUT_OF_RESOURCES;
    while (status == UEFI_SUCCESS) {
        DWORD nameSize = nameBuf.size;
        LONG st = UEFIGetNextVariableName(efi, &nameSize, reinterpret_cast<LPWSTR>(nameBuf.data),
                                          &vendor);
        if (st == UEFI_BUFFER_TOO_SMALL) {
            if (!nameBuf.Grow(nameSize, 16, kMaxNameBuffer)) {
                status = UEFI_OUT_OF_RESOURCES;
                break;
            }
            nameSize = nameBuf.size;
            st = UEFIGetNextVariableName(efi, &nameSize, reinterpret_cast<LPWSTR>(nameBuf.data),
                                         &vendor);
        }
        if (st == UEFI_NOT_FOUND) break;
        if (st < 0) {
            status = st;
            break;
        }
        // The name is text for printing and comparing only within its buffer.
        LPWSTR varName = reinterpret_cast<LPWSTR>(nameBuf.data);
        varName[nameBuf.size / sizeof(WCHAR) - 1] = 0;
        if (name != nullptr && _wcsicmp(varName, name) != 0) continue;

        DWORD attributes = 0;
        DWORD dataSize = dataBuf.size;
        st = UEFIGetVariable(efi, varName, &vendor, &attributes, &dataSize, dataBuf.data);
        if (st == UEFI_BUFFER_TOO_SMALL) {
            if (!dataBuf.Grow(dataSize, 22, kMaxDataBuffer)) {
                status = UEFI_OUT_OF_RESOURCES;
                break;
            }
            dataSize = dataBuf.size;
            st = UEFIGetVariable(efi, varName, &vendor, &attributes, &dataSize, dataBuf.data);
        }
        if (st == UEFI_NOT_FOUND) continue;  // gone since it was listed
        if (st < 0) {
            status = st;
            break;
        }
        ++handled;
        if (!set) {
            WCHAR guidText[256];
            StringFromGUID2(vendor, guidText, 256);
            wprintf(u"Variable %s '%s:%s' DataSize = %x\r\n", kAttributeNames[attributes & 7],
                    guidText, varName, dataSize);
            HexDumpLines(2, 0, dataSize, dataBuf.data);
            continue;
        }
        // The value's bytes over the variable's own: a shorter variable takes
        // the low bytes, a longer one keeps what lies beyond the fourth. An
        // empty variable has nothing to overwrite (a write of 0 bytes would
        // delete it).
        if (dataSize == 0) {
            st = UEFI_INVALID_PARAMETER;
        } else {
            std::memcpy(dataBuf.data, newValue, dataSize < 4 ? dataSize : 4);
            st = UEFISetVariable(efi, varName, &vendor, attributes, dataSize, dataBuf.data);
        }
        if (st < 0) wprintf(u"Setting %s failed: 0x%08x\r\n", varName, st);
        status = st;
        break;
    }
    // Also after a walk that a failure ended: what was asked for was not handled.
    if (handled == 0) {
        if (name != nullptr)
            wprintf(u"Variable %s not found\r\n", name);
        else
            wprintf(u"Variable Store is empty\r\n");
    }
    CloseHandle(efi);
    return status;
}

int32_t SetUefiVariable(LPCWSTR name, const GUID* vendor, DWORD attributes, DWORD size,
                        const void* data) {
    HANDLE efi = OpenUefiDriver();
    if (efi == INVALID_HANDLE_VALUE) {
        wprintf(u"QZEF: SetVariable:: Failed to open UEFI driver\r\n");
        return 0;
    }
    LONG st = UEFISetVariable(efi, name, vendor, attributes, size, data);
    if (st != UEFI_SUCCESS)
        wprintf(u"QZEF: SetVariable:: Failed set the %s variable: 0x%08x\r\n", name, st);
    CloseHandle(efi);
    return st == UEFI_SUCCESS ? 1 : 0;
}

TEMBRAK_HANDLER(CmdDiskVariables) { return GetDiskVariables(); }

TEMBRAK_HANDLER(CmdDumpVariables) {
    DumpVariableStore(argc > 2 ? argv[2] : nullptr, FALSE, nullptr);
    return 0;
}

TEMBRAK_HANDLER(CmdSetVariable) {
    bool parsed = false;
    LONG value = 0;
    if (argc > 3) {
        parsed = ParseDecimal32(argv[3], &value);
        if (!parsed) PrintLine(u"\r\n%s is not a decimal number\r\n", argv[3]);
    }
    if (!parsed) {
        PrintLine(u"\r\n%s <variable name> <value>\r\n", name);
        PrintLine(u"\t%s CDELevel 2\r\n", name);
        return 0;
    }
    const DWORD bits = static_cast<DWORD>(value);
    const BYTE bytes[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8),
                           static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 24)};
    DumpVariableStore(argv[2], TRUE, bytes);
    return 0;
}
