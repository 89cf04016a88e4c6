// The simulated accelerator "HWA1:" and the imaging drivers' debug dumps:
// lossless runs and layout changes, arguments that do not fit, the request
// log, and the texts the dumps answer (made, given by the profile, failing).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/cvd.h"
#include "platform/hwa.h"
#include "platform/state_dump.h"
#include "platform/test_support.h"

namespace {

// The request blocks carry addresses as 32-bit words, so a buffer must lie below 4 GiB to survive
// this cast; higher bits are dropped silently.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

HANDLE Open(const char16_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

struct Planes {
    std::vector<std::vector<uint8_t>> in, out;
    // RoundTrip states no output size for the compress run, so this buffer has the full
    // kBufferBytes.
    std::vector<uint8_t> packed = std::vector<uint8_t>(hwa::kBufferBytes);
    // There are four output vectors however many planes go in, because RoundTrip fills four output
    // pointers each time.
    Planes(uint32_t buffers, uint32_t bytes) : in(buffers, std::vector<uint8_t>(bytes)), out(4) {
        // Bytes come in runs of seven equal values, and planes start 31 apart so that swapped
        // planes show. Byte 14 of plane 1 is 14 / 7 + 31 = 33; larger sums wrap at 256.
        for (uint32_t k = 0; k < buffers; k++)
            for (uint32_t i = 0; i < bytes; i++) in[k][i] = static_cast<uint8_t>(i / 7 + k * 31);
    }
};

class Hwa1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        h_ = Open(u"HWA1:");
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(h_); }

    // Compresses `p.in` in `inLayout`, then decompresses into `outLayout`
    // buffers of `outBytes` each.
    void RoundTrip(Planes& p, uint32_t inLayout, uint32_t planeBytes, uint32_t outLayout,
                   uint32_t outBytes) {
        uint32_t w[hwa::kArgWords] = {};
        w[hwa::kArgInLayout] = inLayout;
        // The input pointers are consecutive words from kArgInPtr, one per plane; pointers not set
        // here stay 0.
        for (size_t k = 0; k < p.in.size(); k++) w[hwa::kArgInPtr + k] = Addr(p.in[k].data());
        w[hwa::kArgInSize] = planeBytes;
        w[hwa::kArgOutPtr] = Addr(p.packed.data());
        // A nonzero start value means that the 0 checked below must have been written by the
        // driver. The request log test also looks for this 2.
        w[hwa::kArgStatus] = 2;
        ASSERT_EQ(
            DeviceIoControl(h_, hwa::kIoctlCompress, w, sizeof(w), nullptr, 0, nullptr, nullptr),
            TRUE);
        ASSERT_EQ(w[hwa::kArgStatus], 0u);
        // The packed length is known only from the compress run's answer, and the decompress run
        // needs it as its input size.
        const uint32_t packed = w[hwa::kArgOutBytes];
        uint32_t d[hwa::kArgWords] = {};
        d[hwa::kArgInPtr] = Addr(p.packed.data());
        d[hwa::kArgInSize] = packed;
        d[hwa::kArgOutLayout] = outLayout;
        d[hwa::kArgOutSize] = outBytes;
        for (int k = 0; k < 4; k++) {
            // The 0xEE fill makes a buffer the driver left alone recognisable. It must come before
            // Addr, since assign may move the vector's storage.
            p.out[k].assign(outBytes, 0xEE);
            d[hwa::kArgOutPtr + k] = Addr(p.out[k].data());
        }
        d[hwa::kArgStatus] = 2;
        ASSERT_EQ(
            DeviceIoControl(h_, hwa::kIoctlDecompress, d, sizeof(d), nullptr, 0, nullptr, nullptr),
            TRUE);
        ASSERT_EQ(d[hwa::kArgStatus], 0u);
        // The count is the output buffer's size, not the plane's: 64 bytes unpacked into an
        // 80-byte buffer report 80.
        EXPECT_EQ(d[hwa::kArgOutBytes], outBytes);
    }

