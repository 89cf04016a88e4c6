// File-system recognition of boot sectors: hand-made edge cases and the boot
// sectors that the real mkfs tools write.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot_sector.h"
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

using Sector = std::array<BYTE, 512>;

// Stores v low byte first, as boot-sector fields are, and drops bits above 16. It writes two
// bytes, so `at` may be 510 at most.
void Put16(Sector& s, int at, unsigned v) {
    s[at] = v & 0xFF;
    s[at + 1] = (v >> 8) & 0xFF;
}
// The low half goes first: 200000 (0x30D40) becomes the bytes 40 0D 03 00.
void Put32(Sector& s, int at, unsigned v) {
    Put16(s, at, v & 0xFFFF);
    Put16(s, at + 2, v >> 16);
}

// A FAT12/16 boot sector: 4 sectors a cluster, 2 FATs, `total` sectors.
Sector Fat16(unsigned total) {
    // The braces zero the sector, so a field not set below reads as 0. `total` goes into a 16-bit
    // field; a total above 65535 needs the 32-bit field at offset 32, as in the case with 100000
    // sectors.
    Sector s{};
    s[0] = 0xEB;
    Put16(s, 11, 512);
    s[13] = 4;
    Put16(s, 14, 1);
    s[16] = 2;
    Put16(s, 17, 512);
    Put16(s, 19, total);
    Put16(s, 22, 32);
    Put16(s, 510, 0xAA55);
    return s;
}

// A zero 16-bit FAT size, with the size at offset 36 instead, sets this apart from Fat16. 200000
// sectors at 4 a cluster are under 50000 clusters, too few for FAT32 by count, so the fields must
// decide.
Sector Fat32() {
    Sector s = Fat16(0);
    Put16(s, 22, 0);
    Put32(s, 32, 200000);
    Put32(s, 36, 1500);
    Put32(s, 44, 2);
    return s;
}

// Bytes 108 and 109 are powers of two: 512-byte sectors, 8 to a cluster. The FAT covers sectors 24
// to 87, before the clusters at 128, and its 64 sectors hold 8192 four-byte entries, enough for
// 8000 clusters.
Sector ExFat() {
    Sector s{};
    s[0] = 0xEB;
    memcpy(&s[3], "EXFAT   ", 8);
    Put32(s, 80, 24);
    Put32(s, 84, 64);
    Put32(s, 88, 128);
    Put32(s, 92, 8000);
    Put32(s, 96, 4);
    s[108] = 9;
    s[109] = 3;
    s[110] = 1;
    Put16(s, 510, 0xAA55);
    return s;
}

