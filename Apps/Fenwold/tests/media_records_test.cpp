// The package header, the information files and the version record.
#include <cstring>

#include "image_info.h"
#include "media_test_util.h"
#include "platform/output.h"
#include "pak_header.h"
#include "version_record.h"

using namespace mediatest;

namespace {

// pak.hdr files are made by Python's struct and zlib, not by our code: one file
// per line of "magic format header-length file-size version crc-xor".
std::vector<Bytes> MakePaks(const ScratchDir& dir, const std::vector<std::string>& lines) {
    const std::string script = R"PY(
import struct, sys, zlib
for n, line in enumerate(open(sys.argv[1]).read().splitlines()):
    magic, fmt, hlen, size, version, crcfix = line.split(' ')
    fmt, hlen, size, crcfix, version = int(fmt, 0), int(hlen), int(size), int(crcfix), version.encode()
    body = bytearray(max(size, 16))
    struct.pack_into('<4sII', body, 0, magic.encode(), fmt, hlen)
    body[32:32 + len(version)] = version[:max(0, size - 32)]
    crc = zlib.crc32(bytes(body[:hlen])) ^ crcfix if hlen <= len(body) else 0
    struct.pack_into('<I', body, 12, crc)
    open('%s.%d' % (sys.argv[1], n), 'wb').write(bytes(body[:size]))
)PY";
    WriteText(dir / "mkpak.py", script);
    std::string list;
    for (const auto& line : lines) list += line + "\n";
    WriteText(dir / "paks", list);
    EXPECT_EQ(0, RunPeer("python3 " + dir / "mkpak.py" + " " + dir / "paks"));
    std::vector<Bytes> out;
    for (size_t i = 0; i < lines.size(); i++)
        out.push_back(ReadAll(dir / ("paks." + std::to_string(i))));
    return out;
}

// The parser gets this function's own copy, which is compared with a second one afterwards. The
// text it returns is pool memory and is freed here. If no text comes back, version keeps its
// earlier value.
EFI_STATUS Parse(Bytes pak, std::string* version = nullptr) {
    const Bytes before = pak;
    CHAR8* text = nullptr;
    EFI_STATUS status = ParsePakHeader(pak.data(), pak.size(), &text);
    EXPECT_EQ(before, pak) << "the buffer is left as it was";
    if (text) {
        if (version) *version = text;
        FreePool(text);
    }
    return status;
}

}  // namespace

TEST(PakHeader, ChecksumMagicFormatAndLengths) {
    WithFirmware firmware;
    ScratchDir dir;
    const std::vector<std::pair<std::string, EFI_STATUS>> cases = {
        {"ipkh 0x00030001 288 288 1.0 0", EFI_VOLUME_CORRUPTED},  // magic one letter off
        {"ipkg 0x00030002 288 288 1.0 0", EFI_UNSUPPORTED},       // another format
        {"ipkg 0x00030001 288 288 1.0 1", EFI_VOLUME_CORRUPTED},  // checksum off by a bit
        {"ipkg 0x00030001 288 287 1.0 0", EFI_VOLUME_CORRUPTED},  // shorter than the header
        {"ipkg 0x00030001 400 288 1.0 0", EFI_VOLUME_CORRUPTED},  // checksum past the file
        {"ipkg 0x00030001 8 288 1.0 0", EFI_VOLUME_CORRUPTED},    // checksum short of its field
        {"ipkg 0x00030001 0 12 1.0 0", EFI_VOLUME_CORRUPTED},
        {"ipkg 0x00030001 288 288 1.0.0 0", EFI_SUCCESS},
        {"ipkg 0x00030001 16 300 v2 0", EFI_SUCCESS},  // the checksum may cover less than the file
        {"ipkg 0x00030001 288 288 " + std::string(256, 'x') + " 0", EFI_SUCCESS},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.first);
    const std::vector<Bytes> paks = MakePaks(dir, lines);
    std::string version;
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(cases[i].second, Parse(paks[i], &version)) << cases[i].first;
    // The last: 256 characters with no terminator come back as 256 characters.
    EXPECT_EQ(std::string(256, 'x'), version);
    Parse(paks[7], &version);
    EXPECT_EQ("1.0.0", version);
}

