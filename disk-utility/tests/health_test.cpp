// The storage health reports end to end: the default disk and each eMMC
// vendor, pages laid out byte by byte through the profile's answers and
// decoded here independently, and the failure lines reached with faults.
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// The numbers of the device requests, written here in hexadecimal. Answer and Fault put them into
// the profile in decimal, as to_string does.
constexpr unsigned kIdentify = 0x72010, kSmart = 0x71F90, kStorageId = 0x71C24, kBadBlock = 0x71FC4,
                   kTableCount = 0x7201C, kEraseTable = 0x72020, kTypeTable = 0x72024;

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Room for two digits and the closing zero. The format %02x keeps a leading zero, so 0x0a
    // becomes "0a" and each byte stays two characters wide.
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}
// Each answer is a table of its own, so several can be joined in one profile. The data stands in
// for what the device would return to the request, which lets a test choose the value of each byte
// in a page.
std::string Answer(const char* device, unsigned request, const std::vector<uint8_t>& data) {
    return std::string("[[answers]]\ndevice = \"") + device +
           "\"\nrequest = " + std::to_string(request) + "\ndata = \"" + Hex(data) + "\"\n";
}
// The text ends inside its own table, so a caller can give the last fault another key by appending
// it, as the Micron rows do with "call = 1".
std::string Fault(const char* device, unsigned request, int error = 31) {
    return std::string("[[faults]]\ndevice = \"") + device +
           "\"\nrequest = " + std::to_string(request) + "\nerror = " + std::to_string(error) + "\n";
}
// Sets up a second store, DSK2:, beside the default disk. The text ends inside [drivers.dsk2], and
// keys appended to it, such as life_time_a or pre_eol, go to that driver. They would have to come
// before an Answer or a Fault, which open tables of their own.
std::string Emmc(const std::string& vendor, int version = 7) {
    return "[[stores]]\nname = \"DSK2:\"\nsize_mib = 4\n[drivers.dsk2]\nkind = \"emmc\"\n"
           "emmc_vendor = \"" +
           vendor + "\"\nemmc_version = " + std::to_string(version) + "\n";
}
// The text between the first occurrence of `from` and the next `to` (or the end).
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "";
    // The search for the end starts behind `from`, so the two texts may be alike. The result
    // includes `from` and leaves out `to`; if `from` is missing it is empty, which fails a
    // comparison with real text.
    size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

struct Smart {
    uint8_t id;
    uint16_t flags;
    uint8_t current, worst;
    uint64_t raw;
    uint8_t threshold;
};
std::vector<uint8_t> SmartPage(const std::vector<Smart>& entries) {
    std::vector<uint8_t> page(512, 0);
    page[0] = 0x10;
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry takes 12 bytes after a 2-byte head: id, two bytes of flags, current, worst, six
        // raw bytes, threshold. Flags and raw value have the low byte first, so raw 0x000700000005
        // is stored as 05 00 00 00 07 00. The page has room for 42 entries; more would write past
        // its end.
        uint8_t* e = page.data() + 2 + 12 * i;
        e[0] = entries[i].id;
        e[1] = entries[i].flags & 0xFF;
        e[2] = entries[i].flags >> 8;
        e[3] = entries[i].current;
        e[4] = entries[i].worst;
        for (int k = 0; k < 6; ++k) e[5 + k] = (entries[i].raw >> (8 * k)) & 0xFF;
        e[11] = entries[i].threshold;
    }
    return page;
}
// The raw bytes of an entry as the page holds them, read back from the page.
uint64_t RawOf(const std::vector<uint8_t>& page, int index, int first, int count) {
    uint64_t v = 0;
    // Runs from the last byte to the first, as the low one comes first on the page. RawOf(page, 2,
    // 4, 2) starts at byte 2 + 24 + 5 + 4 = 35, and for the raw value 0x000700000005 it reads 07
    // 00 as 7.
    for (int k = count - 1; k >= 0; --k) v = (v << 8) | page[2 + 12 * index + 5 + first + k];
    return v;
}

class HealthTest : public TembrakDevice {};

