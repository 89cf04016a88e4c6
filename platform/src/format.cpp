// The device's printf dialect, for wide and narrow formats alike.
#include "platform/format.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/wstr.h"

namespace {

// The append overloads convert only when the text's encoding differs from the output's, so the
// formatter can be written once. In wide output, a number rendered as narrow text goes through
// ToUtf16. In narrow output, a wide argument goes through ToUtf8 and can take more bytes than it
// had units.
void AppendText(std::string& out, std::string_view s) { out.append(s); }
void AppendText(std::u16string& out, std::string_view s) { out += plat::ToUtf16(s); }
void AppendWide(std::string& out, std::u16string_view s) { out += plat::ToUtf8(s); }
void AppendWide(std::u16string& out, std::u16string_view s) { out.append(s); }
// The cast only widens the value and converts no encoding, so c must be an ASCII character, as
// '0', ' ' and '%' are.
template <class Out>
void AppendPad(Out& out, size_t n, char c) {
    out.append(n, static_cast<typename Out::value_type>(c));
}

// One parsed conversion. A width or precision of -1 means "not given", which matters for precision
// because 0 is a real value: "%.0s" prints nothing, while "%s" prints the whole string.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    enum Size { Default, Short, Char, Long, LongLong, Int64, Int32, Wide } size = Default;
};

