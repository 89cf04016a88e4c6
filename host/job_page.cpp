#include "job_page.h"

#include <cstring>

namespace hostjob {

namespace {
// A small deterministic generator, so a page is the same in every run.
struct Rng {
    // Must not start at 0, since the shifts and XORs turn 0 into 0 again.
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};
// Appends the low byte first on any host: 0x01020304 adds 04 03 02 01.
void Put(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc) {
    static uint32_t table[256];
    // Entry 1 is nonzero once the table is filled, so it doubles as the mark for that.
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    // Inverting on entry and exit lets a result be passed back in to continue over the next block.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint32_t> PlanesOf(const PageDesc& desc) {
    if (desc.mono) return {3};
    return {0, 1, 2, 3};
}

uint32_t ActiveBeams(const PageDesc& desc) { return desc.mono ? 0xC0u : 0xFFu; }

BuiltPage BuildPage(const PageDesc& desc, uint32_t quid) {
    BuiltPage page;
    page.desc = desc;
    page.quid = quid;
    Rng rng{desc.seed * 2654435761u + quid + 1};
    const uint32_t across = desc.width / 64, down = desc.height / 64;
    if (desc.blockMode) {
        uint32_t tiles = across * down;
        page.image.resize(static_cast<size_t>(desc.tileBytes) * (tiles != 0 ? tiles : 1));
        for (auto& b : page.image) b = static_cast<uint8_t>(rng.Next());
        page.dataCrc = Crc32(page.image.data(), page.image.size());
    } else {
        // Tiles one after the other in the image; every seventh tile is a MAD
        // tile, which has no data.
        page.numTocs = across * down;
        for (uint32_t i = 0; i < page.numTocs; i++) {
            bool mad = i % 7 == 3;
            uint32_t size = mad ? 0 : desc.tileBytes / 2 + rng.Next() % (desc.tileBytes + 1);
            if (size > 0xFFFF) size = 0xFFFF;
            uint32_t offset = static_cast<uint32_t>(page.image.size());
            for (uint32_t k = 0; k < size; k++)
                page.image.push_back(static_cast<uint8_t>(rng.Next()));
            page.dataCrc = Crc32(page.image.data() + offset, size, page.dataCrc);
            while (page.image.size() % 4) page.image.push_back(0);
            bool last = i + 1 == page.numTocs;
            Put(page.tocs, mad ? 0 : offset);
            Put(page.tocs, (size << 16) | (0x80u << 8) | (mad ? 1u : 0u));
            Put(page.tocs, i << 4);
            Put(page.tocs, last ? 1u : (i + 1) << 4);
        }
    }
    uint32_t* c = page.client;
    c[1] = desc.tier3;
    c[2] = 1;  // standard hardware test
    c[4] = desc.tier2Data;
    c[9] = 64;
    c[10] = desc.videoBufferHeight;
    c[12] = desc.width;
    c[13] = desc.height;
    c[26] = desc.mono ? 2 : 0;
    c[29] = 2;  // 600 dpi
    c[30] = 2;
    c[31] = desc.blockMode ? 0 : 2;
    c[32] = 64;
    c[33] = page.numTocs;
    c[46] = static_cast<uint32_t>(page.tocs.size());
    c[47] = static_cast<uint32_t>(page.image.size());
    c[57] = desc.requestAbort;

    page.bm[0] = 0;
    for (int p = 0; p < 4; p++) page.bm[7 + 5 * p + 3] = desc.outputBits;

    uint32_t* v = page.video;
    v[1] = 2;  // beams per channel
    const float mhz = 88.0f;
    std::memcpy(&v[23], &mhz, 4);
    v[24] = desc.width + 80;
    v[25] = v[26] = 40;
    v[27] = 100;
    for (uint32_t g = 0; g < 4; g++) {
        uint32_t* group = v + 30 + 6 * g;
        group[0] = 2;      // top margin
        group[1] = 4;      // left margin
        group[3] = g;      // device index
        group[4] = 2 * g;  // first beam of the plane
    }
    return page;
}

}  // namespace hostjob