TEST_F(HealthTest, DefaultDiskAndMicronEmmc) {
    Profile(Emmc("Micron"));
    std::string out = Out({"GetHealth"});
    // The part up to the S.M.A.R.T. heading is compared whole, so an extra line in it is noticed;
    // the rest of the report is matched in pieces.
    EXPECT_EQ(
        Between(out, "******************************\r\nstore: Hard Disk", "\r\n  S.M.A.R.T."),
        "******************************\r\nstore: Hard Disk   Dev: DSK1:\r\n"
        "Manufacture:  Seagate\r\nSerial Number: QZ5T2A0914\r\n"
        "Model  Number: QZ Secure Hard Disk\r\n");
    EXPECT_TRUE(Contains(out,
                         "\r\n  S.M.A.R.T. Health Information\r\nPower on hours = 1203\r\n"
                         "Spin Retry Count = 0\r\nPower on/off cycles = 311\r\n"
                         "(Obsolete) Current HDD Temp = 38c, Worst Temp = 55c\r\n"
                         "Current HDD Temp = 38c, Worst Temp = 45c\r\n"));
    EXPECT_TRUE(Contains(out,
                         "store: eMMC Flash   Dev: DSK2:\r\nSerial Number: 0x3A9C41F2\r\n"
                         "Model  Number: Micron\r\n"
                         "eMMC version = 7 (4.41 = 5, 5.0 = 7) \r\n"
                         "0% - 10% device life time used\r\n"
                         "0% - 10% device life time used\r\n"
                         "Normal usageMicron: Initial Bad Block: 12, Later Bad Block: 1, "
                         "Total Spares: 184\r\n"));
    EXPECT_TRUE(Contains(out, "MMC Micron BlockEraseTableCount = 2 \n"));
    EXPECT_TRUE(Contains(out,
                         " Total mlc block exceed erases = 0, total slc block exceed "
                         "erases = 0 \n"));
    // These words appear in the messages about Micron tables whose addresses disagree or that hold
    // an unknown block type, so the default tables must be consistent.
    EXPECT_FALSE(Contains(out, "OOOPS"));
    EXPECT_FALSE(Contains(out, "WRONG"));
}

TEST_F(HealthTest, ListingAndDriveReportsOfAnEmmcStore) {
    Profile(Emmc("Toshiba"));
    std::string list = Out({"ListStores"});
    EXPECT_TRUE(Contains(list,
                         "Manufacture:  Seagate\r\nSerial Number: QZ5T2A0914\r\n"
                         "Model  Number: QZ Secure Hard Disk\r\n"))
        << list;
    EXPECT_TRUE(Contains(list, "Serial Number: 0x3A9C41F2\r\nModel  Number: Toshiba\r\n"));
    // The eMMC (listed second) has no identify data and no SMART table; the disk both.
    std::string drive = Out({"SmartDrive"});
    // The failure line is the border between the two stores: the disk's attributes must stand
    // before it, and no threshold, which the attribute lines carry, after it. The ASSERT is needed
    // because a substr from npos would throw.
    const size_t emmc = drive.find("Get Identify data call failed\r\n");
    ASSERT_NE(emmc, std::string::npos) << drive;
    EXPECT_TRUE(Contains(drive.substr(0, emmc), "1, Raw Read Err, "));
    EXPECT_FALSE(Contains(drive.substr(emmc), "Threshold"));
    std::string identify = Out({"IdentifyDevice", "-r"});
    EXPECT_TRUE(Contains(identify, "  IntegrityWord: "));
    // Searching from the disk's IntegrityWord shows that the failure belongs to the store listed
    // after it.
    EXPECT_TRUE(Contains(identify.substr(identify.find("IntegrityWord")),
                         "Get Identify data call failed\r\n"));
}