// Renders a number or a float through the C library with a spec we built, so
// only the numeric conversions (which agree between dialects) reach it.
std::string CFormat(const Spec& spec, char conv, const char* lengthMod, ...) {
    // Width and precision are written as '*', so the variadic arguments must be an int width, an
    // int precision and then the value, in that order. The longest spec is '%', five flags, "*.*",
    // "ll", the conversion and the terminator: 13 characters, well inside the buffer.
    char fmt[32];
    char* p = fmt;
    *p++ = '%';
    if (spec.left) *p++ = '-';
    if (spec.plus) *p++ = '+';
    if (spec.space) *p++ = ' ';
    if (spec.alt) *p++ = '#';
    if (spec.zero) *p++ = '0';
    *p++ = '*';
    *p++ = '.';
    *p++ = '*';
    for (const char* l = lengthMod; *l; ++l) *p++ = *l;
    *p++ = conv;
    *p = 0;
    int width = spec.width < 0 ? 0 : spec.width;
    int precision = spec.precision;
    va_list args, copy;
    va_start(args, lengthMod);
    // The text may need two passes and vsnprintf uses up the list it is given. The first pass
    // takes the copy, so args is still at its start for the second.
    va_copy(copy, args);
    // A negative precision means "not given" to the C library.
    char small[128];
    // The return value is the full length without the terminator, even when the buffer was too
    // short. Up to 127 characters are therefore finished after this call, and a negative result
    // gives an empty string.
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    (void)width;
    (void)precision;
    std::string result;
    if (n < 0) {
        va_end(args);
        return result;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        result.assign(small, static_cast<size_t>(n));
    } else {
        // The extra element is room for the terminator vsnprintf writes, and it is trimmed off
        // afterwards. For 200 characters the string grows to 201 and then shrinks to 200.
        result.resize(static_cast<size_t>(n) + 1);
        vsnprintf(result.data(), result.size(), fmt, args);
        result.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return result;
}

// Takes the list by reference so that the va_arg here also moves the caller on to its next
// argument. Precision counts units of the source string, but width is measured after conversion,
// in units of the output.
template <class Out, class Ch>
void StringArg(Out& out, const Spec& spec, bool wide, va_list& args) {
    std::string narrowBuf;
    std::u16string wideBuf;
    if (wide) {
        const WCHAR* s = va_arg(args, const WCHAR*);
        if (!s) s = u"(null)";
        // With a precision the scan stops at that many units, so the argument need not be
        // terminated within them. A negative precision taken from '*' counts as not given and
        // needs a terminated string.
        size_t n = spec.precision >= 0 ? wcsnlen(s, static_cast<size_t>(spec.precision))
                                       : wcslen(s);
        wideBuf.assign(s, n);
    } else {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        size_t n = spec.precision >= 0 ? strnlen(s, static_cast<size_t>(spec.precision))
                                       : strlen(s);
        narrowBuf.assign(s, n);
    }
    Out text;
    if (wide)
        AppendWide(text, wideBuf);
    else
        AppendText(text, narrowBuf);
    size_t width = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    // "%5s" with "abc" gives two pad characters. A text longer than the width gives none and is
    // not cut, and the test keeps the unsigned subtraction from wrapping.
    size_t pad = text.size() < width ? width - text.size() : 0;
    // The '0' flag fills a right-aligned string with zeros, but '-' wins over it and pads with
    // blanks on the right.
    if (!spec.left) AppendPad(out, pad, spec.zero ? '0' : ' ');
    out += text;
    if (spec.left) AppendPad(out, pad, ' ');
}

// Works like StringArg for a single character, but ignores precision and the '0' flag.
template <class Out, class Ch>
void CharArg(Out& out, const Spec& spec, bool wide, va_list& args) {
    // Characters arrive promoted to int, so they must be read as int and narrowed afterwards.
    int c = va_arg(args, int);
    Out text;
    if (wide) {
        char16_t w = static_cast<char16_t>(c);
        // The explicit length of 1 keeps a zero character as one unit instead of treating it as an
        // empty string.
        AppendWide(text, std::u16string_view(&w, 1));
    } else {
        char n = static_cast<char>(c);
        AppendText(text, std::string_view(&n, 1));
    }
    size_t width = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    size_t pad = text.size() < width ? width - text.size() : 0;
    if (!spec.left) AppendPad(out, pad, ' ');
    out += text;
    if (spec.left) AppendPad(out, pad, ' ');
}

// Walks the format once, copying plain text and reading one spec at a time in the order flags,
// width, precision, size, conversion. Each '*' takes its argument before the value does, so these
// steps must keep their order to stay in line with the caller's arguments.
template <class Ch, class Out>
void FormatImpl(Out& out, const Ch* fmt, va_list& args) {
    constexpr bool kWideFormat = sizeof(Ch) == 2;
    const Ch* p = fmt;
    while (*p) {
        if (*p != '%') {
            // A run of plain text is appended as one piece. Both instantiations pair the format
            // with an output of the same encoding, so no conversion happens here.
            const Ch* start = p;
            while (*p && *p != '%') ++p;
            if constexpr (kWideFormat)
                AppendWide(out, std::u16string_view(reinterpret_cast<const char16_t*>(start),
                                                    static_cast<size_t>(p - start)));
            else
                AppendText(out, std::string_view(start, static_cast<size_t>(p - start)));
            continue;
        }
        // Remembered so that an incomplete or unknown spec can be printed exactly as written.
        const Ch* specStart = p;
        ++p;
        // Only an immediate "%%" is the escape. Something like "%5%" runs on to the default case
        // and is echoed.
        if (*p == '%') {
            AppendPad(out, 1, '%');
            ++p;
            continue;
        }
        Spec spec;
        // Flags may come in any order and may repeat. Taking '0' here settles its double meaning:
        // "%08d" sets the zero flag and leaves 8 as the width, while the 0 in "%10d" belongs to
        // the width.
        for (;; ++p) {
            if (*p == '-') spec.left = true;
            else if (*p == '+') spec.plus = true;
            else if (*p == ' ') spec.space = true;
            else if (*p == '#') spec.alt = true;
            else if (*p == '0') spec.zero = true;
            else break;
        }
        if (*p == '*') {
            spec.width = va_arg(args, int);
            // A negative width argument means left alignment, so -6 acts like "%-6d".
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                // The first digit replaces the -1 marker by 0 before adding. Capping after each
                // digit also keeps the next multiplication in range: the largest value reached is
                // 100000 * 10 + 9.
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (*p - '0');
                if (spec.width > 100000) spec.width = 100000;
                ++p;
            }
        }
        if (*p == '.') {
            ++p;
            // A dot with no digits after it means precision 0, not "not given".
            spec.precision = 0;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec.precision = spec.precision * 10 + (*p - '0');
                    if (spec.precision > 100000) spec.precision = 100000;
                    ++p;
                }
            }
        }
        if (*p == 'h') {
            ++p;
            spec.size = Spec::Short;
            if (*p == 'h') {
                spec.size = Spec::Char;
                ++p;
            }
        } else if (*p == 'l') {
            ++p;
            spec.size = Spec::Long;
            if (*p == 'l') {
                spec.size = Spec::LongLong;
                ++p;
            }
        } else if (*p == 'w') {
            ++p;
            spec.size = Spec::Wide;
        } else if (*p == 'L' || *p == 'z' || *p == 't' || *p == 'j') {
            if (*p == 'j') spec.size = Spec::LongLong;
            ++p;
        } else if (*p == 'I') {
            // The tests run left to right and stop at the first mismatch, so a format ending in
            // "I" is not read past its terminator.
            if (p[1] == '6' && p[2] == '4') {
                spec.size = Spec::Int64;
                p += 3;
            } else if (p[1] == '3' && p[2] == '2') {
                spec.size = Spec::Int32;
                p += 3;
            } else {
                spec.size = Spec::Int32;  // pointer-sized on a 32-bit device
                ++p;
            }
        }
        Ch conv = *p;
        // The break leaves the main loop with p on the terminator. Going on to the increment below
        // would step over it and read beyond the format. "50%" comes out unchanged.
        if (!conv) {
            // A lone '%' at the end: print what was there.
            for (const Ch* q = specStart; q < p; ++q) AppendPad(out, 1, static_cast<char>(*q));
            break;
        }
        ++p;
        bool wideArg;
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                char c = static_cast<char>(conv);
                // Only "ll", "j" and "I64" read 64 bits. A single 'l' is 32 bits wide here, so
                // "%ld" takes an int like "%d".
                bool is64 = spec.size == Spec::LongLong || spec.size == Spec::Int64;
                if (is64) {
                    long long v = va_arg(args, long long);
                    AppendText(out, CFormat(spec, c, "ll", spec.width < 0 ? 0 : spec.width,
                                            spec.precision, v));
                } else {
                    int v = va_arg(args, int);
                    // Short and char arguments arrive as int and are cut back here, with the sign
                    // chosen by the conversion: 0xFFFF prints as -1 with "%hd" and as 65535 with
                    // "%hu". Likewise "%hhx" of 0x1FF prints "ff".
                    if (spec.size == Spec::Short) v = (c == 'd' || c == 'i')
                                                          ? static_cast<short>(v)
                                                          : static_cast<unsigned short>(v);
                    if (spec.size == Spec::Char) v = (c == 'd' || c == 'i')
                                                         ? static_cast<signed char>(v)
                                                         : static_cast<unsigned char>(v);
                    AppendText(out,
                               CFormat(spec, c, "", spec.width < 0 ? 0 : spec.width,
                                       spec.precision, v));
                }
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                // A float passed through "..." is promoted to double, so one read serves both.
                double v = va_arg(args, double);
                AppendText(out, CFormat(spec, static_cast<char>(conv), "",
                                        spec.width < 0 ? 0 : spec.width, spec.precision, v));
                break;
            }
            case 'p': {
                void* v = va_arg(args, void*);
                // A pointer prints as at least eight uppercase hex digits without a prefix, from
                // its low 32 bits: 0x1A2B gives "00001A2B". The new spec drops the caller's other
                // flags, and with '-' the fill becomes blanks on the right.
                Spec ps;
                ps.zero = true;
                ps.width = spec.width < 8 ? 8 : spec.width;
                ps.left = spec.left;
                if (ps.left) ps.zero = false;
                AppendText(out, CFormat(ps, 'X', "", ps.width, -1,
                                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(v))));
                break;
            }
            case 's':
            case 'S':
                // An explicit size decides first: 'h' is narrow, 'l' and 'w' are wide. Without
                // one, lowercase follows the format's own width and uppercase means the opposite,
                // so "%S" is narrow in a wide format and wide in a narrow one.
                if (spec.size == Spec::Short)
                    wideArg = false;
                else if (spec.size == Spec::Long || spec.size == Spec::Wide)
                    wideArg = true;
                else
                    wideArg = (conv == 's') == kWideFormat;
                StringArg<Out, Ch>(out, spec, wideArg, args);
                break;
            case 'c':
            case 'C':
                if (spec.size == Spec::Short)
                    wideArg = false;
                else if (spec.size == Spec::Long || spec.size == Spec::Wide)
                    wideArg = true;
                else
                    wideArg = (conv == 'c') == kWideFormat;
                CharArg<Out, Ch>(out, spec, wideArg, args);
                break;
            case 'n':
                // Writing through the argument is never wanted; consume it.
                (void)va_arg(args, void*);
                break;
            default:
                // Not a conversion: the text stands as written.
                for (const Ch* q = specStart; q < p; ++q) {
                    if constexpr (kWideFormat)
                        AppendWide(out, std::u16string_view(
                                            reinterpret_cast<const char16_t*>(q), 1));
                    else
                        AppendText(out, std::string_view(q, 1));
                }
                break;
        }
    }
}

