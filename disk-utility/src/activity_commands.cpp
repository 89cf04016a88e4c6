// FSAccess, DiskUsage, DiskStats, DiskTimers and FileInfo: what the disk
// driver is asked to do, its usage statistics and power-down timers, and one
// file's time stamp and size.
#include <cstring>

#include "commands.h"
#include "print_line.h"
#include "stores.h"
#include "uefi_variables.h"

#include "platform/clock.h"
#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

// The variable that installs the file-system activity filter from boot.
constexpr DWORD kFsFilterAttributes = 7;  // non-volatile, boot and run-time access
constexpr DWORD kFilterOff = 0, kFilterOn = 1, kFilterOnWithOutput = 2, kFilterSimulation = 4;

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// A store's device opened for reading and writing, not shared, existing only.
HANDLE OpenStoreDevice(const STOREINFO& s) {
    return CreateFileW(s.szDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The device-kind request, which tells whether the driver answers these requests.
bool ProbeDeviceKind(HANDLE h) {
    DWORD kind = 0, returned = 0;
    return DeviceIoControl(h, IOCTL_DISK_DEVICE_KIND, &kind, sizeof kind, &kind, sizeof kind,
                           &returned, nullptr) != FALSE;
}

// A request with no input and a 1-byte output that is not read.
bool SendPlain(HANDLE h, DWORD code) {
    BYTE out = 0;
    DWORD returned = 0;
    return DeviceIoControl(h, code, nullptr, 0, &out, sizeof out, &returned, nullptr) != FALSE;
}

// The stores to walk with FSAccess's and DiskUsage's lines; false when there are none.
bool ListedStores(STOREINFO* stores, DWORD* count) {
    if (ListStoresInfo(stores, kMaxStores, count) == ERROR_OUTOFMEMORY)
        wprintf(u"--- More than %d drives found. Only first %d listed\r\n", kMaxStores,
                kMaxStores);
    if (*count == 0) {
        wprintf(u"--- No drives found\r\n");
        return false;
    }
    return true;
}

bool SetFsFilterVariable(DWORD value) {
    if (SetUefiVariable(u"FSFilter", &kVolatilityVendor, kFsFilterAttributes, sizeof value,
                        &value))
        return true;
    wprintf(u"Enable Filtering FAILED\r\n");
    return false;
}

// enableMode 1 enable, 2 disable, 0 neither; outputMode 1 on, 2 off, 0 neither.
DWORD SetFsFilter(DWORD enableMode, bool simulation, bool outputAtBoot, DWORD outputMode) {
    STOREINFO stores[kMaxStores] = {};
    DWORD count = 0;
    if (!ListedStores(stores, &count)) return 0;
    if (enableMode == 1) SetFsFilterVariable(outputAtBoot ? kFilterOnWithOutput : kFilterOn);
    if (enableMode == 2) SetFsFilterVariable(kFilterOff);
    if (simulation) SetFsFilterVariable(kFilterSimulation);
    for (DWORD i = 0; i < count; ++i) {
        const STOREINFO& s = stores[i];
        HANDLE h = OpenStoreDevice(s);
        if (!Valid(h)) {
            wprintf(u"File Open failed for %s, error: %d\r\n", s.szDeviceName, GetLastError());
            continue;
        }
        if (!ProbeDeviceKind(h)) {
            CloseHandle(h);
            continue;
        }
        if (outputMode == 1 && !SendPlain(h, IOCTL_DISK_FS_ACTIVITY_ON))
            wprintf(u"%s, Dev: %s, doesn't support filtering\r\n", s.szStoreName,
                    s.szDeviceName);
        if (outputMode == 2 && !SendPlain(h, IOCTL_DISK_FS_ACTIVITY_OFF))
            wprintf(u"%s, Dev: %s, couldn't disable filtering\r\n", s.szStoreName,
                    s.szDeviceName);
        CloseHandle(h);
    }
    return 1;
}

bool ReadUsage(HANDLE h, DWORD code, DiskUsageStats* stats) {
    std::memset(stats, 0, sizeof *stats);
    DWORD returned = 0;
    return DeviceIoControl(h, code, stats, sizeof *stats, stats, sizeof *stats, &returned,
                           nullptr) != FALSE;
}

void PrintUsage(const STOREINFO& s, HANDLE h) {
    DiskUsageStats reads, writes;
    if (!ReadUsage(h, IOCTL_DISK_READ_USAGE, &reads)) {
        wprintf(u"Dev: %s, Failed to get Read Usage: %d\r\n", s.szDeviceName, GetLastError());
        return;
    }
    if (!ReadUsage(h, IOCTL_DISK_WRITE_USAGE, &writes)) {
        wprintf(u"Dev: %s, Failed to get Write Usage: %d\r\n", s.szDeviceName, GetLastError());
        return;
    }
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    DWORD lowFrequency = static_cast<DWORD>(frequency.QuadPart);
    wprintf(u"QZSATA: lpFrequency: %d\r\n", lowFrequency);
    // The driver times commands in microseconds; the table shows milliseconds
    // when the counter runs in them or a command took a millisecond or more.
    bool micro = lowFrequency != 1000 && reads.minCommandTime < 1000 &&
                 writes.minCommandTime < 1000;
    const WCHAR* unit = micro ? u"us" : u"ms";
    DWORD divisor = micro ? 1 : 1000;
    wprintf(u"Number of Reads: %d, Writes: %d\r\n", reads.commands, writes.commands);
    wprintf(u"                      Reads      Writes\r\n");
    static const WCHAR* const kRows[8] = {
        u"512Byte transfers: %8d    %8d\r\n", u" <   4K transfers: %8d    %8d\r\n",
        u" <   8K transfers: %8d    %8d\r\n", u" <  16K transfers: %8d    %8d\r\n",
        u" <  32K transfers: %8d    %8d\r\n", u" <  64K transfers: %8d    %8d\r\n",
        u" < 128K transfers: %8d    %8d\r\n", u" > 128K transfers: %8d    %8d\r\n"};
    const DWORD* r = &reads.transfers512;
    const DWORD* w = &writes.transfers512;
    for (int i = 0; i < 8; ++i) wprintf(kRows[i], r[i], w[i]);
    wprintf(u" Minimum Cmd Time: %8d%s  %8d%s\r\n", reads.minCommandTime / divisor, unit,
            writes.minCommandTime / divisor, unit);
    wprintf(u" Maximum Cmd Time: %8d%s  %8d%s\r\n", reads.maxCommandTime / divisor, unit,
            writes.maxCommandTime / divisor, unit);
}

DWORD DiskUsageReport(bool clear) {
    STOREINFO stores[kMaxStores] = {};
    DWORD count = 0;
    if (!ListedStores(stores, &count)) return 0;
    for (DWORD i = 0; i < count; ++i) {
        const STOREINFO& s = stores[i];
        wprintf(u"******************************\r\nstore: %s   Dev: %s\r\n", s.szStoreName,
                s.szDeviceName);
        HANDLE h = OpenStoreDevice(s);
        if (!Valid(h)) {
            wprintf(u"File Open failed for %s, error: %d\r\n", s.szDeviceName, GetLastError());
            continue;
        }
        if (ProbeDeviceKind(h)) {
            if (clear) {
                if (!SendPlain(h, IOCTL_DISK_CLEAR_USAGE))
                    wprintf(u"%s, Dev: %s, doesn't support disk monitoring\r\n", s.szStoreName,
                            s.szDeviceName);
            } else {
                PrintUsage(s, h);
            }
        }
        CloseHandle(h);
    }
    return 1;
}

}  // namespace

TEMBRAK_HANDLER(CmdFSAccess) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"ShowFSAccess \r\n Enable/Disable file system activity display, fist time "
                  u"enable requires a reboot\r\n");
        PrintLine(u"ShowFSAccess <-e/-d> <-f/-s> <-o enable/disable output>\r\n");
        PrintLine(u"  -e   enable file system activity driver install for all partitions\r\n");
        PrintLine(u"  -d   disable file system activity driver install\r\n");
        PrintLine(u"  -s   enable file system simulation data output\r\n");
        PrintLine(u"  -o <disable/enable> output to serial port\r\n");
        PrintLine(u"To enable the File system activity filter and show all file system activity "
                  u"from boot:\r\n   ShowFSAccess -e -o enable\r\n");
        PrintLine(u"To enable the File system activity filter and disable activity output from "
                  u"boot:\r\n   ShowFSAccess -e\r\n");
        PrintLine(u"To disable the File system activity filter:\r\n   ShowFSAccess -d\r\n");
        PrintLine(u"To enable the File system activity filter for simulation output:\r\n   "
                  u"ShowFSAccess -s\r\n");
        return 0;
    }
    DWORD enableMode = 0, outputMode = 0;
    bool simulation = false, outputAtBoot = false;
    for (int32_t i = 2; i < argc; ++i) {
        if (_wcsicmp(argv[i], u"-d") == 0) {
            enableMode = 2;
        } else if (_wcsicmp(argv[i], u"-e") == 0) {
            enableMode = 1;
        } else if (_wcsicmp(argv[i], u"-s") == 0) {
            simulation = true;
        } else if (_wcsicmp(argv[i], u"-o") == 0) {
            // The word after "-o" may be missing: that is the same mistake.
            const WCHAR* word = i + 1 < argc ? argv[++i] : u"";
            if (_wcsicmp(word, u"enable") == 0) {
                if (enableMode == 1)
                    outputAtBoot = true;
                else
                    outputMode = 1;
            } else if (_wcsicmp(word, u"disable") == 0) {
                outputMode = 2;
            } else {
                PrintLine(u"ERROR: use  -o <disable/enable> output to serial port\r\n");
                return 0;
            }
        }
    }
    return static_cast<int32_t>(SetFsFilter(enableMode, simulation, outputAtBoot, outputMode));
}