namespace {

struct InfoResult {
    EFI_STATUS status;
    BOOLEAN compressed = 0;
    UINT32 splits = 0;
    UINT64 size = 0;
};

// The information file's name is fixed because it only has to appear in messages. The image name
// can be changed by the caller.
InfoResult ParseInfo(const std::string& text, const CHAR16* image = u"system.img") {
    InfoResult r;
    r.status =
        ParseImageInfo(image, u"system.img.info", text.c_str(), &r.compressed, &r.splits, &r.size);
    return r;
}

}  // namespace

TEST(ImageInfo, FieldsInAnyOrderAndLineEnds) {
    WithFirmware firmware;
    InfoResult r = ParseInfo(
        "ImageName: system.img\nUnsparseSize: 1073741824\nCompression: enabled\nSplitCount: 3\n");
    ASSERT_EQ(EFI_SUCCESS, r.status);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(3u, r.splits);
    EXPECT_EQ(1073741824u, r.size);

    // Written on another system: CRLF line ends, fields reordered, the name a prefix.
    r = ParseInfo(
        "SplitCount: 100\r\nCompression: enabled\r\nUnsparseSize: "
        "18446744073709551615\r\nImageName: system\r\n");
    ASSERT_EQ(EFI_SUCCESS, r.status);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(100u, r.splits);
    EXPECT_EQ(UINT64_MAX, r.size);

    // Not compressed: SplitCount is not read and may be absent; first occurrence counts.
    r = ParseInfo(
        "ImageName: system.img\nCompression: disabled\nUnsparseSize: 4096\nUnsparseSize: 8192\n");
    ASSERT_EQ(EFI_SUCCESS, r.status);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(1u, r.splits);
    EXPECT_EQ(4096u, r.size);
    // An empty value is the empty prefix of "enabled": compressed.
    r = ParseInfo("ImageName: system.img\nCompression: \nSplitCount: 2\nUnsparseSize: 1\n");
    ASSERT_EQ(EFI_SUCCESS, r.status);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(2u, r.splits);

    // Numbers are read as the firmware's decimal conversion reads them: blanks
    // before the digits are skipped and the first other character ends them.
    r = ParseInfo(
        "ImageName: system.img\nUnsparseSize:  \t 4096 bytes\nCompression: e\nSplitCount:   7x\n");
    ASSERT_EQ(EFI_SUCCESS, r.status);
    EXPECT_EQ(4096u, r.size);
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(7u, r.splits);
}

