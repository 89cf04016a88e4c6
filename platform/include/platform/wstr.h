// Wide (UTF-16) string functions with the device's rules, and conversions.
// They overload the C library's wchar_t names for char16_t, so tool code reads
// as it does on the device: wcslen(u"MEM1:"), _wcsicmp(a, b), _wtoi(arg).
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t max);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t count);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t count);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR* wcsstr(WCHAR* s, const WCHAR* find);
WCHAR* _wcslwr(WCHAR* s);
WCHAR* _wcsupr(WCHAR* s);
WCHAR towlower16(WCHAR c);
WCHAR towupper16(WCHAR c);

// Number parsing: leading blanks, an optional sign, then digits. Text that is no
// number gives 0; the result wraps to 32 bits as the device's run time does.
int _wtoi(const WCHAR* s);
long _wtol(const WCHAR* s);
long long _wtoi64(const WCHAR* s);
long wcstol(const WCHAR* s, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
unsigned long long _wcstoui64(const WCHAR* s, WCHAR** end, int base);

// Bounded copies that always terminate (the safe string library of the device).
HRESULT StringCchCopyW(WCHAR* dst, size_t cch, const WCHAR* src);
HRESULT StringCchCopyNW(WCHAR* dst, size_t cch, const WCHAR* src, size_t count);
HRESULT StringCchCatW(WCHAR* dst, size_t cch, const WCHAR* src);
HRESULT StringCchLengthW(const WCHAR* s, size_t cchMax, size_t* length);
HRESULT StringCchCopyA(char* dst, size_t cch, const char* src);
HRESULT StringCchCatA(char* dst, size_t cch, const char* src);

// Code pages: narrow text on this device is UTF-8 (CP_ACP is treated as UTF-8).
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst,
                        int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLen, char* dst,
                        int dstLen, const char* defaultChar, BOOL* usedDefault);
size_t mbstowcs(WCHAR* dst, const char* src, size_t count);
size_t wcstombs(char* dst, const WCHAR* src, size_t count);

namespace plat {
std::string ToUtf8(std::u16string_view s);
std::string ToUtf8(const WCHAR* s);  // null gives ""
std::u16string ToUtf16(std::string_view s);
// The text in lower case (towlower16): the form device names, registry keys
// and store names are compared and kept in.
std::u16string FoldCase(std::u16string_view s);
}  // namespace plat
