// Generator of the built-in test page (layout in svr_static_page_data.h).
#include "svr_static_page_data.h"

namespace {

constexpr uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// A table of `bytes` bytes: a tag, its size, then a byte ramp with the given
// step (threshold and curve tables are ramps of one kind or another).
std::vector<uint32_t> Ramp(uint32_t bytes, uint32_t tag, uint32_t step) {
    std::vector<uint32_t> t(bytes / 4);
    t[0] = tag;
    t[1] = bytes;
    for (uint32_t i = 2; i < t.size(); i++) {
        uint32_t w = 0;
        for (uint32_t j = 0; j < 4; j++) w |= (((i - 2) * 4 + j) * step & 0xFF) << (8 * j);
        t[i] = w;
    }
    return t;
}

// Colour conversion: tag; size with the byte offset of the plane-map word
// (less one word) in byte 6; a 3 x 3 unit matrix; the plane map; a curve.
constexpr uint32_t kCscPlaneMapWord = 12;
constexpr uint32_t kCscPlaneMap = 0xF;

std::vector<uint32_t> Csc() {
    std::vector<uint32_t> t = Ramp(kStaticCscBytes, Tag('C', 'S', 'C', '1'), 11);
    t[1] = ((kCscPlaneMapWord - 1) * 4) << 16 | kStaticCscBytes;
    for (uint32_t i = 0; i < 9; i++) t[2 + i] = (i % 4 == 0) ? 0x2000 : 0;
    t[11] = 0;
    t[kCscPlaneMapWord] = kCscPlaneMap;
    return t;
}

// Scaling: no semi-sharp doubling (words 14 and 15 clear).
std::vector<uint32_t> Scale() {
    std::vector<uint32_t> t = Ramp(kStaticScaleBytes, Tag('S', 'C', 'L', '1'), 16);
    t[14] = 0;
    t[15] = 0;
    return t;
}

// Tone accumulation, in the form the server builds from TAC blocks.
std::vector<uint32_t> Tac() {
    std::vector<uint32_t> t(kStaticTacBytes / 4, 0);
    const uint32_t header[6] = {0xA51CBEEF, 0xA5A5A5A5, 2, 0, 20, 8};
    for (uint32_t i = 0; i < 6; i++) t[i] = header[i];
    for (uint32_t p = 0; p < 4; p++) {
        uint32_t lut[5] = {8 + p, 16 + p, 24 + p, 32 + p, 40 + p};
        t[6 + 2 * p] = lut[0] | lut[1] << 6 | lut[2] << 12 | lut[3] << 18 | lut[4] << 24;
        t[7 + 2 * p] = 2 | 3 << 3 | 1 << 6 | 4 << 10;  // neg, pos, min, accumWhite
    }
    return t;
}

std::vector<uint32_t> Caret() {
    std::vector<uint32_t> t = Ramp(kStaticCaretBytes, Tag('C', 'R', 'T', '1'), 3);
    t[2] = kStaticCaretMode;
    return t;
}

// HAV table of plane p: word 14 selects the plane's linescreens; word 11 is
// the byte offset (less one word) of the video control word.
constexpr uint32_t kHavControlWord = 33;
constexpr uint32_t kHavControl = 0x0000A5C3;

std::vector<uint32_t> Hav(uint32_t p) {
    std::vector<uint32_t> t = Ramp(kStaticHavBytes[p], Tag('H', 'A', 'V', static_cast<char>('0' + p)), 5 + p);
    static const uint32_t kSelect[4] = {0, 0x00, 0x01, 0x09};  // by linescreen count
    t[14] = kSelect[kStaticLinescreens[p]];
    t[11] = (kHavControlWord - 1) * 4;
    t[kHavControlWord] = kHavControl;
    return t;
}

uint32_t XorShift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void Tiles(StaticPageData& d) {
    uint32_t dataTiles = 0;
    for (uint32_t r = 0; r < kStaticTilesDown; r++)
        for (uint32_t c = 0; c < kStaticTilesAcross; c++) dataTiles += !svrStaticTileIsBlank(r, c);

    d.tocs.assign(kStaticTocCount * 4, 0);
    d.image.assign(kStaticImageBytes, 0);
    const uint64_t totalWords = kStaticImageBytes / 4;
    uint32_t k = 0, offset = 0;
    for (uint32_t r = 0; r < kStaticTilesDown; r++) {
        for (uint32_t c = 0; c < kStaticTilesAcross; c++) {
            const uint32_t i = r * kStaticTilesAcross + c;
            uint32_t* toc = &d.tocs[4 * i];
            toc[2] = (r * kStaticTileSize * kStaticPageWidth + c * kStaticTileSize) << 4;
            toc[3] = i + 1 < kStaticTocCount ? (i + 1) * 16 : 1;  // E on the last
            if (svrStaticTileIsBlank(r, c)) {
                toc[1] = 1;  // MD: nothing to fetch
                continue;
            }
            // Sizes spread evenly so that the tiles fill the image exactly.
            const uint32_t size =
                static_cast<uint32_t>((k + 1) * totalWords / dataTiles - k * totalWords / dataTiles) * 4;
            k++;
            toc[0] = offset;
            toc[1] = size << 16;
            uint8_t* tile = &d.image[offset];
            const uint32_t head[4] = {kStaticTileMagic, r << 16 | c, svrStaticTileLevels(c), size};
            for (uint32_t w = 0; w < 4; w++)
                for (uint32_t b = 0; b < 4; b++) tile[4 * w + b] = static_cast<uint8_t>(head[w] >> (8 * b));
            uint32_t seed = (i + 1) * 0x9E3779B9u;
            for (uint32_t b = 16; b < size; b++) tile[b] = static_cast<uint8_t>(XorShift(seed));
            offset += size;
        }
    }
}

StaticPageData Build() {
    StaticPageData d;
    d.csc = Csc();
    d.scale = Scale();
    d.caret = Caret();
    d.trap = Ramp(kStaticTrapBytes, Tag('T', 'R', 'P', '1'), 7);
    d.tac = Tac();
    d.hitone = Ramp(kStaticHitoneBytes, Tag('H', 'I', 'T', '1'), 1);
    for (uint32_t p = 0; p < 4; p++) {
        const char plane = "CMYK"[p];
        d.hav[p] = Hav(p);
        d.ls[0][p] = Ramp(kStaticLs0Bytes[p], Tag('L', 'S', '0', plane), 9 + p);
        d.ls[1][p] = Ramp(kStaticLs1Bytes, Tag('L', 'S', '1', plane), 13 + p);
        d.ls[2][p] = Ramp(kStaticLs2Bytes, Tag('L', 'S', '2', plane), 17 + p);
    }
    Tiles(d);
    return d;
}

}  // namespace

uint32_t svrStaticTileLevels(uint32_t column) {
    // C, M, Y, K in bytes 0 to 3.
    static const uint32_t kBars[8] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000,
                                      0x0000FFFF, 0x00FF00FF, 0x00FFFF00, 0x80000000};
    const uint32_t inner = kStaticTilesAcross - 2;
    const uint32_t bar = column == 0 ? 0 : (column - 1) * 8 / inner;
    return kBars[bar < 8 ? bar : 7];
}

const StaticPageData& svrStaticPageData() {
    static const StaticPageData data = Build();
    return data;
}
