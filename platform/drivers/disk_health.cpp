// Identify data, SMART page, storage identification and eMMC vendor reports.
#include "disk_health.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/diskio.h"

namespace plat::storage {

namespace {

// Builds the fixed-layout pages that a disk or an eMMC device answers with, out of the store's
// settings. Apart from the storage identification, which serves both kinds, a builder first checks
// the device kind, and for wear reports the vendor, then clears the page and writes values at
// fixed offsets. Identify data, SMART data and the Hynix report put the low byte first, the Micron
// reports the high byte. Nothing is kept between calls, so the same settings give the same page.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Keeps only the low 16 bits of the value, high byte first: 0x1234 is stored as 12 34.
void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}
// The index counts 16-bit words, so word 60 lies at byte 120.
void Word(uint8_t* page, int w, uint32_t v) { PutLe16(page + 2 * w, v); }

// An ATA string: blank-padded, the two characters of each word swapped.
void AtaString(uint8_t* page, int firstWord, int words, const std::string& text) {
    // i ^ 1 swaps the places within each pair: "AB1" in two words is stored as "BA 1". Longer text
    // is cut at the field's end, and no terminator is written.
    for (int i = 0; i < words * 2; ++i) {
        char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
        page[2 * firstWord + (i ^ 1)] = static_cast<uint8_t>(c);
    }
}

// Compares only the prefix, so a vendor name may carry more text after it. The casts to unsigned
// char are needed because tolower is undefined for negative values other than EOF.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

enum class Vendor { Micron, Hynix, Toshiba, Other };
Vendor VendorOf(const Store& s) {
    const std::string& v = s.Settings().emmcVendor;
    if (StartsWithNoCase(v, "Micron")) return Vendor::Micron;
    // Both spellings are tested because a prefix match on "Hynix" would miss a name that starts
    // with "SK".
    if (StartsWithNoCase(v, "SK Hynix") || StartsWithNoCase(v, "Hynix")) return Vendor::Hynix;
    if (StartsWithNoCase(v, "Toshiba")) return Vendor::Toshiba;
    return Vendor::Other;
}

}  // namespace

bool IdentifyPage(const Store& s, uint8_t* page) {
    if (s.Settings().emmc) return false;
    const DeviceSettings& d = s.Settings();
    // Words not set below read as zero.
    std::memset(page, 0, DISK_PAGE_SIZE);
    uint64_t n = s.Sectors();
    // The 28-bit count stops at 0x0FFFFFFF. A larger disk shows that limit in words 60 and 61 and
    // its real size in words 100 to 103.
    uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(n, 0x0FFFFFFF));
    Word(page, 0, 0x0040);  // fixed device
    Word(page, 1, 16383);
    Word(page, 3, 16);
    Word(page, 6, 63);
    AtaString(page, 10, 10, d.serial);
    AtaString(page, 23, 4, d.firmware);
    AtaString(page, 27, 20, d.model);
    Word(page, 47, 0x8010);
    Word(page, 49, 0x2F00);  // LBA, DMA, IORDY
    Word(page, 50, 0x4000);
    Word(page, 53, 0x0007);
    Word(page, 54, 16383);
    Word(page, 55, 16);
    Word(page, 56, 63);
    // 16514064 is 16383 * 16 * 63, the product of words 54 to 56, and must change with them. The
    // low half goes first: 0xFC10, then 0x00FB.
    Word(page, 57, 16514064 & 0xFFFF);
    Word(page, 58, 16514064 >> 16);
    Word(page, 59, 0x0110);
    Word(page, 60, lba28 & 0xFFFF);
    Word(page, 61, lba28 >> 16);
    Word(page, 63, 0x0007);
    Word(page, 64, 0x0003);
    for (int w = 65; w <= 68; ++w) Word(page, w, 120);
    Word(page, 75, 31);
    Word(page, 76, 0x050E);
    Word(page, 78, 0x0048);
    Word(page, 79, 0x0040);
    Word(page, 80, 0x01F0);
    Word(page, 81, 0x0028);
    Word(page, 82, 0x746B);
    Word(page, 83, 0x7D09);  // 48-bit addressing
    Word(page, 84, 0x6063);
    Word(page, 85, 0x7469);
    Word(page, 86, 0xBC01);
    Word(page, 87, 0x6063);
    Word(page, 88, 0x207F);  // UDMA 0-6, mode 5 active
    // Splits the full sector count into four words, lowest first: 0x123456789 becomes 0x6789,
    // 0x2345, 0x0001 and 0.
    for (int i = 0; i < 4; ++i) Word(page, 100 + i, static_cast<uint32_t>(n >> (16 * i)) & 0xFFFF);
    Word(page, 106, 0x4000);
    Word(page, 217, 5400);
    // Integrity word: signature A5, then the byte that makes the sum 0.
    page[510] = 0xA5;
    uint8_t sum = 0;
    // Must come after every other write to the page, since the sum covers bytes 0 to 510. If they
    // add up to 0xF0, the last byte becomes 0x10 and the total wraps to zero.
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + page[i]);
    page[511] = static_cast<uint8_t>(-sum);
    return true;
}

