#include "platform/wstr.h"

#include <climits>
#include <cstring>

#include "platform/errors.h"

size_t wcslen(const WCHAR* s) {
    const WCHAR* p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

// The limit is tested before the character is read, so s needs no terminator within max.
size_t wcsnlen(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
    WCHAR* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

// Fills exactly count places: a shorter source is padded with zeros, and one of count or more
// characters leaves dst without a terminator.
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t count) {
    size_t i = 0;
    for (; i < count && src[i]; ++i) dst[i] = src[i];
    for (; i < count; ++i) dst[i] = 0;
    return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

// The terminator comes on top of count, so dst needs room for its old text, count characters and
// one more.
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t count) {
    WCHAR* d = dst + wcslen(dst);
    size_t i = 0;
    for (; i < count && src[i]; ++i) d[i] = src[i];
    d[i] = 0;
    return dst;
}

// The result is the difference of the first unequal code units, not just -1, 0 or 1.
int wcscmp(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Stopping at a shared terminator keeps the loop from reading past the end of two equal
        // strings shorter than count.
        if (a[i] != b[i] || !a[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    return 0;
}

// Folds ASCII and Latin-1 by the fixed distance of 32, whatever the locale; other characters come
// back unchanged.
WCHAR towlower16(WCHAR c) {
    if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
    // Latin-1 supplement capitals (but not the multiplication sign).
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 32);
    return c;
}

WCHAR towupper16(WCHAR c) {
    if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
    // 0xF7 is the division sign. 0xFF is left out because its capital, U+0178, is not 32 below it.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 32);
    return c;
}

// Both sides are folded to lower case, which decides where the signs between Z and a sort: "_"
// (0x5F) comes before "A", compared as 0x61.
int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        WCHAR ca = towlower16(*a), cb = towlower16(*b);
        if (ca != cb || !ca) return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        WCHAR ca = towlower16(a[i]), cb = towlower16(b[i]);
        if (ca != cb || !ca) return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        // Tested before the terminator, so a search for 0 returns the end of the string and not
        // null.
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcschr(const_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* last = nullptr;
    for (;; ++s) {
        // Tested before the end check, so here too a search for 0 finds the terminator.
        if (*s == c) last = s;
        if (!*s) return last;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcsrchr(const_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find) {
    size_t n = wcslen(find);
    // An empty search string matches at the start, even when s is empty and the loop would not
    // run.
    if (n == 0) return s;
    for (; *s; ++s) {
        // wcsncmp stops at the end of s, so a tail shorter than find is not read past its
        // terminator.
        if (wcsncmp(s, find, n) == 0) return s;
    }
    return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* find) {
    return const_cast<WCHAR*>(wcsstr(const_cast<const WCHAR*>(s), find));
}

WCHAR* _wcslwr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p) *p = towlower16(*p);
    return s;
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p) *p = towupper16(*p);
    return s;
}

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    // Larger than any allowed base, so the digit loop stops at any other character, the terminator
    // included.
    return 99;
}

// The common parser: blanks, sign, optional 0x prefix for base 0 or 16, digits.
// Overflow saturates as the C library's strtoull does.
unsigned long long ParseUnsigned(const WCHAR* s, WCHAR** end, int base, bool* negative,
                                 bool* overflow) {
    *negative = false;
    *overflow = false;
    // Set to the start first, so every early return tells the caller that nothing was parsed.
    if (end) *end = const_cast<WCHAR*>(s);
    if (!s || base < 0 || base == 1 || base > 36) return 0;
    const WCHAR* p = s;
    while (IsBlank(*p)) ++p;
    if (*p == u'+' || *p == u'-') {
        *negative = (*p == u'-');
        ++p;
    }
    // The prefix counts only when a hex digit follows. For "0xg" the 0 alone is parsed and *end
    // points to the x.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading 0 is not skipped, so a bare "0" still has a digit to parse and gives 0.
        base = (p[0] == u'0') ? 8 : 10;
    }
    unsigned long long value = 0;
    const WCHAR* digits = p;
    for (; DigitValue(*p) < base; ++p) {
        unsigned d = static_cast<unsigned>(DigitValue(*p));
        // Tests before multiplying, since the product itself would wrap. The loop goes on after an
        // overflow so that *end still lands behind the last digit.
        if (value > (~0ull - d) / static_cast<unsigned>(base)) *overflow = true;
        value = value * static_cast<unsigned>(base) + d;
    }
    if (p == digits) return 0;
    if (end) *end = const_cast<WCHAR*>(p);
    if (*overflow) value = ~0ull;
    return value;
}

}  // namespace

