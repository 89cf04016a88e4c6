#include "file_systems.h"

#include <cstring>

#include "boot_sector.h"
#include "stores.h"

#include "platform/errors.h"
#include "platform/fatutil.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// The FAT utility library with one of its entry points, released when done.
struct FatUtil {
    HMODULE module = nullptr;
    FARPROC proc = nullptr;
    // Prints the library's own messages when it or the entry is missing.
    explicit FatUtil(const char* entry) {
        module = LoadLibraryW(u"fatutil.dll");
        if (module == nullptr) {
            wprintf(u"ERR: Can't find fatutil.dll!\r\n");
            return;
        }
        proc = GetProcAddress(module, entry);
        if (proc == nullptr) {
            DWORD error = GetLastError();
            wprintf(u"ERR: Can't find function %S in fatutil.dll!\r\n", entry);
            FreeLibrary(module);
            module = nullptr;
            SetLastError(error);
        }
    }
    ~FatUtil() {
        if (module != nullptr) FreeLibrary(module);
    }
    FatUtil(const FatUtil&) = delete;
    FatUtil& operator=(const FatUtil&) = delete;
};

}  // namespace

DWORD FormatPartition(LPCWSTR store, LPCWSTR partition, DWORD clusterBytes, DWORD kind) {
    WCHAR storeName[MAX_PATH];
    StringCchCopyW(storeName, MAX_PATH, store);
    WCHAR* colon = wcschr(storeName, u':');
    if (colon != nullptr) colon[1] = 0;
    FatUtil lib("FormatVolumeEx");
    if (lib.proc == nullptr) return 0;
    HANDLE h = OpenStore(storeName);
    if (!Valid(h)) return ERROR_INVALID_DRIVE;
    HANDLE part = OpenPartition(h, partition);
    if (!Valid(part)) {
        CloseHandle(h);
        return 0;
    }
    if (!DismountPartition(part))
        wprintf(u"   DismountPartition FAILED!!!!  err: %d\r\n", GetLastError());
    FatFormatRequest request = {};
    request.cbSize = sizeof(request);
    request.dwClusterSize = clusterBytes;
    request.dwRootEntries = 512;
    request.dwFatVersion = kind == kFormatExFat ? 64 : 32;
    request.dwNumFats = kind == kFormatFatTwoFats ? 2 : 1;
    request.dwFlags = kind == kFormatExFat        ? FATUTIL_FORMAT_EXFAT
                      : kind == kFormatFatTwoFats ? FATUTIL_FORMAT_TWO_FATS
                                                  : 0;
    wprintf(u"Formatting Volume: \r\n");
    auto format = reinterpret_cast<PFN_FORMATVOLUMEEX>(lib.proc);
    DWORD result = format(part, &request);
    if (result == 0) {
        NamePartition(storeName, partition, partition, false);
    } else {
        wprintf(u"ERR: Could not FormatParition \"%s\", err %d.\r\n", storeName, GetLastError());
        wprintf(u"   dwFatVersion          %d\r\n", request.dwFatVersionOut);
        wprintf(u"   dwNumFats             %d\r\n", request.dwNumFatsOut);
        wprintf(u"   dwReservedSectors     %d\r\n", request.dwReservedSectors);
        wprintf(u"   dwRootSectors         %d\r\n", request.dwRootSectors);
        wprintf(u"   dwTotalSectors        %d\r\n", request.dwTotalSectors);
        wprintf(u"   dwSectorsPerFat       %d\r\n", request.dwSectorsPerFat);
        wprintf(u"   dwTotalSectors        %d\r\n\r\n", request.dwTotalSectors2);
    }
    CloseHandle(part);
    CloseHandle(h);
    return 0;
}

