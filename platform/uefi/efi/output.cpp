// The firmware library's backend on real firmware: console text through the
// system table's console, debug text to the machine's debug port, the CRC the
// boot services compute, and no fault points or call log (those are the host
// firmware's test aids).
#include "../src/internal.h"

namespace {

// The debug console port of the virtual machines the images run on; a machine
// without one ignores the writes.
constexpr UINT16 kDebugPort = 0x402;

void DebugByte(UINT8 b) { __asm__ volatile("outb %0, %1" : : "a"(b), "Nd"(kDebugPort)); }

void DebugText(const std::u16string& text) {
    for (char16_t c : text) DebugByte(c < 0x80 ? UINT8(c) : UINT8('?'));
}

}  // namespace

UINT32 CalculateCrc32(const VOID* data, UINTN size) {
    UINT32 crc = 0;
    if (gBS != nullptr && size != 0 && EFI_ERROR(gBS->CalculateCrc32(data, size, &crc))) crc = 0;
    return crc;
}

namespace uefi_host::detail {

bool Fault(const char*, EFI_STATUS*) { return false; }
void Enter() {}
void NoteCall(const char*) {}

// Narrow text is ASCII on the firmware; other bytes stand for themselves.
std::u16string WidenText(const char* s, size_t maxBytes) {
    std::u16string out;
    for (size_t n = 0; n < maxBytes && s[n]; ++n) out += char16_t(UINT8(s[n]));
    return out;
}

std::string NarrowText(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x100 ? char(c) : '?';
    return out;
}

}  // namespace uefi_host::detail

namespace uefi_fmt {

UINTN ConsoleWrite(const std::u16string& text) {
    if (gST == nullptr || gST->ConOut == nullptr) return 0;
    // The firmware's console starts a new line only after a carriage return.
    std::u16string line;
    char16_t before = 0;
    for (char16_t c : text) {
        if (c == u'\n' && before != u'\r') line += u'\r';
        line += c;
        before = c;
    }
    gST->ConOut->OutputString(gST->ConOut, line.c_str());
    return UINTN(text.size());
}

UINTN ConsoleWriteAscii(const std::string& text) {
    return ConsoleWrite(uefi_host::detail::WidenText(text.c_str(), text.size()));
}

void DebugWrite(UINTN, const std::u16string& text) { DebugText(text); }
void DebugWrite(UINTN, const std::string& text) {
    DebugText(uefi_host::detail::WidenText(text.c_str(), text.size()));
}

}  // namespace uefi_fmt