TEST(DetectFatType, HandMadeBootSectors) {
    // `size` is the length DetectFatType is told, and `fats` is 0 wherever the sector is refused.
    struct Case {
        const char* what;
        Sector sector;
        std::function<void(Sector&)> change;
        DWORD size;
        DWORD type;
        BYTE fats;
    };
    auto none = [](Sector&) {};
    // The rough count divides all sectors by the cluster size: 16352 / 4 = 4088. Without the 1
    // reserved, 64 FAT and 32 root directory sectors it would be 4063, so the first two cases fix
    // the limit on the rough count.
    const std::vector<Case> cases = {
        {"FAT16 by the rough count (4088 clusters)", Fat16(4088 * 4), none, 512, kFsFat16, 2},
        {"FAT12 at 4087 rough clusters", Fat16(4087 * 4), none, 512, kFsFat12, 2},
        {"jump byte 0x90", Fat16(4088 * 4), [](Sector& s) { s[0] = 0x90; }, 512, kFsFat16, 2},
        {"jump byte 0xE9", Fat16(20000), [](Sector& s) { s[0] = 0xE9; }, 512, kFsFat16, 2},
        {"no jump byte", Fat16(20000), [](Sector& s) { s[0] = 0x00; }, 512, kFsNone, 0},
        {"a 1024-byte buffer", Fat16(20000), none, 1024, kFsNone, 0},
        {"no boot signature", Fat16(20000), [](Sector& s) { s[510] = 0; }, 512, kFsNone, 0},
        {"sector size 4096 in 512 bytes", Fat16(20000), [](Sector& s) { Put16(s, 11, 4096); },
         512, kFsNone, 0},
        {"a 4096-byte sector", Fat16(20000), [](Sector& s) { Put16(s, 11, 4096); }, 4096,
         kFsFat16, 2},
        {"a 4096-byte buffer of a 512-byte sector", Fat16(20000), none, 4096, kFsNone, 0},
        {"a 1000-byte buffer", Fat16(20000), [](Sector& s) { Put16(s, 11, 1000); }, 1000, kFsNone,
         0},
        {"no FAT", Fat16(20000), [](Sector& s) { s[16] = 0; }, 512, kFsNone, 0},
        {"no sectors", Fat16(0), none, 512, kFsNone, 0},
        {"32-bit total sectors", Fat16(0), [](Sector& s) { Put32(s, 32, 100000); }, 512, kFsFat16,
         2},
        {"no sectors per cluster", Fat16(20000), [](Sector& s) { s[13] = 0; }, 512, kFsNone, 0},
        {"FAT32", Fat32(), none, 512, kFsFat32, 2},
        {"FAT32 of version 1", Fat32(), [](Sector& s) { Put16(s, 42, 1); }, 512, kFsNone, 0},
        {"FAT32 without FAT size", Fat32(), [](Sector& s) { Put32(s, 36, 0); }, 512, kFsNone, 0},
        {"exFAT", ExFat(), none, 512, kFsExFat, 1},
        {"exFAT with 2 FATs", ExFat(), [](Sector& s) { s[110] = 2; }, 512, kFsExFat, 2},
        {"exFAT of 4096-byte sectors in 512", ExFat(), [](Sector& s) { s[108] = 12; }, 512,
         kFsNone, 0},
        {"exFAT of 4096-byte sectors", ExFat(), [](Sector& s) { s[108] = 12; }, 4096, kFsExFat, 1},
        {"exFAT of 512-byte sectors in 4096", ExFat(), none, 4096, kFsNone, 0},
        {"exFAT with 3 FATs", ExFat(), [](Sector& s) { s[110] = 3; }, 512, kFsNone, 0},
        {"exFAT without clusters", ExFat(), [](Sector& s) { Put32(s, 92, 0); }, 512, kFsNone, 0},
        {"exFAT without FAT length", ExFat(), [](Sector& s) { Put32(s, 84, 0); }, 512, kFsNone, 0},
    };
    for (const Case& c : cases) {
        // The buffer has the largest size that a case claims, so reading up to `size` stays in
        // bounds. The signature stays at offset 510 even for 4096-byte sectors.
        std::vector<BYTE> buffer(4096, 0);
        Sector s = c.sector;
        c.change(s);
        memcpy(buffer.data(), s.data(), 512);
        BYTE fats = 0;
        EXPECT_EQ(DetectFatType(buffer.data(), c.size, &fats), c.type) << c.what;
        EXPECT_EQ(fats, c.fats) << c.what;
    }
}

// Boot sectors as the file-system tools make them.
TEST(DetectFatType, RecognisesWhatMkfsWrites) {
    if (!HasPeer("mkfs.fat") || !HasPeer("mkfs.exfat")) GTEST_SKIP() << "no mkfs.fat/mkfs.exfat";
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/tembrak-mkfs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string img = std::string(dir) + "/v.img";
    struct Case {
        const char* command;
        unsigned mib;
        DWORD type;
    };
    struct Sized : Case {
        DWORD sector;
    };
    // The sizes keep the cluster counts in range for each type: 300 MiB in 4096-byte clusters
    // gives 76800, above the 65525 that FAT32 needs.
    for (Sized c : {Sized{{"mkfs.fat -F 12", 2, kFsFat12}, 512},
                    Sized{{"mkfs.fat -F 16", 16, kFsFat16}, 512},
                    Sized{{"mkfs.fat -F 32 -s 1", 64, kFsFat32}, 512},
                    Sized{{"mkfs.exfat", 16, kFsExFat}, 512},
                    Sized{{"mkfs.fat -F 16 -S 4096 -s 1", 64, kFsFat16}, 4096},
                    Sized{{"mkfs.fat -F 32 -S 4096 -s 1", 300, kFsFat32}, 4096}}) {
        // Removing the image first gives each tool an all-zero file, so no boot sector of the
        // previous row can be recognised by mistake.
        Sh("rm -f " + img + " && truncate -s " + std::to_string(c.mib) + "M " + img);
        int status = 1;
        std::string out = Sh(std::string(c.command) + " " + img, &status);
        ASSERT_EQ(status, 0) << out;
        std::vector<BYTE> s(c.sector);
        FILE* f = fopen(img.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(s.data(), 1, s.size(), f), s.size());
        fclose(f);
        EXPECT_EQ(DetectFatType(s.data(), c.sector, nullptr), c.type) << c.command;
    }
    Sh(std::string("rm -rf ") + dir);
}

}  // namespace
}  // namespace tembrak_test
