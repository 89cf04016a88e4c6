// The helpers of the raw layer and the bounded line printer, in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "print_line.h"
#include "sectors.h"

namespace tembrak_test {
namespace {

TEST(HexDump, PrintsWholeBlocksOnly) {
    std::vector<BYTE> data(1024, 0);
    for (DWORD length : {0u, 1u, 511u}) {
        // Each length gets its own capture, so the text checked belongs to a single call. Lengths
        // below 512 hold no whole block and must print nothing.
        ConsoleCapture c;
        HexDump(data.data(), length);
        EXPECT_EQ(c.text(), "") << length;
    }
    std::string block, blocks;
    {
        ConsoleCapture c;
        // 1000 bytes are one block of 512 and a rest of 488 that is dropped, so this text serves
        // as the sample of a single block.
        HexDump(data.data(), 1000);
        block = c.text();
    }
    {
        ConsoleCapture c;
        HexDump(data.data(), 1024);
        blocks = c.text();
    }
    const std::string stars = "***************************************************\r\n";
    // A block: the stars, the column header, 32 lines, a line end, the stars.
    EXPECT_EQ(
        block.rfind(stars + "Address :+0 +1 +2 +3 +4 +5 +6 +7:+8 +9 +a +b +c +d +e +f\r\n", 0), 0u);
    // Two line ends for the stars and the header, 32 for the lines (512 / 16), and two for the
    // closing line end and stars.
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 2 + 32 + 2);
    EXPECT_EQ(block.substr(block.size() - stars.size() - 2), "\r\n" + stars);
    // Sizes are compared, not text, because the line addresses differ between the two blocks.
    EXPECT_EQ(blocks.size(), 2 * block.size());
}

TEST(HexDump, LineShowsHexWithColonAfterEighthByteAndATextColumn) {
    std::vector<BYTE> data(512, 0);
    const char* first = "ABCDEFGHyz{~ 0\x1f\x80";
    memcpy(data.data(), first, 16);
    ConsoleCapture c;
    HexDump(data.data(), 512);
    std::string out = c.text();
    // A dump line is preceded by its line end, so the first newline after the header (the 4 skips
    // "+f\r\n") is directly before the first address.
    size_t line = out.find("\n", out.find("+f\r\n") + 4);
    ASSERT_NE(line, std::string::npos);
    std::string text = out.substr(line + 1, 8 + 1 + 48 + 17);
    // The address of the line, then the bytes.
    char address[16];
    // The address shows only the low 32 bits of the pointer, so the cast cuts it the same way.
    snprintf(address, sizeof address,
             "%08x:", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data.data())));
    EXPECT_EQ(text.substr(0, 9), address);
    // In the text column a blank follows the seventh character, while the hex colon follows the
    // eighth byte. The values 7a, 7b, 7e, 1f and 80 appear as dots; y, the blank and 0 appear as
    // themselves.
    EXPECT_EQ(text.substr(9), "41 42 43 44 45 46 47 48:79 7a 7b 7e 20 30 1f 80 ABCDEFG Hy... 0..");
}

TEST(FillRandomRuns, RunsCarryTheirLengthAndFollowTheGenerator) {
    // The generator's first draws decide the runs; a run's bytes hold its
    // length (cut to what remains), modulo 256.
    for (unsigned seed : {0u, 1u, 7u, 12345u}) {
        srand(seed);
        std::vector<int> draws;
        // One draw per run, from 1 to 512. The 64 draws must add up to at least the longest
        // buffer, 4096, as the loop below indexes them without a check.
        for (int i = 0; i < 64; ++i) draws.push_back(rand() % 512 + 1);
        for (DWORD length : {1u, 3u, 300u, 512u, 4096u}) {
            std::vector<BYTE> buffer(length + 8, 0xEE);
            // Seeding again makes the function draw the same numbers as recorded above.
            srand(seed);
            FillRandomRuns(buffer.data(), length);
            DWORD at = 0;
            for (size_t d = 0; at < length; ++d) {
                // With draws 200 and 150 and a length of 300, the second run is cut to 100 and its
                // bytes hold 100, not 150. A run of 300 holds 44, and one of 512 holds 0.
                DWORD run = std::min<DWORD>(static_cast<DWORD>(draws[d]), length - at);
                for (DWORD k = 0; k < run; ++k)
                    ASSERT_EQ(buffer[at + k], static_cast<BYTE>(run))
                        << "seed " << seed << " length " << length << " at " << at + k;
                at += run;
            }
            // The eight extra bytes must keep 0xEE, which shows that nothing was written past the
            // length.
            for (size_t k = length; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], 0xEE);
        }
    }
}

TEST(AlignBuffer64, FirstAlignedAddressOrNullForSmallBuffers) {
    alignas(64) static BYTE area[256];
    // 128 is the smallest size accepted, even when the buffer is already aligned.
    EXPECT_EQ(AlignBuffer64(area, 127), nullptr);
    EXPECT_EQ(AlignBuffer64(area, 128), area);
    // Each shifted start rounds up to area + 64, and 128 bytes from the largest shift still end
    // inside the 256-byte area.
    for (int shift : {1, 17, 63}) {
        BYTE* p = static_cast<BYTE*>(AlignBuffer64(area + shift, 128));
        EXPECT_EQ(p, area + 64) << shift;
    }
}

TEST(PrintLine, PrintsUpTo255CharactersAndNothingBeyond) {
    struct Case {
        size_t length;
        int32_t result;
    };
    for (Case k : {Case{0, 0}, Case{254, 0}, Case{255, 0}, Case{256, -1}, Case{1000, -1}}) {
        std::u16string text(k.length, u'x');
        ConsoleCapture c;
        EXPECT_EQ(PrintLine(u"%s", text.c_str()), k.result) << k.length;
        // Text that is too long is not shortened: at 256 characters the call returns -1 and the
        // console stays empty.
        EXPECT_EQ(c.text(), k.result == 0 ? std::string(k.length, 'x') : "") << k.length;
    }
    // A percent sign in the formatted text is printed as it stands.
    ConsoleCapture c;
    EXPECT_EQ(PrintLine(u"%s %d%%\r\n", u"100%s", 5), 0);
    EXPECT_EQ(c.text(), "100%s 5%\r\n");
}

}  // namespace
}  // namespace tembrak_test
