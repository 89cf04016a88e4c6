// The firmware's print dialect: the formatter, shared by the host firmware
// and the firmware images of the platform. Where the text goes is the
// backend's (print.cpp on the host).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal.h"

const CHAR8* EfiStatusName(EFI_STATUS s) {
    static const char* const kErrors[] = {
        nullptr,           "Load Error",        "Invalid Parameter",  "Unsupported",
        "Bad Buffer Size", "Buffer Too Small",  "Not Ready",          "Device Error",
        "Write Protected", "Out of Resources",  "Volume Corrupted",   "Volume Full",
        "No Media",        "Media Changed",     "Not Found",          "Access Denied",
        "No Response",     "No Mapping",        "Timeout",            "Not Started",
        "Already Started", "Aborted",           "ICMP Error",         "TFTP Error",
        "Protocol Error",  "Incompatible Version", "Security Violation", "CRC Error",
        "End of Media",    nullptr,             nullptr,              "End of File",
        "Invalid Language", "Compromised Data", nullptr,              "HTTP Error"};
    static const char* const kWarnings[] = {
        "Success",           "Warning Unknown Glyph", "Warning Delete Failure",
        "Warning Write Failure", "Warning Buffer Too Small", "Warning Stale Data",
        "Warning File System", "Warning Reset Required"};
    if (EFI_ERROR(s)) {
        UINTN code = s & ~EFI_ERROR_BIT;
        return code < sizeof kErrors / sizeof kErrors[0] ? kErrors[code] : nullptr;
    }
    return s < sizeof kWarnings / sizeof kWarnings[0] ? kWarnings[s] : nullptr;
}

namespace uefi_fmt {
namespace {

using uefi_host::detail::WidenText;

struct Conversion {
    bool left = false, zero = false, comma = false, plus = false, space = false;
    int width = -1, precision = -1;
};

void Pad(std::u16string& out, const std::u16string& body, const Conversion& sp, bool numeric) {
    size_t w = sp.width < 0 ? 0 : size_t(sp.width);
    if (body.size() >= w) {
        out += body;
        return;
    }
    size_t fill = w - body.size();
    if (sp.left) {
        out += body;
        out.append(fill, u' ');
    } else if (sp.zero && numeric) {
        size_t signLen = (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' '))
                             ? 1 : 0;
        out += body.substr(0, signLen);
        out.append(fill, u'0');
        out += body.substr(signLen);
    } else {
        out.append(fill, u' ');
        out += body;
    }
}

std::u16string Digits(UINT64 v, unsigned base, bool upper) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), char16_t(d[v % base]));
        v /= base;
    } while (v);
    return s;
}

UINT64 Masked(const Arg& a) {
    // The argument's own width: a negative 32-bit value prints as 32 bits.
    if (a.kind == Arg::Signed && a.bytes < 8)
        return a.value & ((UINT64(1) << (a.bytes * 8)) - 1);
    return a.value;
}

std::u16string StringOf(const Arg& a, int precision) {
    size_t max = precision < 0 ? SIZE_MAX : size_t(precision);
    if (a.ptr == nullptr) return u"(null)";
    if (a.kind == Arg::WideStr) {
        const char16_t* s = static_cast<const char16_t*>(a.ptr);
        size_t n = 0;
        while (n < max && s[n]) ++n;
        return std::u16string(s, n);
    }
    if (a.kind == Arg::NarrowStr) return WidenText(static_cast<const char*>(a.ptr), max);
    return u"(null)";
}