TEST(ImageInfo, RefusesMalformedFields) {
    WithFirmware firmware;
    const std::string head = "ImageName: system.img\nUnsparseSize: 4096\n";
    const std::pair<std::string, EFI_STATUS> cases[] = {
        {head + "Compression: enabled\nSplitCount: 0\n", EFI_DEVICE_ERROR},
        {head + "Compression: enabled\nSplitCount: 101\n", EFI_DEVICE_ERROR},
        {head + "Compression: enabled\nSplitCount: 99999999999999999999999\n", EFI_DEVICE_ERROR},
        {head + "Compression: enabled\nSplitCount: three\n", EFI_DEVICE_ERROR},
        {head + "Compression: enabled\n", EFI_SECURITY_VIOLATION},
        {"ImageName: cache.img\nUnsparseSize: 4096\nCompression: no\n", EFI_DEVICE_ERROR},
        {"ImageName: system.img.bak\nUnsparseSize: 4096\nCompression: no\n", EFI_DEVICE_ERROR},
        {"ImageName: system.img\nUnsparseSize: 18446744073709551616\nCompression: no\n",
         EFI_DEVICE_ERROR},
        {"ImageName: system.img\nUnsparseSize: \nCompression: no\n", EFI_DEVICE_ERROR},
        {"ImageName: system.img\nUnsparseSize:    \nCompression: no\n", EFI_DEVICE_ERROR},
        {"ImageName: system.img\nUnsparseSize: x12\nCompression: no\n", EFI_DEVICE_ERROR},
        {"ImageName: system.img\nCompression: no\nUnsparseSize: 4096", EFI_SECURITY_VIOLATION},
        {"ImageName: system.img\nCompression: no\n", EFI_SECURITY_VIOLATION},
        {"", EFI_SECURITY_VIOLATION},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(expected, ParseInfo(text).status) << text;
}

TEST(ImageInfo, MessagesNameTheFileAndTheField) {
    WithFirmware firmware;
    std::string debug;
    plat::SetDebugSink([&](std::string_view s) { debug += s; });
    // The carriage return before the line end must not show up in the quoted value "101".
    ParseInfo("ImageName: system.img\nUnsparseSize: 1\nCompression: enabled\nSplitCount: 101\r\n");
    // Each of these texts yields a single message, so parsing stops at the first bad field: here
    // the missing size and compression fields are not reported as well. The 7 in the message is
    // the length of "sys.img".
    ParseInfo("ImageName: sys.img\n");
    ParseInfo("ImageName: system.img\nUnsparseSize: 1");
    ParseInfo("");
    // The sink refers to the local string, so it has to be removed before the test returns.
    plat::SetDebugSink(nullptr);
    EXPECT_EQ(
        "SparseImageLib: GetImageInfo: Image file \"system.img\" contains an incorrect SplitCount "
        "field \"101\"\n"
        "SparseImageLib: GetImageInfo: Image file \"system.img\" contains an incorrect ImageName "
        "field: sys.img with size: 7\n"
        "Signature file \"system.img.info\" field \"UnsparseSize: \" is missing the newline "
        "character\n"
        "Signature file \"system.img.info\" is missing the \"ImageName: \" field\n",
        debug);
}

TEST(VersionRecord, FillsFieldsAndReadsSafely) {
    WithFirmware firmware;
    UINT8 area[MBR_BOOT_AREA_SIZE];
    // Each byte holds its own index modulo 256, which lets the checks below find any byte that was
    // changed outside the record.
    for (UINTN i = 0; i < sizeof area; i++) area[i] = (UINT8)i;
    EXPECT_FALSE(HasVersionSignature(area));
    FillVersionRecord(area, "1.0.0", 0x2FFFF, 0, 0x7FFFF);
    EXPECT_TRUE(HasVersionSignature(area));
    MbrVersionRecord rec;
    // The area is a plain byte array with no promised alignment, so the record is copied into a
    // struct before its fields are read.
    memcpy(&rec, area, sizeof rec);
    EXPECT_EQ(0, memcmp(area + 16, "DRDV", 4));
    EXPECT_EQ(0x00010002u, rec.RecordVersion);
    EXPECT_STREQ("1.0.0", rec.Version);
    // With 0x2FFFF (196607) as the last used block, the free space starts at 196612. Up to block
    // 0x7FFFF (524287) that leaves 524287 - 196612 - 4 = 327671 blocks.
    EXPECT_EQ(0x2FFFFu + 5, rec.FreeStartLba);
    EXPECT_EQ(0x7FFFFu - (0x2FFFFu + 5) - 4, rec.FreeBlocks);
    EXPECT_EQ(8u, rec.Eight);
    // The first 16 bytes and everything from byte 108 on belong to other users of the boot area
    // and must survive the update.
    for (UINTN i = 0; i < 16; i++) EXPECT_EQ((UINT8)i, area[i]);
    for (UINTN i = 108; i < sizeof area; i++) ASSERT_EQ((UINT8)i, area[i]);
    EXPECT_TRUE(RecordedVersionMatches(area, "1.0.0"));
    EXPECT_FALSE(RecordedVersionMatches(area, "1.0.1"));

    // A long version is cut to 63 characters, and still matches itself next time.
    const std::string longVersion(200, 'v');
    FillVersionRecord(area, longVersion.c_str(), 10, 0, 12);
    CHAR8 recorded[MBR_VERSION_TEXT_SIZE];
    GetRecordedVersion(area, recorded);
    EXPECT_EQ(std::string(63, 'v'), recorded);
    // The comparison has to cut the wanted text in the same way. If it used all 200 characters,
    // such a version would look changed on every start.
    EXPECT_TRUE(RecordedVersionMatches(area, longVersion.c_str()));
    memcpy(&rec, area, sizeof rec);
    // The free space would start at 10 + 5 = 15, past the end at 12. The unsigned subtraction 12 -
    // 15 - 4 would wrap to a huge number, so the count must stop at 0.
    EXPECT_EQ(0u, rec.FreeBlocks) << "no room left after the last partition";

    // A record without a terminator reads as its first 63 characters.
    memset(area + 24, 'z', sizeof area - 24);
    GetRecordedVersion(area, recorded);
    EXPECT_EQ(std::string(63, 'z'), recorded);
}
