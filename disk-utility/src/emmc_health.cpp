// The eMMC health register texts and the vendors' wear reports.
#include <cstring>

#include "health.h"

#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"

namespace {

constexpr DWORD kMicronTableEntries = 128;
constexpr DWORD kMlcEraseLimit = 3000;
constexpr DWORD kSlcEraseLimit = 30000;

DWORD Be16(const BYTE* p) { return static_cast<DWORD>((p[0] << 8) | p[1]); }
DWORD Le32(const BYTE* p) {
    return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<DWORD>(p[3]) << 24);
}

// A vendor page request with the word 0 as its input.
bool AskPage(HANDLE h, DWORD code, DWORD input, BYTE* page) {
    std::memset(page, 0, DISK_PAGE_SIZE);
    DWORD returned = 0;
    return DeviceIoControl(h, code, &input, sizeof input, page, DISK_PAGE_SIZE, &returned,
                           nullptr) != FALSE;
}
// A vendor page request that sends the page itself, in and out.
bool AskPageInPlace(HANDLE h, DWORD code, BYTE* page) {
    std::memset(page, 0, DISK_PAGE_SIZE);
    DWORD returned = 0;
    return DeviceIoControl(h, code, page, DISK_PAGE_SIZE, page, DISK_PAGE_SIZE, &returned,
                           nullptr) != FALSE;
}

}  // namespace

// These texts hold percent signs that are text, not conversions ("80% of"
// would read a missing argument), so they are printed as data; only the
// reserved-value line takes its number.
void PrintEmmcLifeTimeText(DWORD value) {
    static const WCHAR* const kTexts[] = {
        u"Undefined value 0x0\r\n",
        u"0% - 10% device life time used\r\n",
        u"10% -20%device life time used\r\n",
        u"20% -30% device life time used\r\n",
        u"30% - 40% device life time used\r\n",
        u"40% - 50% device life time used\r\n",
        u"50% - 60% device life time used\r\n",
        u"60% - 70%device life time used\r\n",
        u"70% - 80% device life time used\r\n",
        u"80% - 90% device life time used\r\n",
        u"90% - 100%  device life time used\r\n",
        u"*******  EXCEEDED device life time \r\n",
    };
    if (value < sizeof kTexts / sizeof kTexts[0])
        wprintf(u"%s", kTexts[value]);
    else
        wprintf(u"Reserved value of %d\r\n", value);
}

void PrintEmmcPreEolText(DWORD value) {
    switch (value) {
        case 0:
            wprintf(u"%s", u"Undefined value 0x0\r\n");
            break;
        case 1:
            wprintf(u"%s", u"Normal usage");
            break;
        case 2:
            wprintf(u"%s", u"Consumed 80% of reserved block\r\n");
            break;
        case 3:
            wprintf(u"%s", u"*********   Urgent health issue\r\n");
            break;
        default:
            wprintf(u"Reserved value of %d\r\n", value);
            break;
    }
}

void PrintToshibaJudgementText(DWORD value) {
    static const WCHAR* const kTexts[] = {
        nullptr,
        u"NewDevice, 0%% - 10%% used\n",
        u"NewDevice, 10%% - 20%% used\n",
        u"NewDevice, 20%% - 30%% used\n",
        u"Light Usage, 30%% - 40%% used\n",
        u"Light Usage, 40%% - 50%% used\n",
        u"Light Usage, 50%% - 60%% used\n",
        u"Heavy Usage, 60%% - 70%% used\n",
        u"Heavy Usage, 70%% - 80%% used\n",
        u"Near end of life, 80%% - 90%% used\n",
        u"Near end of life, 90%% - 100%% used\n",
        u"End of life, 100%% used\n",
        u"End of life, device is unusable\n",
    };
    if (value >= 1 && value < sizeof kTexts / sizeof kTexts[0])
        wprintf(kTexts[value]);
    else
        wprintf(u"Unknown value %d\n", value);
}

