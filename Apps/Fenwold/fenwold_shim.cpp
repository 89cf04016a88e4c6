// Provisional: stands in for the UEFI layer until it lands.
#include "fenwold_efi.h"

#include <string>

#include <cstdio>

void FenwoldDebugPrint(UINTN, const CHAR8* fmt, ...) { fputs(fmt, stderr); }
UINTN Print(const CHAR16* fmt, ...) {
    std::string s;
    for (const CHAR16* p = fmt; *p; ++p) s += (char)*p;
    fputs(s.c_str(), stdout);
    return 0;
}
// Bit-by-bit reflected CRC-32 with inversion before and after; a size of 0 gives 0.
EFI_STATUS FenwoldCalculateCrc32(VOID* data, UINTN size, UINT32* crc) {
    UINT32 c = 0xFFFFFFFFu;
    const UINT8* p = (const UINT8*)data;
    for (UINTN i = 0; i < size; i++) {
        c ^= p[i];
        // The subtraction yields all ones when the low bit is set, else 0, masking the polynomial.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    *crc = ~c;
    return EFI_SUCCESS;
}