TEST_F(HealthTest, VendorReportsAndRegisters) {
    struct Case {
        std::string profile;
        std::vector<std::string> lines;
        // Text of a report that a failed request, an unknown status or an older version has to
        // suppress, while lines holds what must still be printed.
        std::vector<std::string> absent;
    };
    std::vector<uint8_t> hynix(512, 0);
    // Seventeen fields of four bytes, low byte first. The 1 in the second byte adds 256, so field
    // 0 is 266 and field 16 is 282. A field read out of place or as a single byte would show in
    // the report.
    for (int w = 0; w < 17; ++w) hynix[4 * w] = static_cast<uint8_t>(10 + w), hynix[4 * w + 1] = 1;
    std::vector<uint8_t> toshiba(512, 0);
    // Byte 3 is the status, where 0xA0 reads as OK, and bytes 4 to 6 are the total, reserved block
    // and average judgements. The wording depends on the eMMC version: a total of 3 is 20% - 30%
    // used for version 7 and light usage for version 5.
    toshiba[3] = 0xA0, toshiba[4] = 3, toshiba[5] = 9, toshiba[6] = 12;
    std::vector<uint8_t> toshibaBad = toshiba;
    toshibaBad[3] = 0x55;
    // Without the storage id there is no vendor name, so that report ends in an unsupported vendor
    // with nothing after the colon. The life time rows take values around both ends of the named
    // range: 0 is undefined, 10 is still 90% - 100%, 11 is exceeded and 12 is reserved.
    const std::vector<Case> cases = {
        {Emmc("SK Hynix") + Answer("DSK2:", kBadBlock, hynix),
         {"SKHynix Smart Report\r\n  Factory Bad Blocks CE0: 266, CE1: 267, CE2: 268, CE3: 269\r\n"
          "  Runtime Bad Blocks CE0: 270, CE1: 271, CE2: 272, CE3: 273\r\n"
          "  SLC:  Reserved Blocks: 274, MaxErase: 275, MinErase: 276, AvgErase: 277\r\n"
          "  MLC:  Reserved Blocks: 278, MaxErase: 279, MinErase: 280, AvgErase: 281\r\n"
          "  Reserved Blocks SLC+MLC 282\r\n"},
         {}},
        {Emmc("Toshiba", 7) + Answer("DSK2:", kBadBlock, toshiba),
         {"\tToshiba Health Information\r\n\t    Health Status OK\r\n"
          "\r\n\t    Reserved Block: 9, AVG Write/Erase Count: 12\r\n"
          "\r\n\t >= 4.5   Total Judgment: NewDevice, 20% - 30% used\n"
          "\r\n\t >= 4.5  Reserved Block Judgment: Near end of life, 80% - 90% used\n"
          "\r\n\t >= 4.5   Average Write/Erase Count Judgment: End of life, device is unusable\n"},
         {}},
        // Version 5: the 4.41 judgement, and no eMMC 5.x registers.
        {Emmc("Toshiba", 5) + Answer("DSK2:", kBadBlock, toshiba),
         {"eMMC version = 5 (4.41 = 5, 5.0 = 7) \r\nDevice doesn't support eMMC 5.x Health "
          "Status\r\n\tToshiba",
          "\t 4.41   Total Judgment: LightUsage <35% useful life\n"},
         {">= 4.5"}},
        {Emmc("Toshiba") + Answer("DSK2:", kBadBlock, toshibaBad),
         {"--> Unknown Toshiba Status: 0x55\r\n"},
         {"Reserved Block:"}},
        {Emmc("Samsung"), {"Normal usageUnsupported vendor: Samsung\r\n"}, {}},
        {Emmc("SanDisk"), {"Unsupported vendor: SanDisk\r\n"}, {}},
        {Emmc("Micron") + Fault("DSK2:", kBadBlock),
         {"GetMicronHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n"},
         {"MIN Block Erase"}},
        {Emmc("SK Hynix") + Fault("DSK2:", kBadBlock),
         {"GetSKHynixHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n"},
         {"SKHynix Smart"}},
        {Emmc("Toshiba") + Fault("DSK2:", kBadBlock),
         {"GetToshibaHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n"},
         {"Toshiba Health"}},
        {Emmc("Micron") + Fault("DSK2:", kTableCount),
         {" Failed to to get table erase count! \n"},
         {"BlockEraseTableCount"}},
        // Later Micron requests that fail skip only their own lines.
        {Emmc("Micron") + Fault("DSK2:", 0x71FC8) + Fault("DSK2:", 0x72040) +
             Fault("DSK2:", 0x72044),
         {"Total Spares: 184\r\nGetMicronHealthInfo with IOCTL_DISK_VENDOR_ERASE_COUNT, "
          "failed\r\nMMC Micron BlockEraseTableCount = 2 \n"},
         {"MLC Counts", "SLC Counts"}},
        {Emmc("Micron") + Fault("DSK2:", kTypeTable, 31) + "call = 1\n" +
             Fault("DSK2:", kEraseTable, 31) + "call = 1\n",  // index 1's: index 0 asks none
         {"BlockEraseTableCount = 2 \n********FAILED TO RETRIEVE block type for table index 0 \n"
          "*********FAILED TO RETRIEVE block erase count for table index 1 \n"
          " Total mlc block erases = 0, total slc block erases = 0 \n"},
         {}},
        {Emmc("Micron") + Fault("DSK2:", 0x72048),
         {"Model  Number: Micron\r\n0% - 10% device life time used\r\n"},
         {"eMMC version ="}},
        {Emmc("Micron") + Fault("DSK2:", kStorageId),
         {"Get IOCTL_DISK_GET_STORAGEID, failed: 31\r\n", "Unsupported vendor: \r\n"},
         {}},
        // Registers beyond the named texts, and the pre-EOL warning.
        {Emmc("Micron") + "life_time_a = 11\nlife_time_b = 12\npre_eol = 2\n",
         {"*******  EXCEEDED device life time \r\nReserved value of 12\r\n"
          "Consumed 80% of reserved block\r\nMicron:"},
         {}},
        {Emmc("Micron") + "life_time_a = 0\nlife_time_b = 10\npre_eol = 3\n",
         {"Undefined value 0x0\r\n90% - 100%  device life time used\r\n"
          "*********   Urgent health issue\r\n"},
         {}},
    };
    for (const Case& c : cases) {
        // The profile is written anew for each case, and it heads the failure message, as nothing
        // else would tell which row failed.
        Profile(c.profile);
        std::string out = Out({"GetHealth"});
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(out, line)) << c.profile << out;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(Contains(out, line)) << c.profile << out;
    }
}

