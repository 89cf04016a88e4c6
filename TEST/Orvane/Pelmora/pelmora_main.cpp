// Pelmora: runs the video server in this process against its built-in static
// test page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/entry.h"
#include "svr_options.h"

TEST(VideoBasicTests, DefaultPage) {
    WCHAR program[] = u"Orvane";
    WCHAR debug[] = u"-debug";
    WCHAR level[] = u"2";
    WCHAR staticImage[] = u"-staticImage";
    WCHAR* argv[] = {program, debug, level, staticImage};
    int result = _tmain(4, argv);
    ASSERT_TRUE(result);
}

namespace {

// The framework's wide strings are the host's wchar_t: decode UTF-16.
std::wstring Widen(const WCHAR* s) {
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

int pelmoraMain(int argc, WCHAR** argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(Widen(argv[i]));
    std::vector<wchar_t*> wide;
    for (std::wstring& a : args) wide.push_back(a.data());
    wide.push_back(nullptr);
    testing::InitGoogleTest(&argc, wide.data());
    return testing::UnitTest::GetInstance()->Run();
}

}  // namespace

PLAT_WIDE_ENTRY(pelmoraMain)
