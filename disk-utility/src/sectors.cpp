#include "sectors.h"

#include <cstdlib>

#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"

namespace {
// One request record for the whole process: raw transfers run on one thread.
SG_REQ g_sgReq;
}  // namespace

DWORD TransferSectors(HANDLE h, bool write, ULONGLONG start, DWORD count, void* buffer,
                      DWORD byteLength) {
    if (start + count > 0x100000000ull) return ERROR_INVALID_PARAMETER;
    ULONGLONG wanted = static_cast<ULONGLONG>(count) * kSectorSize;
    if (byteLength > wanted) byteLength = static_cast<DWORD>(wanted);
    g_sgReq.sr_start = static_cast<DWORD>(start);
    g_sgReq.sr_num_sec = count;
    g_sgReq.sr_num_sg = 1;
    g_sgReq.sr_callback = nullptr;
    g_sgReq.sr_sglist[0].sb_buf = static_cast<BYTE*>(buffer);
    g_sgReq.sr_sglist[0].sb_len = byteLength;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, write ? IOCTL_DISK_WRITE : IOCTL_DISK_READ, &g_sgReq,
                              sizeof(g_sgReq), nullptr, 0, &returned, nullptr);
    if (ok) return 0;
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

DWORD ReadSectors(HANDLE h, ULONGLONG start, DWORD count, void* buffer, DWORD byteLength) {
    return TransferSectors(h, false, start, count, buffer, byteLength);
}

DWORD WriteSectors(HANDLE h, ULONGLONG start, DWORD count, const void* buffer, DWORD byteLength) {
    // The driver only reads the buffer of a write request.
    return TransferSectors(h, true, start, count, const_cast<void*>(buffer), byteLength);
}

void* AlignBuffer64(void* buffer, DWORD size) {
    if (buffer == nullptr || size < 128) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    return reinterpret_cast<void*>((p + 63) & ~static_cast<uintptr_t>(63));
}

void FillRandomRuns(BYTE* buffer, DWORD length) {
    DWORD done = 0;
    while (done < length) {
        DWORD run = static_cast<DWORD>(rand() % 512) + 1;
        if (run > length - done) run = length - done;
        for (DWORD i = 0; i < run; ++i) buffer[done + i] = static_cast<BYTE>(run);
        done += run;
    }
}

void HexDump(const BYTE* buffer, DWORD length) {
    static const WCHAR kStars[] = u"***************************************************\r\n";
    static const char kHex[] = "0123456789abcdef";
    DWORD blocks = length / 512;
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
