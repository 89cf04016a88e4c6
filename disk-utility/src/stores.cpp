#include "stores.h"

#include <cstdlib>
#include <cstring>

#include "boot_sector.h"
#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

// Rejects both failure values, so callers need not know whether an open or find call reports
// failure with null or with INVALID_HANDLE_VALUE.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v) : h(v) {}
    // Locals are destroyed in reverse order, so a partition handle declared after its store's
    // handle is closed before it.
    ~Handle() {
        if (Valid(h)) CloseHandle(h);
    }
    // A copy would make two owners close the same handle.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return Valid(h); }
    // The new handle is already open when the old one is closed, because the argument is evaluated
    // before the call.
    void Reset(HANDLE v) {
        if (Valid(h)) CloseHandle(h);
        h = v;
    }
};

// Tests the type byte of the partition table, not the contents of the partition; NamePartition
// uses it as its first gate.
bool IsFatPartitionType(BYTE type) {
    switch (type) {
        case PART_DOS2_FAT:
        case PART_DOS3_FAT:
        case PART_DOS4_FAT:
        case PART_DOSX13:
        case PART_DOS32:
        case PART_DOS32X13:
            return true;
        default:
            return false;
    }
}

}  // namespace

DWORD ListStoresInfo(STOREINFO* stores, DWORD capacity, DWORD* count) {
    *count = 0;
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    HANDLE search = FindFirstStore(&info);
    // Finding no first store counts as an empty list, not as an error.
    if (!Valid(search)) return 0;
    DWORD result = 0;
    do {
        // Tested before storing, so the array is never overrun and the code means that at least
        // one more store exists. With a capacity of 4 and exactly 4 stores, the search ends first
        // and the result is 0.
        if (*count == capacity) {
            result = ERROR_OUTOFMEMORY;
            break;
        }
        stores[(*count)++] = info;
        // The search reads the structure size on each call, so it is set again before the next
        // one.
        info.cbSize = sizeof(info);
    } while (FindNextStore(search, &info));
    FindCloseStore(search);
    return result;
}

DWORD ListPartitionsOfStore(LPCWSTR store, PartitionListEntry* entries, DWORD capacity,
                            DWORD* count) {
    *count = 0;
    Handle h(OpenStore(store));
    if (!h) return ERROR_INVALID_DRIVE;
    PARTINFO info = {};
    info.cbSize = sizeof(info);
    HANDLE search = FindFirstPartition(h.h, &info);
    if (!Valid(search)) return 0;
    DWORD result = 0;
    do {
        if (*count == capacity) {
            result = ERROR_OUTOFMEMORY;
            break;
        }
        PartitionListEntry& e = entries[(*count)++];
        // The caller may hand in an array used for another store, so old values are cleared before
        // the type detection, which may fail and leave fsType unset.
        memset(&e, 0, sizeof(e));
        e.info = info;
        BYTE fats = 0;
        // A partition whose first sector cannot be read stays listed, as one
        // with no file system.
        GetPartitionFsType(h.h, info.szPartitionName, &e.fsType, &fats);
        e.fats = fats;
        info.cbSize = sizeof(info);
    } while (FindNextPartition(search, &info));
    FindClosePartition(search);
    return result;
}

DWORD MyCreatePartition(LPCWSTR store, LPCWSTR parent, LPCWSTR name, int32_t sizeMb,
                        bool extended) {
    Handle h(OpenStore(store));
    if (!h) {
        wprintf(u"OpenStore %s FAILED\r\n", store);
        return ERROR_INVALID_DRIVE;
    }
    wprintf(u"MyCreatePartition: Store: %s, PartName: %s, Size: %d\r\n", store, name, sizeMb);
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetStoreInfo(h.h, &info) || info.dwBytesPerSector == 0) {
        // Two failures meet here: the query itself, and a sector size of 0, which would divide by
        // zero below. The second may leave no last error, so ERROR_INVALID_PARAMETER stands in and
        // the caller never sees 0.
        DWORD error = info.dwBytesPerSector == 0 && GetLastError() == 0 ? ERROR_INVALID_PARAMETER
                                                                        : GetLastError();
        wprintf(u"GetStoreInfo FAILED\r\n");
        return error != 0 ? error : ERROR_INVALID_PARAMETER;
    }
    Handle parentPart(INVALID_HANDLE_VALUE);
    HANDLE target = h.h;
    if (parent != nullptr) {
        parentPart.Reset(OpenPartition(h.h, parent));
        if (!parentPart) wprintf(u"OpenPartition %s FAILED: %d\r\n", parent, GetLastError());
        target = parentPart.h;
    }
    BOOL created = FALSE;
    if (sizeMb <= 0) {
        // No partition of no or negative size: the sector count would be
        // nonsense to the storage manager.
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        // Widened before the shift, since 2048 MB is already 2^31 bytes and would not fit an
        // int32_t. 1000 MB at 512 bytes per sector gives 2048000 sectors.
        SECTORNUM sectors = (static_cast<SECTORNUM>(sizeMb) << 20) / info.dwBytesPerSector;
        created = extended ? CreatePartitionEx(target, name, PART_EXTENDED, sectors)
                           : CreatePartition(target, name, sectors);
    }
    if (!created) {
        // Read before printing, since the output call may change the last error.
        DWORD error = GetLastError();
        wprintf(u"CreatePartition %s FAILED: %d\r\n", name, error);
        return error;
    }
    // The label check reads into an 8-bit copy of the name (at most 31
    // characters, as partition names are).
    char label[32] = {};
    size_t length = wcslen(name);
    if (length > 31) length = 31;
    for (size_t i = 0; i < length; ++i) label[i] = static_cast<char>(name[i] & 0xFF);
    Handle part(OpenPartition(h.h, name));
    if (!part) {
        wprintf(u"Part Open failed for %s, error: %d\r\n", name, GetLastError());
    } else if (ReadVolumeLabel(part.h, info.dwBytesPerSector, label, static_cast<DWORD>(length),
                               FALSE) != 0) {
        wprintf(u"Failed to write label to partition: %s\r\n", name);
    }
    // The partition exists by now, so trouble in the label step is only printed and does not
    // change the result.
    return 0;
}