DWORD ScanPartition(LPCWSTR store, LPCWSTR partition) {
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"Store Open failed for %s, error: %d\r\n", store, GetLastError());
        return ERROR_INVALID_DRIVE;
    }
    HANDLE part = OpenPartition(h, partition);
    if (!Valid(part)) {
        DWORD error = GetLastError();
        wprintf(u"Part Open failed for %s, error: %d\r\n", partition, error);
        CloseHandle(h);
        return error;
    }
    DWORD result;
    {
        FatUtil lib("ScanVolumeEx");
        if (lib.proc == nullptr) {
            result = GetLastError();
        } else {
            bool dismounted = DismountPartition(part) != FALSE;
            FatScanRequest request = {};
            request.cbSize = sizeof(request);
            request.dwFlags = dismounted ? FATUTIL_SCAN_FIX : 0;
            request.dwFatToUse = 1;
            auto scan = reinterpret_cast<PFN_SCANVOLUMEEX>(lib.proc);
            result = scan(part, &request);
            DWORD error = GetLastError();
            if (dismounted) MountPartition(part);
            if (result == 0) {
                wprintf(u"ScanPartition: lost clusters:       %u\r\n", request.dwLostClusters);
                wprintf(u"ScanPartition: invalid clusters:    %u\r\n", request.dwInvalidClusters);
                wprintf(u"ScanPartition: lost chains:         %u\r\n", request.dwLostChains);
                wprintf(u"ScanPartition: invalid directories: %u\r\n", request.dwInvalidDirs);
                wprintf(u"ScanPartition: invalid files:       %u\r\n", request.dwInvalidFiles);
                wprintf(u"ScanPartition: total errors:        %u\r\n", request.dwTotalErrors);
                wprintf(u"ScanPartition: percent fragmented:  %u%%\r\n", request.dwPercentFrag);
                wprintf(u"ScanPartition: all fats consistent: %s\r\n",
                        request.fConsistentFats ? u"TRUE" : u"FALSE");
                wprintf(u"ScanPartition: errors not fixed:    %s\r\n",
                        request.fErrorsNotFixed ? u"TRUE" : u"FALSE");
            } else {
                wprintf(u"ScanPartition of %s FAILED, error: %d\r\n", partition, error);
            }
        }
    }
    CloseHandle(part);
    CloseHandle(h);
    return result;
}

namespace {

struct LayoutRow {
    const WCHAR* name;
    const char* label;
    int32_t sizeMb;  // 0: from the free space
};

// The platform's standard layout.
const LayoutRow kLayout[9] = {
    {u"Core", "Core", 300},
    {u"MachineData", "MachineData", 200},
    {u"DataModel1", "DataModel1", 100},
    {u"DataModel2", "DataModel2", 100},
    {u"CtbData", "CtbData", 300},
    {u"Interrupt", "Interrupt", 300},
    {u"Customer", "Customer", 0},
    {u"Extensible", "Extensible", 0},
    {u"Extended", "Extended", 0},
};

// Every volume of the layout is exFAT with 32 KiB clusters.
constexpr DWORD kLayoutCluster = 32 * 1024;

bool QueryStore(HANDLE h, STOREINFO* info) {
    memset(info, 0, sizeof(*info));
    info->cbSize = sizeof(*info);
    if (GetStoreInfo(h, info)) return true;
    wprintf(u"ERR: Could not get information for disk.\r\n");
    return false;
}

// Formats a created row and writes its label, then reads it back. False
// when the layout has to end here.
bool FormatAndLabel(LPCWSTR store, HANDLE h, const LayoutRow& row, DWORD bytesPerSector) {
    if (FormatPartition(store, row.name, kLayoutCluster, kFormatExFat) != 0)
        wprintf(u"Format partition FAILED: %s: %d\r\n", row.name, GetLastError());
    HANDLE part = OpenPartition(h, row.name);
    if (!Valid(part)) {
        wprintf(u"Couldn't open the partition: %s on storage device: %s\r\n", row.name, store);
        return false;
    }
    char label[50] = {};
    StringCchCopyA(label, sizeof(label), row.label);
    bool ok = true;
    if (WriteVolumeLabel(part, bytesPerSector, label, static_cast<DWORD>(strlen(label)), TRUE) !=
        0) {
        wprintf(u"Writing volume label failed for: %s \r\n", row.name);
        ok = false;
    } else {
        char readBack[50] = {};
        if (WriteVolumeLabel(part, bytesPerSector, readBack, sizeof(readBack), FALSE) != 0) {
            wprintf(u"Reading volume label failed for: %s \r\n", row.name);
            ok = false;
        }
    }
    CloseHandle(part);
    return ok;
}

// Creates a row of `sizeMb`; prints what happened (a failure only when
// asked). False when it failed.
bool CreateRow(LPCWSTR store, const LayoutRow& row, int32_t sizeMb, bool reportFailure = true) {
    if (MyCreatePartition(store, nullptr, row.name, sizeMb, true) != 0) {
        if (reportFailure) wprintf(u"Create Partition FAILED: %s \r\n", row.name);
        return false;
    }
    wprintf(u"Created partition %s\r\n", row.name);
    return true;
}

// Sectors of the store's own size as whole MB.
int32_t MbOf(LONGLONG sectors, DWORD bytesPerSector) {
    const LONGLONG perMb = (1 << 20) / (bytesPerSector ? bytesPerSector : 512);
    return static_cast<int32_t>(sectors / (perMb ? perMb : 1));
}

}  // namespace

