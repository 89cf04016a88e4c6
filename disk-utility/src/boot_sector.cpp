#include "boot_sector.h"

#include <cstdlib>
#include <cstring>

#include "sectors.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"

namespace {

// Assembled byte by byte because boot sector fields can sit at odd offsets (11, 17 and 19 here),
// where a direct 16-bit load could be misaligned.
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A FAT directory holds at most 65536 entries (2 MiB) and an exFAT one 256 MiB;
// a root chain longer than that is a cycle or garbage.
constexpr ULONGLONG kMaxFatDirectoryBytes = 2ull << 20;
constexpr ULONGLONG kMaxExFatDirectoryBytes = 256ull << 20;
// The largest exFAT cluster is 32 MiB (bytes shift + cluster shift <= 25).
constexpr unsigned kMaxExFatClusterShift = 16;

// Where the root directory of a volume lies, from its boot sector.
struct RootGeometry {
    DWORD type = kFsNone;
    DWORD bytesPerSector = 0;
    DWORD sectorsPerCluster = 0;
    ULONGLONG firstDataSector = 0;
    ULONGLONG fatSector = 0;
    bool chained = false;
    ULONGLONG fixedRootSector = 0;  // FAT12/16
    DWORD fixedRootSectors = 0;     // FAT12/16: sectors of the root scanned
    DWORD rootCluster = 0;          // FAT32/exFAT
    DWORD clusterCount = 0;         // FAT32/exFAT: valid clusters are 2 .. count + 1
};

// Fills the geometry in sectors counted from the partition start. exFAT states these positions
// outright, while for FAT they are added up from the reserved sectors and the FAT sizes.
DWORD ReadGeometry(const BYTE* boot, DWORD bytesPerSector, RootGeometry* g) {
    g->type = DetectFatType(boot, bytesPerSector, nullptr);
    if (g->type == kFsNone) return kNotFatResult;
    if (g->type == kFsExFat) {
        unsigned clusterShift = boot[109];
        // Checked before the shift below, so that a wild byte from the disk can neither overflow
        // the shift nor ask for a cluster buffer above 32 MiB.
        if (clusterShift > kMaxExFatClusterShift) return kNotFatResult;
        g->bytesPerSector = 1u << boot[108];
        g->sectorsPerCluster = 1u << clusterShift;
        g->firstDataSector = Le32(boot + 88);
        g->fatSector = Le32(boot + 80);
        g->chained = true;
        g->rootCluster = Le32(boot + 96);
        g->clusterCount = Le32(boot + 92);
        return 0;
    }
    if (bytesPerSector == 0) return kNotFatResult;
    g->bytesPerSector = bytesPerSector;
    g->sectorsPerCluster = boot[13];
    if (g->sectorsPerCluster == 0) return kNotFatResult;
    DWORD reserved = Le16(boot + 14);
    DWORD fats = boot[16];
    if (g->type == kFsFat32) {
        DWORD fatSize = Le32(boot + 36);
        g->fatSector = reserved;
        // FAT32 has no fixed root, so the data area follows the FATs directly: 32 reserved sectors
        // and 2 FATs of 1000 sectors put it at sector 2032.
        g->firstDataSector = reserved + static_cast<ULONGLONG>(fats) * fatSize;
        g->chained = true;
        g->rootCluster = Le32(boot + 44);
        ULONGLONG total = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
        // A total no larger than the area before the data gives 0 instead of wrapping round; the
        // walk then has no valid cluster and takes no step.
        ULONGLONG data = total > g->firstDataSector ? total - g->firstDataSector : 0;
        ULONGLONG clusters = data / g->sectorsPerCluster;
        // With this cap the highest cluster number, count + 1, is 0x0FFFFFF6, just below the
        // bad-cluster mark 0x0FFFFFF7.
        g->clusterCount = clusters > 0x0FFFFFF5u ? 0x0FFFFFF5u : static_cast<DWORD>(clusters);
        return 0;
    }
    // FAT12/16: a fixed root right after the FATs. Only its first cluster's
    // worth is scanned, and never more than the root itself, so file data after
    // a small root is not taken for directory entries.
    g->fixedRootSector = reserved + static_cast<ULONGLONG>(fats) * Le16(boot + 22);
    // Rounded up to whole sectors: 512 entries of 32 bytes give (16384 + 511) / 512 = 32 sectors.
    // With 4 sectors per cluster, the next line keeps 4 of them.
    DWORD rootSectors =
        (static_cast<DWORD>(Le16(boot + 17)) * 32 + bytesPerSector - 1) / bytesPerSector;
    g->fixedRootSectors = rootSectors < g->sectorsPerCluster ? rootSectors : g->sectorsPerCluster;
    return 0;
}

// The root directory's label entry, found by a walk; the buffer holds the
// cluster (or fixed-root sectors) that has it.
struct LabelSearch {
    RootGeometry geometry;
    // Owned here and freed by the destructor. A copy of the struct would free it twice, so pass it
    // by pointer or reference.
    BYTE* buffer = nullptr;
    DWORD bufferBytes = 0;
    // Where the buffer was read from; WriteVolumeLabel writes back to exactly these sectors.
    ULONGLONG bufferSector = 0;
    DWORD bufferSectors = 0;
    BYTE* entry = nullptr;  // null when the root has no label entry
    ~LabelSearch() { free(buffer); }
};

// Scans 32-byte entries; true when the walk is over (end mark or label found).
bool ScanEntries(LabelSearch* s, DWORD bytes) {
    bool exfat = s->geometry.type == kFsExFat;
    for (DWORD off = 0; off + 32 <= bytes; off += 32) {
        BYTE* e = s->buffer + off;
        // A zero first byte ends the directory in both formats. Returning true with the entry
        // still null tells the caller to stop without a label.
        if (e[0] == 0) return true;
        if (exfat) {
            if (e[0] == 0x83) {
                s->entry = e;
                return true;
            }
            continue;
        }
        // Deleted entries are skipped even if their attribute byte still says label, so one
        // blanked by WriteVolumeLabel is not found again. Attribute 0x0F marks a piece of a long
        // name.
        if (e[0] == 0xE5 || e[11] == 0x0F) continue;
        if (e[11] == 0x08) {
            s->entry = e;
            return true;
        }
    }
    return false;
}

// A result of 0 does not mean that a label exists: callers must also test s->entry. The boot
// sector is read into a buffer of its own and freed before the walk, so only the geometry outlives
// it.
DWORD FindLabelEntry(HANDLE partition, DWORD bytesPerSector, LabelSearch* s) {
    if (bytesPerSector == 0 || bytesPerSector > (1u << 16)) return kNotFatResult;
    BYTE* boot = static_cast<BYTE*>(calloc(1, bytesPerSector));
    if (boot == nullptr) return ERROR_OUTOFMEMORY;
    DWORD result = ReadSectors(partition, 0, 1, boot, bytesPerSector);
    if (result == 0) result = ReadGeometry(boot, bytesPerSector, &s->geometry);
    free(boot);
    if (result != 0) return result;

    const RootGeometry& g = s->geometry;
    ULONGLONG clusterBytes = static_cast<ULONGLONG>(g.sectorsPerCluster) * g.bytesPerSector;
    // The product fits a DWORD: at most 65536 sectors of 512 bytes (32 MiB) for exFAT, and 255
    // sectors for FAT.
    s->bufferBytes = static_cast<DWORD>(clusterBytes);
    s->buffer = static_cast<BYTE*>(calloc(1, s->bufferBytes));
    if (s->buffer == nullptr) return ERROR_OUTOFMEMORY;

    if (!g.chained) {
        s->bufferSector = g.fixedRootSector;
        s->bufferSectors = g.fixedRootSectors;
        if (s->bufferSectors == 0) return 0;
        result =
            ReadSectors(partition, s->bufferSector, s->bufferSectors, s->buffer, s->bufferBytes);
        if (result == 0) ScanEntries(s, s->bufferSectors * g.bytesPerSector);
        return result;
    }

    FatWindow window;
    DWORD cluster = g.rootCluster;
    // Bounds the walk so that a looping chain ends. FAT32 with 4096-byte clusters gets 2 MiB /
    // 4096 + 1 = 513 steps, cut to the cluster count because a chain without a loop cannot be
    // longer than that.
    ULONGLONG maxSteps =
        (g.type == kFsExFat ? kMaxExFatDirectoryBytes : kMaxFatDirectoryBytes) / clusterBytes + 1;
    if (maxSteps > g.clusterCount) maxSteps = g.clusterCount;
    for (ULONGLONG step = 0; step < maxSteps; ++step) {
        // Cluster numbers come from the disk: only 2 .. count + 1 name clusters.
        if (cluster < 2 || cluster - 2 >= g.clusterCount) break;
        // Cluster 2 is the first one in the data area. With 8 sectors per cluster and data at
        // sector 2032, cluster 5 starts at 3 * 8 + 2032 = 2056.
        s->bufferSector =
            static_cast<ULONGLONG>(cluster - 2) * g.sectorsPerCluster + g.firstDataSector;
        s->bufferSectors = g.sectorsPerCluster;
        result =
            ReadSectors(partition, s->bufferSector, s->bufferSectors, s->buffer, s->bufferBytes);
        // The walk has to stop as soon as the label is found: another read would overwrite the
        // buffer that s->entry points into.
        if (result != 0 || ScanEntries(s, s->bufferBytes)) break;
        DWORD next = 0;
        if (ReadFatEntryCached(partition, g.fatSector, g.bytesPerSector, &window, cluster, &next) !=
            0)
            break;
        // FAT32 entries use only the low 28 bits. Its other end marks, from 0x0FFFFFF8 up, pass
        // the next test but fail the range check at the top of the loop.
        next &= 0x0FFFFFFF;
        if (next == 0x0FFFFFFF || next == 0) break;
        cluster = next;
    }
    FreeFatWindow(&window);
    return result;
}

// Copies a found label into the caller's 8-bit buffer; see ReadVolumeLabel.
void CopyLabel(const LabelSearch& s, char* label, DWORD bufferSize, bool exfatQuiet) {
    // Returns before touching the buffer, so a caller that wants an empty string for a missing
    // label must set it beforehand.
    if (s.entry == nullptr || label == nullptr || bufferSize == 0) return;
    DWORD room = bufferSize - 1;
    DWORD n = 0;
    if (s.geometry.type != kFsExFat) {
        n = room < 11 ? room : 11;
        // The field is copied as stored, so the spaces that pad a short FAT label come along.
        memcpy(label, s.entry, n);
    } else {
        DWORD count = s.entry[1];
        if (count > 11) count = 11;  // the entry holds at most 11 characters
        if (count > 2 && s.entry[3] == 0) {
            n = count < room ? count : room;
            // Keeps the low byte of each 16-bit character. A count of 5 with a bufferSize of 4
            // leaves room for 3, so three characters and the NUL are stored.
            for (DWORD i = 0; i < n; ++i) label[i] = static_cast<char>(s.entry[2 + 2 * i]);
        } else if (count >= 2) {
            n = count - 1 < room ? count - 1 : room;
            memcpy(label, s.entry + 2, n);
        } else {
            if (!exfatQuiet) wprintf(u"Label length is too small %d\r\n", count);
            return;
        }
    }
    label[n] = 0;
}

}  // namespace