TEST_F(HealthTest, MicronTablesCountTheLimitsAsExceeded) {
    std::vector<uint8_t> types(512, 0), counts(512, 0);
    // These tables have the high byte first, unlike the SMART page: 3000 is 0x0bb8 and is stored
    // as 0b b8.
    auto put = [](std::vector<uint8_t>& p, int at, unsigned v) {
        p[at] = static_cast<uint8_t>(v >> 8);
        p[at + 1] = static_cast<uint8_t>(v);
    };
    // The 128 block addresses fill the first 256 bytes of both pages; the second half holds the
    // block types in one and the erase counts in the other. Type 0 is MLC and 1 is SLC, so an
    // entry left as it is here is an MLC block erased 5 times.
    for (int k = 0; k < 128; ++k) {
        put(types, 2 * k, 0x100 + k);
        put(counts, 2 * k, 0x100 + k);
        put(counts, 256 + 2 * k, 5);
    }
    // MLC 2999 and 3000, SLC 29999 and 30000, one wrong type, one address apart.
    put(counts, 256 + 0, 2999);
    // Entry 1 has exactly 3000 and is reported, while entry 0 with 2999 is not. Entries 2 and 3 do
    // the same for SLC with 29999 and 30000. The address printed, 0101, is 0x100 + 1.
    put(counts, 256 + 2, 3000);
    put(types, 256 + 4, 1), put(counts, 256 + 4, 29999);
    put(types, 256 + 6, 1), put(counts, 256 + 6, 30000);
    put(types, 256 + 8, 7);
    // Only the address in the counts page changes, so entry 9 has 0x109 in one table and 0x999 in
    // the other. The mismatch is reported, yet its 5 erases stay in the MLC total.
    put(counts, 2 * 9, 0x999);
    std::vector<uint8_t> one(512, 0);
    // With a table count of 1 the tool goes through a single table index, so the totals come from
    // these 128 entries alone.
    one[0] = 1;
    Profile(Emmc("Micron") + Answer("DSK2:", kTableCount, one) +
            Answer("DSK2:", kTypeTable, types) + Answer("DSK2:", kEraseTable, counts));
    // The MLC total below is 2999 + 3000 + 5 * 123 = 6614: of the 128 entries two are SLC, one has
    // the wrong type and two have counts of their own, which leaves 123 with 5 erases.
    std::string out = Out({"GetHealth"});
    EXPECT_TRUE(Contains(out,
                         "MMC Micron BlockEraseTableCount = 1 \n"
                         "   Block Address 0101 exceeded MLC block count 0bb8 (3000) \n"
                         "   Block Address 0103 exceeded SLC block count 7530 (30000) \n"
                         "******** WRONG EraseBlockType 7 \n"
                         "*********OOOPS! Addresses are not the same for table index 0 "
                         "block type address = 0x109, block erase count address = 0x999\n"))
        << out;
    // 125 MLC blocks (the wrong type counts as neither), 2 SLC.
    EXPECT_TRUE(Contains(out,
                         " Total mlc block erases = 125, total slc block erases = 2 \n"
                         " Total mlc erases = " +
                             std::to_string(2999 + 3000 + 5 * 123) +
                             ", total slc erases = 59999 \n"
                             " Total mlc block exceed erases = 1, total slc block exceed erases "
                             "= 1 \n"))
        << out;
}