bool SmartPage(const Store& s, uint8_t* page) {
    if (s.Settings().emmc) return false;
    const DeviceSettings& d = s.Settings();
    std::memset(page, 0, DISK_PAGE_SIZE);
    PutLe16(page, 0x0010);
    struct Attr {
        uint8_t id;
        uint16_t flags;
        uint8_t current, worst;
        uint64_t raw;
        uint8_t threshold;
    };
    // Clamped so that it fits a byte and 100 - temp can't go negative. At 35 degrees attribute 190
    // has the current value 65 and attribute 194 has 35.
    uint8_t temp = static_cast<uint8_t>(std::clamp(d.temperature, 0, 100));
    // The order here is the order in the page. The power cycle count feeds both attributes 4 and
    // 12.
    const Attr attrs[] = {
        {1, 0x000F, 100, 100, 0, 6},
        {3, 0x0003, 97, 97, 0, 0},
        {4, 0x0032, 100, 100, static_cast<uint64_t>(d.powerCycles), 20},
        {5, 0x0033, 100, 100, static_cast<uint64_t>(d.reallocated), 36},
        {7, 0x000F, 78, 60, 61204831, 30},
        {9, 0x0032, 99, 99, static_cast<uint64_t>(d.powerOnHours), 0},
        {10, 0x0013, 100, 100, 0, 97},
        {12, 0x0032, 100, 100, static_cast<uint64_t>(d.powerCycles), 20},
        {187, 0x0032, 100, 100, 0, 0},
        {188, 0x0032, 100, 100, 0, 0},
        {190, 0x0022, static_cast<uint8_t>(100 - temp), 55, temp, 45},
        {194, 0x0022, temp, 45, temp, 0},
        {197, 0x0012, 100, 100, 0, 0},
        {198, 0x0010, 100, 100, 0, 0},
        {199, 0x003E, 200, 200, 0, 0},
    };
    // Entries start after the two-byte header and take 12 bytes each, so the 15 of them end at
    // byte 182. They are written byte by byte, which keeps the padding of Attr out of the page.
    uint8_t* e = page + 2;
    for (const Attr& a : attrs) {
        e[0] = a.id;
        PutLe16(e + 1, a.flags);
        e[3] = a.current;
        e[4] = a.worst;
        // The raw value gets six bytes, lowest first: 1000 is stored as E8 03 00 00 00 00.
        for (int i = 0; i < 6; ++i) e[5 + i] = static_cast<uint8_t>(a.raw >> (8 * i));
        e[11] = a.threshold;
        e += 12;
    }
    return true;
}

// Lays out the fixed record, then the manufacturer, then the serial number, with offsets counted
// from the start of the record. When the size is too small it returns 0 before writing anything.
uint32_t StorageIdPage(const Store& s, uint8_t* page, uint32_t size) {
    const DeviceSettings& d = s.Settings();
    // Each string NUL-terminated and padded to whole byte pairs.
    auto padded = [](const std::string& t) {
        // 126 characters and the terminator make 127 bytes, padded to 128, which bounds the whole
        // record.
        std::string p = t.substr(0, 126);
        p.push_back('\0');
        // The even length matters because put swaps bytes in pairs: with an odd length the last
        // byte would land one past the string. "ACME" and its terminator make 5 bytes, so a sixth
        // is added.
        if (p.size() % 2) p.push_back('\0');
        return p;
    };
    std::string man = padded(d.manufacturer), ser = padded(d.serial);
    uint32_t need = static_cast<uint32_t>(sizeof(STORAGE_IDENTIFICATION) + man.size() + ser.size());
    if (size < need) return 0;
    // Clears the caller's whole buffer, not just the bytes the record needs.
    std::memset(page, 0, size);
    STORAGE_IDENTIFICATION id{};
    id.dwSize = need;
    id.dwManufactureIDOffset = sizeof(STORAGE_IDENTIFICATION);
    id.dwSerialNumOffset = static_cast<DWORD>(sizeof(STORAGE_IDENTIFICATION) + man.size());
    std::memcpy(page, &id, sizeof(id));
    auto put = [&](uint32_t off, const std::string& t) {
        // Swaps each pair, so "ABC" and its terminator are stored as B, A, NUL, C. A reader must
        // swap the pairs back before looking for the terminator.
        for (size_t i = 0; i < t.size(); ++i) page[off + (i ^ 1)] = static_cast<uint8_t>(t[i]);
    };
    put(id.dwManufactureIDOffset, man);
    put(id.dwSerialNumOffset, ser);
    return need;
}