TEMBRAK_HANDLER(CmdDiskUsage) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"%s <Get> or <Clear>\r\n", argv[1]);
        PrintLine(u"Get or Clear the disk usage information\r\n");
        return 0;
    }
    return static_cast<int32_t>(DiskUsageReport(_wcsicmp(argv[2], u"clear") == 0));
}

TEMBRAK_HANDLER(CmdDiskStats) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"%s <disk name>  \r\n", argv[1]);
        PrintLine(u"%s DSK1: \r\n", argv[1]);
        return -1;
    }
    HANDLE store = OpenStore(argv[2]);
    if (!Valid(store)) {
        PrintLine(u"\r\nCouldn't open the storage device: %s\r\n", argv[2]);
        return 0;
    }
    DWORD show = 1, returned = 0;
    DeviceIoControl(store, IOCTL_DISK_SHOW_USAGE, &show, sizeof show, nullptr, 0, &returned,
                    nullptr);
    CloseHandle(store);
    return 1;
}

TEMBRAK_HANDLER(CmdDiskTimers) {
    (void)name;
    bool oneW = argc >= 3 && _wcsicmp(argv[2], u"1W") == 0;
    bool a1w = argc >= 3 && _wcsicmp(argv[2], u"A1W") == 0;
    bool fb = argc >= 3 && _wcsicmp(argv[2], u"fb") == 0;
    long seconds = argc >= 4 ? wcstol(argv[3], nullptr, 10) : 0;
    // A negative time, or one whose milliseconds do not fit the request's
    // 32 bits, would set some other timeout than the one typed.
    bool fits = seconds >= 0 && (oneW || static_cast<unsigned long long>(seconds) * 1000 <=
                                             0xFFFFFFFFull);
    if ((argc != 4 && argc != 5) || !(oneW || a1w || fb) || !fits) {
        PrintLine(u"%s <1W or A1W> <time in seconds>  \r\n", argv[1]);
        PrintLine(u"%s 1W 120 \r\n", argv[1]);
        return -1;
    }
    DWORD code, value;
    if (oneW) {
        PrintLine(u"%s 1W  \r\n", argv[1]);
        code = IOCTL_DISK_SET_TIMER_1W;
        value = static_cast<DWORD>(seconds);
    } else if (a1w) {
        PrintLine(u"%s A1W \r\n", argv[1]);
        code = IOCTL_DISK_SET_TIMER_A1W;
        value = static_cast<DWORD>(seconds) * 1000;
    } else {
        code = IOCTL_DISK_SET_TIMER_FB;
        value = static_cast<DWORD>(seconds) * 1000;
    }
    STOREINFO stores[kMaxStores] = {};
    DWORD count = 0;
    if (ListStoresInfo(stores, kMaxStores, &count) == ERROR_OUTOFMEMORY)
        wprintf(u"\r\nMore than %d drives found. Only first %d used\r\n", kMaxStores, kMaxStores);
    if (count == 0) {
        wprintf(u"\r\n-- No drives found\r\n");
        return 1;
    }
    for (DWORD i = 0; i < count; ++i) {
        HANDLE h = OpenStoreDevice(stores[i]);
        if (!Valid(h)) {
            wprintf(u"Could not open disk %s, error: %d\r\n", stores[i].szDeviceName,
                    GetLastError());
            continue;
        }
        DWORD returned = 0;
        DeviceIoControl(h, code, &value, sizeof value, nullptr, 0, &returned, nullptr);
        CloseHandle(h);
    }
    return 1;
}

TEMBRAK_HANDLER(CmdFileInfo) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"%s <filename with full path>\r\n", argv[1]);
        PrintLine(u"%s \\Customer\\FileName\r\n", argv[1]);
        return 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(argv[2], GetFileExInfoStandard, &data)) {
        PrintLine(u"%s File does not exist!\r\n", argv[2]);
        return 0;
    }
    SYSTEMTIME t = {};
    if (!FileTimeToSystemTime(&data.ftCreationTime, &t)) return 0;
    PrintLine(u"\r\n%02d/%02d/%02d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
              t.wSecond);
    PrintLine(u"    %d  %s\r\n", data.nFileSizeLow, argv[2]);
    return 0;
}
