/*
 * Checks the printf-style formatters and the wide-string helpers against fixed results. In FormatW
 * a plain %s takes a wide string and %S a narrow one, while FormatA has them the other way round;
 * %hs and %ls mean the same in both. The later tests cover number formats, output that does not
 * fit, and parsing and conversion.
 */
#include <gtest/gtest.h>

#include "platform/ce.h"

namespace {

TEST(Format, WideAndNarrowStringsSwapMeaningBetweenDialects) {
    const char* narrow = "net";
    const WCHAR* wide = u"wide";
    EXPECT_EQ(plat::FormatW(u"[Orvane] %S(): %s|%hs|%ls", narrow, wide, narrow, wide),
              u"[Orvane] net(): wide|net|wide");
    EXPECT_EQ(plat::FormatA("%s %S %hs %ls", narrow, wide, narrow, wide), "net wide net wide");
    EXPECT_EQ(plat::FormatA("%c%C%hc%lc", 'a', u'b', 'c', u'd'), "abcd");
    EXPECT_EQ(plat::FormatW(u"%c%C", u'\u00e9', 'x'), u"\u00e9x");
    EXPECT_EQ(plat::FormatA("%s", static_cast<const char*>(nullptr)), "(null)");
}

// Short sizes keep only the low bits: 70000 as %hd is 70000 - 65536 = 4464, and 300 as %hhu is 300
// - 256 = 44. %p prints eight upper-case digits without 0x. An unknown conversion or a lone % at
// the end is copied as it stands.
TEST(Format, NumbersFollowTheDeviceRules) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {plat::FormatA("%d|%5d|%-5d|%05d", -7, 42, 42, 42), "-7|   42|42   |00042"},
        {plat::FormatA("%x|%X|%08X|%#x", 255u, 255u, 0xABCu, 16u), "ff|FF|00000ABC|0x10"},
        {plat::FormatA("UNKNOWN[0x%.8X]", 300000u), "UNKNOWN[0x000493E0]"},
        {plat::FormatA("%I64d|%I64u|%I64x", -5ll, 18446744073709551615ull, 0x123456789ull),
         "-5|18446744073709551615|123456789"},
        {plat::FormatA("%lld|%I32d|%hd|%hhu", 1ll << 40, 9, 70000, 300), "1099511627776|9|4464|44"},
        {plat::FormatA("%p", reinterpret_cast<void*>(0x12FF7C)), "0012FF7C"},
        {plat::FormatA("%.2f|%e", 3.14159, 1.5), "3.14|1.500000e+00"},
        {plat::FormatA("%*d|%-*d|%.*s", 4, 1, 3, 2, 2, "abc"), "   1|2  |ab"},
        {plat::FormatA("100%% %$d end", 5), "100% %$d end"},
        {plat::FormatA("tail %"), "tail %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FixedBuffersAreCutAndAlwaysTerminated) {
    WCHAR w[8];
    EXPECT_EQ(_snwprintf(w, 8, u"%s", u"1234567"), 7);
    EXPECT_EQ(std::u16string(w), u"1234567");
    // Eight units hold seven characters and the terminator. Longer text returns -1, not the length
    // needed, and the first seven characters stay.
    EXPECT_EQ(_snwprintf(w, 8, u"%s", u"123456789"), -1);
    EXPECT_EQ(std::u16string(w), u"1234567");
    char n[4];
    EXPECT_EQ(_snprintf(n, sizeof n, "%d", 12345), -1);
    EXPECT_STREQ(n, "123");
    // The limit is the count passed in, here 4, not the real size of `w`.
    EXPECT_EQ(StringCchPrintfW(w, 4, u"%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(w), u"123");
    EXPECT_EQ(StringCchPrintfA(n, sizeof n, "%s", "ok"), S_OK);
}

TEST(WideStrings, ParseCompareAndConvert) {
    struct {
        const WCHAR* text;
        int value;
    } ints[] = {{u"42", 42}, {u"  -17x", -17}, {u"abc", 0}, {u"", 0}, {u"+8", 8},
                {u"99999999999", 2147483647}};
    // Parsing skips leading blanks and stops at the first character that is not a digit; no digits
    // give 0, and a value too large stops at 2147483647.
    for (auto& c : ints) EXPECT_EQ(_wtoi(c.text), c.value) << plat::ToUtf8(c.text);
    WCHAR* end;
    EXPECT_EQ(wcstoul(u"0x1F rest", &end, 0), 0x1Fu);
    EXPECT_EQ(std::u16string(end), u" rest");
    EXPECT_EQ(wcstoul(u"0x10", nullptr, 16), 16u);
    // With base 0 the prefix picks the base: a leading 0 means octal, so 017 is 8 + 7 = 15.
    EXPECT_EQ(wcstoul(u"017", nullptr, 0), 15u);
    EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), ~0ull);
    EXPECT_EQ(_wcsicmp(u"Mem1:", u"MEM1:"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
    EXPECT_EQ(_wcsnicmp(u"-Help", u"-HELPME", 5), 0);
    EXPECT_EQ(wcslen(u"four"), 4u);
    // The last character is a surrogate pair in UTF-16 and must become one 4-byte sequence, not
    // two of 3 bytes.
    EXPECT_EQ(plat::ToUtf8(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(plat::ToUtf16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u00e9\u20ac\U0001F600");
    EXPECT_EQ(plat::ToUtf16("\xFF"), u"\u00ff");  // not UTF-8: kept as Latin-1
    WCHAR small[4];
    EXPECT_EQ(StringCchCopyW(small, 4, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"abc");
}

}  // namespace
