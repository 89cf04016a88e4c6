// The storage manager's calls over the stores of the profile.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "disk_requests.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/handles.h"
#include "platform/root.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"
#include "store.h"

namespace plat::storage {
namespace {

namespace fs = std::filesystem;

// Lets a caller set the last error and leave in one statement. The bool functions at the end use
// it too, where FALSE converts to false.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}
HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// A storage manager call on a store: logged, and able to fail from the
// profile under its own name ([[faults]] request = "GetStoreInfo").
bool Injected(const Store& s, const char* call, DWORD* error) {
    // On true the fault is already logged and *error holds its code, so the caller only has to
    // return it. Callers test this before they load the table, so an injected fault leaves the
    // store as it was.
    if (!CheckFault(s.Config().deviceName, call, error)) return false;
    LogRequest(s.Config().deviceName, call, "injected fault", FALSE, *error);
    return true;
}
// An error of 0 means success. The last error is set after LogRequest, so whatever logging does to
// it cannot reach the caller.
BOOL Logged(const Store& s, const char* call, const std::string& detail, DWORD error) {
    LogRequest(s.Config().deviceName, call, detail, error == 0, error);
    if (error) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Shares ownership of the store, so the store stays open for as long as the handle does, even if
// nobody else holds it.
class StoreHandle : public HandleObject {
  public:
    explicit StoreHandle(std::shared_ptr<Store> s) : store(std::move(s)) {
        // The parameter s has been moved from by now, so the body has to read through the member
        // store.
        range.count = store->Sectors();
        range.readOnly = store->Config().readOnly;
    }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        return CheckedDiskIoControl(*store, range, code, in, inSize, out, outSize, returned);
    }
    std::shared_ptr<Store> store;
    DiskRange range;
};

// Remembers the partition by its start and size rather than by its name. A rename therefore leaves
// the handle usable, while calls that look the partition up again report ERROR_FILE_NOT_FOUND once
// no partition has that extent.
class PartitionHandle : public HandleObject {
  public:
    PartitionHandle(std::shared_ptr<Store> s, const Partition& p) : store(std::move(s)) {
        start = p.start;
        count = p.count;
        range.base = p.start;
        range.count = p.count;
        // Writes are barred if either the whole store is read-only or bit 0x02 of the boot byte is
        // set. The byte is sampled when the handle is opened; SetPartitionAttributes refreshes the
        // result for the handle it is called on.
        range.readOnly = store->Config().readOnly || (p.boot & 0x02) != 0;
        range.whole = false;
    }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        return CheckedDiskIoControl(*store, range, code, in, inSize, out, outSize, returned);
    }
    std::shared_ptr<Store> store;
    uint64_t start, count;
    DiskRange range;
};

// Holds a snapshot of the configured names only; each store is opened when the search reaches it.
class StoreSearch : public HandleObject {
  public:
    std::vector<std::u16string> names;
    size_t next = 0;
};

// Holds a copy of the partitions as they were at the first call, so creating or deleting one
// during the search cannot shift the position in next.
class PartitionSearch : public HandleObject {
  public:
    std::shared_ptr<Store> store;
    std::vector<Partition> parts;
    size_t next = 0;
};

// cap counts characters including the terminator and must be at least 1, or cap - 1 would wrap
// round. A longer name is cut: with cap 32 and 40 characters, 31 are copied and dst[31] becomes 0.
void CopyName(WCHAR* dst, size_t cap, const std::u16string& src) {
    size_t n = std::min(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

// Converts Unix seconds to FILETIME, which counts 100 ns ticks from 1601: the first constant is
// the seconds from 1601 to 1970, the second the ticks in a second. An st_mtime of 0 gives
// 116444736000000000 ticks, so high is 0x019DB1DE and low 0xD53E8000. A file that cannot be
// examined gives a zero time.
FILETIME FileTimeOf(const std::string& path) {
    struct stat st {};
    FILETIME ft{0, 0};
    if (stat(path.c_str(), &st) != 0) return ft;
    uint64_t t = (static_cast<uint64_t>(st.st_mtime) + 11644473600ull) * 10000000ull;
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

// Returns an error before writing to info when the table cannot be loaded, which lets NextStore go
// on to another store with the same buffer. Callers have already checked info and its cbSize.
DWORD FillStoreInfo(Store& s, PSTOREINFO info) {
    Model m;
    if (DWORD e = s.Load(&m)) return e;
    const DeviceSettings& d = s.Settings();
    std::memset(info, 0, sizeof(*info));
    // The memset wiped the size the caller had put here. It is restored so the same structure
    // passes the cbSize check of the next call in a search.
    info->cbSize = sizeof(STOREINFO);
    CopyName(info->szDeviceName, DEVICENAMESIZE, s.Config().deviceName);
    CopyName(info->szStoreName, STORENAMESIZE, d.storeName);
    info->dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
    info->dwDeviceType = d.emmc ? STORAGE_DEVICE_TYPE_FLASH : STORAGE_DEVICE_TYPE_ATA;
    info->sdi.cbSize = sizeof(STORAGEDEVICEINFO);
    CopyName(info->sdi.szProfile, PROFILENAMESIZE, d.emmc ? u"SDMemory" : u"HDProfile");
    info->sdi.dwDeviceClass = info->dwDeviceClass;
    info->sdi.dwDeviceType = info->dwDeviceType;
    info->dwDeviceFlags =
        s.Config().readOnly ? STORAGE_DEVICE_FLAG_READONLY : STORAGE_DEVICE_FLAG_READWRITE;
    info->sdi.dwDeviceFlags = info->dwDeviceFlags;
    info->snNumSectors = static_cast<SECTORNUM>(s.Sectors());
    info->dwBytesPerSector = s.SectorSize();
    uint64_t free = 0, biggest = 0;
    // Worked out from the table that was just loaded, so the free space and the partition count
    // below describe the same state.
    FreeSpace(m.table, s.Sectors(), s.SectorSize(), &free, &biggest);
    info->snFreeSectors = static_cast<SECTORNUM>(free);
    info->snBiggestPartCreatable = static_cast<SECTORNUM>(biggest);
    // Both times are the modification time of the image file; no separate creation time is kept.
    info->ftCreated = info->ftLastModified = FileTimeOf(s.Config().imagePath);
    info->dwAttributes = STORE_ATTRIBUTE_AUTOMOUNT | STORE_ATTRIBUTE_AUTOPART;
    if (!m.table.signature) info->dwAttributes |= STORE_ATTRIBUTE_UNFORMATTED;
    if (s.Config().readOnly) info->dwAttributes |= STORE_ATTRIBUTE_READONLY;
    info->dwPartitionCount = static_cast<DWORD>(m.parts.size());
    info->dwMountCount = static_cast<DWORD>(std::count_if(
        m.parts.begin(), m.parts.end(), [](const Partition& p) { return p.mounted(); }));
    return 0;
}

// Describes one partition from the model, and reads its first sector from the image to name the
// file system. If that read fails, the name stays empty and the rest is still filled in.
void FillPartInfo(Store& s, const Partition& p, PPARTINFO info) {
    std::memset(info, 0, sizeof(*info));
    info->cbSize = sizeof(PARTINFO);
    CopyName(info->szPartitionName, PARTITIONNAMESIZE, p.name);
    std::vector<uint8_t> sec(s.SectorSize());
    if (s.Transfer(false, p.start, s.SectorSize(), sec.data()) == 0)
        CopyName(info->szFileSys, FILESYSNAMESIZE, DetectFileSystem(sec.data(), s.SectorSize()));
    // The volume name is the partition name behind a backslash, so "Data" gives "\Data". It stays
    // empty while the partition is not mounted.
    if (p.mounted()) CopyName(info->szVolumeName, VOLUMENAMESIZE, u"\\" + p.name);
    info->snNumSectors = static_cast<SECTORNUM>(p.count);
    info->ftCreated = info->ftLastModified = FileTimeOf(s.Config().imagePath);
    if (p.mounted()) info->dwAttributes |= PARTITION_ATTRIBUTE_MOUNTED;
    if (p.boot & 0x02) info->dwAttributes |= PARTITION_ATTRIBUTE_READONLY;
    // Bit 0x80 sets two attributes at once. A boot byte of 0x82 is thus reported as read-only,
    // active and boot.
    if (p.boot & 0x80) info->dwAttributes |= PARTITION_ATTRIBUTE_ACTIVE | PARTITION_ATTRIBUTE_BOOT;
    info->bPartType = p.reportType;
}

// Compares without regard to case. The result points into m.parts, so it must not be used after
// the vector has grown or an element has been erased.
Partition* FindByName(Model& m, const std::u16string& name) {
    for (Partition& p : m.parts)
        if (FoldCase(p.name) == FoldCase(name)) return &p;
    return nullptr;
}
// Both values must match: a partition that starts at the same sector but has another size is a
// different one.
Partition* FindByExtent(Model& m, uint64_t start, uint64_t count) {
    for (Partition& p : m.parts)
        if (p.start == start && p.count == count) return &p;
    return nullptr;
}

// Accepts a store handle and, with partitionToo, a partition handle, whose store is then returned.
// Any other object gives null and ERROR_INVALID_HANDLE; *error is left alone on success.
std::shared_ptr<Store> StoreOf(HANDLE h, bool partitionToo, DWORD* error) {
    auto obj = LookupHandle(h);
    if (auto s = std::dynamic_pointer_cast<StoreHandle>(obj)) return s->store;
    if (partitionToo)
        if (auto p = std::dynamic_pointer_cast<PartitionHandle>(obj)) return p->store;
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
}

// Moves a volume's files between its mount folder and its parked folder.
DWORD MountVolume(Store& s, Partition& p) {
    // The file system is checked before any folder is touched, so a partition that holds none is
    // refused without side effects. On success only p changes in memory: the caller must hold the
    // lock and save the model.
    std::vector<uint8_t> sec(s.SectorSize());
    if (DWORD e = s.Transfer(false, p.start, s.SectorSize(), sec.data())) return e;
    if (DetectFileSystem(sec.data(), s.SectorSize()).empty()) return ERROR_UNRECOGNIZED_VOLUME;
    std::string folder = s.MountFolder(p.name);
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        // Some other folder of the root has the name: it is not taken over.
        if (!fs::is_directory(folder, ec) || !fs::is_empty(folder, ec)) return ERROR_ALREADY_EXISTS;
        // Only an empty directory gets this far. It is removed to clear the way for the parked
        // folder that may be moved here.
        fs::remove(folder, ec);
    }
    std::string parked = s.ParkedFolder(p.start);
    // Files kept from an earlier mount come back by a rename. Without a parked folder the volume
    // starts out empty. The test below covers both branches, since each of them sets ec.
    if (fs::exists(parked, ec))
        fs::rename(parked, folder, ec);
    else
        fs::create_directories(folder, ec);
    if (ec) return ERROR_ACCESS_DENIED;
    p.state = MountState::Mounted;
    return 0;
}

// The reverse of MountVolume, with the same duty on the caller to save the model afterwards.
DWORD DismountVolume(Store& s, Partition& p) {
    std::string folder = s.MountFolder(p.name);
    std::string parked = s.ParkedFolder(p.start);
    std::error_code ec;
    // While the volume is mounted its files live in the mount folder, so anything found here is
    // left over. It has to go first because a directory cannot be renamed onto one that is not
    // empty.
    fs::remove_all(parked, ec);
    // A mount folder that has gone missing is no error: the partition still becomes dismounted,
    // and the next mount makes an empty folder.
    if (fs::is_directory(folder, ec)) {
        // A rename does not create missing parents. If this step fails, the rename fails too, and
        // its ec is the one tested.
        fs::create_directories(fs::path(parked).parent_path(), ec);
        fs::rename(folder, parked, ec);
        if (ec) return ERROR_ACCESS_DENIED;
    }
    p.state = MountState::Dismounted;
    return 0;
}

std::string Describe(const std::u16string& name) { return ToUtf8(name); }

}  // namespace

BOOL CheckedDiskIoControl(Store& store, const DiskRange& range, DWORD code, void* in, DWORD inSize,
                          void* out, DWORD outSize, DWORD* returned) {
    // Sector transfers are the hot path (thousands a second): without faults
    // for this store they skip the fault lookup, and a transfer that succeeds
    // is logged only when the profile traces every request.
    const bool transfer = code == IOCTL_DISK_READ || code == IOCTL_DISK_WRITE;
    const std::u16string& dev = store.Config().deviceName;
    if (store.HasFaults()) {
        DWORD err = 0;
        std::string what = FormatA("ioctl 0x%08X", code);
        if (CheckFault(dev, what, &err)) {
            // The caller must not see a stale byte count after a request that never reached the
            // disk.
            if (returned) *returned = 0;
            LogRequest(dev, what, "injected fault", FALSE, err);
            return Fail(err);
        }
        // Requests other than transfers may be answered here, and then neither the disk code nor
        // the logging below runs. Sector transfers are exempt and go on to DiskIoControl.
        if (!transfer && AnswerIoctl(dev, code, out, outSize, returned)) return TRUE;
    }
    BOOL ok = DiskIoControl(store, range, code, in, inSize, out, outSize, returned);
    // Failures are logged for every request. A successful transfer on a store without faults and
    // without tracing skips this block, and with it all the string formatting.
    if (!ok || !transfer || store.HasFaults() || store.TraceAll()) {
        // Read at once, before formatting or logging can change it, and put back after the log
        // call.
        DWORD err = ok ? 0 : GetLastError();
        std::string detail;
        // The log reads the request only if the buffer is present and large enough to hold one. A
        // null or short buffer falls through to the plain sizes below.
        if (transfer && inSize >= sizeof(SG_REQ) && in) {
            const auto* r = static_cast<const SG_REQ*>(in);
            detail = FormatA("sector %u count %u", r->sr_start, r->sr_num_sec);
        } else if (code == IOCTL_DISK_MARK_START || code == IOCTL_DISK_MARK_END) {
            detail = FormatA("mark at %llu us", static_cast<unsigned long long>(DeviceMicros()));
        } else {
            detail = FormatA("in %u out %u", inSize, outSize);
        }
        LogRequest(dev, FormatA("ioctl 0x%08X", code), detail, ok, err);
        SetLastError(err);
    }
    return ok;
}

}  // namespace plat::storage

using namespace plat;
using namespace plat::storage;

namespace storemgr {

HANDLE OpenStore(LPCWSTR deviceName) {
    if (!deviceName) return FailHandle(ERROR_INVALID_PARAMETER);
    DWORD err = 0;
    std::shared_ptr<Store> s = FindStore(deviceName, &err);
    if (!s) {
        LogRequest(deviceName, "OpenStore", "no such store", FALSE, err);
        return FailHandle(err);
    }
    if (Injected(*s, "OpenStore", &err)) return FailHandle(err);
    // Called for the log entry and to clear the last error; the result is not needed.
    Logged(*s, "OpenStore", "", 0);
    return InsertHandle(std::make_shared<StoreHandle>(std::move(s)));
}

// The caller must set cbSize before the call. A structure of another size is refused, so nothing
// is written past the end of a smaller one.
BOOL GetStoreInfo(HANDLE store, PSTOREINFO info) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return Fail(err);
    if (!info || info->cbSize != sizeof(STOREINFO)) return Fail(ERROR_INVALID_PARAMETER);
    if (Injected(*s, "GetStoreInfo", &err)) return Fail(err);
    return Logged(*s, "GetStoreInfo", "", FillStoreInfo(*s, info));
}

namespace {
// Passes over stores that cannot be opened or loaded. next moves on before either is tried, so a
// failing store is not tried again: of three names with the second failing, successive calls give
// the first, the third and then ERROR_NO_MORE_ITEMS.
BOOL NextStore(StoreSearch& search, PSTOREINFO info) {
    while (search.next < search.names.size()) {
        DWORD err = 0;
        std::shared_ptr<Store> s = FindStore(search.names[search.next++], &err);
        if (!s) continue;
        if (FillStoreInfo(*s, info) == 0) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}
}  // namespace

HANDLE FindFirstStore(PSTOREINFO info) {
    if (!info || info->cbSize != sizeof(STOREINFO)) return FailHandle(ERROR_INVALID_PARAMETER);
    auto search = std::make_shared<StoreSearch>();
    for (const StoreConfig& c : ConfiguredStores()) search->names.push_back(c.deviceName);
    // With no usable store no handle is made, so there is nothing to close. NextStore has already
    // set the last error.
    if (!NextStore(*search, info)) return INVALID_HANDLE_VALUE;
    return InsertHandle(search);
}

BOOL FindNextStore(HANDLE h, PSTOREINFO info) {
    auto search = LookupHandleAs<StoreSearch>(h);
    if (!search) return FALSE;
    if (!info || info->cbSize != sizeof(STOREINFO)) return Fail(ERROR_INVALID_PARAMETER);
    return NextStore(*search, info);
}

// The type is checked first, so this call closes store searches and no other kind of handle.
BOOL FindCloseStore(HANDLE h) {
    if (!LookupHandleAs<StoreSearch>(h)) return FALSE;
    return CloseHandle(h);
}

BOOL DismountStore(HANDLE store) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return Fail(err);
    if (Injected(*s, "DismountStore", &err)) return Fail(err);
    // Held from Load to Save, so no other thread or process can change the table or the sidecar
    // between reading the model and writing it back. The mutex is recursive, so calls made
    // meanwhile on this thread may take the lock again.
    Store::Lock lock(*s);
    Model m;
    if (DWORD e = s->Load(&m)) return Logged(*s, "DismountStore", "", e);
    // One failure does not stop the others. err keeps the last of them.
    for (Partition& p : m.parts)
        if (p.mounted())
            if (DWORD e = DismountVolume(*s, p)) err = e;
    // Saved even after a failure, so the partitions that did dismount are recorded as such. A
    // dismount error is reported ahead of a save error.
    DWORD saved = s->Save(m.parts);
    return Logged(*s, "DismountStore", "", err ? err : saved);
}

BOOL FormatStore(HANDLE store) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return Fail(err);
    if (Injected(*s, "FormatStore", &err)) return Fail(err);
    if (s->Config().readOnly) return Logged(*s, "FormatStore", "", ERROR_WRITE_PROTECT);
    Store::Lock lock(*s);
    Model m;
    if (DWORD e = s->Load(&m)) return Logged(*s, "FormatStore", "", e);
    // The volumes go with the table: their files are lost, as on the disk.
    std::error_code ec;
    // Mounted volumes are taken out of the root before the folder beside the image is deleted.
    for (Partition& p : m.parts)
        if (p.mounted()) DismountVolume(*s, p);
    fs::remove_all(s->Config().imagePath + ".volumes", ec);
    if (DWORD e = FormatTable(*s)) return Logged(*s, "FormatStore", "", e);
    // An empty list clears the partition entries of the sidecar, to match the empty table.
    return Logged(*s, "FormatStore", "", s->Save({}));
}

