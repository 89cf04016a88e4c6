// The space of mounted volumes. A volume's folder under fs/ holds no more
// than its partition's size: files take whole 4 KiB clusters, folders one
// each, as on the device's FAT volumes. The file layer asks for space before
// a file grows and gives it back when a file shrinks or goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

class VolumeSpace {
  public:
    VolumeSpace(std::string folder, std::u16string deviceFolder, uint64_t bytes)
        : folder_(std::move(folder)), deviceFolder_(std::move(deviceFolder)), bytes_(bytes) {}

    const std::string& folder() const { return folder_; }
    // "\Customer": the name the profile's [[faults]] give for file calls on it.
    const std::u16string& deviceFolder() const { return deviceFolder_; }
    uint64_t bytes() const { return bytes_; }
    bool hasFaults() const { return hasFaults_; }
    void setHasFaults(bool v) { hasFaults_ = v; }

    // A file grows from `oldSize` to `newSize` bytes: returns the size it may
    // have (newSize when all fits, less when the volume fills up first, never
    // less than oldSize). The space granted is taken.
    uint64_t Grow(uint64_t oldSize, uint64_t newSize);
    // A file's size changed from `oldSize` to `newSize` after it was granted
    // (or shrank): the difference in clusters is given back or taken.
    void Resize(uint64_t oldSize, uint64_t newSize);
    // A folder is made (false when there is no cluster for it) or removed.
    bool AddFolder();
    void RemoveFolder();
    // What the volume's files and folders take, counted afresh from the folder.
    uint64_t Recount();
    // Something changed the folder other than through these calls.
    void Invalidate();

  private:
    uint64_t UsedLocked();
    std::string folder_;
    std::u16string deviceFolder_;
    uint64_t bytes_;
    bool hasFaults_ = false;
    std::mutex mutex_;
    bool valid_ = false;
    uint64_t used_ = 0;
};

constexpr uint64_t kVolumeCluster = 4096;
inline uint64_t Clusters(uint64_t bytes) {
    return (bytes + kVolumeCluster - 1) / kVolumeCluster * kVolumeCluster;
}

// The mounted volume a host path lies in, or null.
std::shared_ptr<VolumeSpace> VolumeOf(const std::string& hostPath);

}  // namespace plat