// The layout depends on the vendor. For a vendor without a report the page has already been
// cleared when false is returned.
bool VendorBadBlockPage(const Store& s, uint8_t* page) {
    if (!s.Settings().emmc) return false;
    const DeviceSettings& d = s.Settings();
    std::memset(page, 0, DISK_PAGE_SIZE);
    switch (VendorOf(s)) {
        case Vendor::Micron:
            PutBe16(page, d.initialBadBlocks);
            PutBe16(page + 2, d.laterBadBlocks);
            PutBe16(page + 4, d.totalSpares);
            return true;
        case Vendor::Hynix: {
            // Entries not assigned below stay zero in the report.
            uint32_t w[17] = {};
            w[0] = static_cast<uint32_t>(d.initialBadBlocks);
            w[4] = static_cast<uint32_t>(d.laterBadBlocks);
            w[8] = static_cast<uint32_t>(d.totalSpares / 4);
            w[9] = static_cast<uint32_t>(d.eraseMax * 4);
            w[10] = static_cast<uint32_t>(d.eraseMin * 4);
            w[11] = static_cast<uint32_t>(d.eraseAvg * 4);
            // Taken as the remainder so that both shares add up to the total despite the rounding:
            // 50 spares split into 12 and 38.
            w[12] = static_cast<uint32_t>(d.totalSpares - d.totalSpares / 4);
            w[13] = static_cast<uint32_t>(d.eraseMax);
            w[14] = static_cast<uint32_t>(d.eraseMin);
            w[15] = static_cast<uint32_t>(d.eraseAvg);
            w[16] = static_cast<uint32_t>(d.totalSpares);
            for (int i = 0; i < 17; ++i) PutLe32(page + 4 * i, w[i]);
            return true;
        }
        case Vendor::Toshiba:
            page[3] = 0xA0;  // health status good
            page[4] = d.emmcVersion <= 5 ? 4 : 1;
            // These fields have one byte, so a count of 300 shows as 255 instead of wrapping to
            // 44.
            page[5] = static_cast<uint8_t>(std::clamp(d.totalSpares, 0, 255));
            page[6] = static_cast<uint8_t>(std::clamp(d.eraseAvg, 0, 255));
            return true;
        case Vendor::Other:
            return false;
    }
    return false;
}

// Gives the same three values in the same order, minimum, maximum and average, as the MLC erase
// request of MicronTablePage.
bool VendorEraseCountPage(const Store& s, uint8_t* page) {
    if (!s.Settings().emmc || VendorOf(s) != Vendor::Micron) return false;
    const DeviceSettings& d = s.Settings();
    std::memset(page, 0, DISK_PAGE_SIZE);
    PutBe16(page, d.eraseMin);
    PutBe16(page + 2, d.eraseMax);
    PutBe16(page + 4, d.eraseAvg);
    return true;
}

bool MicronTablePage(const Store& s, uint32_t request, uint32_t index, uint8_t* page) {
    if (!s.Settings().emmc || VendorOf(s) != Vendor::Micron) return false;
    const DeviceSettings& d = s.Settings();
    const uint32_t tables = 2;
    std::memset(page, 0, DISK_PAGE_SIZE);
    switch (request) {
        case IOCTL_DISK_MICRON_TABLE_COUNT:
            page[0] = tables;
            return true;
        case IOCTL_DISK_MICRON_MLC_ERASE:
            PutBe16(page, d.eraseMin);
            PutBe16(page + 2, d.eraseMax);
            PutBe16(page + 4, d.eraseAvg);
            return true;
        case IOCTL_DISK_MICRON_SLC_ERASE:
            PutBe16(page, d.eraseMin * 3);
            PutBe16(page + 2, d.eraseMax * 3);
            PutBe16(page + 4, d.eraseAvg * 3);
            return true;
        case IOCTL_DISK_MICRON_ERASE_TABLE:
        case IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE:
            if (index >= tables) return false;
            for (uint32_t k = 0; k < 128; ++k) {
                uint32_t block = index * 128 + k;
                PutBe16(page + 2 * k, block);
                // Block 0..15 of each table are SLC (type 1); the rest MLC
                // (type 0). Erase counts spread over the configured range.
                bool slc = k < 16;
                uint32_t span = static_cast<uint32_t>(std::max(d.eraseMax - d.eraseMin, 0)) + 1;
                uint32_t v = request == IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE
                                 ? (slc ? 1 : 0)
                                 : static_cast<uint32_t>(d.eraseMin) + (block * 7919u) % span;
                PutBe16(page + 256 + 2 * k, v);
            }
            return true;
        default:
            return false;
    }
}

}  // namespace plat::storage
