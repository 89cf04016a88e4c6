// The simulated accelerator's compressed format: a 16-byte header, then one
// chunk per input buffer (and one for the object-type plane when there is
// one), each a {raw bytes, deflated bytes} pair of little-endian words and
// the deflated bytes. Lossless: decoding gives back the buffers encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwa {

using Bytes = std::vector<uint8_t>;

struct Image {
    uint32_t layout = 0;  // the plane layout of `buffers` (hwa::Layout)
    std::vector<Bytes> buffers;
    Bytes objectPlane;  // empty when there is none
};

// The encoded image; false when it would not fit `limit` bytes.
bool EncodeImage(const Image& image, size_t limit, Bytes* out, std::string* why);
// The image the bytes encode; false when they are not this format.
bool DecodeImage(const uint8_t* data, size_t size, Image* image, std::string* why);

// Planes of one colour each from buffers in `layout`: an interleaved buffer
// is split, planar buffers are taken as they are.
std::vector<Bytes> SplitPlanes(uint32_t layout, const std::vector<Bytes>& buffers);
// Output buffers in `layout` from single-colour planes (missing planes read as
// zeros); a single-plane layout takes the last plane.
std::vector<Bytes> JoinPlanes(uint32_t layout, const std::vector<Bytes>& planes);

// Number of colour planes and of buffers of a layout; 0 for an unknown one.
uint32_t LayoutPlanes(uint32_t layout);
uint32_t LayoutBuffers(uint32_t layout);

}  // namespace hwa
