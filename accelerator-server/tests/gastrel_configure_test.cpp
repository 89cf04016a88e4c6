// The argument block as the server fills it for a decompression, in process:
// the words the client's records decide, for each plane count and bypass.
#include <gtest/gtest.h>

#include <cstring>

#include "hwa_server.h"
#include "platform/output.h"
#include "platform/test_support.h"

namespace {

using namespace hwa_wire;

class Configure : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = plat::SetDebugSink([](std::string_view) {});
        ASSERT_EQ(allocBuffers(kHwaBufferBytes), 0);
        std::memset(svrStatics.pageInfo, 0, sizeof(svrStatics.pageInfo));
        for (uint32_t i = 0; i < kHwWords; i++) svrStatics.hwConfig[i] = 0x100 + i;
        uint32_t* p = svrStatics.pageInfo;
        p[kPageHeight] = 10;
        p[kPageWidth] = 20;
        p[kPagePlanes] = 4;
        p[kPageSizePerChannel] = 200;
        p[kPageTocSize] = 48;
        p[kPageCompSize] = 77;
        p[kPageVdpTocSize] = 64;
        p[kPageVdpCompSize] = 99;
        p[kPageLineSize] = 160;
        p[kPageWord11] = 11;
        p[kPageWord13] = 13;
        svrStatics.bypassMode = 0;
        svrStatics.hwConfig[kHwVdp] = 0;
        svrStatics.hwConfig[kHwPlanarOutput] = 1;
        svrStatics.hwConfig[kHwOtPlanePresent] = 1;
        for (int i = 20; i < 28; i++) svrStatics.hwConfig[i] = 0xA0 + i;
    }
    void TearDown() override { plat::SetDebugSink(old_); }

    plat::testing::TempDeviceRoot root_;
    plat::OutputSink old_;
};

TEST_F(Configure, DecompressionWordsFollowThePageAndTheHardwareConfiguration) {
    configureDriverEncode();
    compArgs[118] = 1234;  // what the compression wrote
    configureDriverDecode();
    const uint32_t* w = compArgs;
    const uint32_t* hw = svrStatics.hwConfig;
    EXPECT_EQ(w[75], 1u);
    EXPECT_EQ(w[30], hwaAddr(kDst4));
    EXPECT_EQ(w[34], 10u);  // line size / 16 with several planes
    EXPECT_EQ(w[35], 10u);
    EXPECT_EQ(w[44], 48u);
    EXPECT_EQ(w[47], 0u);
    EXPECT_EQ(w[50], hwaAddr(kDstC));
    EXPECT_EQ(w[54], 1234u);
    EXPECT_EQ(w[57], static_cast<uint32_t>(hwa::kLayoutPlanar4));
    for (int i = 0; i < 4; i++) EXPECT_EQ(w[60 + i], hwaAddr(static_cast<HwaBuffer>(kDst0 + i)));
    EXPECT_EQ(w[64], 200u);
    EXPECT_EQ(w[65], 40u);
    EXPECT_EQ(w[68], 0u);
    EXPECT_EQ(w[79], hw[3]);
    EXPECT_EQ(w[81], hw[11]);  // as the compression left it
    EXPECT_EQ(w[85], hw[7]);
    EXPECT_EQ(w[89], hw[19]);
    EXPECT_EQ(w[90], 0xB4B6B8BAu);  // low bytes of hw20, hw22, hw24, hw26
    EXPECT_EQ(w[91], 0xB5B7B9BBu);
    EXPECT_EQ(w[92], hw[28]);
    EXPECT_EQ(w[93], hw[29]);
    EXPECT_EQ(w[95], hw[30]);
    EXPECT_EQ(w[96], 11u);
    EXPECT_EQ(w[97], 13u);
    EXPECT_EQ(w[116], 2u);
    EXPECT_EQ(w[118], 0u);

    // A single plane, with compression bypassed.
    svrStatics.pageInfo[kPagePlanes] = 1;
    svrStatics.bypassMode = 2;
    configureDriverDecode();
    EXPECT_EQ(w[54], 77u);
    EXPECT_EQ(w[34], 40u);  // line size / 4 with one plane
    EXPECT_EQ(w[57], static_cast<uint32_t>(hwa::kLayoutSingle));
    EXPECT_EQ(w[60], hwaAddr(kDst3));
    EXPECT_EQ(w[61], 0u);
    EXPECT_EQ(w[65], 160u);
    EXPECT_EQ(w[90], 0xBAu << 24);
    EXPECT_EQ(w[91], 0xBBu << 24);

    // VDP: its compressed data, size and table of contents; interleaved output.
    svrStatics.pageInfo[kPagePlanes] = 3;
    svrStatics.hwConfig[kHwVdp] = 1;
    svrStatics.hwConfig[kHwPlanarOutput] = 0;
    configureDriverDecode();
    EXPECT_EQ(w[50], hwaAddr(kVdpC));
    EXPECT_EQ(w[54], 99u);
    EXPECT_EQ(w[55], 99u);
    EXPECT_EQ(w[40], hwaAddr(kVdpT));
    EXPECT_EQ(w[45], 64u);
    EXPECT_EQ(w[57], static_cast<uint32_t>(hwa::kLayoutInterleaved3));
    EXPECT_EQ(w[60], hwaAddr(kDst0));
    EXPECT_EQ(w[64], 800u);  // 4 x height x width
}

}  // namespace
