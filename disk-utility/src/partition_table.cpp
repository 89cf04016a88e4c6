#include "partition_table.h"

#include <cstdlib>

#include "commands.h"
#include "print_line.h"
#include "boot_sector.h"
#include "sectors.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kTableOffset = 446;
constexpr BYTE kReadOnlyBit = 2;
// More logical partitions than a store can list is a chain gone wrong.
constexpr int kMaxLogicalPartitions = 256;

DWORD Le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
bool HasBootSignature(const BYTE* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// The fields of one 16-byte table entry, after the first line.
void PrintEntryFields(const BYTE* e) {
    wprintf(u"\t Part_FirstHead: 0x%x\n", e[1]);
    wprintf(u"\t Part_FirstSector: 0x%x\n", e[2]);
    wprintf(u"\t Part_FirstTrack: 0x%x\n", e[3]);
    wprintf(u"\t Part_FileSystem: 0x%x\n", e[4]);
    wprintf(u"\t Part_LastHead: 0x%x\n", e[5]);
    wprintf(u"\t Part_LastSector: 0x%x\n", e[6]);
    wprintf(u"\t Part_LastTrack: 0x%x\n", e[7]);
    wprintf(u"\t Part_StartSector: 0x%x\n", Le32(e + 8));
    wprintf(u"\t Part_TotalSectors: 0x%x\n", Le32(e + 12));
}

enum class Walk { Marked, NotFound, Failed };

// Walks the logical partitions of the extended partition whose entry is `ext`,
// numbering them from `number`. The chain comes from the disk: each record
// must carry the boot signature and lie inside the extended partition, after
// the one before it, so a broken or cyclic chain ends the walk.
Walk MarkLogical(HANDLE store, BYTE* sector, DWORD sectorBytes, const BYTE* ext, int number,
                 int wanted, DWORD* result) {
    const ULONGLONG extStart = Le32(ext + 8);
    const ULONGLONG extEnd = extStart + Le32(ext + 12);
    ULONGLONG record = extStart;
    ULONGLONG lastRead = ~0ull;
    DWORD linkSize = Le32(ext + 12);
    for (int step = 0; step < kMaxLogicalPartitions; ++step, ++number) {
        if (record == lastRead || linkSize == 0) return Walk::NotFound;
        if (record < extStart || record >= extEnd || (lastRead != ~0ull && record < lastRead)) {
            wprintf(u"--> Extended boot record chain is broken at sector 0x%I64x\r\n", record);
            return Walk::Failed;
        }
        *result = ReadSectors(store, record, 1, sector, sectorBytes);
        if (*result != 0) return Walk::Failed;
        lastRead = record;
        if (!HasBootSignature(sector)) {
            wprintf(u"--> Extended boot record chain is broken at sector 0x%I64x\r\n", record);
            return Walk::Failed;
        }
        BYTE* first = sector + kTableOffset;
        const BYTE* link = first + 16;
        ULONGLONG sizeMb = static_cast<ULONGLONG>(Le32(first + 12)) * 512 / (1u << 20);
        wprintf(u"--> 1st EBR: %d, StartSector: 0x%0x, Size: %ld MB\n", number,
                static_cast<DWORD>(record), static_cast<DWORD>(sizeMb));
        wprintf(u"\t>Part_BootInd: 0x%x\n", first[0]);
        PrintEntryFields(first);
        if (number == wanted) {
            first[0] |= kReadOnlyBit;
            *result = WriteSectors(store, record, 1, sector, sectorBytes);
            if (*result != 0) return Walk::Failed;
            wprintf(u"\t Wrote the EBR updated with Read-Only\r\n");
            return Walk::Marked;
        }
        // The next record, by the link in the second entry (relative to the
        // start of the extended partition).
        linkSize = Le32(link + 12);
        record = extStart + Le32(link + 8);
    }
    wprintf(u"--> Extended boot record chain is too long\r\n");
    return Walk::Failed;
}

}  // namespace

DWORD FindPartitionEntry(LPCWSTR store, LPCWSTR partition, int* number) {
    HANDLE h = OpenStore(store);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return ERROR_INVALID_DRIVE;
    PARTINFO info = {};
    info.cbSize = sizeof(info);
    HANDLE search = FindFirstPartition(h, &info);
    DWORD result = 0;
    if (search != INVALID_HANDLE_VALUE && search != nullptr) {
        int count = 0;
        result = 1;
        do {
            wprintf(u"\tPartition: %s,  num: %d\r\n", info.szPartitionName, count);
            if (wcscmp(info.szPartitionName, partition) == 0) {
                wprintf(u"\tFound Partition num: %d\r\n", count);
                *number = count;
                result = 0;
                break;
            }
            ++count;
            info.cbSize = sizeof(info);
        } while (FindNextPartition(search, &info));
        if (result != 0) wprintf(u"\tDidn't find Partition num: %d\r\n", count);
        FindClosePartition(search);
    }
    CloseHandle(h);
    return result;
}