DWORD DeletePartition(LPCWSTR store, LPCWSTR partition) {
    Handle h(OpenStore(store));
    if (!h) return ERROR_INVALID_DRIVE;
    HANDLE part = OpenPartition(h.h, partition);
    if (!Valid(part)) return GetLastError();
    // The volume is dismounted and the handle closed before the delete, so that this function does
    // not itself keep the partition in use.
    DismountPartition(part);
    CloseHandle(part);
    // The qualifier picks the storage manager's function, which takes a store handle, over the
    // worker of the same name.
    if (!storemgr::DeletePartition(h.h, partition)) return GetLastError();
    return 0;
}

DWORD RemountPartition(LPCWSTR store, LPCWSTR partition) {
    Handle h(OpenStore(store));
    if (!h) {
        wprintf(u"Store Open failed for %s, error: %d\r\n", store, GetLastError());
        return ERROR_INVALID_DRIVE;
    }
    Handle part(OpenPartition(h.h, partition));
    if (!part) {
        DWORD error = GetLastError();
        wprintf(u"Part Open failed for %s, error: %d\r\n", partition, error);
        return error;
    }
    // Mounting is tried only after a successful dismount. Sleep(0) between them gives up the rest
    // of the time slice, so other ready threads can run first.
    if (!DismountPartition(part.h)) return GetLastError();
    Sleep(0);
    if (!MountPartition(part.h)) return GetLastError();
    return 0;
}

DWORD MountAllPartitions(LPCWSTR store) {
    Handle h(OpenStore(store));
    if (!h) {
        wprintf(u"OpenStore %s FAILED\r\n", store);
        return ERROR_INVALID_DRIVE;
    }
    STOREINFO storeInfo = {};
    storeInfo.cbSize = sizeof(storeInfo);
    if (!GetStoreInfo(h.h, &storeInfo)) {
        wprintf(u"GetStoreInfo FAILED\r\n");
        return 0;
    }
    PARTINFO info = {};
    info.cbSize = sizeof(info);
    HANDLE search = FindFirstPartition(h.h, &info);
    if (!Valid(search)) {
        wprintf(u"Couldn't find the first partition to mount... EXISTING\r\n");
        return 0;
    }
    // Drops to 0 at the first partition that fails to mount and stays there, even if later ones
    // succeed. Partitions that could not be opened or were already mounted leave it alone.
    DWORD result = 1;
    int mounted = 0;
    do {
        WCHAR oldName[PARTITIONNAMESIZE];
        StringCchCopyW(oldName, PARTITIONNAMESIZE, info.szPartitionName);
        Handle part(OpenPartition(h.h, oldName));
        if (!part) {
            wprintf(u"Couldn't open partition: [%s] \r\n", oldName);
            // In a do-while loop, continue jumps to the condition, so the next search call still
            // runs and needs the size set here as well.
            info.cbSize = sizeof(info);
            continue;
        }
        PARTINFO current = {};
        current.cbSize = sizeof(current);
        GetPartitionInfo(part.h, &current);
        if (current.dwAttributes & PARTITION_ATTRIBUTE_MOUNTED) {
            wprintf(u"%s is already mounted at: [%s]\r\n", oldName, current.szVolumeName);
            info.cbSize = sizeof(info);
            continue;
        }
        // The label names the partition. A root without a label entry leaves
        // the buffer empty, and an empty or blank label renames nothing.
        char label[32] = {};
        WCHAR newName[PARTITIONNAMESIZE] = {};
        bool renamed = false;
        if (ReadVolumeLabel(part.h, storeInfo.dwBytesPerSector, label, sizeof(label), TRUE) == 0 &&
            label[strspn(label, " ")] != 0) {
            // Blank padding at the end is cut: "DATA" followed by seven spaces becomes "DATA".
            // Leading blanks stay.
            size_t n = strlen(label);
            while (n > 1 && label[n - 1] == ' ') --n;
            // The cast to BYTE keeps characters from 0x80 up from being sign-extended: 0xE9
            // becomes 0x00E9, not 0xFFE9. The zeroed newName supplies the terminator.
            for (size_t i = 0; i < n && i < PARTITIONNAMESIZE - 1; ++i)
                newName[i] = static_cast<BYTE>(label[i]);
            renamed = RenamePartition(part.h, newName) != FALSE;
        }
        if (!MountPartition(part.h)) {
            wprintf(u"Couldn't Mount partition: [%S] \r\n", label);
            result = 0;
            info.cbSize = sizeof(info);
            continue;
        }
        // Reopened under the name that the store now knows it by; after a failed rename that is
        // still the old one.
        part.Reset(OpenPartition(h.h, renamed ? newName : oldName));
        if (!part) {
            wprintf(u"Could not open partition: [%s]: %d \r\n", oldName, GetLastError());
        } else {
            // Queried again because the earlier copy was taken before the mount and cannot show
            // the new volume name.
            current.cbSize = sizeof(current);
            GetPartitionInfo(part.h, &current);
            wprintf(u"  Mounted partition: %d, at [%s]\r\n", mounted, current.szVolumeName);
        }
        ++mounted;
        info.cbSize = sizeof(info);
    } while (FindNextPartition(search, &info));
    FindClosePartition(search);
    return result;
}

