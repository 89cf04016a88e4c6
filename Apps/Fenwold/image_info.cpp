#include "image_info.h"

namespace {

// A bounded, terminated copy of a value, for the messages.
void CopyValue(const CHAR8* text, UINTN length, CHAR8* out, UINTN outCount) {
    UINTN i = 0;
    // Stops one short of outCount to keep room for the terminator, so a 128-byte buffer shows at
    // most 127 characters; outCount must be at least 1.
    for (; i < length && i + 1 < outCount && text[i] != '\0'; i++) out[i] = text[i];
    out[i] = '\0';
}

// Decimal digits after any leading blanks, up to the end of the value or the
// first other character, as the firmware's conversion reads them; no digit at
// all (which the firmware would read as a size of 0) or a value too large for
// 64 bits is not a number.
bool ParseDecimal(const CHAR8* value, UINTN length, UINT64* out) {
    UINT64 n = 0;
    UINTN i = 0;
    while (i < length && (value[i] == ' ' || value[i] == '\t')) i++;
    const UINTN first = i;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; i++) {
        UINT64 digit = (UINT64)(value[i] - '0');
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *out = n;
    return i > first;
}

}  // namespace

EFI_STATUS GetInfoField(const CHAR8* field, const CHAR16* path, const CHAR8* text,
                        const CHAR8** value, UINTN* valueLength) {
    const CHAR8* at = strstr(text, field);
    if (at == nullptr) {
        DEBUG((DEBUG_ERROR, "Signature file \"%S\" is missing the \"%s\" field\n", path, field));
        return EFI_SECURITY_VIOLATION;
    }
    const CHAR8* start = at + strlen(field);
    const CHAR8* end = strchr(start, '\n');
    if (end == nullptr) {
        DEBUG((DEBUG_ERROR, "Signature file \"%S\" field \"%s\" is missing the newline character\n",
               path, field));
        return EFI_SECURITY_VIOLATION;
    }
    // The end > start test keeps an empty value from looking at the byte before it. The value
    // itself is not terminated, so callers must go by its length.
    if (end > start && end[-1] == '\r') end--;
    *value = start;
    *valueLength = (UINTN)(end - start);
    return EFI_SUCCESS;
}

EFI_STATUS ParseImageInfo(const CHAR16* imagePath, const CHAR16* infoPath, const CHAR8* text,
                          BOOLEAN* compressed, UINT32* splitCount, UINT64* unsparseSize) {
    CHAR8 shown[128];
    const CHAR8* value;
    UINTN length;
    EFI_STATUS status = GetInfoField("ImageName: ", infoPath, text, &value, &length);
    if (EFI_ERROR(status)) return status;
    bool nameMatches = true;
    for (UINTN i = 0; i < length; i++) {
        CHAR16 c = imagePath[i];  // stops at the terminator: it never equals a text byte
        if (c == 0 || c > 0x7F || (CHAR8)c != value[i]) {
            nameMatches = false;
            break;
        }
    }
    if (!nameMatches) {
        CopyValue(value, length, shown, sizeof shown);
        DEBUG((DEBUG_ERROR,
               "SparseImageLib: GetImageInfo: Image file \"%S\" contains an incorrect ImageName "
               "field: %s with size: %d\n",
               imagePath, shown, length));
        return EFI_DEVICE_ERROR;
    }

    status = GetInfoField("UnsparseSize: ", infoPath, text, &value, &length);
    if (EFI_ERROR(status)) return status;
    if (!ParseDecimal(value, length, unsparseSize)) {
        CopyValue(value, length, shown, sizeof shown);
        DEBUG((DEBUG_ERROR,
               "SparseImageLib: GetImageInfo: Image file \"%S\" contains an incorrect UnsparseSize "
               "field \"%s\"\n",
               imagePath, shown));
        return EFI_DEVICE_ERROR;
    }

    status = GetInfoField("Compression: ", infoPath, text, &value, &length);
    if (EFI_ERROR(status)) return status;
    static const CHAR8 kEnabled[] = "enabled";
    // Any prefix of "enabled" says compressed, the empty one included.
    *compressed = length <= sizeof kEnabled - 1 && memcmp(value, kEnabled, length) == 0;

    *splitCount = 1;
    if (*compressed) {
        status = GetInfoField("SplitCount: ", infoPath, text, &value, &length);
        if (EFI_ERROR(status)) return status;
        UINT64 count = 0;
        if (!ParseDecimal(value, length, &count) || count == 0 || count > kMaxSplitCount) {
            CopyValue(value, length, shown, sizeof shown);
            DEBUG((DEBUG_ERROR,
                   "SparseImageLib: GetImageInfo: Image file \"%S\" contains an incorrect "
                   "SplitCount field \"%.*s\"\n",
                   imagePath, (UINT32)AsciiStrLen(shown), shown));
            return EFI_DEVICE_ERROR;
        }
        *splitCount = (UINT32)count;
    }
    return EFI_SUCCESS;
}
