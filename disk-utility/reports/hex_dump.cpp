// The hex dump of whole 512-byte blocks.
#include "platform/output.h"
#include "reports.h"

void HexDumpBlocks(const BYTE* buffer, DWORD length, bool atLeastOneBlock) {
    static const WCHAR kStars[] = u"***************************************************\r\n";
    static const char kHex[] = "0123456789abcdef";
    DWORD blocks = length / 512;
    if (atLeastOneBlock && blocks == 0) blocks = 1;
    for (DWORD b = 0; b < blocks; ++b) {
        const BYTE* block = buffer + b * 512;
        wprintf(kStars);
        wprintf(u"Address :+0 +1 +2 +3 +4 +5 +6 +7:+8 +9 +a +b +c +d +e +f\r\n");
        for (DWORD line = 0; line < 32; ++line) {
            const BYTE* p = block + line * 16;
            // "\n%08lx:" then 16 x "%02x " (a colon after the eighth) then the text.
            WCHAR out[1 + 8 + 1 + 48 + 17 + 1];
            size_t n = 0;
            out[n++] = u'\n';
            uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
            for (int shift = 28; shift >= 0; shift -= 4) out[n++] = kHex[(address >> shift) & 15];
            out[n++] = u':';
            for (int i = 0; i < 16; ++i) {
                out[n++] = kHex[p[i] >> 4];
                out[n++] = kHex[p[i] & 15];
                out[n++] = i == 7 ? u':' : u' ';
            }
            for (int i = 0; i < 16; ++i) {
                if (i == 7) out[n++] = u' ';
                out[n++] = (p[i] >= 0x20 && p[i] <= 0x79) ? static_cast<WCHAR>(p[i]) : u'.';
            }
            out[n] = 0;
            wprintf(u"%s", out);
        }
        wprintf(u"\r\n");
        wprintf(kStars);
    }
}
