/*
 * Checks that DecompressBuffer restores what lzma_alone compresses and answers
 * EFI_INVALID_PARAMETER to streams it can't accept. Each test compresses a raw image, alters
 * copies of the stream in memory and passes them to Decode, which returns the status and, if
 * asked, the output. The size stored in the stream header is the main thing altered, because the
 * decoder must produce exactly that many bytes. A WithFirmware object is created before the first
 * decoding and lives to the end of the test.
 */
#include "lzma_file.h"
#include "media_test_util.h"

using namespace mediatest;

namespace {

// On success the output is copied and its pool buffer freed here, so callers own nothing. On
// failure dest must still be null, which means no buffer is handed over, and out keeps its old
// contents.
EFI_STATUS Decode(const Bytes& in, Bytes* out = nullptr) {
    VOID* dest = nullptr;
    UINTN size = 0;
    EFI_STATUS status = DecompressBuffer(in.data(), in.size(), &dest, &size);
    if (!EFI_ERROR(status)) {
        if (out) out->assign((uint8_t*)dest, (uint8_t*)dest + size);
        FreePool(dest);
    } else {
        EXPECT_EQ(nullptr, dest);
    }
    return status;
}

// The size is a 64-bit little-endian number at byte 5, after the properties byte and the 4-byte
// dictionary size, so lz needs at least 13 bytes. For 163840 (0x28000) the field begins 00 80 02
// 00.
void SetDeclaredSize(Bytes& lz, uint64_t size) {
    for (int i = 0; i < 8; i++) lz[5 + i] = (uint8_t)(size >> (8 * i));
}

}  // namespace

TEST(LzmaFile, DecodesWhatLzmaAloneWrites) {
    WithFirmware firmware;
    ScratchDir dir;
    const Bytes raw = MakeRawImage(3, 40);
    WriteAll(dir / "in", raw);
    ASSERT_EQ(0, RunPeer("lzma_alone e " + dir / "in" + " " + dir / "in.lz"));
    Bytes out;
    ASSERT_EQ(EFI_SUCCESS, Decode(ReadAll(dir / "in.lz"), &out));
    EXPECT_EQ(raw, out);

    // With an end mark as well as the size, the stream still decodes.
    ASSERT_EQ(0, RunPeer("lzma_alone e " + dir / "in" + " " + dir / "eos.lz -eos"));
    Bytes eos = ReadAll(dir / "eos.lz");
    // With -eos the tool leaves the size unknown, which the decoder refuses, so the real size is
    // filled in before decoding.
    SetDeclaredSize(eos, raw.size());
    ASSERT_EQ(EFI_SUCCESS, Decode(eos, &out));
    EXPECT_EQ(raw, out);
}

TEST(LzmaFile, RefusesBrokenStreams) {
    WithFirmware firmware;
    ScratchDir dir;
    const Bytes raw = MakeRawImage(4, 16);
    WriteAll(dir / "in", raw);
    ASSERT_EQ(0, RunPeer("lzma_alone e " + dir / "in" + " " + dir / "in.lz"));
    ASSERT_EQ(0, RunPeer("lzma_alone e " + dir / "in" + " " + dir / "eos.lz -eos"));
    // This stream is valid but needs more decoder memory. The number of literal probabilities is
    // 0x300 << (lc + lp): 49152 with lc4 and lp2, against 6144 with the default lc3 and lp0.
    ASSERT_EQ(0, RunPeer("lzma_alone e " + dir / "in" + " " + dir / "big.lz -lc4 -lp2"));
    const Bytes good = ReadAll(dir / "in.lz");

    Bytes truncated = good;
    truncated.resize(good.size() / 2);
    Bytes tooSmall = good, tooLarge = good;
    SetDeclaredSize(tooSmall, raw.size() - 1);
    SetDeclaredSize(tooLarge, raw.size() + 1);
    Bytes endsEarly = ReadAll(dir / "eos.lz");  // end mark before the declared size
    SetDeclaredSize(endsEarly, raw.size() + 4096);
    Bytes unknownSize = ReadAll(dir / "eos.lz");  // as xz writes: size not given
    Bytes over32 = good;
    // The smallest size that no longer fits in 32 bits.
    SetDeclaredSize(over32, 0x100000000ull);

    const std::pair<const char*, Bytes> cases[] = {
        {"12 bytes", Bytes(good.begin(), good.begin() + 12)},
        {"truncated", truncated},
        {"declared size too small", tooSmall},
        {"declared size too large", tooLarge},
        {"end mark before declared size", endsEarly},
        {"unknown size", unknownSize},
        {"size over 32 bits", over32},
        {"state larger than the scratch buffer", ReadAll(dir / "big.lz")},
    };
    for (const auto& [name, stream] : cases)
        EXPECT_EQ(EFI_INVALID_PARAMETER, Decode(stream)) << name;
}