// The count includes the terminator, which is written even when the text is cut. Five characters
// fit a count of 6 and return 5; with a count of 5, four are kept and the result is -1. A null or
// zero-sized buffer also gives -1, with nothing written.
template <class Ch>
int CopyOut(Ch* buf, size_t count, const std::basic_string<Ch>& text) {
    if (!buf || count == 0) return -1;
    if (text.size() < count) {
        memcpy(buf, text.data(), text.size() * sizeof(Ch));
        buf[text.size()] = 0;
        return static_cast<int>(text.size());
    }
    memcpy(buf, text.data(), (count - 1) * sizeof(Ch));
    buf[count - 1] = 0;
    return -1;
}

}  // namespace

namespace plat {

// On some platforms va_list is an array type, so a parameter of that type is really a pointer and
// cannot bind to the va_list& the formatter takes. The local copy can, and it leaves the caller's
// list where it was.
void FormatAppendV(std::u16string& out, const WCHAR* fmt, va_list args) {
    if (!fmt) return;
    va_list copy;
    va_copy(copy, args);
    FormatImpl<char16_t>(out, fmt, copy);
    va_end(copy);
}

void FormatAppendV(std::string& out, const char* fmt, va_list args) {
    if (!fmt) return;
    va_list copy;
    va_copy(copy, args);
    FormatImpl<char>(out, fmt, copy);
    va_end(copy);
}

std::u16string FormatW(const WCHAR* fmt, ...) {
    std::u16string out;
    va_list args;
    va_start(args, fmt);
    FormatAppendV(out, fmt, args);
    va_end(args);
    return out;
}

std::string FormatA(const char* fmt, ...) {
    std::string out;
    va_list args;
    va_start(args, fmt);
    FormatAppendV(out, fmt, args);
    va_end(args);
    return out;
}

}  // namespace plat