DWORD DetectFatType(const BYTE* s, DWORD size, BYTE* numFats) {
    // One whole sector of the store: 512 bytes, or 4096 on stores of large
    // sectors, whose volumes are laid out in them.
    if (s == nullptr || (size != 512 && size != 1024 && size != 2048 && size != 4096) ||
        Le16(s + 510) != 0xAA55)
        return kFsNone;
    DWORD shift = 0;
    while ((1u << shift) < size) ++shift;
    if (s[0] != 0xEB && s[0] != 0xE9 && s[0] != 0x90) return kFsNone;

    bool zeros = true;
    for (int i = 11; i <= 63; ++i) zeros = zeros && s[i] == 0;
    if (zeros && s[108] != 0 && Le32(s + 92) != 0 && (s[110] == 1 || s[110] == 2) &&
        Le32(s + 84) != 0 && s[108] == shift) {
        if (numFats) *numFats = s[110];
        return kFsExFat;
    }

    DWORD total = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
    if (Le16(s + 11) != size || s[16] < 1 || total == 0) return kFsNone;
    DWORD type;
    if (Le16(s + 22) == 0) {
        if (Le32(s + 36) == 0 || Le16(s + 42) != 0) return kFsNone;
        type = kFsFat32;
    } else {
        // A cluster of no sectors is no FAT volume (and would divide by zero).
        if (s[13] == 0) return kFsNone;
        type = total / s[13] > 4087 ? kFsFat16 : kFsFat12;
    }
    if (numFats) *numFats = s[16];
    return type;
}

