// The store and partition commands: argument checks, one worker, its result
// as a message.
#include <cstdlib>

#include "boot_sector.h"
#include "commands.h"
#include "print_line.h"
#include "secure_disk.h"
#include "sectors.h"
#include "stores.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

// 1,048,576 as a 64-bit value; the byte counts divided by it can exceed 32 bits.
constexpr ULONGLONG kMiB = 1u << 20;

// Maps the type found by the partition listing to a string literal, so the caller has nothing to
// free. Types without a case print as Unknown.
const WCHAR* FsTypeName(DWORD type) {
    switch (type) {
        case kFsFat12:
            return u"FAT12";
        case kFsFat16:
            return u"FAT16";
        case kFsFat32:
            return u"FAT32";
        case kFsExFat:
            return u"ExFAT";
        default:
            return u"Unknown";
    }
}

// Stores in the storage manager's order, with the capacity message.
bool ListStoresOrSay(STOREINFO* stores, DWORD* count) {
    // A store count above the capacity is only a message here: callers print the entries that
    // `count` covers.
    DWORD result = ListStoresInfo(stores, kMaxStores, count);
    if (result == ERROR_OUTOFMEMORY)
        PrintLine(u"\r\nMore than %d drives found. Only first %d listed\r\n\r\n", kMaxStores,
                  kMaxStores);
    return true;
}

// Partitions of a store, with the capacity message; the result of the listing.
DWORD ListPartitionsOrSay(LPCWSTR store, PartitionListEntry* entries, DWORD* count) {
    // Prints for two results and hands every one back. ERROR_OUTOFMEMORY here goes with a list cut
    // at kMaxPartitions, whose entries are still usable, so callers must not take it as an empty
    // list.
    DWORD result = ListPartitionsOfStore(store, entries, kMaxPartitions, count);
    if (result == ERROR_INVALID_DRIVE) PrintCouldNotOpen(store);
    if (result == ERROR_OUTOFMEMORY)
        PrintLine(u"\r\nMore than %d partitions found. Only first %d listed\r\n\r\n",
                  kMaxPartitions, kMaxPartitions);
    return result;
}

// The sector size of the store, which its partitions' sector counts are
// in (a store of 4096-byte sectors counts eight times fewer); 512 when the
// store cannot say.
ULONGLONG SectorBytesOf(LPCWSTR store) {
    HANDLE h = OpenStore(store);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return kSectorSize;
    // GetStoreInfo needs cbSize filled in before the call. A reported sector size of 0 counts as
    // no answer, as it would make every partition size 0.
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    const bool ok = GetStoreInfo(h, &info) && info.dwBytesPerSector != 0;
    CloseHandle(h);
    return ok ? info.dwBytesPerSector : kSectorSize;
}

}  // namespace

// Prints each store's record field by field. The array is on the heap and zeroed, and `count`
// starts at 0, so a listing that finds nothing ends in the no-drives line.
TEMBRAK_HANDLER(CmdListStores) {
    STOREINFO* stores = static_cast<STOREINFO*>(calloc(kMaxStores, sizeof(STOREINFO)));
    if (stores == nullptr) return ERROR_OUTOFMEMORY;
    DWORD count = 0;
    ListStoresOrSay(stores, &count);
    if (count == 0) PrintLine(u"\r\nNo drives found\r\n\r\n");
    for (DWORD i = 0; i < count; ++i) {
        const STOREINFO& s = stores[i];
        PrintLine(u"\r\n******************************\r\nstore: %s   Dev: %s", s.szStoreName,
                  s.szDeviceName);
        PrintLine(u"   dwDeviceClass           %x\r\n", s.dwDeviceClass);
        PrintLine(u"   dwDeviceType            %x\r\n", s.dwDeviceType);
        PrintLine(u"   StoreageID              %x\r\n", s.sdi.cbSize);
        PrintLine(u"   dwDeviceFlags           %x\r\n", s.dwDeviceFlags);
        PrintLine(u"   snNumSectors            %lld\r\n", s.snNumSectors);
        PrintLine(u"   dwBytesPerSector        %d\r\n", s.dwBytesPerSector);
        PrintLine(u"   snFreeSectors           %d\r\n", static_cast<DWORD>(s.snFreeSectors));
        PrintLine(u"   snBiggestPartCreatable  %d\r\n",
                  static_cast<DWORD>(s.snBiggestPartCreatable));
        PrintLine(u"   dwAttributes            %d\r\n", s.dwAttributes);
        PrintLine(u"   dwPartitionCount        %d\r\n", s.dwPartitionCount);
        PrintLine(u"   dwMountCount            %d\r\n\r\n", s.dwMountCount);
        // Adds the identity lines below the record. What appears depends on which definition of
        // this function is linked: one opens the device and prints its serial and model, the other
        // does nothing.
        GetSecureDiskInfo(s.szDeviceName);
    }
    free(stores);
    return 0;
}

