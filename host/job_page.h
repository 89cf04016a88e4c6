// Pages of a host test job, built from a small description: the client page
// record, a compressed image of tiles, its table of contents and the pipeline
// blocks a page needs, plus what the server must answer for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostjob {

struct PageDesc {
    uint32_t width = 512;  // pixels; tiled pages use whole 64-pixel tiles
    uint32_t height = 256;
    bool mono = false;       // colour mode 2: the black plane only
    bool blockMode = false;  // the whole image as one strip, no TOCs
    bool tier3 = true;       // the page ends with all beams done
    bool tier2Data = true;   // a video buffer header per plane after pipe done
    bool requestAbort = false;
    uint32_t videoBufferHeight = 64;
    uint32_t tileBytes = 256;  // mean compressed bytes per tile
    uint32_t outputBits = 4;   // pulse code bits per pixel of every plane
    uint32_t seed = 1;
};

struct BuiltPage {
    PageDesc desc;
    uint32_t quid = 0;
    uint32_t client[61] = {};
    std::vector<uint8_t> image;
    std::vector<uint8_t> tocs;  // 16-byte entries, next fields as offsets
    uint32_t numTocs = 0;
    uint32_t dataCrc = 0;  // CRC-32 of the tile data in TOC order (what the driver reads)
    uint32_t bm[27] = {};
    uint32_t video[54] = {};
};

BuiltPage BuildPage(const PageDesc& desc, uint32_t quid);

// CRC-32 (the zlib polynomial) of `n` bytes, continuing from `crc`.
uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0);

// The planes a page reports, in reply order.
std::vector<uint32_t> PlanesOf(const PageDesc& desc);
// Beams that drive the page's planes (two per plane).
uint32_t ActiveBeams(const PageDesc& desc);

}  // namespace hostjob
