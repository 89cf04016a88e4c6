// Identify texts: ATA stores two characters per word, the first in the high byte.
#include <cstring>

#include "reports.h"

void SwapIdentifyString(const BYTE* source, char* dest, DWORD length, bool clearFirst) {
    if (clearFirst) std::memset(dest, 0, length + 1);
    for (DWORD i = 0; i + 1 < length; i += 2) {
        dest[i] = static_cast<char>(source[i + 1]);
        dest[i + 1] = static_cast<char>(source[i]);
    }
    DWORD n = length & ~1u;
    while (n > 0 && (dest[n - 1] == ' ' || dest[n - 1] == '\0')) --n;
    dest[n] = '\0';
    DWORD lead = 0;
    while (lead < n && dest[lead] == ' ') ++lead;
    if (lead) std::memmove(dest, dest + lead, n - lead + 1);
}
