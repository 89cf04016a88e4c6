#include <cstring>
#include <memory>

#include "lzma_file.h"
#include "platform/output.h"
#include "media_test_util.h"
#include "sparse_image.h"

using namespace mediatest;

namespace {

// A partition in memory. A write that leaves it fails the test and the write.
class MemorySink : public SparseSink {
  public:
    // A non-zero fill makes untouched bytes recognizable: where the expander skips a block, the
    // fill value must still be there afterwards.
    explicit MemorySink(size_t bytes, uint8_t fill = 0) : disk(bytes, fill) {}
    EFI_STATUS Write(UINT64 offset, UINTN size, const VOID* data) override {
        EXPECT_LE(offset + size, disk.size()) << "write outside the partition";
        if (offset + size > disk.size()) return EFI_INVALID_PARAMETER;
        memcpy(disk.data() + offset, data, size);
        // A refused write has already returned, so the counters cover accepted writes alone.
        writes++;
        written += size;
        largest = std::max<size_t>(largest, size);
        return EFI_SUCCESS;
    }
    Bytes disk;
    size_t writes = 0, written = 0, largest = 0;
};

// Builds sparse images by hand for the cases the peers never write.
struct SparseBuilder {
    // Starts from a header the expander accepts: version 1.0, a 28-byte file header and 12-byte
    // chunk headers. The chunk count starts at 0 and grows with each Chunk call.
    explicit SparseBuilder(uint32_t blockSize, uint32_t totalBlocks) {
        header = {SPARSE_HEADER_MAGIC, 1, 0, 28, 12, blockSize, totalBlocks, 0, 0};
    }
    SparseBuilder& Chunk(uint16_t type, uint32_t blocks, const Bytes& data,
                         int64_t totalSize = -1) {
        // With the default of -1 the total size is derived, so a FILL with its 4-byte value gets
        // 12 + 4 = 16. Zero or more is stored as given, even when it contradicts the data; the
        // refusal cases use this to claim 4 or 4000 bytes.
        ChunkHeader ch{type, 0, blocks,
                       (uint32_t)(totalSize >= 0 ? totalSize : (int64_t)(12 + data.size()))};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&ch);
        body.insert(body.end(), p, p + sizeof ch);
        body.insert(body.end(), data.begin(), data.end());
        header.TotalChunks++;
        return *this;
    }
    // Copies the header as it stands at the call, so a test that edits the public header field
    // after adding chunks gets its edit into the image.
    Bytes Build() const {
        Bytes out(sizeof header);
        memcpy(out.data(), &header, sizeof header);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    SparseHeader header;
    Bytes body;
};

Bytes Word(uint32_t v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

// The partition size is the sink's buffer size, so the limit the expander is told and the limit
// Write enforces are the same.
EFI_STATUS Expand(const Bytes& image, MemorySink& sink) {
    return ExpandSparseImage(image.data(), image.size(), sink.disk.size(), sink);
}

}  // namespace

// What we expand from img2simg's output equals what simg2img expands, whole and
// split into parts by simg2simg, plain and through lzma_alone.
TEST(SparseImage, MatchesPeerWholeSplitAndCompressed) {
    WithFirmware firmware;
    ScratchDir dir;
    const size_t blocks = 400;
    WriteAll(dir / "raw.img", MakeRawImage(7, blocks));
    ASSERT_EQ(0, RunPeer("img2simg " + dir / "raw.img" + " " + dir / "s.img" + " 4096"));
    ASSERT_EQ(0, RunPeer("simg2img " + dir / "s.img" + " " + dir / "peer.img"));
    ASSERT_EQ(0, RunPeer("simg2simg " + dir / "s.img" + " " + dir / "part.img 300000"));
    const Bytes peer = ReadAll(dir / "peer.img");
    ASSERT_EQ(peer.size(), blocks * 4096);

    // The 0xA5 background shows whether the 8192 spare bytes behind the image stay untouched.
    MemorySink whole(peer.size() + 8192, 0xA5);  // a partition larger than the image
    ASSERT_EQ(EFI_SUCCESS, Expand(ReadAll(dir / "s.img"), whole));
    EXPECT_TRUE(std::equal(peer.begin(), peer.end(), whole.disk.begin()));
    EXPECT_EQ(0xA5, whole.disk[peer.size()]) << "nothing past the image";

    int parts = 0;
    while (std::filesystem::exists(dir / ("part.img." + std::to_string(parts)))) parts++;
    // With fewer parts the split would hardly be tested, and with none the loop below would check
    // nothing.
    ASSERT_GE(parts, 3);
    // One sink collects all the parts. A part skips the blocks that belong to the others, so the
    // final comparison holds only if expanding it leaves the bytes of earlier parts alone.
    MemorySink split(peer.size());
    for (int i = 0; i < parts; i++) {
        const std::string part = dir / ("part.img." + std::to_string(i));
        ASSERT_EQ(0, RunPeer("lzma_alone e " + part + " " + part + ".lz"));
        Bytes lz = ReadAll(part + ".lz");
        VOID* out = nullptr;
        UINTN outSize = 0;
        ASSERT_EQ(EFI_SUCCESS, DecompressBuffer(lz.data(), lz.size(), &out, &outSize));
        // Copied and freed before the next check, because a failing ASSERT returns from the test
        // and would leave the pool block allocated.
        Bytes expanded((uint8_t*)out, (uint8_t*)out + outSize);
        FreePool(out);
        // Checks the decompressor by itself, so a wrong byte here is not mistaken for an expansion
        // error.
        EXPECT_EQ(ReadAll(part), expanded);
        ASSERT_EQ(EFI_SUCCESS, Expand(expanded, split)) << "part " << i;
    }
    EXPECT_EQ(peer, split.disk);
}

TEST(SparseImage, FillDontCareAndCrcChunks) {
    WithFirmware firmware;
    // A FILL of 0x11223344 over two 512-byte blocks, then a skipped block and a CRC.
    MemorySink sink(4 * 512, 0xEE);
    Bytes image = SparseBuilder(512, 4)
                      .Chunk(CHUNK_TYPE_FILL, 2, Word(0x11223344))
                      .Chunk(CHUNK_TYPE_DONT_CARE, 1, {})
                      .Chunk(CHUNK_TYPE_CRC32, 0, Word(0xDEADBEEF))
                      .Chunk(CHUNK_TYPE_RAW, 1, Bytes(512, 0x5A))
                      .Build();
    // The CRC chunk covers no blocks, so the layout is fill at 0 to 1023, the skipped block at
    // 1024 to 1535 and raw data from 1536 to 2047. If the CRC chunk moved the output position, the
    // raw block would miss its place.
    ASSERT_EQ(EFI_SUCCESS, Expand(image, sink));
    for (size_t i = 0; i < 1024; i += 4) ASSERT_EQ(0x11223344u, *(uint32_t*)&sink.disk[i]);
    EXPECT_EQ(Bytes(512, 0xEE), Bytes(sink.disk.begin() + 1024, sink.disk.begin() + 1536));
    EXPECT_EQ(Bytes(512, 0x5A), Bytes(sink.disk.begin() + 1536, sink.disk.end()));

    // Only DONT_CARE over the whole partition: nothing written, success.
    MemorySink untouched(8 * 4096);
    ASSERT_EQ(EFI_SUCCESS,
              Expand(SparseBuilder(4096, 8).Chunk(CHUNK_TYPE_DONT_CARE, 8, {}).Build(), untouched));
    EXPECT_EQ(0u, untouched.writes);
}

// A fill far larger than the fill buffer is written piece by piece from it.
class CountingSink : public SparseSink {
  public:
    EFI_STATUS Write(UINT64 offset, UINTN size, const VOID* data) override {
        // Each write must start where the previous one ended, the first at 0, so gaps, overlaps
        // and reordering all fail.
        EXPECT_EQ(next, offset);
        EXPECT_EQ(0u, size % 4);
        // Looks at the first and last word of each piece only, which keeps a 2 GiB fill quick to
        // check. The last index, size / 4 - 1, relies on the size being a multiple of 4.
        const uint32_t* w = (const uint32_t*)data;
        EXPECT_EQ(0xCAFEF00Du, w[0]);
        EXPECT_EQ(0xCAFEF00Du, w[size / 4 - 1]);
        next = offset + size;
        largest = std::max<size_t>(largest, size);
        return EFI_SUCCESS;
    }
    UINT64 next = 0;
    size_t largest = 0;
};

TEST(SparseImage, HugeFillUsesBoundedBuffer) {
    WithFirmware firmware;
    const uint32_t blocks = 0x80000;  // 2 GiB of 4 KiB blocks: more than a 32-bit pool can hold
    Bytes image =
        SparseBuilder(4096, blocks).Chunk(CHUNK_TYPE_FILL, blocks, Word(0xCAFEF00D)).Build();
    CountingSink sink;
    ASSERT_EQ(EFI_SUCCESS,
              ExpandSparseImage(image.data(), image.size(), (UINT64)blocks * 4096, sink));
    // The writes are contiguous, so ending at 0x80000 * 4096 = 2147483648 means that the whole
    // fill was delivered.
    EXPECT_EQ((UINT64)blocks * 4096, sink.next);
    EXPECT_LE(sink.largest, kFillBufferBytes);
}

TEST(SparseImage, RefusesBadHeadersAndChunks) {
    WithFirmware firmware;
    struct Case {
        const char* name;
        Bytes image;
        EFI_STATUS expected;
    };
    auto with = [](auto edit) {
        SparseBuilder b(512, 2);
        b.Chunk(CHUNK_TYPE_RAW, 2, Bytes(1024, 1));
        edit(b);
        return b.Build();
    };
    Bytes truncated = with([](SparseBuilder&) {});
    truncated.resize(truncated.size() - 100);
    Bytes missingChunk = with([](SparseBuilder& b) { b.header.TotalChunks = 2; });
    Bytes shortFile(20, 0);
    const Case cases[] = {
        {"bad magic", with([](SparseBuilder& b) { b.header.Magic ^= 1; }), EFI_NOT_FOUND},
        {"major 2", with([](SparseBuilder& b) { b.header.MajorVersion = 2; }), EFI_UNSUPPORTED},
        {"file header 32", with([](SparseBuilder& b) { b.header.FileHeaderSize = 32; }),
         EFI_UNSUPPORTED},
        {"chunk header 16", with([](SparseBuilder& b) { b.header.ChunkHeaderSize = 16; }),
         EFI_UNSUPPORTED},
        {"shorter than a header", shortFile, EFI_VOLUME_CORRUPTED},
        {"raw size disagrees",
         SparseBuilder(512, 2).Chunk(CHUNK_TYPE_RAW, 2, Bytes(512, 1)).Build(),
         EFI_VOLUME_CORRUPTED},
        {"raw data cut short", truncated, EFI_VOLUME_CORRUPTED},
        {"more chunks declared than present", missingChunk, EFI_VOLUME_CORRUPTED},
        {"total size below a header",
         SparseBuilder(512, 2).Chunk(CHUNK_TYPE_DONT_CARE, 2, {}, 4).Build(), EFI_VOLUME_CORRUPTED},
        {"total size past the input",
         SparseBuilder(512, 2).Chunk(CHUNK_TYPE_DONT_CARE, 2, {}, 4000).Build(),
         EFI_VOLUME_CORRUPTED},
        {"fill without its value", SparseBuilder(512, 2).Chunk(CHUNK_TYPE_FILL, 2, {}).Build(),
         EFI_VOLUME_CORRUPTED},
        {"chunks run past the image",
         SparseBuilder(512, 2)
             .Chunk(CHUNK_TYPE_DONT_CARE, 1, {})
             .Chunk(CHUNK_TYPE_FILL, 2, Word(7))
             .Build(),
         EFI_VOLUME_CORRUPTED},
        {"block count wraps 32 bits",
         SparseBuilder(512, 2).Chunk(CHUNK_TYPE_RAW, 0x800000, Bytes(0, 0)).Build(),
         EFI_VOLUME_CORRUPTED},
        {"unknown chunk type", SparseBuilder(512, 2).Chunk(0xCAC5, 2, {}).Build(), EFI_UNSUPPORTED},
        {"unknown chunk type past the image", SparseBuilder(512, 2).Chunk(0xCAC5, 9, {}).Build(),
         EFI_UNSUPPORTED},
        {"unknown chunk type past the input",
         SparseBuilder(512, 2).Chunk(0xCAC5, 2, {}, 4000).Build(), EFI_UNSUPPORTED},
        {"image one block larger than the partition",
         SparseBuilder(512, 5).Chunk(CHUNK_TYPE_DONT_CARE, 5, {}).Build(), EFI_OUT_OF_RESOURCES},
    };
    for (const Case& c : cases) {
        MemorySink sink(4 * 512, 0xEE);
        EXPECT_EQ(c.expected, Expand(c.image, sink)) << c.name;
        if (c.expected != EFI_VOLUME_CORRUPTED) {
            EXPECT_EQ(0u, sink.writes) << c.name;
        }
    }
}

// Chunks whose data size is off for their type but still readable only warn.
TEST(SparseImage, ToleratesPaddedFixedSizeChunks) {
    WithFirmware firmware;
    MemorySink sink(3 * 512, 0xEE);
    Bytes fill = Word(0x01020304);
    // Four bytes of padding follow the fill value, giving a total size of 20. The walk has to
    // advance by that total, or it would take the padding for the next chunk header.
    fill.resize(8, 0xFF);
    Bytes image = SparseBuilder(512, 3)
                      .Chunk(CHUNK_TYPE_FILL, 1, fill)
                      .Chunk(CHUNK_TYPE_DONT_CARE, 1, Bytes(4, 0xFF))
                      .Chunk(CHUNK_TYPE_RAW, 1, Bytes(512, 0x77))
                      .Build();
    ASSERT_EQ(EFI_SUCCESS, Expand(image, sink));
    // The last word of the first block: the value repeats to the end of the block and the 0xFF
    // padding is not mixed in.
    EXPECT_EQ(0x01020304u, *(uint32_t*)&sink.disk[508]);
    EXPECT_EQ(0xEE, sink.disk[512]);
    EXPECT_EQ(0x77, sink.disk[1024]);
}

// Damaged images (bytes of the headers and chunk headers changed at random)
// never make the walk read past the image or write past the partition.
TEST(SparseImage, DamagedImagesStayInBounds) {
    WithFirmware firmware;
    // Silences the messages that thousands of damaged images would print; the sink is reset after
    // the loop.
    plat::SetDebugSink([](std::string_view) {});
    const Bytes good = SparseBuilder(512, 8)
                           .Chunk(CHUNK_TYPE_RAW, 2, Bytes(1024, 0x11))
                           .Chunk(CHUNK_TYPE_FILL, 3, Word(0xA5A5A5A5))
                           .Chunk(CHUNK_TYPE_CRC32, 0, Word(1))
                           .Chunk(CHUNK_TYPE_DONT_CARE, 2, {})
                           .Chunk(CHUNK_TYPE_RAW, 1, Bytes(512, 0x22))
                           .Build();
    // Where the headers lie: the file header and each chunk header.
    std::vector<size_t> headerBytes;
    for (size_t i = 0; i < 28; i++) headerBytes.push_back(i);
    // Follows the intact image's own total sizes: chunk headers lie at 28, 1064, 1080, 1096 and
    // 1108, and the walk stops at 1632, the end. Together with the file header that makes 88
    // candidate bytes.
    for (size_t at = 28; at + 12 <= good.size();) {
        for (size_t i = 0; i < 12; i++) headerBytes.push_back(at + i);
        ChunkHeader ch;
        memcpy(&ch, good.data() + at, sizeof ch);
        at += ch.TotalSize;
    }
    // The fixed seed repeats the same damage in every run, so a failing round can be reproduced.
    std::mt19937 rng(99);
    size_t refused = 0;
    for (int round = 0; round < 3000; round++) {
        Bytes image = good;
        for (int edits = 1 + rng() % 3; edits > 0; edits--)
            image[headerBytes[rng() % headerBytes.size()]] = (uint8_t)rng();
        // About one round in four also loses its tail. The remainder is below the size, so at
        // least one byte is left.
        image.resize(image.size() - (rng() % 4 == 0 ? rng() % image.size() : 0));
        // Exactly sized buffers, so the sanitizer sees any read past the end.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size()]);
        memcpy(copy.get(), image.data(), image.size());
        MemorySink sink(8 * 512);
        // Either outcome is accepted, since some edits are harmless. What is tested is that Write
        // reports nothing outside its buffer and that no read leaves the copy.
        refused +=
            EFI_ERROR(ExpandSparseImage(copy.get(), image.size(), sink.disk.size(), sink)) ? 1 : 0;
    }
    plat::SetDebugSink(nullptr);
    // Guards the test itself: without a single refusal the edits would not be reaching the checks.
    EXPECT_GT(refused, 0u);
}
