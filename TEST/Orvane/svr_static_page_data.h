// The built-in test page that the server prints without a client: its
// pipeline tables, its tables of contents and its compressed image.
//
// The page is 4736 x 6080 pixels (a letter sheet at 600 dpi inside the paper
// margins), cut into 64 x 64 tiles: 74 tiles across, 95 down, one TOC per
// tile in row order. The blank one-tile frame around the page is made of MAD
// tiles (no data); every other tile carries a coded tile of its own:
//
//   word 0  kStaticTileMagic
//   word 1  row << 16 | column
//   word 2  the tile's C, M, Y, K levels (bytes 0 to 3): the colour bars
//   word 3  the tile's size in bytes
//   then    the coded body, a deterministic byte stream
//
// The data tiles lie back to back in TOC order and fill the compressed image
// exactly, so the CRC-32 of the whole image is the CRC of every tile the
// pipeline fetches.
//
// The data is produced once, on first use, by the generator in
// svr_static_page_data.cpp (a compact description rather than a stored
// image), and is constant from then on.
#pragma once

#include <cstdint>
#include <vector>

// Page geometry.
constexpr uint32_t kStaticPageWidth = 4736;
constexpr uint32_t kStaticPageHeight = 6080;
constexpr uint32_t kStaticTileSize = 64;
constexpr uint32_t kStaticTilesAcross = kStaticPageWidth / kStaticTileSize;  // 74
constexpr uint32_t kStaticTilesDown = kStaticPageHeight / kStaticTileSize;   // 95
constexpr uint32_t kStaticTocCount = kStaticTilesAcross * kStaticTilesDown;  // 7030
constexpr uint32_t kStaticTocBytes = kStaticTocCount * 16;                   // 112480
constexpr uint32_t kStaticImageBytes = 1866004;
constexpr uint32_t kStaticTileMagic = 0x314C4954;  // "TIL1"
static_assert(kStaticTocCount == 7030 && kStaticTocBytes == 112480);
static_assert(kStaticImageBytes % 4 == 0, "tile pointers are word aligned");

// Table sizes in bytes.
constexpr uint32_t kStaticCscBytes = 88;
constexpr uint32_t kStaticScaleBytes = 64;
constexpr uint32_t kStaticCaretBytes = 964;
constexpr uint32_t kStaticTrapBytes = 176;
constexpr uint32_t kStaticTacBytes = 72;
constexpr uint32_t kStaticHavBytes[4] = {192, 192, 188, 184};
constexpr uint32_t kStaticLs0Bytes[4] = {720, 720, 656, 588};
constexpr uint32_t kStaticLs1Bytes = 1748;
constexpr uint32_t kStaticLs2Bytes = 1348;
constexpr uint32_t kStaticHitoneBytes = 32816;

// Linescreens per plane as the HAV tables select them (word 14): cyan and
// magenta have three, yellow two, black one.
constexpr int kStaticLinescreens[4] = {3, 3, 2, 1};
// Word 2 of the CARET table set; 10 would mark a page for the 1200-dpi path.
constexpr uint32_t kStaticCaretMode = 6;

struct StaticPageData {
    std::vector<uint32_t> csc, scale, caret, trap, tac, hitone;
    std::vector<uint32_t> hav[4];
    std::vector<uint32_t> ls[3][4];  // linescreen n of plane p
    std::vector<uint32_t> tocs;      // 4 words per TOC, as a client sends them
    std::vector<uint8_t> image;
};

// The built-in page (built on first call).
const StaticPageData& svrStaticPageData();

// The C, M, Y, K levels (bytes 0 to 3) of the tile in `column`: eight bars
// across the page (cyan, magenta, yellow, black, blue, green, red, grey).
uint32_t svrStaticTileLevels(uint32_t column);
// True for the tiles of the blank frame, which are MAD tiles.
inline bool svrStaticTileIsBlank(uint32_t row, uint32_t column) {
    return row == 0 || column == 0 || row + 1 == kStaticTilesDown ||
           column + 1 == kStaticTilesAcross;
}