// Lists the partitions of one store with format, size and free space. The store is the first
// argument after the command, argv[2], hence the check for three.
TEMBRAK_HANDLER(CmdListParts) {
    if (argc < 3) {
        PrintLine(u"ListPartitions <Disk Name>\r\n");
        PrintLine(u"\tListPartitions DSK1: \r\n");
        return 0;
    }
    LPCWSTR store = argv[2];
    PartitionListEntry* entries =
        static_cast<PartitionListEntry*>(calloc(kMaxPartitions, sizeof(PartitionListEntry)));
    if (entries == nullptr) return ERROR_OUTOFMEMORY;
    DWORD count = 0;
    DWORD result = ListPartitionsOrSay(store, entries, &count);
    // Decided by the count, not the result, so a list cut at its capacity is still printed. A
    // store that could not be opened gets this line after the one from ListPartitionsOrSay; other
    // errors are returned without a further message.
    if (count == 0) {
        if (result == 0 || result == ERROR_INVALID_DRIVE)
            PrintLine(u"\r\n  No partitions on drive: %s\r\n", store);
        free(entries);
        return static_cast<int32_t>(result);
    }
    // From here the result stands for the free-space queries alone, so a list cut at its capacity
    // does not make the command fail.
    result = 0;
    // Asked once for the whole list, since all partitions of a store share its sector size.
    const ULONGLONG sectorBytes = SectorBytesOf(store);
    for (DWORD i = 0; i < count; ++i) {
        const PARTINFO& p = entries[i].info;
        // Widened before multiplying, and in the store's own sector size: 2560 sectors of 4096
        // bytes are 10 MiB, where 512 would give 1.25 MiB.
        ULONGLONG bytes = static_cast<ULONGLONG>(p.snNumSectors) * sectorBytes;
        DWORD sizeMb = static_cast<DWORD>(bytes / kMiB);
        // The partition is reached as a folder in the root, so its name gets a leading backslash.
        // The two extra characters hold that backslash and the terminator.
        WCHAR path[PARTITIONNAMESIZE + 2] = u"\\";
        StringCchCatW(path, PARTITIONNAMESIZE + 2, p.szPartitionName);
        ULARGE_INTEGER avail, total, totalFree;
        DWORD freeMb = 0;
        if (GetDiskFreeSpaceExW(path, &avail, &total, &totalFree)) {
            freeMb = static_cast<DWORD>(totalFree.QuadPart / kMiB);
        } else {
            // The listing goes on with 0 MB free for this partition, and the command returns the
            // error of the last query that failed.
            result = GetLastError();
            PrintLine(u"ListParts: get disk free spaced FAILED: %s\r\n", path);
        }
        // Below 10 MB the size is given in KB, as whole megabytes would be too coarse: 20,000
        // sectors of 512 bytes are 9 MB after truncation but print as 10000 KB.
        if (sizeMb >= 10)
            wprintf(u"Part: %-11s Fmt:%s Size: %4d MB FreeSpace: %6d MB\r\n\tFS: %s  Vol: %s\r\n",
                    p.szPartitionName, FsTypeName(entries[i].fsType), sizeMb, freeMb, p.szFileSys,
                    p.szVolumeName);
        else
            wprintf(u"Part: %-11s Fmt:%s Size: %6d KB FreeSpace: %6d MB\r\n\tFS: %s  Vol: %s\r\n",
                    p.szPartitionName, FsTypeName(entries[i].fsType),
                    static_cast<DWORD>(bytes / 1024), freeMb, p.szFileSys, p.szVolumeName);
    }
    wprintf(u"\r\n");
    free(entries);
    return static_cast<int32_t>(result);
}