// Builds the whole text in memory before copying, so even a cut result costs the full formatting.
// The other bounded wide functions end up here and share its -1 on truncation.
int _vsnwprintf(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args) {
    std::u16string text;
    plat::FormatAppendV(text, fmt, args);
    return CopyOut<char16_t>(buf, count, text);
}

int _snwprintf(WCHAR* buf, size_t count, const WCHAR* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}

int vswprintf(WCHAR* buf, size_t count, const WCHAR* fmt, va_list args) {
    return _vsnwprintf(buf, count, fmt, args);
}

int swprintf(WCHAR* buf, size_t count, const WCHAR* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}

// The caller gives no size, so 1024 units is the assumed limit. The buffer must hold the text and
// its terminator up to that limit; a longer text is cut to 1023 units, and that is the length
// returned.
int wsprintfW(WCHAR* buf, const WCHAR* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buf, 1024, fmt, args);
    va_end(args);
    return n < 0 ? 1023 : n;
}

int _vsnprintf(char* buf, size_t count, const char* fmt, va_list args) {
    std::string text;
    plat::FormatAppendV(text, fmt, args);
    return CopyOut<char>(buf, count, text);
}

int _snprintf(char* buf, size_t count, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = _vsnprintf(buf, count, fmt, args);
    va_end(args);
    return n;
}

HRESULT StringCchVPrintfW(WCHAR* buf, size_t cch, const WCHAR* fmt, va_list args) {
    // Ruled out first because the formatter returns -1 for a bad buffer as well as for a cut text.
    // After this check a negative result can only mean truncation, and the buffer then holds the
    // terminated beginning of the text.
    if (!buf || cch == 0) return E_INVALIDARG;
    return _vsnwprintf(buf, cch, fmt, args) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(WCHAR* buf, size_t cch, const WCHAR* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    HRESULT hr = StringCchVPrintfW(buf, cch, fmt, args);
    va_end(args);
    return hr;
}

HRESULT StringCchVPrintfA(char* buf, size_t cch, const char* fmt, va_list args) {
    if (!buf || cch == 0) return E_INVALIDARG;
    return _vsnprintf(buf, cch, fmt, args) < 0 ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfA(char* buf, size_t cch, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    HRESULT hr = StringCchVPrintfA(buf, cch, fmt, args);
    va_end(args);
    return hr;
}