long long _wtoi64(const WCHAR* s) {
    bool neg, ovf;
    unsigned long long v = ParseUnsigned(s, nullptr, 10, &neg, &ovf);
    // For negative text 2 to the power 63 also takes this path. LLONG_MIN is then the exact value,
    // and the negation below is not reached with it.
    if (ovf || v > static_cast<unsigned long long>(LLONG_MAX)) return neg ? LLONG_MIN : LLONG_MAX;
    return neg ? -static_cast<long long>(v) : static_cast<long long>(v);
}

int _wtoi(const WCHAR* s) { return static_cast<int>(_wtol(s)); }

long _wtol(const WCHAR* s) { return wcstol(s, nullptr, 10); }

long wcstol(const WCHAR* s, WCHAR** end, int base) {
    bool neg, ovf;
    unsigned long long v = ParseUnsigned(s, end, base, &neg, &ovf);
    if (neg) {
        if (ovf || v > static_cast<unsigned long long>(LONG_MAX) + 1ull) return LONG_MIN;
        return static_cast<long>(-static_cast<long long>(v));
    }
    if (ovf || v > static_cast<unsigned long long>(LONG_MAX)) return LONG_MAX;
    return static_cast<long>(v);
}

unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base) {
    bool neg, ovf;
    unsigned long long v = ParseUnsigned(s, end, base, &neg, &ovf);
    if (ovf || v > ULONG_MAX) return ULONG_MAX;
    unsigned long r = static_cast<unsigned long>(v);
    // A minus sign negates modulo the type's range, so "-1" gives ULONG_MAX. A value that is too
    // large gives ULONG_MAX whatever its sign.
    return neg ? static_cast<unsigned long>(0ul - r) : r;
}

unsigned long long _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
    bool neg, ovf;
    unsigned long long v = ParseUnsigned(s, end, base, &neg, &ovf);
    if (ovf) return ~0ull;
    return neg ? 0ull - v : v;
}

