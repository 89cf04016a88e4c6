// The image compression accelerator "HWA1:" and its companion block "MRC1:":
// request codes and the argument block of a compression or decompression run.
// Both runs pass the 504-byte block as the input buffer with no output buffer;
// the driver reads its inputs from the buffers the block names and writes its
// results (status, output size, scaled size) back into the block.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace hwa {

constexpr DWORD kIoctlCompress = 0x1E0010u;
constexpr DWORD kIoctlDecompress = 0x1E0014u;
// State dumps ("HWA1:" and "MRC1:"), each with a StateDumpRequest.
constexpr DWORD kIoctlDumpErrorLog = 0x1E0038u;  // HWA_IOCTL_DUMP_ERROR_LOG
constexpr DWORD kIoctlDumpHistory = 0x1E0040u;   // HWA_IOCTL_DUMP_HISTORY
constexpr DWORD kIoctlDumpDrosk = 0x1E0048u;     // HWA_IOCTL_DUMP_DROSK

// Every buffer the accelerator reads or writes holds at most this many bytes.
constexpr uint32_t kBufferBytes = 0x300000;

constexpr uint32_t kArgWords = 126;
constexpr uint32_t kArgBytes = kArgWords * 4;
static_assert(kArgBytes == 504);

// Words of the argument block the simulated accelerator reads or writes.
enum ArgWord : uint32_t {
    kArgHeight = 0,
    kArgWidth = 1,
    kArgScaledPtr = 19,   // scaler output, 0 when the scaler is off
    kArgScaledSize = 23,  // in: room; out: bytes of the scaled image
    kArgOtPtr = 30,       // the object-type plane
    kArgOtSize = 34,
    kArgTocPtr = 40,  // table of contents out (compression), 0 for none
    kArgTocSize = 44,
    kArgInLayout = 47,    // compression input layout
    kArgInPtr = 50,       // 50..53: input buffers
    kArgInSize = 54,      // bytes per input plane (compressed bytes for a decompression)
    kArgOutLayout = 57,   // decompression output layout
    kArgOutPtr = 60,      // 60..63: output buffers
    kArgOutSize = 64,     // bytes per output buffer (decompression)
    kArgDecompress = 75,  // 1 in a decompression block
    kArgStatus = 116,
    kArgOutBytes = 118,  // compressed bytes, or bytes written per output buffer
};

// Plane layouts (words 47 and 57).
enum Layout : uint32_t {
    kLayoutSingle = 0,
    kLayoutPlanar3 = 1,
    kLayoutPlanar4 = 2,
    kLayoutInterleaved3 = 3,
    kLayoutInterleaved4 = 4,
};

// Status values of word 116.
enum Status : uint32_t {
    kStatusOk = 0,
    kStatusArguments = 1,
    kStatusCompression = 2,
    kStatusDecompression = 3,
    kStatusInternal = 4,
};

}  // namespace hwa