DWORD GetMicronHealthInfo(HANDLE h) {
    BYTE page[DISK_PAGE_SIZE];
    if (!AskPage(h, IOCTL_DISK_VENDOR_BAD_BLOCK, 0, page)) {
        DWORD err = GetLastError();
        wprintf(u"GetMicronHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return err;
    }
    wprintf(u"Micron: Initial Bad Block: %d, Later Bad Block: %d, Total Spares: %d\r\n", Be16(page),
            Be16(page + 2), Be16(page + 4));
    if (AskPage(h, IOCTL_DISK_VENDOR_ERASE_COUNT, 0, page))
        wprintf(
            u"Micron: MIN Block Erase Count: %d, MAX Block Erase Count: %d, AVG Block Erase "
            u"Count: %d\r\n",
            Be16(page), Be16(page + 2), Be16(page + 4));
    else
        wprintf(u"GetMicronHealthInfo with IOCTL_DISK_VENDOR_ERASE_COUNT, failed\r\n");
    if (AskPage(h, IOCTL_DISK_MICRON_MLC_ERASE, 0, page))
        wprintf(
            u"Micron MLC Counts: MIN Block Erase Count: %d, MAX Block Erase Count: %d, AVG "
            u"Block Erase Count: %d\n",
            Be16(page), Be16(page + 2), Be16(page + 4));
    if (AskPage(h, IOCTL_DISK_MICRON_SLC_ERASE, 0, page))
        wprintf(
            u"Micron SLC Counts: MIN Block Erase Count: %d, MAX Block Erase Count: %d, AVG "
            u"Block Erase Count: %d\n",
            Be16(page), Be16(page + 2), Be16(page + 4));
    if (!AskPage(h, IOCTL_DISK_MICRON_TABLE_COUNT, 0, page)) {
        wprintf(u" Failed to to get table erase count! \n");
        return 0;
    }
    const DWORD tables = page[0];
    wprintf(u"MMC Micron BlockEraseTableCount = %d \n", tables);
    DWORD mlcBlocks = 0, slcBlocks = 0, mlcExceeded = 0, slcExceeded = 0;
    unsigned long long mlcErases = 0, slcErases = 0;
    BYTE types[DISK_PAGE_SIZE], counts[DISK_PAGE_SIZE];
    for (DWORD t = 0; t < tables; ++t) {
        if (!AskPage(h, IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE, t, types)) {
            wprintf(u"********FAILED TO RETRIEVE block type for table index %d \n", t);
            continue;
        }
        if (!AskPage(h, IOCTL_DISK_MICRON_ERASE_TABLE, t, counts)) {
            wprintf(u"*********FAILED TO RETRIEVE block erase count for table index %d \n", t);
            continue;
        }
        for (DWORD k = 0; k < kMicronTableEntries; ++k) {
            const DWORD typeAddress = Be16(types + 2 * k), countAddress = Be16(counts + 2 * k);
            const DWORD type = Be16(types + 256 + 2 * k), count = Be16(counts + 256 + 2 * k);
            if (typeAddress != countAddress)
                wprintf(
                    u"*********OOOPS! Addresses are not the same for table index %d block "
                    u"type address = 0x%x, block erase count address = 0x%x\n",
                    t, typeAddress, countAddress);
            if (type == 0) {
                mlcErases += count;
                ++mlcBlocks;
                if (count >= kMlcEraseLimit) {
                    wprintf(u"   Block Address %04x exceeded MLC block count %04x (%d) \n",
                            countAddress, count, count);
                    ++mlcExceeded;
                }
            } else if (type == 1) {
                slcErases += count;
                ++slcBlocks;
                if (count >= kSlcEraseLimit) {
                    wprintf(u"   Block Address %04x exceeded SLC block count %04x (%d) \n",
                            countAddress, count, count);
                    ++slcExceeded;
                }
            } else {
                wprintf(u"******** WRONG EraseBlockType %d \n", type);
            }
        }
    }
    wprintf(u" Total mlc block erases = %d, total slc block erases = %d \n", mlcBlocks, slcBlocks);
    wprintf(u" Total mlc erases = %lld, total slc erases = %lld \n", mlcErases, slcErases);
    wprintf(u" Total mlc block exceed erases = %d, total slc block exceed erases = %d \n",
            mlcExceeded, slcExceeded);
    return 0;
}

DWORD GetSKHynixHealthInfo(HANDLE h) {
    BYTE page[DISK_PAGE_SIZE];
    if (!AskPageInPlace(h, IOCTL_DISK_VENDOR_BAD_BLOCK, page)) {
        DWORD err = GetLastError();
        wprintf(u"GetSKHynixHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return err;
    }
    auto w = [&](int i) { return Le32(page + 4 * i); };
    wprintf(u"SKHynix Smart Report\r\n");
    wprintf(u"  Factory Bad Blocks CE0: %d, CE1: %d, CE2: %d, CE3: %d\r\n", w(0), w(1), w(2), w(3));
    wprintf(u"  Runtime Bad Blocks CE0: %d, CE1: %d, CE2: %d, CE3: %d\r\n", w(4), w(5), w(6), w(7));
    wprintf(u"  SLC:  Reserved Blocks: %d, MaxErase: %d, MinErase: %d, AvgErase: %d\r\n", w(8),
            w(9), w(10), w(11));
    wprintf(u"  MLC:  Reserved Blocks: %d, MaxErase: %d, MinErase: %d, AvgErase: %d\r\n", w(12),
            w(13), w(14), w(15));
    wprintf(u"  Reserved Blocks SLC+MLC %d\r\n", w(16));
    return 0;
}

DWORD GetToshibaHealthInfo(HANDLE h, DWORD emmcVersion) {
    BYTE page[DISK_PAGE_SIZE];
    if (!AskPageInPlace(h, IOCTL_DISK_VENDOR_BAD_BLOCK, page)) {
        DWORD err = GetLastError();
        wprintf(u"GetToshibaHealthInfo with IOCTL_DISK_VENDOR_BAD_BLOCK, failed\r\n");
        return err;
    }
    wprintf(u"\tToshiba Health Information\r\n");
    if (page[3] == 0xA0) {
        wprintf(u"\t    Health Status OK\r\n");
    } else if (page[3] == 0xE0) {
        wprintf(u"\t    Health Status ERROR, data maybe incorrect\r\n");
    } else {
        wprintf(u"--> Unknown Toshiba Status: 0x%02x\r\n", page[3]);
        return 0;
    }
    wprintf(u"\r\n\t    Reserved Block: %d, AVG Write/Erase Count: %d\r\n", page[5], page[6]);
    if (emmcVersion <= 5) {
        wprintf(u"\t 4.41   Total Judgment: ");
        switch (page[4]) {
            case 0:
                wprintf(u"EOL");
                break;
            case 1:
                wprintf(u"Near EOL <95%% useful life\n");
                break;
            case 2:
                wprintf(u"HeavyUsage <70%% useful life\n");
                break;
            case 3:
                wprintf(u"LightUsage <35%% useful life\n");
                break;
            case 4:
                wprintf(u"NewDevice <10%% useful life\n");
                break;
            default:
                wprintf(u"Invalid Value\n");
                break;
        }
    } else {
        wprintf(u"\r\n\t >= 4.5   Total Judgment: ");
        PrintToshibaJudgementText(page[4]);
        wprintf(u"\r\n\t >= 4.5  Reserved Block Judgment: ");
        PrintToshibaJudgementText(page[5]);
        wprintf(u"\r\n\t >= 4.5   Average Write/Erase Count Judgment: ");
        PrintToshibaJudgementText(page[6]);
    }
    return 0;
}