DWORD GetPartitionFsType(HANDLE store, LPCWSTR partition, DWORD* type, BYTE* numFats) {
    *type = kFsNone;
    HANDLE part = OpenPartition(store, partition);
    if (part == INVALID_HANDLE_VALUE || part == nullptr) return GetLastError();
    STOREINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetStoreInfo(store, &info)) {
        // Saved before CloseHandle, which may replace the thread's last error.
        DWORD error = GetLastError();
        CloseHandle(part);
        return error;
    }
    // A reported sector size of 0 still allocates one byte, since calloc may return null for zero
    // bytes and that would pass for a lack of memory.
    BYTE* sector = static_cast<BYTE*>(calloc(1, info.dwBytesPerSector ? info.dwBytesPerSector : 1));
    if (sector == nullptr) {
        CloseHandle(part);
        return ERROR_OUTOFMEMORY;
    }
    DWORD result = ReadSectors(part, 0, 1, sector, info.dwBytesPerSector);
    if (result == 0) *type = DetectFatType(sector, info.dwBytesPerSector, numFats);
    free(sector);
    CloseHandle(part);
    return result;
}

// A window holds 256 entries with 512-byte sectors. Cluster 300 lies at byte 1200, which is window
// 1, offset 176, so sectors 2 and 3 of the FAT are read. Neighbouring clusters then cost no
// further read.
DWORD ReadFatEntryCached(HANDLE partition, ULONGLONG firstFatSector, DWORD bytesPerSector,
                         FatWindow* window, DWORD cluster, DWORD* entry) {
    DWORD windowBytes = 2 * bytesPerSector;
    ULONGLONG byteOffset = static_cast<ULONGLONG>(cluster) * 4;
    DWORD index = static_cast<DWORD>(byteOffset / windowBytes);
    DWORD offset = static_cast<DWORD>(byteOffset % windowBytes);
    // The null test matters because a fresh window has index 0 and would otherwise seem to hold
    // window 0 already.
    if (window->buffer == nullptr || window->index != index) {
        if (window->buffer == nullptr) {
            window->buffer = static_cast<BYTE*>(calloc(1, windowBytes));
            if (window->buffer == nullptr) return ERROR_OUTOFMEMORY;
        }
        DWORD result =
            ReadSectors(partition, firstFatSector + 2ull * index, 2, window->buffer, windowBytes);
        if (result != 0) {
            // Whatever the buffer holds now is no window.
            FreeFatWindow(window);
            return result;
        }
        window->index = index;
    }
    *entry = Le32(window->buffer + offset);
    return 0;
}