DWORD CmdMarkReadOnly(LPCWSTR store, LPCWSTR partition) {
    int number = -1;
    DWORD result = FindPartitionEntry(store, partition, &number);
    // A store without partitions leaves the number unset: that is no match.
    if (result == 0 && number < 0) result = 1;
    if (result != 0) {
        if (result == 1) wprintf(u"Unable to find partition: %s\r\n", partition);
        return result;
    }
    HANDLE h = OpenStore(store);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        wprintf(u"Store Open failed for %s, error: %d\r\n", store, GetLastError());
        return ERROR_INVALID_DRIVE;
    }
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetStoreInfo(h, &info)) {
        result = GetLastError();
        CloseHandle(h);
        return result;
    }
    // The table lies in the first 512 bytes whatever the sector size says.
    DWORD sectorBytes = info.dwBytesPerSector > kSectorSize ? info.dwBytesPerSector : kSectorSize;
    BYTE* sector = static_cast<BYTE*>(calloc(1, sectorBytes));
    if (sector == nullptr) {
        CloseHandle(h);
        return ERROR_OUTOFMEMORY;
    }
    result = ReadSectors(h, 0, 1, sector, sectorBytes);
    bool marked = false, failed = result != 0;
    // Partitions are numbered as the storage manager lists them: entries that
    // are empty, lie outside the store or overlap an earlier one take no
    // number, so a damaged table never gets the wrong entry marked.
    const ULONGLONG storeSectors = static_cast<ULONGLONG>(info.snNumSectors);
    ULONGLONG usedStart[4], usedEnd[4];
    int used = 0, slotNumber = 0;
    for (int i = 0; i < 4 && !failed && !marked; ++i) {
        BYTE* e = sector + kTableOffset + 16 * i;
        wprintf(u"\t>Parition: %d, Part_BootInd: 0x%x\n", i, e[0]);
        PrintEntryFields(e);
        BYTE type = e[4];
        ULONGLONG start = Le32(e + 8), end = start + Le32(e + 12);
        bool valid = type != PART_UNKNOWN && start != 0 && end > start && end <= storeSectors;
        for (int k = 0; k < used && valid; ++k) valid = end <= usedStart[k] || start >= usedEnd[k];
        if (!valid) continue;
        usedStart[used] = start;
        usedEnd[used++] = end;
        if (type == PART_EXTENDED) {
            // The first logical partition takes this slot's number, so the
            // extended entry itself is never the one marked.
            wprintf(u"--> Extended partition: StartSector: 0x%0x\n", Le32(e + 8));
            BYTE ext[16];
            for (int k = 0; k < 16; ++k) ext[k] = e[k];
            Walk w = MarkLogical(h, sector, sectorBytes, ext, slotNumber, number, &result);
            marked = w == Walk::Marked;
            failed = w == Walk::Failed;
            break;
        }
        // Other extended kinds hold logical partitions that this walk does not
        // follow, so the numbers after them are not known.
        if (type == PART_DOSX13X || type == 0x85) break;
        if (slotNumber++ == number) {
            e[0] |= kReadOnlyBit;
            result = WriteSectors(h, 0, 1, sector, sectorBytes);
            if (result != 0) break;
            wprintf(u"\t Wrote the MBR updated with Read-Only\r\n");
            marked = true;
        }
    }
    free(sector);
    CloseHandle(h);
    if (marked) return 0;
    if (result != 0) return result;
    // Listed by the storage manager but not found in the tables: nothing marked.
    wprintf(u"Unable to find partition: %s\r\n", partition);
    return 1;
}

TEMBRAK_HANDLER(CmdReadOnly) {
    if (argc < 4) {
        PrintLine(u"MarkReadOnly <partition name>\r\n");
        return 0;
    }
    DWORD result = CmdMarkReadOnly(argv[2], argv[3]);
    if (result == ERROR_INVALID_DRIVE)
        PrintLine(u"\r\nCould not open Partition %s\r\n\r\n", argv[2]);
    else if (result != 0)
        PrintLine(u"\r\nCmdMarkReadOnly returned %d\r\n\r\n", result);
    return static_cast<int32_t>(result);
}

TEMBRAK_HANDLER(CmdBlankLabel) {
    if (argc < 4) {
        PrintLine(u"%s <disk name> <partition name> \r\n", name);
        PrintLine(u"%s DSK1: Customer\r\n", name);
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (store == INVALID_HANDLE_VALUE || store == nullptr) {
        PrintLine(u"Couldn't open the storage device: %s\r\n", argv[2]);
        return 0;
    }
    HANDLE part = OpenPartition(store, argv[3]);
    if (part == INVALID_HANDLE_VALUE || part == nullptr) {
        PrintLine(u"Couldn't open the partition: %s on storage device: %s\r\n", argv[3], argv[2]);
        CloseHandle(store);
        return 0;
    }
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    DWORD result = 0;
    if (!GetStoreInfo(store, &info)) {
        PrintLine(u"ERR: Could not get information for disk.\r\n");
    } else {
        char empty[1] = {0};
        result = WriteVolumeLabel(part, info.dwBytesPerSector, empty, 0, TRUE);
        if (result == 0)
            PrintLine(u"\r\nRemoved volume label from partition: %s\r\n", argv[3]);
        else if (result == ERROR_INVALID_DRIVE)
            PrintCouldNotOpen(argv[2]);
    }
    CloseHandle(part);
    CloseHandle(store);
    return static_cast<int32_t>(result);
}