TEST_F(HealthTest, SmartPagesDecodedFromTheirBytes) {
    // The raw values are chosen so that a field read too wide or too narrow gives another number.
    // Power-on hours take two bytes: 0x0102030405 gives 0x0405, 1029. The temperature of 194 takes
    // two as well, 0x0126 or 294, and 173 packs 1, 2 and 3 into three words. Id 0 stands in the
    // middle to show that such an entry is skipped and does not end the list.
    const std::vector<Smart> entries = {
        {9, 0x32, 99, 99, 0x0102030405, 0},
        {12, 0x32, 100, 100, 0x7FFFFF01, 20},
        {170, 0x03, 100, 101, 0x000700000005, 10},
        {173, 0x00, 1, 2, 0x000300020001, 0},
        {186, 0x01, 100, 100, 0x00090008, 0},
        {190, 0x22, 62, 55, 0x26, 45},
        {194, 0x22, 38, 45, 0x0126, 0},
        {0, 0x3F, 1, 1, 77, 1},
        {202, 0x00, 1, 1, 7, 0},
        {234, 0x00, 1, 1, 0xA00000000001, 0},
        {241, 0x00, 1, 1, 0x123456789ABC, 0},
        {77, 0x00, 1, 1, 5, 0},
    };
    const std::vector<uint8_t> page = SmartPage(entries);
    Profile(Answer("DSK1:", kSmart, page));
    std::ostringstream want;
    // RawOf gives the expected number where it is a run of raw bytes; the others are worked out by
    // hand, such as 186, whose low word is 8 and high word 9.
    want << "\r\n  S.M.A.R.T. Health Information\r\n"
         << "Power on hours = " << RawOf(page, 0, 0, 2) << "\r\n"
         << "Power on/off cycles = " << RawOf(page, 1, 0, 4) << "\r\n"
         << "Early Bad Blocks = " << RawOf(page, 2, 0, 2)
         << ", Later Bad Blocks = " << RawOf(page, 2, 4, 2) << "\r\n"
         << "-- QZ    - Min WL = 1, Max WL = 2, Avg WL =3\r\n"
         << "-- SMART - Max Erase Count = 1, Average Erase Count = 2\r\n"
         << "OP Vibration Errors = 8,Seek Errors = 9\r\n"
         << "(Obsolete) Current HDD Temp = 38c, Worst Temp = 55c\r\n"
         << "Current HDD Temp = 294c, Worst Temp = 45c\r\n"
         << "Life Used      = %7\r\n"
         << "-- Write/erase cycles for binary cache blocks = 1\r\n"
         << "-- SMART Flash Sectors Read = " << RawOf(page, 9, 0, 6) << "\r\n"
         << "Host Sectors Written = " << RawOf(page, 10, 0, 6) << "\r\n";
    // Comparing the report as a whole also shows that the entries with ids 0 and 77 add no line to
    // it.
    EXPECT_EQ(Between(Out({"GetHealth"}), "\r\n  S.M.A.R.T.", "******"), want.str());

    std::string drive = Out({"SmartDrive"});
    // The raw value is printed in two parts, the upper 16 bits and the lower 32, so 0x0102030405
    // becomes 0x0001 and 0x02030405.
    EXPECT_TRUE(Contains(drive,
                         "9, Power-on Hour, 0x32,  OES, 0x63, 0x63, 0x00, 0x0001, "
                         "0x02030405;, Threshold: 0x00\r\n"));
    EXPECT_TRUE(Contains(drive,
                         "170, Reserved Blk cn, 0x03,  WO, 0x64, 0x65, 0x00, 0x0007, "
                         "0x00000005, W FAIL;, Threshold: 0x0a\r\n"));
    EXPECT_TRUE(Contains(drive,
                         "186, Induced Vib, 0x01,  W, 0x64, 0x64, 0x00, 0x0000, "
                         "0x00090008, W PASS;, Threshold: 0x00\r\n"));
    EXPECT_TRUE(Contains(drive, "77, Unknown Attribute, 0x00,  , 0x01"));
    // An entry with id 0 would start a line with "0, ". The unknown id 77, which GetHealth passes
    // over, is listed here.
    EXPECT_FALSE(Contains(drive, "\r\n0, "));
    EXPECT_TRUE(Contains(drive, "Disk Information: \r\n  SerialNumber: QZ5T2A0914\r\n"));
}

