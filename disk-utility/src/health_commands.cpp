// SmartData, GetHealth, SmartDrive and IdentifyDevice: health and identity of
// every store, and the SMART reports they print.
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "health.h"
#include "reports/reports.h"
#include "secure_disk.h"
#include "stores.h"

#include "platform/datefmt.h"
#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kUnwritten = 0xDEADBEEF;
constexpr DWORD kVendorChars = 9;
constexpr DWORD kSerialChars = 49;

// The stores, with the capacity and no-store messages; false when there are none.
bool WalkableStores(STOREINFO* stores, DWORD* count) {
    if (ListStoresInfo(stores, kMaxStores, count) == ERROR_OUTOFMEMORY)
        wprintf(u"\r\nMore than %d drives found. Only first %d listed\r\n\r\n", kMaxStores,
                kMaxStores);
    if (*count == 0) {
        wprintf(u"\r\nNo drives found\r\n");
        return false;
    }
    return true;
}

bool ReadSmartPage(HANDLE h, BYTE* page) {
    DWORD input = DISK_SMART_READ_DATA, returned = 0;
    std::memset(page, 0, kSmartPageSize);
    return DeviceIoControl(h, IOCTL_DISK_SMART, &input, sizeof input, page, kSmartPageSize,
                           &returned, nullptr) != FALSE;
}

// Device kind, asked with the word in and out; false when the request fails.
bool DeviceKind(HANDLE h, DWORD* kind) {
    DWORD returned = 0;
    *kind = 0;
    return DeviceIoControl(h, IOCTL_DISK_DEVICE_KIND, kind, sizeof *kind, kind, sizeof *kind,
                           &returned, nullptr) != FALSE;
}

DWORD AskRegister(HANDLE h, DWORD code) {
    DWORD value = kUnwritten, returned = 0;
    DeviceIoControl(h, code, nullptr, 0, &value, sizeof value, &returned, nullptr);
    return value;
}

const WCHAR* AttributeName(BYTE id) {
    switch (id) {
        case 1:
            return u"Raw Read Err";
        case 2:
            return u"Throughput";
        case 3:
            return u"Spin-up time";
        case 4:
            return u"Start/Stop cn";
        case 5:
            return u"Reallocated";
        case 6:
            return u"Read Channel";
        case 7:
            return u"Seek Error";
        case 8:
            return u"Seek Time Per";
        case 9:
            return u"Power-on Hour";
        case 10:
            return u"Spin Retry Cn";
        case 11:
            return u"Drive Cal";
        case 12:
            return u"Power Cycles";
        case 170:
            return u"Reserved Blk cn";
        case 171:
            return u"Program Erase";
        case 172:
            return u"Erase Fail cn";
        case 173:
            return u"Wear Leveling";
        case 174:
            return u"Unexpected Pwr";
        case 175:
            return u"Power Loss Pro";
        case 180:
        case 184:
            return u"End to End Err";
        case 181:
            return u"non-4k aligned";
        case 182:
            return u"Non-OP Shock";
        case 183:
            return u"SATA InterDown";
        case 185:
            return u"Head Stablity";
        case 186:
            return u"Induced Vib";
        case 187:
            return u"Reported UCC";
        case 188:
            return u"Command TimeOut";
        case 189:
            return u"High Fly Writes";
        case 190:
            return u"Airflow Temp";
        case 191:
            return u"OP Shock Sensor";
        case 192:
            return u"Emg Retract cn";
        case 193:
            return u"Load/Unload cn";
        case 194:
            return u"HDA Temperature";
        case 195:
            return u"ECC on the fly";
        case 196:
            return u"Re-allocat Sect";
        case 197:
            return u"Curr Pend Sect";
        case 198:
            return u"Off-Line UCC";
        case 199:
            return u"Ultra CRC Err";
        case 201:
            return u"Cal drive life";
        case 230:
            return u"write/erase cn";
        case 231:
            return u"% SSD Life";
        case 232:
            return u"% spare blocks";
        case 234:
            return u"% wrte/erase";
        case 240:
            return u"Total Host wr";
        case 241:
            return u"Total LBAs wr";
        case 242:
            return u"Total LBAs rd";
        case 243:
            return u"Total Media Wr";
        case 254:
            return u"Free Fall";
        default:
            return u"Unknown Attribute";
    }
}

// A blank, then one letter per flag bit 0 to 5 that is set.
void FlagLetters(uint16_t flags, WCHAR* out) {
    static const WCHAR kLetters[] = u"WOPRES";
    size_t n = 0;
    out[n++] = u' ';
    for (int bit = 0; bit < 6; ++bit)
        if (flags & (1u << bit)) out[n++] = kLetters[bit];
    out[n] = 0;
}

void PrintDateLine() {
    WCHAR date[20];
    if (GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, u"ddd',' MMM dd yyyy", date, 20) == 0)
        wprintf(u"GetDateFormat() Failed\r\n");
    else
        wprintf(u"Date: %s\r\n", date);
}

