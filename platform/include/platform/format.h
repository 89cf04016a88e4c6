// The device's printf dialect. In a wide format %s is a wide string and %S a
// narrow one; in a narrow format the reverse. %hs and %ls force narrow and wide,
// %hc/%lc likewise for characters, %I64d/%I64u/%I64x take 64-bit values, %I32
// 32-bit ones, %p prints eight upper-case hex digits. Output that does not fit a
// buffer is cut and always terminated.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/types.h"

namespace plat {
// Formats into a growing string (no limit).
void FormatAppendV(std::u16string& out, const WCHAR* fmt, va_list args);
void FormatAppendV(std::string& out, const char* fmt, va_list args);
std::u16string FormatW(const WCHAR* fmt, ...);
std::string FormatA(const char* fmt, ...);
}  // namespace plat

// Into fixed buffers. Return the number of characters written without the
// terminator, or -1 when the text was cut (the buffer then holds the cut text,
// terminated) as the device's run time reports truncation.
int _vsnwprintf(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args);
int _snwprintf(WCHAR* buf, size_t count, const WCHAR* fmt, ...);
int swprintf(WCHAR* buf, size_t count, const WCHAR* fmt, ...);
int vswprintf(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args);
int wsprintfW(WCHAR* buf, const WCHAR* fmt, ...);  // at most 1024 characters, as on the device
int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args);
int _snprintf(char* buf, size_t count, const char* fmt, ...);
HRESULT StringCchPrintfW(WCHAR* buf, size_t cch, const WCHAR* fmt, ...);
HRESULT StringCchVPrintfW(WCHAR* buf, size_t cch, const WCHAR* fmt, va_list args);
HRESULT StringCchPrintfA(char* buf, size_t cch, const char* fmt, ...);
HRESULT StringCchVPrintfA(char* buf, size_t cch, const char* fmt, va_list args);