TEST_F(HealthTest, IdentifyDumpOfTheLaidOutPage) {
    std::vector<uint8_t> page(512, 0);
    // ATA identify strings have the two characters of each 16-bit word swapped, which i ^ 1 does:
    // FW9 goes into bytes 46 to 49 as W, F, blank, 9. Places past the text are filled with blanks,
    // which the tool has to trim.
    auto text = [&](int word, int bytes, const std::string& s) {
        for (int i = 0; i < bytes; ++i)
            page[2 * word + (i ^ 1)] =
                static_cast<uint8_t>(i < static_cast<int>(s.size()) ? s[i] : ' ');
    };
    text(10, 20, "  SER-77");  // leading blanks are dropped
    text(23, 8, "FW9");
    text(27, 40, "Laid Out Model X");
    // The two bytes of word 47 come out as separate fields, 0x10 as 16 and 0x80 as 128.
    page[2 * 47] = 0x10, page[2 * 47 + 1] = 0x80;
    // The sector count has its low 32 bits first: 2 * 4294967296 + 4096 = 8589938688.
    page[2 * 100] = 0x00, page[2 * 100 + 1] = 0x10, page[2 * 102] = 0x02;  // 0x2_0000_1000
    // Words 57 and 58 form one number with the low word first, 0x8000FFFF, which is printed as
    // 2147549183.
    page[2 * 57] = 0xFF, page[2 * 57 + 1] = 0xFF, page[2 * 58 + 1] = 0x80;
    // Each byte takes the low eight bits of its own offset, so byte 400 is 0x90 and byte 511 is
    // 0xFF, and a dump shifted by one would not match. The last word reads as 0xFFFE, 65534.
    for (int i = 400; i < 512; ++i) page[i] = static_cast<uint8_t>(i);
    Profile(Answer("DSK1:", kIdentify, page));

    std::string summary = Out({"SmartDrive"});
    EXPECT_TRUE(Contains(summary,
                         "Disk Information: \r\n  SerialNumber: SER-77\r\n"
                         "  ModelNumber: Laid Out Model X\r\n  FWVersion: FW9\r\n"
                         "  Total Sectors: 8589938688\n"));
    std::string full = Out({"IdentifyDevice", "-RAW"});
    // The raw lines give the page back, byte for byte.
    std::vector<uint8_t> back;
    size_t at = 0;
    unsigned offset, value;
    while ((at = full.find("Offset ", at)) != std::string::npos) {
        // The format %u reads a zero-padded offset as decimal, so 010 is ten. A byte is taken only
        // if its offset is the next one due; after a gap nothing more is added, and back stays
        // shorter than the page.
        if (std::sscanf(full.c_str() + at, "Offset %u --- %X \r\n", &offset, &value) == 2 &&
            offset == back.size())
            back.push_back(static_cast<uint8_t>(value));
        at += 7;
    }
    EXPECT_EQ(back, page);
    EXPECT_TRUE(Contains(full,
                         "Offset 511 --- FF \r\n\nDisk Information: \r\n"
                         "  GeneralConfiguration: 0\n"));
    EXPECT_TRUE(Contains(full,
                         "  SerialNumber: SER-77\n  BufferType: 0\n  BufferSectorSize: 0\r\n"
                         "  FirmwareRevision: FW9\r\n  ModelNumber: Laid Out Model X\r\n"
                         "  MaximumBlockTransfer: 16\n  VendorUnique2: 128\n"));
    EXPECT_TRUE(Contains(full, "  CurrentSectorCapacity: 2147549183\n"));
    EXPECT_TRUE(Contains(full,
                         "  lMaxLBAAddress[0]: 4096\n  lMaxLBAAddress[1]: 2\n"
                         "  dMaxLBAAddress: 8589938688.000000\n"));
    EXPECT_TRUE(Contains(full, "  IntegrityWord: 65534\n"));  // bytes 510 and 511
    EXPECT_FALSE(Contains(Out({"IdentifyDevice"}), "Offset 000"));
}

