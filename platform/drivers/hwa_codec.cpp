#include "hwa_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/format.h"
#include "platform/hwa.h"

namespace hwa {
namespace {

constexpr uint8_t kMagic[4] = {'H', 'W', 'Z', '1'};
constexpr size_t kHeaderBytes = 16;
// No chunk of a valid stream expands beyond one accelerator buffer.
constexpr uint32_t kMaxRaw = 4 * kBufferBytes;

void PutWord(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetWord(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool AddChunk(const Bytes& raw, Bytes* out) {
    uLongf room = compressBound(static_cast<uLong>(raw.size()));
    const size_t at = out->size();
    out->resize(at + 8 + room);
    if (compress2(out->data() + at + 8, &room, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK)
        return false;
    const uint32_t words[2] = {static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(room)};
    std::memcpy(out->data() + at, words, 8);  // the device is little-endian
    out->resize(at + 8 + room);
    return true;
}

}  // namespace

uint32_t LayoutPlanes(uint32_t layout) {
    switch (layout) {
        case kLayoutSingle:
            return 1;
        case kLayoutPlanar3:
        case kLayoutInterleaved3:
            return 3;
        case kLayoutPlanar4:
        case kLayoutInterleaved4:
            return 4;
        default:
            return 0;
    }
}

uint32_t LayoutBuffers(uint32_t layout) {
    switch (layout) {
        case kLayoutPlanar3:
            return 3;
        case kLayoutPlanar4:
            return 4;
        case kLayoutSingle:
        case kLayoutInterleaved3:
        case kLayoutInterleaved4:
            return 1;
        default:
            return 0;
    }
}

bool EncodeImage(const Image& image, size_t limit, Bytes* out, std::string* why) {
    out->assign(kMagic, kMagic + 4);
    PutWord(out, image.layout);
    PutWord(out, static_cast<uint32_t>(image.buffers.size()));
    PutWord(out, image.objectPlane.empty() ? 0 : 1);
    for (const Bytes& b : image.buffers)
        if (!AddChunk(b, out)) return *why = "deflate failed", false;
    if (!image.objectPlane.empty() && !AddChunk(image.objectPlane, out))
        return *why = "deflate failed", false;
    if (out->size() > limit) {
        *why = plat::FormatA("%u compressed bytes do not fit %u", (unsigned)out->size(),
                             (unsigned)limit);
        return false;
    }
    return true;
}

bool DecodeImage(const uint8_t* data, size_t size, Image* image, std::string* why) {
    if (size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0)
        return *why = "not a stream of this accelerator", false;
    image->layout = GetWord(data + 4);
    const uint32_t buffers = GetWord(data + 8);
    const uint32_t object = GetWord(data + 12);
    if (buffers > 4 || object > 1 || LayoutBuffers(image->layout) != buffers)
        return *why = "bad stream header", false;
    image->buffers.assign(buffers, {});
    image->objectPlane.clear();
    size_t at = kHeaderBytes;
    for (uint32_t i = 0; i < buffers + object; i++) {
        if (size - at < 8) return *why = "stream cut short", false;
        const uint32_t raw = GetWord(data + at), packed = GetWord(data + at + 4);
        at += 8;
        if (raw > kMaxRaw || packed > size - at) return *why = "stream cut short", false;
        Bytes& dst = i < buffers ? image->buffers[i] : image->objectPlane;
        dst.resize(raw);
        uLongf got = raw;
        if (uncompress(dst.data(), &got, data + at, packed) != Z_OK || got != raw)
            return *why = "damaged chunk", false;
        at += packed;
    }
    return true;
}

std::vector<Bytes> SplitPlanes(uint32_t layout, const std::vector<Bytes>& buffers) {
    if (layout != kLayoutInterleaved3 && layout != kLayoutInterleaved4) return buffers;
    const uint32_t n = LayoutPlanes(layout);
    const Bytes& mixed = buffers.empty() ? Bytes() : buffers[0];
    std::vector<Bytes> planes(n, Bytes(mixed.size() / n));
    for (size_t x = 0; x < mixed.size() / n; x++)
        for (uint32_t k = 0; k < n; k++) planes[k][x] = mixed[x * n + k];
    return planes;
}

std::vector<Bytes> JoinPlanes(uint32_t layout, const std::vector<Bytes>& planes) {
    const uint32_t n = LayoutPlanes(layout);
    if (layout == kLayoutSingle) return {planes.empty() ? Bytes() : planes.back()};
    if (layout == kLayoutPlanar3 || layout == kLayoutPlanar4) {
        std::vector<Bytes> out(n);
        for (uint32_t k = 0; k < n && k < planes.size(); k++) out[k] = planes[k];
        return out;
    }
    size_t length = 0;
    for (const Bytes& p : planes) length = std::max(length, p.size());
    Bytes mixed(length * n, 0);
    for (uint32_t k = 0; k < n && k < planes.size(); k++)
        for (size_t x = 0; x < planes[k].size(); x++) mixed[x * n + k] = planes[k][x];
    return {mixed};
}

}  // namespace hwa
