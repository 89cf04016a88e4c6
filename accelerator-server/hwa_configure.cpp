// The accelerator's argument block for a compression and for the
// decompression that follows it.
#include <cstring>

#include "hwa_server.h"

using namespace hwa_wire;

uint32_t compArgs[hwa::kArgWords];

namespace {

// Plane layout code: 4 planes 2 planar / 4 interleaved, 3 planes 1 / 3, else 0.
uint32_t layoutFor(uint32_t planes, bool planar) {
    if (planes == 4) return planar ? hwa::kLayoutPlanar4 : hwa::kLayoutInterleaved4;
    if (planes == 3) return planar ? hwa::kLayoutPlanar3 : hwa::kLayoutInterleaved3;
    return hwa::kLayoutSingle;
}

uint32_t blockSizeCode(uint32_t code) {
    switch (code) {
        case 1:
            return 16;
        case 2:
            return 32;
        case 3:
            return 48;
        case 4:
            return 64;
        case 8:
            return 128;
        case 16:
            return 256;
        case 32:
            return 512;
        case 64:
            return 1024;
        case 128:
            return 2048;
        default:
            return 4080;
    }
}

// Hardware words both runs carry into words 79, 80, 82, 83 and 84.
void copyCodecWords(uint32_t* w, const uint32_t* hw) {
    w[79] = hw[3];
    w[80] = hw[5];
    w[82] = hw[6];
    w[83] = hw[8];
    w[84] = hw[9];
}

// Lists the 32-bit words of the VDP table of contents, never past its buffer.
void logVdpToc(const WCHAR* format) {
    const BYTE* toc = svrStatics.buffer[kVdpT];
    if (!toc || g_debugMsgLevel < 2) return;
    uint32_t bytes = svrStatics.pageInfo[kPageVdpTocSize];
    if (bytes > kHwaBufferBytes) bytes = kHwaBufferBytes;
    for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
        uint32_t word;
        std::memcpy(&word, toc + at, 4);
        hwaLog(2, kHwaTrace, 0, u"configureDriverDecode", format, at, word);
    }
}

}  // namespace

int configureDriverEncode() {
    uint32_t* w = compArgs;
    const uint32_t* p = svrStatics.pageInfo;
    const uint32_t* hw = svrStatics.hwConfig;
    const bool scaler = hw[kHwScaler] != 0, tile = hw[kHwTileMode] != 0, vdp = hw[kHwVdp] != 0;
    const uint32_t planes = p[kPagePlanes];
    const bool planar = hw[kHwPlanarInput] != 0;

    std::memset(compArgs, 0, sizeof(compArgs));
    w[0] = p[kPageHeight];
    w[1] = p[kPageWidth];
    w[2] = hw[32];
    if (scaler) {
        for (int i = 0; i < 3; i++) w[3 + i] = hw[34 + i];
        for (int i = 0; i < 7; i++) w[7 + i] = hw[38 + i];
        w[19] = hwaAddr(kCds);
        w[23] = p[kPageSizePerChannel];
    }
    w[26] = tile && hw[kHwTocVersion] == 2 ? 1 : 0;
    w[28] = w[38] = w[48] = w[58] = 1;
    if (hw[kHwOtPlanePresent]) {
        w[30] = hwaAddr(kSrc4);
        w[34] = p[kPageOtSize];
    }
    if (tile) {
        w[40] = hwaAddr(kDstT);
        w[44] = vdp ? p[kPageVdpTocSize] : p[kPageTocSize];
        if (vdp) w[45] = p[kPageVdpTocSize];
    }
    w[47] = layoutFor(planes, planar);
    if (planar && (planes == 4 || planes == 3)) {
        for (uint32_t i = 0; i < planes; i++)
            w[50 + i] = hwaAddr(static_cast<HwaBuffer>(kSrc0 + i));
    } else {
        w[50] = hwaAddr(kSrc3);
    }
    w[54] = p[kPageSizePerChannel];
    w[60] = hwaAddr(kDstC);
    w[64] = p[kPageSizePerChannel] * 8;
    w[67] = blockSizeCode(hw[kHwBlockSize]);
    w[68] = planes == 4 ? 0x01040015u : planes == 3 ? 0x01040010u : 0x0104000Cu;
    w[74] = 128;
    copyCodecWords(w, hw);
    w[81] = hw[11];
    w[96] = p[kPageWord11];
    w[116] = 2;
    return 0;
}

