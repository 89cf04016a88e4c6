// The host's console (stdout) and debug output for the print dialect.
#include <cstring>

#include "internal.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace uefi_host::detail {

std::u16string WidenText(const char* s, size_t maxBytes) {
    size_t n = 0;
    while (n < maxBytes && s[n]) ++n;
    return plat::ToUtf16(std::string_view(s, n));
}

std::string NarrowText(const std::u16string& s) { return plat::ToUtf8(s); }

}  // namespace uefi_host::detail

namespace uefi_fmt {

// Returns the length in UTF-16 units, whatever status the console gives back.
UINTN ConsoleWrite(const std::u16string& text) {
    if (gST != nullptr && gST->ConOut != nullptr) {
        gST->ConOut->OutputString(gST->ConOut, text.c_str());
    } else {
        plat::WriteConsoleUtf8(plat::ToUtf8(text));
    }
    return UINTN(text.size());
}

// The count returned is that of the widened text, which can be smaller than the number of bytes
// passed in.
UINTN ConsoleWriteAscii(const std::string& text) { return ConsoleWrite(plat::ToUtf16(text)); }

// The first argument is ignored, so the text is written whatever its value.
void DebugWrite(UINTN, const std::u16string& text) { plat::WriteDebugUtf8(plat::ToUtf8(text)); }
void DebugWrite(UINTN, const std::string& text) { plat::WriteDebugUtf8(text); }

}  // namespace uefi_fmt

namespace uefi_host::detail {
namespace {

EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* s) {
    if (s == nullptr) return EFI_INVALID_PARAMETER;
    plat::WriteConsoleUtf8(plat::ToUtf8(s));
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextErr(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* s) {
    if (s == nullptr) return EFI_INVALID_PARAMETER;
    plat::WriteDebugUtf8(plat::ToUtf8(s));
    return EFI_SUCCESS;
}
// Accepts any string that is not null, without looking at its characters.
EFI_STATUS EFIAPI TextTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* s) {
    return s ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI TextAttr(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns,
                                UINTN* rows) {
    if (mode != 0) return EFI_UNSUPPORTED;
    if (columns) *columns = 80;
    if (rows) *rows = 25;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI TextEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
    return EFI_UNSUPPORTED;
}

// A stream, not a screen: one 80x25 mode, no cursor to move.
SIMPLE_TEXT_OUTPUT_MODE g_mode = {1, 0, 0x07, 0, 0, FALSE};
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL g_conOut = {TextReset,  TextOut,   TextTest,   TextQueryMode,
                                            TextSetMode, TextAttr, TextClear,  TextCursor,
                                            TextEnableCursor, &g_mode};
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL g_stdErr = {TextReset,  TextErr,   TextTest,   TextQueryMode,
                                            TextSetMode, TextAttr, TextClear,  TextCursor,
                                            TextEnableCursor, &g_mode};

}  // namespace

// Points to static storage, so callers must not free it.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut() { return &g_conOut; }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr() { return &g_stdErr; }

}  // namespace uefi_host::detail