void EmmcHealth(HANDLE h) {
    WCHAR vendor[kVendorChars + 1], serial[kSerialChars + 1];
    vendor[0] = serial[0] = 0;
    GetStorageId(h, vendor, kVendorChars + 1, serial, kSerialChars + 1);
    DWORD version = 0, returned = 0;
    if (DeviceIoControl(h, IOCTL_DISK_EMMC_VERSION, nullptr, 0, &version, sizeof version, &returned,
                        nullptr))
        wprintf(u"eMMC version = %d (4.41 = 5, 5.0 = 7) \r\n", version);
    const DWORD lifeA = AskRegister(h, IOCTL_DISK_EMMC_LIFETIME_A);
    const DWORD lifeB = AskRegister(h, IOCTL_DISK_EMMC_LIFETIME_B);
    const DWORD preEol = AskRegister(h, IOCTL_DISK_EMMC_PRE_EOL);
    if (lifeA == kUnwritten) {
        wprintf(u"Device doesn't support eMMC 5.x Health Status\r\n");
    } else {
        PrintEmmcLifeTimeText(lifeA);
        PrintEmmcLifeTimeText(lifeB);
        PrintEmmcPreEolText(preEol);
    }
    if (wcsncmp(vendor, u"Micron", 6) == 0)
        GetMicronHealthInfo(h);
    else if (wcsncmp(vendor, u"SK Hynix", 8) == 0)
        GetSKHynixHealthInfo(h);
    else if (wcsncmp(vendor, u"Toshiba", 7) == 0)
        GetToshibaHealthInfo(h, version);
    else
        wprintf(u"Unsupported vendor: %s\r\n", vendor);
}

}  // namespace

void PrintSmartValues(HANDLE h) {
    BYTE page[kSmartPageSize];
    if (!ReadSmartPage(h, page)) return;
    PrintSmartValueLines(page, kDiskUtilitySmartStyle);
}

void PrintSmartAttributes(HANDLE h) {
    BYTE page[kSmartPageSize];
    if (!ReadSmartPage(h, page)) return;
    for (DWORD i = 0; i < kSmartEntries; ++i) {
        const SmartAttribute a = SmartEntry(page, i);
        if (a.id == 0) continue;
        WCHAR letters[8];
        FlagLetters(a.flags, letters);
        const WCHAR* pass = (a.flags & 1) ? (a.worst > 100 ? u", W FAIL;" : u", W PASS;") : u";";
        wprintf(
            u"%d, %s, 0x%02x, %s, 0x%02x, 0x%02x, 0x00, 0x%04x, 0x%08x%s, Threshold: 0x%02x\r\n",
            a.id, AttributeName(a.id), a.flags, letters, a.current, a.worst, SmartRawPair(a, 4),
            static_cast<DWORD>(SmartRaw(a, 4)), pass, a.threshold);
    }
}

TEMBRAK_HANDLER(CmdSmartData) {
    if (argc < 3) {
        wprintf(u"%s <disk name>  \r\n", name);
        wprintf(u"%s DSK1: \r\n", name);
        return -1;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE) {
        wprintf(u"\r\nCouldn't open the storage device: %s\r\n", argv[2]);
        return 0;
    }
    DWORD input = DISK_SMART_ENABLE, returned = 0;
    BOOL ok = DeviceIoControl(store, IOCTL_DISK_SMART, &input, sizeof input, nullptr, 0, &returned,
                              nullptr);
    wprintf(u"ioctrl returned: %d, %d\r\n", ok, GetLastError());
    CloseHandle(store);
    return 1;
}

namespace {

// Runs `report` on each store (after the date line when asked); 0 without
// stores, else 1.
template <class Report>
int32_t ForEachStore(bool dateLine, Report report) {
    STOREINFO* stores = static_cast<STOREINFO*>(calloc(kMaxStores, sizeof(STOREINFO)));
    if (stores == nullptr) return 0;
    DWORD count = 0;
    if (dateLine) PrintDateLine();
    const bool any = WalkableStores(stores, &count);
    for (DWORD i = 0; i < count; ++i) report(stores[i]);
    free(stores);
    return any ? 1 : 0;
}

// Opens a store's device for a report and asks its kind; false (the handle
// closed) when either fails.
bool OpenForReport(const STOREINFO& s, HANDLE* h, DWORD* kind) {
    *h = OpenDeviceByName(s.szDeviceName);
    if (*h == INVALID_HANDLE_VALUE) {
        wprintf(u"File Open failed for %s, error: %d\r\n", s.szDeviceName, GetLastError());
        return false;
    }
    if (DeviceKind(*h, kind)) return true;
    CloseHandle(*h);
    return false;
}

}  // namespace

TEMBRAK_HANDLER(CmdGetHealth) {
    return ForEachStore(false, [](const STOREINFO& s) {
        wprintf(u"******************************\r\nstore: %s   Dev: %s\r\n", s.szStoreName,
                s.szDeviceName);
        GetSecureDiskInfo(s.szDeviceName);
        HANDLE h;
        DWORD kind;
        if (!OpenForReport(s, &h, &kind)) return;
        if (kind == DISK_KIND_EMMC)
            EmmcHealth(h);
        else
            PrintSmartValues(h);
        CloseHandle(h);
    });
}

TEMBRAK_HANDLER(CmdSmartDrive) {
    return ForEachStore(true, [](const STOREINFO& s) {
        IdentifyDevice(s.szDeviceName, false, false);
        HANDLE h;
        DWORD kind;
        if (!OpenForReport(s, &h, &kind)) return;
        if (kind != DISK_KIND_EMMC) PrintSmartAttributes(h);
        CloseHandle(h);
    });
}

TEMBRAK_HANDLER(CmdIdentifyDevice) {
    bool raw = false;
    for (int32_t i = 2; i < argc; ++i)
        if (_wcsicmp(argv[i], u"-raw") == 0 || _wcsicmp(argv[i], u"-r") == 0) raw = true;
    return ForEachStore(true,
                        [raw](const STOREINFO& s) { IdentifyDevice(s.szDeviceName, true, raw); });
}