namespace {

// Copies at most `count` characters of src into dst[cch], always terminated.
template <class Ch>
HRESULT CopyBounded(Ch* dst, size_t cch, const Ch* src, size_t count) {
    if (!dst || cch == 0) return STRSAFE_E_INSUFFICIENT_BUFFER;
    size_t i = 0;
    for (; i < count && src[i]; ++i) {
        // One place is kept for the terminator. With cch 4, "abc" fits, while "abcd" leaves "abc"
        // in dst and returns the error.
        if (i + 1 >= cch) {
            dst[i] = 0;
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        dst[i] = src[i];
    }
    dst[i] = 0;
    return S_OK;
}

}  // namespace

HRESULT StringCchCopyNW(WCHAR* dst, size_t cch, const WCHAR* src, size_t count) {
    return CopyBounded(dst, cch, src, count);
}

HRESULT StringCchCopyW(WCHAR* dst, size_t cch, const WCHAR* src) {
    // The largest size_t as count leaves the source's terminator and cch as the limits.
    return StringCchCopyNW(dst, cch, src, static_cast<size_t>(-1));
}

HRESULT StringCchCatW(WCHAR* dst, size_t cch, const WCHAR* src) {
    size_t len = wcsnlen(dst, cch);
    // No terminator was found within cch, so there is no end to append to and dst is left alone.
    if (len >= cch) return STRSAFE_E_INSUFFICIENT_BUFFER;
    return StringCchCopyW(dst + len, cch - len, src);
}

HRESULT StringCchLengthW(const WCHAR* s, size_t cchMax, size_t* length) {
    if (!s) return E_INVALIDARG;
    size_t n = wcsnlen(s, cchMax);
    // Written even on failure, where it equals cchMax.
    if (length) *length = n;
    return n < cchMax ? S_OK : E_INVALIDARG;
}

HRESULT StringCchCopyA(char* dst, size_t cch, const char* src) {
    return CopyBounded(dst, cch, src, static_cast<size_t>(-1));
}

HRESULT StringCchCatA(char* dst, size_t cch, const char* src) {
    size_t len = strnlen(dst, cch);
    if (len >= cch) return STRSAFE_E_INSUFFICIENT_BUFFER;
    return StringCchCopyA(dst + len, cch - len, src);
}

namespace plat {

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The size
        // test comes first so that a high surrogate at the very end is not read past.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half has been used, so the loop must step over it.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToUtf8(const WCHAR* s) { return s ? ToUtf8(std::u16string_view(s)) : std::string(); }

// Takes each byte's sequence length from its leading bits and gathers 6 bits from every following
// byte. E2 82 AC gives 0x20AC.
std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            c = 0;
            // Marks a byte that cannot start a sequence, such as a continuation byte on its own.
            extra = 99;
        }
        bool ok = extra != 99;
        for (size_t k = 1; ok && k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) {
            // Not UTF-8: take the byte as Latin-1 so nothing is lost.
            out += static_cast<char16_t>(b);
            // Moves on by one byte only, so the bytes after a broken sequence are decoded afresh.
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // What is left after the subtraction is split into two halves of 10 bits: 0x1F600
            // leaves 0xF600 and gives D83D DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u16string FoldCase(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = towlower16(c);
    return out;
}
}  // namespace plat

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst,
                        int dstLen) {
    if (!src || dstLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means terminated text, and the terminator is converted and counted too:
    // "abc" gives 4. With an explicit length no terminator is added.
    size_t n = srcLen < 0 ? strlen(src) + 1 : static_cast<size_t>(srcLen);
    std::u16string w = plat::ToUtf16(std::string_view(src, n));
    // With dstLen 0 the call just reports the room needed, and dst is not touched.
    if (dstLen == 0) return static_cast<int>(w.size());
    // A result that does not fit is refused as a whole, and nothing is written to dst.
    if (w.size() > static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, w.data(), w.size() * sizeof(WCHAR));
    return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLen, char* dst,
                        int dstLen, const char* defaultChar, BOOL* usedDefault) {
    if (!src || dstLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = srcLen < 0 ? wcslen(src) + 1 : static_cast<size_t>(srcLen);
    std::string s = plat::ToUtf8(std::u16string_view(src, n));
    if (usedDefault) *usedDefault = FALSE;
    // The size is in bytes of UTF-8, which can be more than the number of WCHARs: one U+20AC needs
    // 3.
    if (dstLen == 0) return static_cast<int>(s.size());
    if (s.size() > static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, s.data(), s.size());
    return static_cast<int>(s.size());
}

size_t mbstowcs(WCHAR* dst, const char* src, size_t count) {
    std::u16string w = plat::ToUtf16(src);
    // Without dst the length is returned, not counting the terminator, so callers add one when
    // they allocate.
    if (!dst) return w.size();
    size_t n = w.size() < count ? w.size() : count;
    memcpy(dst, w.data(), n * sizeof(WCHAR));
    // A result that fills all count places is left without a terminator, which the caller can tell
    // from a return value equal to count.
    if (n < count) dst[n] = 0;
    return n;
}

size_t wcstombs(char* dst, const WCHAR* src, size_t count) {
    std::string s = plat::ToUtf8(src);
    if (!dst) return s.size();
    // Here count is in bytes, while mbstowcs counts WCHARs.
    size_t n = s.size() < count ? s.size() : count;
    memcpy(dst, s.data(), n);
    if (n < count) dst[n] = 0;
    return n;
}