// Lists the mounted partitions of every store. One entry array is allocated up front and reused
// for each store, so its content is valid only until the next listing.
TEMBRAK_HANDLER(CmdShowMount) {
    STOREINFO* stores = static_cast<STOREINFO*>(calloc(kMaxStores, sizeof(STOREINFO)));
    PartitionListEntry* entries =
        static_cast<PartitionListEntry*>(calloc(kMaxPartitions, sizeof(PartitionListEntry)));
    // Either allocation may have failed; free accepts null, so both pointers can be released
    // without checking which.
    if (stores == nullptr || entries == nullptr) {
        free(stores);
        free(entries);
        return ERROR_OUTOFMEMORY;
    }
    DWORD count = 0;
    ListStoresOrSay(stores, &count);
    for (DWORD i = 0; i < count; ++i) {
        PrintLine(u"\r\n******************************\r\nstore: %s   Dev: %s\r\n",
                  stores[i].szStoreName, stores[i].szDeviceName);
        PrintLine(u"  Mounted Partitions:\r\n");
        DWORD parts = 0;
        DWORD result = ListPartitionsOrSay(stores[i].szDeviceName, entries, &parts);
        bool any = false;
        // ERROR_OUTOFMEMORY is let through because the entries up to the capacity were listed. Any
        // other error skips the loop and ends in the no-mounted-partitions line.
        if (result == 0 || result == ERROR_OUTOFMEMORY) {
            for (DWORD k = 0; k < parts; ++k) {
                const PARTINFO& p = entries[k].info;
                if (!(p.dwAttributes & PARTITION_ATTRIBUTE_MOUNTED)) continue;
                any = true;
                // The size comes from the store's record already at hand, with 512 when it holds
                // 0, so the store need not be opened again as SectorBytesOf does.
                const ULONGLONG sectorBytes =
                    stores[i].dwBytesPerSector ? stores[i].dwBytesPerSector : kSectorSize;
                ULONGLONG bytes = static_cast<ULONGLONG>(p.snNumSectors) * sectorBytes;
                ULONGLONG mb = bytes / kMiB;
                if (mb < 10)
                    PrintLine(u"    %-11s  FS Type: %s  Size: %8d KB\r\n", p.szPartitionName,
                              FsTypeName(entries[k].fsType), static_cast<DWORD>(bytes / 1024));
                else
                    PrintLine(
                        u"    %-11s  FS Type: %s  Size: %6d MB\r\n\t\t NumSectors: %lld, Bytes: "
                        u"%lld\r\n",
                        p.szPartitionName, FsTypeName(entries[k].fsType), static_cast<DWORD>(mb),
                        p.snNumSectors, bytes);
            }
        }
        if (!any) PrintLine(u"    No mounted partitions for this device\r\n");
    }
    free(stores);
    free(entries);
    return 0;
}

// Mounts all partitions of one store. Only a store that cannot be opened gets a message; other
// results are passed back without one.
TEMBRAK_HANDLER(CmdMount) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <Disk name> \r\n", name);
        PrintLine(u"\r\n%s DSK1: \r\n", name);
        return 0;
    }
    DWORD result = MountAllPartitions(argv[2]);
    if (result == ERROR_INVALID_DRIVE) PrintCouldNotOpen(argv[2]);
    return static_cast<int32_t>(result);
}

TEMBRAK_HANDLER(CmdRemountPart) {
    if (argc < 4) {
        PrintLine(u"\r\n%s <Disk name> <partition name>\r\n", name);
        PrintLine(u"\r\n%s DSK1: Customer\r\n", name);
        return 0;
    }
    // The worker runs while the arguments are evaluated, so the remount is finished before a line
    // is printed. Success prints nothing.
    return ReportWorkerResult(u"\r\nRemountPartition returned %d\r\n\r\n", argv[2],
                              RemountPartition(argv[2], argv[3]));
}