// Puts the window back to its fresh state, so a second call does no harm; the walk relies on this
// when a failed read has already freed it.
void FreeFatWindow(FatWindow* window) {
    free(window->buffer);
    window->buffer = nullptr;
    window->index = 0;
}

DWORD WriteBootSectorLabel(HANDLE partition, BYTE* sector, DWORD bytesPerSector, DWORD type,
                           const char label[11]) {
    // The label field lies 28 bytes further on in FAT32, whose boot sector has extra fields from
    // offset 36.
    size_t field = type == kFsFat32 ? 71 : 43;
    memcpy(sector + field, label, 11);
    DWORD result = WriteSectors(partition, 0, 1, sector, bytesPerSector);
    DWORD reserved = Le16(sector + 14), backup = Le16(sector + 50);
    // A backup number of 0 means there is none, and one outside the reserved area is refused
    // because the write could land in the FAT or in file data.
    if (result != 0 || type != kFsFat32 || backup == 0 || backup >= reserved) return result;
    BYTE* copy = static_cast<BYTE*>(calloc(1, bytesPerSector));
    if (copy == nullptr) return ERROR_OUTOFMEMORY;
    result = ReadSectors(partition, backup, 1, copy, bytesPerSector);
    // The backup is changed only if it is itself a FAT32 boot sector, and only in its label bytes;
    // the rest of it stays as read.
    if (result == 0 && DetectFatType(copy, bytesPerSector, nullptr) == kFsFat32) {
        memcpy(copy + field, label, 11);
        result = WriteSectors(partition, backup, 1, copy, bytesPerSector);
    }
    free(copy);
    return result;
}

