#include "platform/host_wide.h"

namespace plat {

std::wstring ToHostWide(const WCHAR* s) {
    std::wstring out;
    for (; *s; ++s) {
        char32_t c = *s;
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

HostWideArgv::HostWideArgv(int argc, WCHAR** argv) {
    for (int i = 0; i < argc; ++i) args_.push_back(ToHostWide(argv[i]));
    for (std::wstring& a : args_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
}

}  // namespace plat