std::u16string Run(const std::u16string& fmt, const Arg* args, size_t count) {
    std::u16string out;
    size_t next = 0;
    auto take = [&]() -> Arg { return next < count ? args[next++] : Arg(); };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char16_t c = fmt[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (++i >= fmt.size()) break;
        Conversion sp;
        for (;; ++i) {
            if (i >= fmt.size()) return out;
            char16_t f = fmt[i];
            if (f == u'-') sp.left = true;
            else if (f == u'0') sp.zero = true;
            else if (f == u',') sp.comma = true;
            else if (f == u'+') sp.plus = true;
            else if (f == u' ') sp.space = true;
            else break;
        }
        if (fmt[i] == u'*') {
            Arg w = take();
            sp.width = int(INT64(w.value) < 0 ? 0 : (w.value > 4096 ? 4096 : w.value));
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (fmt[i] - u'0');
                if (sp.width > 4096) sp.width = 4096;
                ++i;
            }
        }
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            sp.precision = 0;
            if (i < fmt.size() && fmt[i] == u'*') {
                Arg p = take();
                sp.precision = int(INT64(p.value) < 0 ? 0 : (p.value > 1u << 20 ? 1u << 20 : p.value));
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
                    sp.precision = sp.precision * 10 + (fmt[i] - u'0');
                    if (sp.precision > (1 << 20)) sp.precision = 1 << 20;
                    ++i;
                }
            }
        }
        while (i < fmt.size() && (fmt[i] == u'l' || fmt[i] == u'L' || fmt[i] == u'h')) ++i;
        if (i >= fmt.size()) break;
        char16_t conv = fmt[i];
        switch (conv) {
            case u'%': out += u'%'; break;
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X': {
                Arg a = take();
                std::u16string body;
                bool neg = false;
                UINT64 v = Masked(a);
                if ((conv == u'd' || conv == u'i') && a.kind == Arg::Signed && INT64(a.value) < 0) {
                    neg = true;
                    v = UINT64(-INT64(a.value));
                }
                if (conv == u'x' || conv == u'X') {
                    body = Digits(v, 16, conv == u'X');
                } else {
                    body = Digits(v, 10, false);
                    if (sp.comma) {
                        std::u16string g;
                        for (size_t k = 0; k < body.size(); ++k) {
                            if (k && (body.size() - k) % 3 == 0) g += u',';
                            g += body[k];
                        }
                        body = g;
                    }
                }
                if (sp.precision >= 0 && body.size() < size_t(sp.precision))
                    body.insert(0, size_t(sp.precision) - body.size(), u'0');
                if (neg) body.insert(body.begin(), u'-');
                else if (conv == u'd' || conv == u'i') {
                    if (sp.plus) body.insert(body.begin(), u'+');
                    else if (sp.space) body.insert(body.begin(), u' ');
                }
                Pad(out, body, sp, true);
                break;
            }
            case u'c': {
                Arg a = take();
                Pad(out, std::u16string(1, char16_t(a.value)), sp, false);
                break;
            }
            case u's':
            case u'S':
            case u'a': Pad(out, StringOf(take(), sp.precision), sp, false); break;
            case u'p': {
                Arg a = take();
                std::u16string body = Digits(reinterpret_cast<uintptr_t>(a.ptr), 16, true);
                if (body.size() < 8) body.insert(0, 8 - body.size(), u'0');
                Pad(out, body, sp, false);
                break;
            }
            case u'g': {
                Arg a = take();
                if (a.ptr == nullptr) {
                    Pad(out, u"(null)", sp, false);
                    break;
                }
                EFI_GUID g;
                std::memcpy(&g, a.ptr, sizeof g);
                auto hex = [](UINT64 v, size_t n) {
                    std::u16string s = Digits(v, 16, false);
                    if (s.size() < n) s.insert(0, n - s.size(), u'0');
                    return s;
                };
                std::u16string body = hex(g.Data1, 8) + u"-" + hex(g.Data2, 4) + u"-" +
                                      hex(g.Data3, 4) + u"-" + hex(g.Data4[0], 2) +
                                      hex(g.Data4[1], 2) + u"-";
                for (int k = 2; k < 8; ++k) body += hex(g.Data4[k], 2);
                Pad(out, body, sp, false);
                break;
            }
            case u'r': {
                Arg a = take();
                EFI_STATUS s = EFI_STATUS(a.value);
                const char* name = EfiStatusName(s);
                std::u16string body = name ? WidenText(name, SIZE_MAX) : Digits(s, 16, true);
                Pad(out, body, sp, false);
                break;
            }
            default:
                // An unknown conversion prints as it stands.
                out += u'%';
                out += conv;
                break;
        }
    }
    return out;
}

}  // namespace

std::u16string Format(const CHAR16* fmt, const Arg* args, size_t count) {
    if (fmt == nullptr) return {};
    return Run(fmt, args, count);
}

std::string Format(const CHAR8* fmt, const Arg* args, size_t count) {
    if (fmt == nullptr) return {};
    return uefi_host::detail::NarrowText(Run(WidenText(fmt, SIZE_MAX), args, count));
}

UINTN CopyOut(CHAR16* buffer, UINTN bufferSize, const std::u16string& text) {
    if (buffer == nullptr || bufferSize < sizeof(CHAR16)) return 0;
    size_t n = std::min<size_t>(text.size(), bufferSize / sizeof(CHAR16) - 1);
    std::memcpy(buffer, text.data(), n * sizeof(CHAR16));
    buffer[n] = 0;
    return UINTN(n);
}

UINTN CopyOut(CHAR8* buffer, UINTN bufferSize, const std::string& text) {
    if (buffer == nullptr || bufferSize == 0) return 0;
    size_t n = std::min<size_t>(text.size(), bufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return UINTN(n);
}

}  // namespace uefi_fmt