DWORD ReadVolumeLabel(HANDLE partition, DWORD bytesPerSector, char* label, DWORD bufferSize,
                      BOOL readFlag) {
    LabelSearch s;
    DWORD result = FindLabelEntry(partition, bytesPerSector, &s);
    if (result != 0) return result;
    // The search has already run, so its errors are reported even without readFlag; only the copy
    // is skipped.
    if (s.geometry.type == kFsExFat && !readFlag) return 0;
    CopyLabel(s, label, bufferSize, false);
    return 0;
}

DWORD WriteVolumeLabel(HANDLE partition, DWORD bytesPerSector, char* label, DWORD length,
                       BOOL writeFlag) {
    LabelSearch s;
    DWORD result = FindLabelEntry(partition, bytesPerSector, &s);
    if (result != 0) return result;
    if (!writeFlag) {
        CopyLabel(s, label, length, true);
        return 0;
    }
    // Tested after the read branch because there `length` is a buffer size, which may well exceed
    // 11.
    if (length > 11) return ERROR_INVALID_PARAMETER;
    // No entry is created in a root that lacks one: nothing is written, the boot sector included,
    // and the result is 0.
    if (s.entry == nullptr) return 0;
    BYTE* e = s.entry;
    if (s.geometry.type == kFsExFat) {
        // The character count is kept when the label is blanked.
        memset(e + 2, 0, 22);
        if (length > 0) {
            e[1] = static_cast<BYTE>(length);
            // The high bytes stay zero from the memset: "HI" is stored as 48 00 49 00.
            for (DWORD i = 0; i < length; ++i) e[2 + 2 * i] = static_cast<BYTE>(label[i]);
        }
    } else {
        if (length == 0) {
            // Blanking removes the label entry: zero bytes in its first byte
            // would end the directory there and hide every entry after it, and
            // a label of blanks is no valid label to the FAT checkers.
            e[0] = 0xE5;
            memset(e + 1, 0, 10);
        } else {
            memset(e, ' ', 11);
            memcpy(e, label, length);
        }
    }
    // The length comes from bufferSectors because a small FAT12/16 root can fill less than the
    // cluster-sized buffer.
    result = WriteSectors(partition, s.bufferSector, s.bufferSectors, s.buffer,
                          s.bufferSectors * s.geometry.bytesPerSector);
    if (result != 0 || s.geometry.type == kFsExFat) return result;
    // The boot sector's copy of the label follows, so the two never disagree.
    char field[11];
    memset(field, ' ', 11);
    memcpy(field, length == 0 ? "NO NAME" : label, length == 0 ? 7 : length);
    BYTE* boot = static_cast<BYTE*>(calloc(1, bytesPerSector));
    if (boot == nullptr) return ERROR_OUTOFMEMORY;
    // Read afresh because FindLabelEntry has freed its copy. By now the directory holds the new
    // label, so an error from here on leaves only the boot sector behind.
    result = ReadSectors(partition, 0, 1, boot, bytesPerSector);
    if (result == 0)
        result = WriteBootSectorLabel(partition, boot, bytesPerSector, s.geometry.type, field);
    free(boot);
    return result;
}