TEMBRAK_HANDLER(CmdRenamePart) {
    if (argc < 5) {
        PrintLine(u"%s <disk name> <old partition name> <new partition name>\r\n", name);
        PrintLine(u"%s DSK1: Customer NewName\r\n", name);
        return 0;
    }
    // The old name comes before the new one, in the order the user typed them.
    return ReportWorkerResult(u"\r\nNamePartition returned %d\r\n\r\n", argv[2],
                              NamePartition(argv[2], argv[3], argv[4], false));
}

// Erases a whole store: it is opened, dismounted, formatted and closed under one handle.
TEMBRAK_HANDLER(CmdFormatStore) {
    if (argc < 3) {
        PrintLine(u"%s <disk name>\r\n", name);
        PrintLine(u"%s DSK1:\r\n", name);
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE || store == nullptr) {
        wprintf(u"OpenStore %s FAILED\r\n", argv[2]);
        return ERROR_INVALID_DRIVE;
    }
    // Dismounting comes first so that no mounted file system works on the store while it is
    // formatted. The message below follows the outcome of FormatStore alone.
    DismountStore(store);
    if (!storemgr::FormatStore(store))
        wprintf(u"FormatStore Failed on %s: %d\r\n", argv[2], GetLastError());
    else
        wprintf(u"FormatStore Success on %s\r\n", argv[2]);
    CloseHandle(store);
    return 0;
}

// Creates a partition on a store, or under a parent partition when the first argument names one
// after the colon.
TEMBRAK_HANDLER(CmdCreatePart) {
    if (argc < 5) {
        PrintLine(u"\r\n%s <disk name> <part name> <size in MBytes> <type: Std | Extended>\r\n",
                  name);
        PrintLine(u"\r\n%s DSK1: NewPart 1000 Std\r\n", name);
        return 0;
    }
    // "DSK1:Parent" names the store and, after the colon, a parent partition.
    WCHAR store[MAX_PATH];
    WCHAR parent[MAX_PATH];
    // Worked on as a copy, because the split below cuts the text and argv[2] should keep the whole
    // argument.
    StringCchCopyW(store, MAX_PATH, argv[2]);
    bool hasParent = false;
    WCHAR* colon = wcschr(store, u':');
    // A colon at the end is part of a plain store name and gives no parent. For "DSK1:Data" the
    // parent becomes "Data" and the cut after the colon leaves "DSK1:". The parent has to be
    // copied first, as the cut overwrites its first character.
    if (colon != nullptr && colon[1] != 0) {
        StringCchCopyW(parent, MAX_PATH, colon + 1);
        colon[1] = 0;
        hasParent = true;
    }
    // wcstol reads a decimal number and stops at the first other character: "1000MB" gives 1000,
    // and text without a leading number gives 0.
    int32_t size = static_cast<int32_t>(wcstol(argv[4], nullptr, 10));
    bool extended = false;
    if (argc == 6) {
        _wcslwr(argv[5]);
        extended = wcscmp(argv[5], u"ext") == 0;
    }
    // `parent` is filled only when a name followed the colon, so null is passed otherwise and the
    // unset array is not read.
    DWORD result = MyCreatePartition(store, hasParent ? parent : nullptr, argv[3], size, extended);
    if (result == 0)
        PrintLine(u"\r\nPartition Created.\r\n\r\n");
    else if (result == ERROR_INVALID_DRIVE)
        PrintCouldNotOpen(store);
    else
        PrintLine(u"\r\nCreatePartition returned %d\r\n\r\n", result);
    return static_cast<int32_t>(result);
}

// Deletes the named partition at once, with no question to the user. Unlike the remount and rename
// commands it also prints a line on success, so it tests the result itself rather than calling
// ReportWorkerResult.
TEMBRAK_HANDLER(CmdDeletePart) {
    if (argc < 4) {
        PrintLine(u"\r\n%s <Disk name> <partition name>\r\n", name);
        PrintLine(u"\r\n%s DSK1: Customer\r\n", name);
        return 0;
    }
    DWORD result = DeletePartition(argv[2], argv[3]);
    if (result == 0)
        PrintLine(u"\r\nPartition Deleted.\r\n\r\n");
    else if (result == ERROR_INVALID_DRIVE)
        PrintCouldNotOpen(argv[2]);
    else
        PrintLine(u"\r\nDeletePartition returned %d\r\n\r\n", result);
    return static_cast<int32_t>(result);
}