    // Built with the fixture object, so the root exists before SetUp opens the device, and it is
    // destroyed only after TearDown has closed the handle.
    plat::testing::TempDeviceRoot root_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(Hwa1Test, RunsAreLosslessAndLayoutsConvert) {
    {
        Planes p(4, 5000);
        RoundTrip(p, hwa::kLayoutPlanar4, 5000, hwa::kLayoutPlanar4, 5000);
        for (int k = 0; k < 4; k++) EXPECT_EQ(p.out[k], p.in[k]) << k;
    }
    {
        // Planar in, interleaved out: pixel by pixel, plane 0 first.
        Planes p(3, 100);
        // Three planes of 100 bytes become one buffer of 300. Pixel 2 of plane 1 lands at 2 * 3 +
        // 1 = 7.
        RoundTrip(p, hwa::kLayoutPlanar3, 100, hwa::kLayoutInterleaved3, 300);
        for (int x = 0; x < 100; x++)
            for (int k = 0; k < 3; k++) ASSERT_EQ(p.out[0][x * 3 + k], p.in[k][x]);
        EXPECT_EQ(p.out[1], std::vector<uint8_t>(300, 0xEE));  // not an output buffer
    }
    {
        // A bigger output buffer is filled with zeros after the plane.
        Planes p(1, 64);
        RoundTrip(p, hwa::kLayoutSingle, 64, hwa::kLayoutSingle, 80);
        EXPECT_TRUE(std::equal(p.in[0].begin(), p.in[0].end(), p.out[0].begin()));
        EXPECT_EQ(std::vector<uint8_t>(p.out[0].begin() + 64, p.out[0].end()),
                  std::vector<uint8_t>(16, 0));
    }
    // Both runs of each round trip are in the request log as they arrived.
    const std::string log = root_.ReadFile("run/hwa1/requests.bin");
    // Three round trips make six records of 508 bytes, each beginning with the 4-byte request code
    // and followed by the argument words.
    ASSERT_EQ(log.size(), 6u * 508);
    uint32_t code, status;
    // Offset 508 is the second record, the first round trip's decompress run. Its status is still
    // the caller's 2, not the driver's 0, so the record holds the block as it was before the
    // answer.
    std::memcpy(&code, log.data() + 508, 4);
    std::memcpy(&status, log.data() + 508 + 4 + 4 * hwa::kArgStatus, 4);
    EXPECT_EQ(code, hwa::kIoctlDecompress);
    EXPECT_EQ(status, 2u);
}

TEST_F(Hwa1Test, WhatDoesNotFitIsAnArgumentsErrorAndFaultsAreNotRecorded) {
    std::vector<uint8_t> buffer(16);
    struct Case {
        DWORD code;
        uint32_t word, value;
    } cases[] = {
        {hwa::kIoctlCompress, hwa::kArgInSize, hwa::kBufferBytes + 1},
        {hwa::kIoctlCompress, hwa::kArgInLayout, 9},
        {hwa::kIoctlCompress, hwa::kArgInPtr, 0},  // unreadable
        {hwa::kIoctlDecompress, hwa::kArgOutSize, hwa::kBufferBytes + 1},
        {hwa::kIoctlDecompress, hwa::kArgOutPtr, 4},  // unwritable
    };
    for (const Case& c : cases) {
        uint32_t w[hwa::kArgWords] = {};
        // The block starts out with a valid 16-byte buffer for both directions, so the single word
        // replaced below is what causes the refusal.
        w[hwa::kArgInPtr] = w[hwa::kArgOutPtr] = Addr(buffer.data());
        w[hwa::kArgInSize] = w[hwa::kArgOutSize] = 16;
        w[c.word] = c.value;
        // The call itself succeeds even for bad arguments; the refusal is reported in the status
        // word, with no output bytes.
        ASSERT_EQ(DeviceIoControl(h_, c.code, w, sizeof(w), nullptr, 0, nullptr, nullptr), TRUE);
        EXPECT_EQ(w[hwa::kArgStatus], hwa::kStatusArguments) << c.word;
        EXPECT_EQ(w[hwa::kArgOutBytes], 0u);
    }
    // Requests refused for their arguments are still logged, one record for each of the five
    // cases.
    EXPECT_EQ(root_.ReadFile("run/hwa1/requests.bin").size(), 5u * 508);

    // A short block is refused; a faulted request never reaches the driver.
    uint32_t w[hwa::kArgWords] = {};
    EXPECT_EQ(DeviceIoControl(h_, hwa::kIoctlCompress, w, 500, nullptr, 0, nullptr, nullptr),
              FALSE);
    root_.WriteProfile("[[faults]]\ndevice = \"HWA1:\"\nrequest = 0x1E0014\nerror = 21\n");
    EXPECT_EQ(
        DeviceIoControl(h_, hwa::kIoctlDecompress, w, sizeof(w), nullptr, 0, nullptr, nullptr),
        FALSE);
    EXPECT_EQ(GetLastError(), 21u);
    // Still five records: neither the 500-byte block nor the faulted request added one.
    EXPECT_EQ(root_.ReadFile("run/hwa1/requests.bin").size(), 5u * 508);
    EXPECT_NE(root_.ReadFile("run/hwa1/error.log").find("status 1"), std::string::npos);
}

// A state dump's text as the caller's buffer holds it.
std::string Dump(const char16_t* device, DWORD code, uint32_t size, BOOL* result) {
    // The 'x' fill shows where the driver stopped writing, and a missing terminator cannot pass
    // for one that was already there.
    std::vector<char> buffer(size + 1, 'x');
    StateDumpRequest request{size, Addr(buffer.data())};
    uint8_t out[8];
    HANDLE h = Open(device);
    *result =
        DeviceIoControl(h, code, &request, sizeof(request), out, sizeof(out), nullptr, nullptr);
    CloseHandle(h);
    // The explicit length keeps all `size` bytes, including any after a terminator, so callers cut
    // the text at the first NUL themselves.
    return std::string(buffer.data(), size);
}

TEST(ImagingDumps, TextsMadeGivenCutAndUnterminated) {
    // The text is escaped twice, for C++ and for TOML: four backslashes here are two in the
    // profile and one in the dump.
    plat::testing::TempDeviceRoot root(
        "[drivers.mrc1]\nerror_log = \"50% \\\\ \\\"quoted\\\"\\r\\n\"\n"
        "[drivers.hwa1]\nunterminated = true\nstate = \"ab\"\n");
    BOOL ok;
    std::string text = Dump(u"MRC1:", hwa::kIoctlDumpErrorLog, 64, &ok);
    EXPECT_TRUE(ok);
    // The length 17 counts the 16 characters of the text and its NUL; without it the string would
    // end before the NUL.
    EXPECT_EQ(text.substr(0, text.find('\0') + 1), std::string("50% \\ \"quoted\"\r\n\0", 17));
    text = Dump(u"MRC1:", hwa::kIoctlDumpDrosk, 64, &ok);
    EXPECT_EQ(text.substr(0, text.find('\0')), "MRC1 state: idle\r\n");
    text = Dump(u"MRC1:", hwa::kIoctlDumpHistory, 5, &ok);
    // Five bytes hold four characters and the terminator.
    EXPECT_EQ(text, std::string("MRC1\0", 5));  // cut and terminated
    text = Dump(u"HWA1:", hwa::kIoctlDumpDrosk, 5, &ok);
    EXPECT_TRUE(ok);
    // The two-character state repeats until all five bytes are filled.
    EXPECT_EQ(text, "ababa");  // no terminator anywhere

    // The log copies of "PWA1:" and "VKD1:" under their own request codes.
    root.WriteProfile("[drivers.vkd1]\nevent_log = \"vk events\"\n");
    std::vector<char> buffer(64, 'x');
    cvd::CopyDebugInfoRequest request{cvd::kCopyEventLog, 64, Addr(buffer.data())};
    // The input block is the pointer, passed as four bytes, not the request. The driver reads the
    // request through it, so changing the selector is enough for the next call.
    cvd::CopyDebugInfoRequest* pointer = &request;
    HANDLE vkd = Open(u"VKD1:");
    EXPECT_EQ(DeviceIoControl(vkd, 0x12071005u, &pointer, 4, nullptr, 0, nullptr, nullptr), TRUE);
    EXPECT_STREQ(buffer.data(), "vk events");
    request.selector = cvd::kCopyDebugFile;  // VKD1 has no debug file
    EXPECT_EQ(DeviceIoControl(vkd, 0x12071005u, &pointer, 4, nullptr, 0, nullptr, nullptr), FALSE);
    CloseHandle(vkd);
    HANDLE pwa = Open(u"PWA1:");
    request.selector = cvd::kCopyErrorLog;
    EXPECT_EQ(DeviceIoControl(pwa, 0x12070003u, &pointer, 4, nullptr, 0, nullptr, nullptr), TRUE);
    EXPECT_STREQ(buffer.data(), "PWA1 error log:\r\nno errors\r\n");
    request.selector = cvd::kCopyDebugFile;
    EXPECT_EQ(DeviceIoControl(pwa, 0x12070003u, &pointer, 4, nullptr, 0, nullptr, nullptr), TRUE);
    // This selector's result is checked in a file under the device root, not in the caller's
    // buffer.
    EXPECT_NE(root.ReadFile("fs/MachineData/Log/PWA1Debug.log").find("PWA1 debug file"),
              std::string::npos);
    CloseHandle(pwa);

    root.WriteProfile("[drivers.pwa1]\npresent = false\n[drivers.hwa1]\npresent = false\n");
    EXPECT_EQ(Open(u"PWA1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(u"hwa1:"), INVALID_HANDLE_VALUE);
    // Only the devices the profile marks as not present disappear; others still open.
    EXPECT_NE(Open(u"MVD1:"), INVALID_HANDLE_VALUE);
}

}  // namespace