int configureDriverDecode() {
    const WCHAR* fn = u"configureDriverDecode";
    uint32_t* w = compArgs;
    const uint32_t* p = svrStatics.pageInfo;
    const uint32_t* hw = svrStatics.hwConfig;
    const bool vdp = hw[kHwVdp] != 0, ot = hw[kHwOtPlanePresent] || hw[kHwWord3];
    const uint32_t planes = p[kPagePlanes];
    const bool planar = hw[kHwPlanarOutput] != 0;
    const bool several = planes == 4 || planes == 3;

    if (vdp) logVdpToc(u"configureDriverDecode(): TOC[0x%08x] = 0x%08x \n");
    w[2] = hw[32];
    w[75] = 1;
    w[30] = ot ? hwaAddr(kDst4) : 0;
    if (ot) w[34] = w[35] = planes == 1 ? p[kPageLineSize] / 4 : p[kPageLineSize] / 16;
    if (vdp) w[40] = hwaAddr(kVdpT);
    w[44] = p[kPageTocSize];
    if (vdp) w[45] = p[kPageVdpTocSize];
    w[47] = 0;
    w[50] = hwaAddr(vdp ? kVdpC : kDstC);
    if (vdp) {
        w[54] = w[55] = p[kPageVdpCompSize];
    } else if (svrStatics.bypassMode == 2) {
        w[54] = p[kPageCompSize];
    } else {
        w[54] = w[118];  // what the last compression wrote
    }
    w[57] = layoutFor(planes, planar);
    for (int i = 0; i < 4; i++) w[60 + i] = 0;
    if (planar && several) {
        for (uint32_t i = 0; i < planes; i++)
            w[60 + i] = hwaAddr(static_cast<HwaBuffer>(kDst0 + i));
    } else {
        w[60] = hwaAddr(several ? kDst0 : kDst3);
    }
    const uint32_t area = p[kPageHeight] * p[kPageWidth];
    w[64] = several && !planar ? 4 * area : area;
    w[65] = planar && several ? p[kPageLineSize] / 4 : p[kPageLineSize];
    w[68] = 0;
    copyCodecWords(w, hw);  // word 81 stays as the compression left it
    w[85] = hw[7];
    for (int i = 0; i < 4; i++) w[86 + i] = hw[16 + i];
    if (several) {
        w[90] =
            (hw[20] & 0xFF) << 24 | (hw[22] & 0xFF) << 16 | (hw[24] & 0xFF) << 8 | (hw[26] & 0xFF);
        w[91] =
            (hw[21] & 0xFF) << 24 | (hw[23] & 0xFF) << 16 | (hw[25] & 0xFF) << 8 | (hw[27] & 0xFF);
    } else {
        w[90] = hw[26] << 24;
        w[91] = hw[27] << 24;
    }
    w[92] = hw[28];
    w[93] = hw[29];
    w[95] = hw[30];
    w[96] = p[kPageWord11];
    w[97] = p[kPageWord13];

    const uint32_t maskSize = p[kPageVdpMaskSize];
    if (vdp && maskSize != 0) {
        // One table entry per 512 bytes of mask data, as many as both the
        // table and the mask data left in its buffer hold.
        BYTE* data = svrStatics.maskData;
        uint32_t* table = reinterpret_cast<uint32_t*>(svrStatics.buffer[kVdpMask]);
        uint32_t masks = maskSize / 512 + (maskSize % 512 ? 1 : 0);
        uint32_t fit = 0;
        if (data && table) {
            const BYTE* dataEnd = svrStatics.buffer[kVdpMaskData] + kHwaBufferBytes;
            fit = static_cast<uint32_t>(dataEnd - data) / 512;
            if (fit > kHwaBufferBytes / 4) fit = kHwaBufferBytes / 4;
        }
        if (masks > fit) {
            hwaLog(
                0, kHwaError, kHwaErrorCode, fn,
                u"configureDriverDecode(): ERROR: %u masks, room for %u; the rest are left out\n",
                masks, fit);
            masks = fit;
        }
        hwaLog(1, kHwaTrace, 0, fn,
               u"configureDriverDecode(): svrStatics.pageInfo.vdpMaskSize = 0x%08x \n", maskSize);
        hwaLog(1, kHwaTrace, 0, fn, u"configureDriverDecode(): vdpMaskPtr = 0x%08x \n",
               p[kPageMaskPtr]);
        for (uint32_t i = 0; i < masks; i++)
            table[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data + i * 512));
        w[99] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
        w[100] = maskSize;
        w[101] = hwaAddr(kVdpMask);
        w[102] = (maskSize >> 9) < masks ? maskSize >> 9 : masks;
        hwaLog(1, kHwaTrace, 0, fn,
               u"configureDriverDecode(): compArgs.tnt.maskPtrTablePtr = 0x%08x \n", w[101]);
        hwaLog(1, kHwaTrace, 0, fn,
               u"configureDriverDecode(): compArgs.tnt.maskPtrTableSize (in words) = 0x%08x \n",
               w[102]);
        if (data) svrStatics.maskData = data + masks * 512;
    }
    if (vdp) logVdpToc(u"configureDriverDecode 2nd(): TOC[0x%08x] = 0x%08x \n");
    w[116] = 2;
    w[117] = 0;
    w[118] = 0;
    return 0;
}
