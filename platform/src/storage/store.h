// One store: its image file, its partition table and the sidecar beside the
// image that holds what the table cannot (partition names, mount state, the
// partition type asked for, the driver's switches). The table on the image is
// the truth and is read again by every call; sidecar entries are matched to
// table partitions by start and size, and dropped when no partition matches.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mbr.h"
#include "platform/diskio.h"
#include "platform/stores.h"
#include "platform/types.h"

namespace plat::storage {

enum class MountState { New, Mounted, Dismounted };

struct Partition {
    std::u16string name;
    uint64_t start = 0, count = 0;  // absolute sectors
    uint8_t diskType = 0;           // the type byte on the disk
    uint8_t reportType = 0;         // the type the storage manager reports
    uint8_t boot = 0;
    bool logical = false;
    MountState state = MountState::New;
    bool mounted() const { return state == MountState::Mounted; }
};

struct Model {
    Table table;
    std::vector<Partition> parts;  // enumeration order
};

// What the store's profile section says about the device behind it.
struct DeviceSettings {
    bool emmc = false;
    std::u16string storeName;
    std::string model, serial, firmware, manufacturer;
    std::string emmcVendor;
    int emmcVersion = 7;
    int lifeTimeA = 1, lifeTimeB = 1, preEol = 1;
    int powerOnHours = 1203, temperature = 38, reallocated = 0, powerCycles = 311;
    int initialBadBlocks = 12, laterBadBlocks = 1, totalSpares = 184;
    int eraseMin = 2, eraseMax = 41, eraseAvg = 17;
    bool automount = true;
    bool writeThrough = false;  // every write reaches the medium before it completes
};

class Store : public SectorIo {
  public:
    static std::shared_ptr<Store> Open(const StoreConfig& config, DWORD* error);
    ~Store() override;

    const StoreConfig& Config() const { return config_; }
    const DeviceSettings& Settings() const { return settings_; }
    uint64_t Sectors() const override { return sectors_; }
    uint32_t SectorSize() const override { return sectorSize_; }
    bool ReadSector(uint64_t lba, uint8_t* buffer) override;
    bool WriteSector(uint64_t lba, const uint8_t* buffer) override;
    // Whole-sector transfers at absolute sectors; 0 or a last-error value.
    DWORD Transfer(bool write, uint64_t lba, uint64_t bytes, uint8_t* buffer);
    DWORD Flush();

    // Serialises table and sidecar changes: in process and between processes.
    class Lock {
      public:
        explicit Lock(Store& s);
        ~Lock();

      private:
        Store& s_;
        std::lock_guard<std::recursive_mutex> g_;
    };

    // Reads the table and merges the sidecar (under the lock). Partitions new
    // to the sidecar that hold a file system are mounted when the profile
    // lets the store mount automatically.
    DWORD Load(Model* model);
    // Writes the sidecar for these partitions (atomically).
    DWORD Save(const std::vector<Partition>& parts);
    // Host folders of a partition's volume: where it is while mounted, and
    // where its files are kept while it is not.
    std::string MountFolder(const std::u16string& name) const;
    std::string ParkedFolder(uint64_t start) const;

    // Whether the profile names faults for this store's device, and whether
    // it asks for every request to be traced; both fixed when the store is
    // opened (a profile change drops the drivers, and with them the store).
    bool HasFaults() const { return hasFaults_; }
    bool TraceAll() const { return traceAll_; }

    // Switches the driver keeps in the sidecar.
    bool ActivityDump() const { return activityDump_; }
    void SetActivityDump(bool on);
    bool FsActivity() const { return fsActivity_; }
    void SetFsActivity(bool on);

    // Usage statistics, kept across processes: the transfers, and how often
    // the disk had to spin up from sleep for one.
    void CountTransfer(bool write, uint64_t bytes, uint64_t micros);
    void CountSpinUp();
    DiskUsageStats Usage(bool write);
    uint32_t SpinUps();
    void ClearUsage();
    void SaveUsage();

    // The power-down timers as last set (0: never set), kept in the sidecar.
    enum Timer { kTimerFb, kTimer1W, kTimerA1W, kTimers };
    uint32_t TimerValue(Timer t) const { return timers_[t]; }
    void SetTimer(Timer t, uint32_t value);

  private:
    Store() = default;
    DWORD ReadSidecar(std::vector<Partition>* parts);
    DWORD WriteSidecar(const std::vector<Partition>& parts);
    void LoadUsage();

    StoreConfig config_;
    DeviceSettings settings_;
    int fd_ = -1;
    uint64_t sectors_ = 0;
    uint32_t sectorSize_ = 512;
    std::recursive_mutex mutex_;
    int lockDepth_ = 0;
    bool activityDump_ = false, fsActivity_ = false;
    bool hasFaults_ = false, traceAll_ = false;
    std::mutex usageMutex_;
    bool usageLoaded_ = false, usageDirty_ = false;
    DiskUsageStats usage_[2] = {};
    uint32_t spinUps_ = 0;
    uint32_t timers_[kTimers] = {};
};

// The store of a device name (without regard to case), opened on first use.
// ERROR_FILE_NOT_FOUND when no such store is configured or its driver is not
// present.
std::shared_ptr<Store> FindStore(std::u16string_view deviceName, DWORD* error);

// True for the names the disk driver is registered under ("DSK1:".."DSK9:")
// whether or not a store is configured for them.
bool IsStoreDriverName(std::u16string_view deviceName);

// File-system probe of a partition's first sector: "FATFS", "EXFAT" or "".
std::u16string DetectFileSystem(const uint8_t* sector, uint32_t size);

// A name the storage manager accepts for a partition.
bool ValidPartitionName(const std::u16string& name);

}  // namespace plat::storage