DWORD NamePartition(LPCWSTR store, LPCWSTR partition, LPCWSTR newName, bool force) {
    Handle h(OpenStore(store));
    if (!h) return ERROR_INVALID_DRIVE;
    Handle part(OpenPartition(h.h, partition));
    if (!part) return GetLastError();
    PARTINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetPartitionInfo(part.h, &info)) return GetLastError();
    if (!force && !IsFatPartitionType(info.bPartType)) return kNotFatResult;
    STOREINFO storeInfo = {};
    storeInfo.cbSize = sizeof(storeInfo);
    if (!GetStoreInfo(h.h, &storeInfo)) return GetLastError();
    DWORD sectorBytes = storeInfo.dwBytesPerSector;
    BYTE* sector = static_cast<BYTE*>(calloc(1, sectorBytes ? sectorBytes : 1));
    if (sector == nullptr) return ERROR_OUTOFMEMORY;
    bool dismounted = DismountPartition(part.h) != FALSE;
    // The storage manager judges the name: one it refuses leaves the volume's
    // labels as they were, so the rename comes before any sector is written.
    DWORD renameError = RenamePartition(part.h, newName) ? 0 : GetLastError();
    DWORD result = renameError ? renameError : ReadSectors(part.h, 0, 1, sector, sectorBytes);
    if (renameError == 0 && result == 0) {
        DWORD type = DetectFatType(sector, sectorBytes, nullptr);
        if (type == kFsFat12 || type == kFsFat16 || type == kFsFat32) {
            BYTE* field = sector + (type == kFsFat32 ? 71 : 43);
            // Up to 11 characters, converted one at a time so the bytes never
            // exceed the 11-byte field.
            memset(field, ' ', 11);
            int used = 0;
            for (size_t i = 0; i < 11 && newName[i] != 0; ++i) {
                char bytes[8];
                int n = WideCharToMultiByte(CP_ACP, 0, newName + i, 1, bytes, sizeof(bytes),
                                            nullptr, nullptr);
                if (n <= 0 || used + n > 11) break;
                memcpy(field + used, bytes, static_cast<size_t>(n));
                used += n;
            }
            char text[11];
            memcpy(text, field, 11);
            result = WriteBootSectorLabel(part.h, sector, sectorBytes, type, text);
            // The root directory's label entry, where readers of the volume
            // look for its label, says the same.
            if (result == 0 && used > 0) {
                char label[12] = {};
                memcpy(label, text, static_cast<size_t>(used));
                result =
                    WriteVolumeLabel(part.h, sectorBytes, label, static_cast<DWORD>(used), TRUE);
            }
        }
    }
    free(sector);
    if (dismounted) {
        Sleep(0);
        DWORD mountError = MountPartition(part.h) ? 0 : GetLastError();
        // A failed rename or sector write is not hidden by a good remount.
        if (result == 0) result = mountError;
    }
    return result;
}