HANDLE FindFirstPartition(HANDLE store, PPARTINFO info) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return FailHandle(err);
    if (!info || info->cbSize != sizeof(PARTINFO)) return FailHandle(ERROR_INVALID_PARAMETER);
    if (Injected(*s, "FindFirstPartition", &err)) return FailHandle(err);
    Model m;
    if (DWORD e = s->Load(&m)) return FailHandle(e);
    // An empty store gives no search handle, only ERROR_NO_MORE_ITEMS.
    if (m.parts.empty()) return FailHandle(ERROR_NO_MORE_ITEMS);
    auto search = std::make_shared<PartitionSearch>();
    search->store = s;
    search->parts = m.parts;
    FillPartInfo(*s, search->parts[search->next++], info);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(search);
}

// Does not load the table again: names, sizes and mount state are those of the first call. The
// file system name is probed afresh from the image by FillPartInfo.
BOOL FindNextPartition(HANDLE h, PPARTINFO info) {
    auto search = LookupHandleAs<PartitionSearch>(h);
    if (!search) return FALSE;
    if (!info || info->cbSize != sizeof(PARTINFO)) return Fail(ERROR_INVALID_PARAMETER);
    if (search->next >= search->parts.size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillPartInfo(*search->store, search->parts[search->next++], info);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL FindClosePartition(HANDLE h) {
    if (!LookupHandleAs<PartitionSearch>(h)) return FALSE;
    return CloseHandle(h);
}

HANDLE OpenPartition(HANDLE store, LPCWSTR name) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return FailHandle(err);
    if (!name) return FailHandle(ERROR_INVALID_PARAMETER);
    if (Injected(*s, "OpenPartition", &err)) return FailHandle(err);
    Model m;
    if (DWORD e = s->Load(&m)) return FailHandle(e);
    Partition* p = FindByName(m, name);
    if (!p) {
        Logged(*s, "OpenPartition", Describe(name), ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Logged(*s, "OpenPartition", Describe(name), 0);
    // The handle copies the extent and the read-only state out of *p, so the model may go out of
    // scope here.
    return InsertHandle(std::make_shared<PartitionHandle>(s, *p));
}

// Loads the table again and finds the partition by its extent, so a partition renamed since the
// handle was opened is reported under its new name.
BOOL GetPartitionInfo(HANDLE partition, PPARTINFO info) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return FALSE;
    if (!info || info->cbSize != sizeof(PARTINFO)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD err = 0;
    if (Injected(*h->store, "GetPartitionInfo", &err)) return Fail(err);
    Model m;
    if (DWORD e = h->store->Load(&m)) return Fail(e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Fail(ERROR_FILE_NOT_FOUND);
    FillPartInfo(*h->store, *p, info);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Faults and log entries for both forms of the call carry the name "CreatePartition".
BOOL CreatePartition(HANDLE target, LPCWSTR name, SECTORNUM sectors) {
    return CreatePartitionEx(target, name, PART_DOS32, sectors);
}

BOOL CreatePartitionEx(HANDLE target, LPCWSTR name, BYTE partType, SECTORNUM sectors) {
    DWORD err = 0;
    // A partition as the target creates the new one on the same store; where
    // it goes is the storage manager's choice.
    std::shared_ptr<Store> s = StoreOf(target, true, &err);
    if (!s) return Fail(err);
    // A count of zero or below is refused here, which makes the later casts to an unsigned type
    // valid. Type 0 is refused because it marks an unused table entry.
    if (!name || !ValidPartitionName(name) || sectors <= 0 || partType == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (Injected(*s, "CreatePartition", &err)) return Fail(err);
    std::string detail = FormatA("%s %lld type 0x%02X", Describe(name).c_str(),
                                 static_cast<long long>(sectors), partType);
    if (s->Config().readOnly) return Logged(*s, "CreatePartition", detail, ERROR_WRITE_PROTECT);
    // A partition of the extended kind is a data partition: the type 5 the
    // caller asked for is reported, while the disk carries a data type so
    // that no reader takes it for a container of further partitions.
    uint8_t diskType = IsExtendedType(partType) ? PART_NON_FS_DATA : partType;
    // Taken before the name check, so two callers cannot both find the name free and create it
    // twice.
    Store::Lock lock(*s);
    Model m;
    if (DWORD e = s->Load(&m)) return Logged(*s, "CreatePartition", detail, e);
    if (FindByName(m, name)) return Logged(*s, "CreatePartition", detail, ERROR_ALREADY_EXISTS);
    // A partition table entry holds its sector count in 32 bits. With 512-byte sectors the largest
    // count allowed is just under 2 TiB.
    if (static_cast<uint64_t>(sectors) > 0xFFFFFFFFull)
        return Logged(*s, "CreatePartition", detail, ERROR_INVALID_PARAMETER);
    TablePart made;
    if (DWORD e = CreateTablePart(*s, static_cast<uint64_t>(sectors), diskType, &made))
        return Logged(*s, "CreatePartition", detail, e);
    Partition p;
    p.name = name;
    // Start and size are taken from what CreateTablePart reports, not from the request, because
    // later lookups match both exactly.
    p.start = made.start;
    p.count = made.count;
    p.diskType = diskType;
    p.reportType = partType;
    // A negative slot marks a partition that has no entry of its own in the primary table.
    p.logical = made.slot < 0;
    // Not left as New: recorded as Dismounted, it is already known to the sidecar, so a later Load
    // does not mount it by itself if the sectors still hold an old file system.
    p.state = MountState::Dismounted;
    m.parts.push_back(p);
    // Files of an earlier partition at the same place are not this one's.
    std::error_code ec;
    // Parked folders are keyed by start sector alone, so a new partition at a reused start would
    // otherwise inherit the old files on its first mount.
    fs::remove_all(s->ParkedFolder(p.start), ec);
    return Logged(*s, "CreatePartition", detail, s->Save(m.parts));
}

BOOL DeletePartition(HANDLE store, LPCWSTR name) {
    DWORD err = 0;
    std::shared_ptr<Store> s = StoreOf(store, false, &err);
    if (!s) return Fail(err);
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    if (Injected(*s, "DeletePartition", &err)) return Fail(err);
    std::string detail = Describe(name);
    if (s->Config().readOnly) return Logged(*s, "DeletePartition", detail, ERROR_WRITE_PROTECT);
    Store::Lock lock(*s);
    Model m;
    if (DWORD e = s->Load(&m)) return Logged(*s, "DeletePartition", detail, e);
    Partition* p = FindByName(m, name);
    if (!p) return Logged(*s, "DeletePartition", detail, ERROR_FILE_NOT_FOUND);
    // Checked before the dismount, so a delete refused for a damaged table leaves the volume
    // mounted.
    if (m.table.damaged) return Logged(*s, "DeletePartition", detail, ERROR_DISK_CORRUPT);
    if (p->mounted())
        if (DWORD e = DismountVolume(*s, *p)) return Logged(*s, "DeletePartition", detail, e);
    if (DWORD e = DeleteTablePart(*s, p->start)) {
        // The volume may have been dismounted just above, and that has to be recorded although the
        // partition stays. The table error is the one returned.
        s->Save(m.parts);
        return Logged(*s, "DeletePartition", detail, e);
    }
    std::error_code ec;
    fs::remove_all(s->ParkedFolder(p->start), ec);
    // The pointer's distance from the start of the vector is its index, so the third partition
    // gives begin() + 2. Erasing invalidates p, which is why its parked folder is removed first.
    m.parts.erase(m.parts.begin() + (p - m.parts.data()));
    return Logged(*s, "DeletePartition", detail, s->Save(m.parts));
}

BOOL RenamePartition(HANDLE partition, LPCWSTR newName) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return FALSE;
    Store& s = *h->store;
    if (!newName || !ValidPartitionName(newName)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD err = 0;
    if (Injected(s, "RenamePartition", &err)) return Fail(err);
    std::string detail = Describe(newName);
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Logged(s, "RenamePartition", detail, e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Logged(s, "RenamePartition", detail, ERROR_FILE_NOT_FOUND);
    Partition* other = FindByName(m, newName);
    // Finding the partition itself is allowed, so a change of case alone, such as "data" to
    // "Data", goes through.
    if (other && other != p) return Logged(s, "RenamePartition", detail, ERROR_ALREADY_EXISTS);
    if (p->mounted()) {
        std::string from = s.MountFolder(p->name);
        std::string to = FsRoot() + "/" + ToUtf8(newName);
        std::error_code ec;
        std::string existing = s.MountFolder(newName);
        // With only the case changed, the folder found under the new name may be the partition's
        // own, so the test is skipped. Otherwise a folder of that name blocks the rename.
        if (FoldCase(newName) != FoldCase(p->name) && fs::exists(existing, ec))
            return Logged(s, "RenamePartition", detail, ERROR_ALREADY_EXISTS);
        if (fs::exists(from, ec))
            fs::rename(from, to, ec);
        else
            fs::create_directories(to, ec);  // the folder went missing: a fresh one
        if (ec) return Logged(s, "RenamePartition", detail, ERROR_ACCESS_DENIED);
    }
    // The name changes only after the folder has moved, so a failed move leaves the sidecar with
    // the old name.
    p->name = newName;
    return Logged(s, "RenamePartition", detail, s.Save(m.parts));
}

BOOL MountPartition(HANDLE partition) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return FALSE;
    Store& s = *h->store;
    DWORD err = 0;
    if (Injected(s, "MountPartition", &err)) return Fail(err);
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Logged(s, "MountPartition", "", e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Logged(s, "MountPartition", "", ERROR_FILE_NOT_FOUND);
    std::string detail = Describe(p->name);
    // The same error as for a mount folder that is already taken by something else.
    if (p->mounted()) return Logged(s, "MountPartition", detail, ERROR_ALREADY_EXISTS);
    // A failed mount returns without saving, since the recorded state has not changed.
    if (DWORD e = MountVolume(s, *p)) return Logged(s, "MountPartition", detail, e);
    return Logged(s, "MountPartition", detail, s.Save(m.parts));
}

BOOL DismountPartition(HANDLE partition) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return FALSE;
    Store& s = *h->store;
    DWORD err = 0;
    if (Injected(s, "DismountPartition", &err)) return Fail(err);
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Logged(s, "DismountPartition", "", e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Logged(s, "DismountPartition", "", ERROR_FILE_NOT_FOUND);
    std::string detail = Describe(p->name);
    if (!p->mounted()) return Logged(s, "DismountPartition", detail, ERROR_NOT_READY);
    if (DWORD e = DismountVolume(s, *p)) return Logged(s, "DismountPartition", detail, e);
    return Logged(s, "DismountPartition", detail, s.Save(m.parts));
}

BOOL SetPartitionAttributes(HANDLE partition, DWORD attributes) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return FALSE;
    Store& s = *h->store;
    DWORD err = 0;
    if (Injected(s, "SetPartitionAttributes", &err)) return Fail(err);
    if (s.Config().readOnly) return Logged(s, "SetPartitionAttributes", "", ERROR_WRITE_PROTECT);
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Logged(s, "SetPartitionAttributes", "", e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Logged(s, "SetPartitionAttributes", "", ERROR_FILE_NOT_FOUND);
    // Clears the read-only and active bits and keeps the others. Both are then set from attributes
    // alone, so the caller must pass every one it wants to keep: a boot byte of 0x80 with only the
    // read-only attribute becomes 0x02.
    uint8_t boot = static_cast<uint8_t>(p->boot & ~0x82);
    if (attributes & PARTITION_ATTRIBUTE_READONLY) boot |= 0x02;
    if (attributes & PARTITION_ATTRIBUTE_ACTIVE) boot |= 0x80;
    // The boot byte lives in the table on the image, so there is no sidecar to save.
    DWORD e = SetTablePartBoot(s, p->start, boot);
    // Updates the open handle as well, so later requests through it follow the new state without
    // reopening.
    if (e == 0) h->range.readOnly = s.Config().readOnly || (boot & 0x02) != 0;
    return Logged(s, "SetPartitionAttributes", FormatA("0x%X", attributes), e);
}

BOOL FormatPartition(HANDLE partition) { return FormatPartitionEx(partition, 0, FALSE); }

// The handle is still checked, so a wrong handle and an unsupported format can be told apart. The
// store is not touched.
BOOL FormatPartitionEx(HANDLE partition, BYTE, BOOL) {
    if (!LookupHandleAs<PartitionHandle>(partition)) return FALSE;
    return Fail(ERROR_NOT_SUPPORTED);
}

}  // namespace storemgr

namespace plat {

// Gives the partition's place in the image in bytes; each output may be null. The product is
// 64-bit: start 2048 with 512-byte sectors gives offset 1048576.
bool PartitionExtent(HANDLE partition, std::string* imagePath, uint64_t* byteOffset,
                     uint64_t* byteLength) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return false;
    if (imagePath) *imagePath = h->store->Config().imagePath;
    if (byteOffset) *byteOffset = h->start * h->store->SectorSize();
    if (byteLength) *byteLength = h->count * h->store->SectorSize();
    return true;
}

uint32_t PartitionSectorSize(HANDLE partition) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    return h ? h->store->SectorSize() : 0;
}

bool SetPartitionType(HANDLE partition, BYTE type) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return false;
    Store& s = *h->store;
    if (s.Config().readOnly) return Fail(ERROR_WRITE_PROTECT);
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Fail(e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Fail(ERROR_FILE_NOT_FOUND);
    if (DWORD e = SetTablePartType(s, p->start, type)) return Fail(e);
    // Both types are set, so a reported type that differed from the one on the disk since creation
    // is replaced too.
    p->diskType = p->reportType = type;
    if (DWORD e = s.Save(m.parts)) return Fail(e);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool ClearPartitionFiles(HANDLE partition) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    if (!h) return false;
    Store& s = *h->store;
    Store::Lock lock(s);
    Model m;
    if (DWORD e = s.Load(&m)) return Fail(e);
    Partition* p = FindByExtent(m, h->start, h->count);
    if (!p) return Fail(ERROR_FILE_NOT_FOUND);
    // The files are in one of two places depending on the mount state. Only the contents are
    // deleted; the folder itself stays, so a mounted volume remains mounted.
    std::string folder = p->mounted() ? s.MountFolder(p->name) : s.ParkedFolder(p->start);
    std::error_code ec;
    // A folder that does not exist sets ec, so the loop does not run and the call succeeds with
    // nothing to clear.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        fs::remove_all(it->path(), ec);
    return true;
}

// Answers from the state held in the handle without reading the table. A handle that is not a
// partition's gives false.
bool PartitionReadOnly(HANDLE partition) {
    auto h = LookupHandleAs<PartitionHandle>(partition);
    return h && h->range.readOnly;
}

std::vector<MountedVolume> MountedVolumes() {
    std::vector<MountedVolume> out;
    for (const StoreConfig& c : ConfiguredStores()) {
        DWORD err = 0;
        std::shared_ptr<Store> s = FindStore(c.deviceName, &err);
        if (!s) continue;
        Model m;
        // A store that cannot be loaded is left out rather than failing the list. Load may itself
        // mount partitions new to the sidecar, so listing the volumes can be what first mounts
        // them.
        if (s->Load(&m)) continue;
        for (const Partition& p : m.parts)
            if (p.mounted())
                out.push_back({s->MountFolder(p.name), u"\\" + p.name, c.deviceName,
                               p.count * s->SectorSize()});
    }
    return out;
}

}  // namespace plat