DWORD FoskPartitions(LPCWSTR store) {
    for (int i = 0; i < 9; ++i) wprintf(u"PartName[%d]: %s\r\n", i, kLayout[i].name);
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"Couldn't open the storage device: %s\r\n", store);
        return 0;
    }
    STOREINFO info;
    if (!QueryStore(h, &info)) {
        CloseHandle(h);
        return 0;
    }
    static PartitionListEntry listed[kMaxPartitions];
    DWORD count = 0;
    if (ListPartitionsOfStore(store, listed, kMaxPartitions, &count) == 0 && count > 2) {
        for (DWORD i = 0; i < count; ++i) {
            if (listed[i].fsType == kFsFat32) continue;
            const WCHAR* name = listed[i].info.szPartitionName;
            if (DeletePartition(store, name) == 0)
                wprintf(u"Deleted partition: %s\r\n", name);
            else
                wprintf(u"Failed to delete partition Partition %s\r\n", name);
        }
    }
    bool go = true;
    for (int i = 0; i <= 6 && go; ++i) {
        int32_t sizeMb = kLayout[i].sizeMb;
        if (sizeMb == 0) {
            // Customer takes half of what the fixed rows leave.
            if (!QueryStore(h, &info)) {
                go = false;
                break;
            }
            sizeMb = MbOf(info.snBiggestPartCreatable / 2, info.dwBytesPerSector);
        }
        go = CreateRow(store, kLayout[i], sizeMb) &&
             FormatAndLabel(store, h, kLayout[i], info.dwBytesPerSector);
    }
    if (go && QueryStore(h, &info)) {
        LONGLONG biggest = info.snBiggestPartCreatable;
        DWORD quarter = static_cast<DWORD>(biggest / 4);
        // The quarter's bounds, 450 MiB and 2 GiB, counted in 512-byte
        // sectors; a store of larger sectors needs fewer of its own.
        const DWORD perSector = info.dwBytesPerSector >= 512 ? info.dwBytesPerSector / 512 : 1;
        const DWORD lowest = 0xE1000 / perSector, highest = 0x400000 / perSector;
        if (quarter < lowest) quarter = lowest;
        if (quarter > highest) quarter = highest;
        // Extensible takes the space but the quarter, Extended the quarter.
        if (CreateRow(store, kLayout[7], MbOf(biggest - quarter, info.dwBytesPerSector)))
            go = FormatAndLabel(store, h, kLayout[7], info.dwBytesPerSector);
        if (go) {
            int32_t tried = MbOf(quarter, info.dwBytesPerSector);
            bool created = CreateRow(store, kLayout[8], tried, false);
            // Each retry asks for a smaller Extended, 16 sectors at a time;
            // a size in MB that was tried already is not asked for again.
            while (!created && quarter > 16) {
                quarter -= 16;
                if (MbOf(quarter, info.dwBytesPerSector) == tried) continue;
                tried = MbOf(quarter, info.dwBytesPerSector);
                if (tried <= 0) break;
                created = CreateRow(store, kLayout[8], tried, false);
            }
            if (!created)
                wprintf(u"Not enough disk space for : %s \r\n", kLayout[8].name);
            else
                FormatAndLabel(store, h, kLayout[8], info.dwBytesPerSector);
        }
    }
    CloseHandle(h);
    return 0;
}
