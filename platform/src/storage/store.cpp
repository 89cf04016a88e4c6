// Store images, their sidecars and the partition model.
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/wstr.h"

namespace plat::storage {

namespace fs = std::filesystem;

namespace {

// The profile section of a store's driver: "DSK1:" -> "drivers.dsk1".
std::string SectionOf(const std::u16string& deviceName) {
    std::string s = ToUtf8(deviceName);
    std::string out = "drivers.";
    // The copy ends at the first colon, and a name without one is taken whole. ReadSettings puts a
    // dot and a setting's name behind the result.
    for (char c : s) {
        if (c == ':') break;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The settings of the disk drivers DSK1: to DSK9:.
struct SettingKeys {
    // Runs during static initialisation and declares each of the 23 keys for nine drivers, 207 in
    // all, from "drivers.dsk1.kind" to "drivers.dsk9.write_through". Only "kind" carries a rule on
    // its values. A key that ReadSettings starts to use for these drivers needs its row here too.
    SettingKeys() {
        static const std::pair<const char*, KeyType> keys[] = {
            {"kind", KeyType::String},          {"store_name", KeyType::String},
            {"model", KeyType::String},         {"serial", KeyType::String},
            {"firmware", KeyType::String},      {"manufacturer", KeyType::String},
            {"emmc_vendor", KeyType::String},   {"emmc_version", KeyType::Int},
            {"life_time_a", KeyType::Int},      {"life_time_b", KeyType::Int},
            {"pre_eol", KeyType::Int},          {"power_on_hours", KeyType::Int},
            {"temperature", KeyType::Int},      {"reallocated_sectors", KeyType::Int},
            {"power_cycles", KeyType::Int},     {"initial_bad_blocks", KeyType::Int},
            {"later_bad_blocks", KeyType::Int}, {"total_spares", KeyType::Int},
            {"erase_min", KeyType::Int},        {"erase_max", KeyType::Int},
            {"erase_avg", KeyType::Int},        {"automount", KeyType::Bool},
            {"write_through", KeyType::Bool},
        };
        for (int n = 1; n <= 9; ++n)
            for (const auto& [k, t] : keys)
                DeclareProfileKey(
                    FormatA("drivers.dsk%d.%s", n, k).c_str(), t,
                    std::string_view(k) == "kind" ? KeyRule{.oneOf = {"disk", "emmc"}} : KeyRule{});
    }
} s_settingKeys;

// The order of the reads matters: the kind picks the defaults of the texts below it, and the
// manufacturer falls back on the vendor or the model read before it. Numbers passed their own
// field as default keep the value DeviceSettings gives them when the profile has no entry.
DeviceSettings ReadSettings(const StoreConfig& c) {
    DeviceSettings d;
    std::string sec = SectionOf(c.deviceName) + ".";
    auto str = [&](const char* k, const std::string& def) { return ProfileString(sec + k, def); };
    auto num = [&](const char* k, int def) { return static_cast<int>(ProfileInt(sec + k, def)); };
    d.emmc = str("kind", "disk") == "emmc";
    d.storeName = ToUtf16(str("store_name", d.emmc ? "eMMC Flash" : "Hard Disk"));
    d.model = str("model", d.emmc ? "MMC32G" : "QZ Secure Hard Disk");
    d.serial = str("serial", d.emmc ? "0x3A9C41F2" : "QZ5T2A0914");
    d.firmware = str("firmware", d.emmc ? "0x0100" : "QZ31");
    d.emmcVendor = str("emmc_vendor", "Micron");
    d.manufacturer = str("manufacturer", d.emmc ? d.emmcVendor : d.model);
    d.emmcVersion = num("emmc_version", 7);
    d.lifeTimeA = num("life_time_a", 1);
    d.lifeTimeB = num("life_time_b", 1);
    d.preEol = num("pre_eol", 1);
    d.powerOnHours = num("power_on_hours", d.powerOnHours);
    d.temperature = num("temperature", d.temperature);
    d.reallocated = num("reallocated_sectors", d.reallocated);
    d.powerCycles = num("power_cycles", d.powerCycles);
    d.initialBadBlocks = num("initial_bad_blocks", d.initialBadBlocks);
    d.laterBadBlocks = num("later_bad_blocks", d.laterBadBlocks);
    d.totalSpares = num("total_spares", d.totalSpares);
    d.eraseMin = num("erase_min", d.eraseMin);
    d.eraseMax = num("erase_max", d.eraseMax);
    d.eraseAvg = num("erase_avg", d.eraseAvg);
    d.automount = ProfileBool(sec + "automount", true);
    d.writeThrough = ProfileBool(sec + "write_through", false);
    return d;
}

// The disk driver's device object owns the store, so dropping the drivers
// (ResetDevices) also drops the open image.
class StoreDevice : public Device {
  public:
    explicit StoreDevice(std::u16string name) : name_(std::move(name)) {}
    // Opens the image on the first call and hands out the same Store afterwards. The mutex is held
    // across the open, so two threads cannot open the image twice. A failed open leaves store_
    // empty, and the next call tries again. *error is written only on failure.
    std::shared_ptr<Store> GetStore(DWORD* error) {
        std::lock_guard<std::mutex> g(m_);
        if (store_) return store_;
        for (const StoreConfig& c : ConfiguredStores()) {
            if (FoldCase(c.deviceName) != FoldCase(name_)) continue;
            store_ = Store::Open(c, error);
            return store_;
        }
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::shared_ptr<DeviceOpen> Open(DWORD access, DWORD share, DWORD disposition,
                                     DWORD* error) override;

  private:
    std::u16string name_;
    std::mutex m_;
    std::shared_ptr<Store> store_;
};

// Stores open in this process; their usage counters are written at exit,
// since the driver objects themselves live until the process ends.
struct OpenStores {
    std::mutex lock;
    // Weak references, so that this list does not keep an image open after its driver is dropped.
    std::vector<std::weak_ptr<Store>> stores;
};
OpenStores& Opened() {
    // Allocated and never destroyed, so the list still exists when the exit handler walks it,
    // whatever the order in which statics are torn down.
    static OpenStores* o = new OpenStores();
    return *o;
}
void SaveAllUsage() {
    // Strong references are gathered under the lock and the files written after it is released.
    // They also keep each store alive until its counters are saved, even if its driver goes
    // meanwhile.
    std::vector<std::shared_ptr<Store>> live;
    {
        OpenStores& o = Opened();
        std::lock_guard<std::mutex> g(o.lock);
        for (auto& w : o.stores)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->SaveUsage();
}
void Remember(const std::shared_ptr<Store>& s) {
    OpenStores& o = Opened();
    std::lock_guard<std::mutex> g(o.lock);
    // The initialiser of a local static runs once, so the exit handler is registered with the
    // first store and not again.
    static bool hooked = (std::atexit(SaveAllUsage), true);
    (void)hooked;
    // Entries of stores already destroyed are swept out here, so opening and dropping images
    // repeatedly does not grow the list.
    o.stores.erase(std::remove_if(o.stores.begin(), o.stores.end(),
                                  [](const std::weak_ptr<Store>& w) { return w.expired(); }),
                   o.stores.end());
    o.stores.push_back(s);
}

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened before its shift: as a plain int, a byte of 0x80 or more shifted by
    // 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Declared by the disk driver: opens "DSKn:" on a store.
std::shared_ptr<DeviceOpen> OpenDiskDevice(std::shared_ptr<Store> store, DWORD access,
                                           DWORD* error);

// Share mode and disposition are ignored. Every handle opened on the device gets the same Store,
// which GetStore opens if this is the first use.
std::shared_ptr<DeviceOpen> StoreDevice::Open(DWORD access, DWORD, DWORD, DWORD* error) {
    std::shared_ptr<Store> s = GetStore(error);
    if (!s) return nullptr;
    return OpenDiskDevice(std::move(s), access, error);
}

// The digit is pasted into the variable's name and both strings: 1 gives s_dsk1, u"DSK1:" and
// "drivers.dsk1". Only the registration happens at static initialisation; the image is not touched
// until something calls GetStore.
#define REGISTER_STORE_DEVICE(n)                                                \
    static DeviceRegistrar s_dsk##n(u"DSK" #n ":", "drivers.dsk" #n, true, [] { \
        return std::unique_ptr<Device>(new StoreDevice(u"DSK" #n ":"));         \
    })
REGISTER_STORE_DEVICE(1);
REGISTER_STORE_DEVICE(2);
REGISTER_STORE_DEVICE(3);
REGISTER_STORE_DEVICE(4);
REGISTER_STORE_DEVICE(5);
REGISTER_STORE_DEVICE(6);
REGISTER_STORE_DEVICE(7);
REGISTER_STORE_DEVICE(8);
REGISTER_STORE_DEVICE(9);

// Tests the form of the name alone, "DSK1:" to "DSK9:" in any case. It does not tell whether a
// store is configured behind it, which is why the power manager looks through the configured
// stores first.
bool IsStoreDriverName(std::u16string_view deviceName) {
    std::u16string n = FoldCase(deviceName);
    return n.size() == 5 && n.compare(0, 3, u"dsk") == 0 && n[3] >= u'1' && n[3] <= u'9' &&
           n[4] == u':';
}

std::shared_ptr<Store> FindStore(std::u16string_view deviceName, DWORD* error) {
    std::u16string name(deviceName);
    bool configured = false;
    for (const StoreConfig& c : ConfiguredStores())
        if (FoldCase(c.deviceName) == FoldCase(name)) {
            // From here on the configured spelling is used, so that registration and lookup agree
            // whatever case the caller typed.
            name = c.deviceName;
            configured = true;
        }
    if (!configured) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // A store under another name than DSKn: gets its driver on first use.
    if (!IsDeviceName(name))
        RegisterDevice(name, "", true,
                       [name] { return std::unique_ptr<Device>(new StoreDevice(name)); });
    // The cast gives null both when no device has the name and when the device is of another kind,
    // so a store name that collides with a different driver ends as not found.
    auto* dev = dynamic_cast<StoreDevice*>(FindDevice(name));
    if (!dev) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return dev->GetStore(error);
}

std::shared_ptr<Store> Store::Open(const StoreConfig& config, DWORD* error) {
    uint32_t err = 0;
    // Has to come before the open below, which passes no O_CREAT and so fails on an absent image.
    if (!EnsureStoreImage(config, &err)) {
        *error = err ? err : ERROR_OPEN_FAILED;
        return nullptr;
    }
    std::shared_ptr<Store> s(new Store());
    s->config_ = config;
    s->settings_ = ReadSettings(config);
    // A smaller or zero size is raised to 512: it is a divisor below, and the partition table's
    // signature sits at bytes 510 and 511 of a sector.
    s->sectorSize_ = config.sectorSize >= 512 ? config.sectorSize : 512;
    // Looks once, at open, for an entry under "faults" or "answers" that names this device.
    // Entries added to the profile later do not change the flag of a store already open.
    for (const char* table : {"faults", "answers"})
        for (const std::string& i : ProfileChildren(table))
            if (FoldCase(ToUtf16(ProfileString(std::string(table) + "." + i + ".device", ""))) ==
                FoldCase(config.deviceName))
                s->hasFaults_ = true;
    s->traceAll_ = ProfileBool("trace_requests", false);
    s->fd_ = ::open(config.imagePath.c_str(),
                    (config.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_LARGEFILE);
    if (s->fd_ < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    struct stat64 st {};
    if (fstat64(s->fd_, &st) != 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    // A tail shorter than a sector is not addressable: an image of 1,000,000 bytes with 512-byte
    // sectors has 1953 sectors, and the last 64 bytes are left out.
    s->sectors_ = static_cast<uint64_t>(st.st_size) / s->sectorSize_;
    std::vector<Partition> ignored;
    // Wanted here only for the activity flags and timers, which it stores in the members. The
    // partition lines are dropped, because they mean nothing until Load has matched them with the
    // table.
    s->ReadSidecar(&ignored);
    Remember(s);
    return s;
}

Store::~Store() {
    SaveUsage();
    if (fd_ >= 0) ::close(fd_);
}

bool Store::ReadSector(uint64_t lba, uint8_t* buffer) {
    return Transfer(false, lba, sectorSize_, buffer) == 0;
}
bool Store::WriteSector(uint64_t lba, const uint8_t* buffer) {
    // Transfer takes one buffer type for both directions; when writing it only reads from the
    // buffer, so the cast does not lead to a change of the caller's data.
    return Transfer(true, lba, sectorSize_, const_cast<uint8_t*>(buffer)) == 0;
}

DWORD Store::Transfer(bool write, uint64_t lba, uint64_t bytes, uint8_t* buffer) {
    // The first test keeps the subtraction in the second from wrapping. With 100 sectors of 512
    // bytes, lba 99 leaves room for 512 bytes, so a request for 1024 is refused before any byte
    // moves.
    if (lba > sectors_ || bytes > (sectors_ - lba) * sectorSize_) return ERROR_SECTOR_NOT_FOUND;
    if (write && config_.readOnly) return ERROR_WRITE_PROTECT;
    uint64_t off = lba * sectorSize_;
    uint64_t done = 0;
    while (done < bytes) {
        // Pieces of at most 1 GiB fit a 32-bit size_t and keep the returned count positive. The
        // loop also picks up after a short transfer, going on from the bytes already done.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(bytes - done, 1u << 30));
        off64_t at = static_cast<off64_t>(off + done);
        ssize_t n = write ? ::pwrite64(fd_, buffer + done, chunk, at)
                          : ::pread64(fd_, buffer + done, chunk, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
        }
        if (n == 0) {
            // A write that moves nothing must end here, or the loop would repeat it forever.
            if (write) return ERROR_WRITE_FAULT;
            // Beyond a short image: reads as zeros, as a sparse tail does.
            std::memset(buffer + done, 0, static_cast<size_t>(bytes - done));
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    // One sync after the last piece, so write-through costs one per call, however many pieces the
    // loop needed.
    if (write && settings_.writeThrough && ::fdatasync(fd_) != 0) return ERROR_WRITE_FAULT;
    return 0;
}

DWORD Store::Flush() { return ::fdatasync(fd_) == 0 ? 0 : ERROR_WRITE_FAULT; }

// The mutex keeps out other threads and the flock other processes. Locks nest: SetTimer holds one
// while Load takes another, so the mutex must be recursive, and only the outermost Lock touches
// the flock. The depth then runs 1, 2, 1, 0. lockDepth_ may be changed only with the mutex held.
Store::Lock::Lock(Store& s) : s_(s), g_(s.mutex_) {
    if (s_.lockDepth_++ == 0) {
        while (::flock(s_.fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}
Store::Lock::~Lock() {
    // The destructor's body runs before g_ is released, so the depth and the flock are still
    // covered by the mutex.
    if (--s_.lockDepth_ == 0) ::flock(s_.fd_, LOCK_UN);
}

std::string Store::MountFolder(const std::u16string& name) const {
    // An existing folder of that name in any case is the one.
    std::string want = ToUtf8(FoldCase(name));
    std::error_code ec;
    // With the error code passed in, a root that cannot be listed simply yields no entries, and
    // the name as given is used below. The folder returned may therefore not exist yet.
    for (const fs::directory_entry& e : fs::directory_iterator(FsRoot(), ec)) {
        std::string n = e.path().filename().string();
        if (ToUtf8(FoldCase(ToUtf16(n))) == want) return e.path().string();
    }
    return FsRoot() + "/" + ToUtf8(name);
}

std::string Store::ParkedFolder(uint64_t start) const {
    // Keyed by the start sector and not by the name, so a partition created again at the same
    // place finds its files under any name: start 2048 gives "<image>.volumes/2048".
    return config_.imagePath + ".volumes/" + std::to_string(start);
}

// Sidecar: "store 1" first, then "activity <0|1> <0|1>", "timers <fb ms> <1W s>
// <A1W ms>" and one line per partition: "part <start> <count> <disk type>
// <reported type> <state> <name>".
DWORD Store::ReadSidecar(std::vector<Partition>* parts) {
    parts->clear();
    std::ifstream in(config_.imagePath + ".parts");
    // Without a sidecar the list is empty and the flags and timers keep the values they had.
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "activity") {
            int a = 0, f = 0;
            ls >> a >> f;
            activityDump_ = a != 0;
            fsActivity_ = f != 0;
        } else if (tag == "timers") {
            uint32_t t[kTimers] = {};
            // Read into a scratch array first, so a line with fewer than three numbers changes
            // none of the timers.
            if (ls >> t[kTimerFb] >> t[kTimer1W] >> t[kTimerA1W])
                std::memcpy(timers_, t, sizeof t);
        } else if (tag == "part") {
            Partition p;
            unsigned dt = 0, rt = 0;
            std::string state;
            if (!(ls >> p.start >> p.count >> dt >> rt >> state)) continue;
            std::string name;
            // The name is the rest of the line because it may hold blanks. After "mounted" the
            // stream still has " MY DATA"; only the one separating blank is removed.
            std::getline(ls, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            p.name = ToUtf16(name);
            // Names are checked again on the way in, since MountFolder turns them into paths. A
            // line that fails is skipped, and its partition is then treated as one the sidecar
            // does not know.
            if (dt > 255 || rt > 255 || !ValidPartitionName(p.name)) continue;
            p.diskType = static_cast<uint8_t>(dt);
            p.reportType = static_cast<uint8_t>(rt);
            // A state word that is neither of the two counts as new, which lets Load consider the
            // partition for mounting again.
            p.state = state == "mounted"      ? MountState::Mounted
                      : state == "dismounted" ? MountState::Dismounted
                                              : MountState::New;
            parts->push_back(p);
        }
    }
    return 0;
}

DWORD Store::WriteSidecar(const std::vector<Partition>& parts) {
    // The file is replaced as a whole from the members and `parts`, so callers must pass every
    // partition they want remembered, not just the changed one.
    std::string text = "store 1\n";
    text += FormatA("activity %d %d\n", activityDump_ ? 1 : 0, fsActivity_ ? 1 : 0);
    text += FormatA("timers %u %u %u\n", timers_[kTimerFb], timers_[kTimer1W], timers_[kTimerA1W]);
    for (const Partition& p : parts) {
        const char* st = p.state == MountState::Mounted      ? "mounted"
                         : p.state == MountState::Dismounted ? "dismounted"
                                                             : "new";
        text += FormatA("part %llu %llu %u %u %s %s\n", static_cast<unsigned long long>(p.start),
                        static_cast<unsigned long long>(p.count), p.diskType, p.reportType, st,
                        ToUtf8(p.name).c_str());
    }
    return WriteFileAtomic(config_.imagePath + ".parts", text.data(), text.size())
               ? 0
               : ERROR_WRITE_FAULT;
}

DWORD Store::Save(const std::vector<Partition>& parts) {
    // The caller's list replaces what is on disk without a merge. To change one partition, Load
    // the model, alter it and save all its parts.
    Lock l(*this);
    return WriteSidecar(parts);
}

void Store::SetActivityDump(bool on) {
    Lock l(*this);
    Model m;
    // Load reads the sidecar again and overwrites the members, so the new value has to be set
    // after it. That way a flag or timer changed by another process survives, and the lock held
    // throughout keeps that process from writing in between.
    Load(&m);
    activityDump_ = on;
    WriteSidecar(m.parts);
}

void Store::SetFsActivity(bool on) {
    Lock l(*this);
    Model m;
    Load(&m);
    fsActivity_ = on;
    WriteSidecar(m.parts);
}

void Store::SetTimer(Timer t, uint32_t value) {
    Lock l(*this);
    Model m;
    Load(&m);
    timers_[t] = value;
    WriteSidecar(m.parts);
}

bool ValidPartitionName(const std::u16string& name) {
    // One to 31 UTF-16 units. The name serves both as a folder name and as the last field of a
    // sidecar line, where a control character such as a line feed would break the line in two.
    if (name.empty() || name.size() >= 32) return false;
    if (name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' ||
            c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == 0x7F)
            return false;
    // Trailing blanks and dots vanish from folder names on the device.
    if (name.back() == u' ' || name.back() == u'.') return false;
    return true;
}

// Judges a partition by its first sector alone and returns an empty string when it recognises
// nothing. Load mounts only what gets a name here.
std::u16string DetectFileSystem(const uint8_t* s, uint32_t size) {
    if (size < 512 || s[510] != 0x55 || s[511] != 0xAA) return u"";
    if (s[0] != 0xEB && s[0] != 0xE9 && s[0] != 0x90) return u"";
    if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) return u"EXFAT";
    uint16_t bps = Le16(s + 11);
    uint8_t spc = s[13];
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. Zero would pass that test
    // too, so it is excluded separately.
    bool pow2 = spc != 0 && (spc & (spc - 1)) == 0;
    // FAT has no signature that must be present, so its parameter block is checked for sense: a
    // legal sector size, a cluster of a power of two sectors, at least one FAT, and a total sector
    // count in the 16-bit or the 32-bit field.
    if ((bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && pow2 && s[16] >= 1 &&
        (Le16(s + 19) != 0 || Le32(s + 32) != 0))
        return u"FATFS";
    return u"";
}

// Joins the two records of a store: the table on the disk decides which partitions exist and
// where, the sidecar adds names, states and reported types. It is more than a read, as it may park
// the folder of a vanished partition, mount a new one and rewrite the sidecar.
DWORD Store::Load(Model* m) {
    Lock l(*this);
    *m = Model{};
    // Leaving before the sidecar is compared matters: an unreadable disk would otherwise look like
    // one whose partitions had all gone, and their folders would be parked.
    if (!ReadTable(*this, &m->table)) return ERROR_READ_FAULT;
    std::vector<Partition> side;
    bool hadSidecar = ReadSidecar(&side) == 0;
    (void)hadSidecar;
    bool changed = false;
    std::vector<bool> used(side.size(), false);
    for (const TablePart& t : m->table.parts) {
        Partition p;
        p.start = t.start;
        p.count = t.count;
        p.diskType = t.type;
        p.reportType = t.type;
        p.boot = t.boot;
        p.logical = t.slot < 0;
        for (size_t i = 0; i < side.size(); ++i) {
            // Start and count must both agree. A partition recreated at the same start with
            // another size is a new one, and each sidecar entry serves one partition at most.
            if (used[i] || side[i].start != t.start || side[i].count != t.count) continue;
            // Names must stay unique without regard to case, since each stands for a folder. A
            // partition whose remembered name is already taken stays unnamed here and gets a
            // PARTnn name below.
            bool clash = false;
            for (const Partition& q : m->parts)
                if (FoldCase(q.name) == FoldCase(side[i].name)) clash = true;
            if (clash) continue;
            used[i] = true;
            p.name = side[i].name;
            p.state = side[i].state;
            // The type asked for holds while the disk keeps the type written then.
            if (side[i].diskType == t.type) p.reportType = side[i].reportType;
            break;
        }
        m->parts.push_back(p);
    }
    for (size_t i = 0; i < side.size(); ++i) {
        if (used[i]) continue;
        changed = true;  // a partition is gone from the table
        // Its volume leaves the file system with it; the files are kept
        // aside in case the same partition comes back.
        if (side[i].state != MountState::Mounted) continue;
        // If a present partition carries the name, the folder is that partition's now and must
        // stay where it is.
        bool nameInUse = false;
        for (const Partition& q : m->parts)
            if (FoldCase(q.name) == FoldCase(side[i].name)) nameInUse = true;
        std::error_code ec;
        std::string folder = MountFolder(side[i].name);
        if (nameInUse || !fs::is_directory(folder, ec)) continue;
        std::string parked = ParkedFolder(side[i].start);
        // One set of files is kept per start sector. An older one has to go first, because a
        // rename onto a folder that is not empty fails.
        fs::remove_all(parked, ec);
        fs::create_directories(fs::path(parked).parent_path(), ec);
        fs::rename(folder, parked, ec);
    }
    // Partitions without a name yet get one from their place in the list.
    for (size_t i = 0; i < m->parts.size(); ++i) {
        if (!m->parts[i].name.empty()) continue;
        // Counting starts at the partition's own index: the second one tries PART01, then PART02
        // and so on. Remembered names further down the list are compared too, so the search passes
        // over them.
        for (unsigned n = static_cast<unsigned>(i);; ++n) {
            std::u16string cand = ToUtf16(FormatA("PART%02u", n));
            bool clash = false;
            for (const Partition& q : m->parts)
                if (FoldCase(q.name) == FoldCase(cand)) clash = true;
            if (!clash) {
                m->parts[i].name = cand;
                break;
            }
        }
    }
    // First sight of a partition holding a file system: the device mounts it.
    if (settings_.automount) {
        for (Partition& p : m->parts) {
            // A partition dismounted on purpose is remembered as such and is not mounted again by
            // the next Load.
            if (p.state != MountState::New) continue;
            std::vector<uint8_t> sec(sectorSize_);
            if (Transfer(false, p.start, sectorSize_, sec.data()) != 0) continue;
            if (DetectFileSystem(sec.data(), sectorSize_).empty()) continue;
            std::string folder = MountFolder(p.name);
            std::error_code ec;
            // A folder that already holds files is not taken over; the partition stays new and is
            // looked at again on the next Load.
            if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) continue;
            // Removes the folder only if it is empty, which clears the target for the rename
            // below.
            fs::remove(folder, ec);
            std::string parked = ParkedFolder(p.start);
            if (fs::exists(parked, ec))
                fs::rename(parked, folder, ec);
            else
                fs::create_directories(folder, ec);
            // Holds the result of the rename or the creation just above. On failure the partition
            // is not marked mounted, so a later Load tries again.
            if (ec) continue;
            p.state = MountState::Mounted;
            changed = true;
        }
    }
    // Written while the Lock from the top is still held, so no other process can change the
    // sidecar between the read and this write.
    if (changed) WriteSidecar(m->parts);
    return 0;
}

// Usage statistics live in <image>.usage: two records, reads then writes,
// then the spin-up count (a file without it counts none).
void Store::LoadUsage() {
    if (usageLoaded_) return;
    // Set before the file is opened, so a missing or short file is tried once and the counters
    // then start from what the members hold. Callers hold usageMutex_.
    usageLoaded_ = true;
    std::ifstream in(config_.imagePath + ".usage", std::ios::binary);
    // Read into a local copy, so a file too short for both records leaves usage_ untouched.
    DiskUsageStats u[2] = {};
    if (!in.read(reinterpret_cast<char*>(u), sizeof(u))) return;
    std::memcpy(usage_, u, sizeof(u));
    uint32_t spins = 0;
    if (in.read(reinterpret_cast<char*>(&spins), sizeof spins)) spinUps_ = spins;
}

void Store::CountSpinUp() {
    std::lock_guard<std::mutex> g(usageMutex_);
    // The saved totals must be in memory before the increment; loading them afterwards would
    // overwrite it.
    LoadUsage();
    ++spinUps_;
    usageDirty_ = true;
}

uint32_t Store::SpinUps() {
    std::lock_guard<std::mutex> g(usageMutex_);
    LoadUsage();
    return spinUps_;
}

void Store::CountTransfer(bool write, uint64_t bytes, uint64_t micros) {
    std::lock_guard<std::mutex> g(usageMutex_);
    LoadUsage();
    DiskUsageStats& u = usage_[write ? 1 : 0];
    // Indexes the size counters as an array, which relies on the eight DWORD fields from
    // transfers512 on lying next to each other in DiskUsageStats, in rising order of size.
    DWORD* classes = &u.transfers512;
    // The first class includes its bound, the others exclude theirs: 512 bytes fall in class 0,
    // 513 in class 1, 4096 in class 2, and 131072 or more in class 7.
    int c = bytes <= 512     ? 0
            : bytes < 4096   ? 1
            : bytes < 8192   ? 2
            : bytes < 16384  ? 3
            : bytes < 32768  ? 4
            : bytes < 65536  ? 5
            : bytes < 131072 ? 6
                             : 7;
    ++classes[c];
    DWORD t = static_cast<DWORD>(std::min<uint64_t>(micros, 0xFFFFFFFFu));
    // A cleared record has a minimum of 0 that no time could undercut, so the first command sets
    // it outright. This is why the command count is raised only afterwards.
    if (u.commands == 0 || t < u.minCommandTime) u.minCommandTime = t;
    if (t > u.maxCommandTime) u.maxCommandTime = t;
    ++u.commands;
    usageDirty_ = true;
}

DiskUsageStats Store::Usage(bool write) {
    std::lock_guard<std::mutex> g(usageMutex_);
    LoadUsage();
    return usage_[write ? 1 : 0];
}

void Store::ClearUsage() {
    std::lock_guard<std::mutex> g(usageMutex_);
    // Marks the file as already read, or the next LoadUsage would bring the old numbers back. The
    // dirty flag below makes the zeros reach the file.
    usageLoaded_ = true;
    std::memset(usage_, 0, sizeof(usage_));
    spinUps_ = 0;
    usageDirty_ = true;
}

void Store::SaveUsage() {
    std::lock_guard<std::mutex> g(usageMutex_);
    // Both the exit handler and the destructor come here; when nothing was counted since the last
    // save, the file is left alone.
    if (!usageDirty_) return;
    usageDirty_ = false;
    // The layout must match what LoadUsage reads: the read record, the write record, then the
    // spin-up count, with no gap between them.
    uint8_t bytes[sizeof(usage_) + sizeof(spinUps_)];
    std::memcpy(bytes, usage_, sizeof(usage_));
    std::memcpy(bytes + sizeof(usage_), &spinUps_, sizeof(spinUps_));
    WriteFileAtomic(config_.imagePath + ".usage", bytes, sizeof(bytes));
}

}  // namespace plat::storage
