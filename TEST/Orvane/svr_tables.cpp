// Built-in tables that every page's strip queue points at: the quantisation
// tables, the Huffman decode table and the colour conversion default.
#include <array>
#include <cstdint>

#include "svr_state.h"

namespace {

// JPEG's example luminance and chrominance quantisation tables, row by row.
constexpr uint8_t kLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr uint32_t halve(uint32_t v) { return (v * 50 + 50) / 100; }

constexpr std::array<uint32_t, 3 * 64> makeQuant() {
    std::array<uint32_t, 3 * 64> t{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t[8 * r + c] = halve(kLuma[8 * c + r]);  // transposed
    t[35] = 36;  // the hardware's table differs from the scaled one here
    for (int i = 0; i < 64; ++i) t[64 + i] = halve(kChroma[i]);
    return t;
}

// The decode table in the driver's packed form: 32 header words of 0x66, the
// code tables, and 40 groups of four equal words (one per colour plane) at the
// end. The code tables hold JPEG's example DC code lengths and values for
// luminance and chrominance, one byte per word, padded with zeros.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

constexpr std::array<uint32_t, 1696> makeHuff() {
    std::array<uint32_t, 1696> t{};
    for (int i = 0; i < 32; ++i) t[i] = 0x66;
    int w = 32;
    for (uint8_t b : kDcLumaBits) t[w++] = b;
    for (int v = 0; v < 12; ++v) t[w++] = static_cast<uint32_t>(v);
    for (uint8_t b : kDcChromaBits) t[w++] = b;
    for (int v = 0; v < 12; ++v) t[w++] = static_cast<uint32_t>(v);
    for (int g = 0; g < 40; ++g)
        for (int p = 0; p < 4; ++p) t[1696 - 160 + 4 * g + p] = static_cast<uint32_t>(g + 1);
    return t;
}

}  // namespace

alignas(16) const std::array<uint32_t, 3 * 64> g_svrQuantTables = makeQuant();
alignas(16) const std::array<uint32_t, 1696> g_svrHuffTable = makeHuff();
alignas(16) const std::array<uint32_t, 12> g_svrCscDefault = {
    0x6614E001, 0, 0x2000, 0, 0, 0, 0x2000, 0, 0, 0, 0x2000, 0x10};