TEST_F(HealthTest, FailureLines) {
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        std::string line;
    };
    // "DSK1:: 5" has two colons, one from the store name and one from the message. GetHealth
    // prints the open failure twice for the one disk. The name dsk1: finds DSK1:, so its case does
    // not matter, while DSK7: names no store.
    const std::vector<Case> cases = {
        {Fault("DSK1:", kIdentify), {"IdentifyDevice"}, "Get Identify data call failed\r\n"},
        {"[[faults]]\ndevice = \"DSK1:\"\nrequest = \"open\"\nerror = 5\n",
         {"IdentifyDevice"},
         "IdentifyDevice Failed to open DSK1:: 5"},
        {"[[faults]]\ndevice = \"DSK1:\"\nrequest = \"open\"\nerror = 5\n",
         {"GetHealth"},
         "File Open failed for DSK1:, error: 5\r\nFile Open failed for DSK1:, error: 5\r\n"},
        {"[[faults]]\ndevice = \"kernel\"\nrequest = \"GetDateFormat\"\n",
         {"SmartDrive"},
         "GetDateFormat() Failed\r\n"},
        {Fault("DSK1:", kStorageId, 50),
         {"GetHealth"},
         "Get IOCTL_DISK_GET_STORAGEID, failed: 50\r\nSerial Number: \r\nModel  Number: \r\n"},
        {"", {"SmartData"}, "SmartData <disk name>  \r\nSmartData DSK1: \r\n"},
        {"", {"SmartData", "DSK7:"}, "\r\nCouldn't open the storage device: DSK7:\r\n"},
        {"", {"SmartData", "dsk1:"}, "ioctrl returned: 1, 0\r\n"},
        {Fault("DSK1:", kSmart, 21), {"SmartData", "DSK1:"}, "ioctrl returned: 0, 21\r\n"},
    };
    for (const Case& c : cases) {
        Profile(c.profile);
        std::string out = Out(c.args);
        EXPECT_TRUE(Contains(out, c.line)) << c.profile << "\n" << out;
    }
    // A SMART page that cannot be read prints no report at all.
    Profile(Fault("DSK1:", kSmart));
    EXPECT_FALSE(Contains(Out({"GetHealth"}), "S.M.A.R.T."));
}

TEST_F(HealthTest, StorageIdOffsetsOutsideTheDataGiveEmptyText) {
    // Offsets into the header, past the returned bytes, and a string with no end.
    std::vector<uint8_t> rec(512, 'A');
    // The fields at the head of the record are 32 bits wide, low byte first.
    auto word = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The field at 8 is the offset of the model and the one at 12 that of the serial number.
    // Offset 4 lies in the 16-byte header, and 9000 is past the 512 bytes returned. The rest of
    // the record is all A, so a byte read in spite of this would show in the output.
    word(0, 512), word(4, 0), word(8, 4), word(12, 9000);
    Profile(Answer("DSK1:", kStorageId, rec));
    std::string out = Out({"GetHealth"});
    EXPECT_TRUE(Contains(out, "Serial Number: \r\nModel  Number: \r\n")) << out;
    // Offset 16 is the first one behind the header. No zero byte separates the two strings, so the
    // model has to end where the serial number begins, at 20.
    word(8, 16), word(12, 20);
    Profile(Answer("DSK1:", kStorageId, rec));
    out = Out({"GetHealth"});
    // Four bytes before the serial starts; the serial stops after 128 pairs.
    EXPECT_TRUE(
        Contains(out, "Serial Number: " + std::string(127, 'A') + "\r\nModel  Number: AAAA\r\n"))
        << out;
}

}  // namespace
}  // namespace tembrak_test
