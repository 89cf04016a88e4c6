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

namespace storage {
class Store;
}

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

    // File calls on the volume reach the disk driver of the store it lies on:
    // it counts their transfers in its usage statistics, wakes a sleeping disk
    // for them, and while its file-system activity output is on writes each
    // call to the debug output as a line of the access-pattern trace format
    // (open "fs 2 open <id> <name>", read "fs 0 <id> <size> <offset>", write
    // "fs 1 ...", close "fs 3 <id>"; names relative to the volume).
    void setStore(std::shared_ptr<storage::Store> store) { store_ = std::move(store); }
    void NoteOpen(const std::string& hostPath, uint32_t fileId);
    void NoteTransfer(bool write, uint32_t fileId, uint64_t offset, uint64_t bytes,
                      uint64_t micros);
    void NoteClose(uint32_t fileId);

  private:
    uint64_t UsedLocked();
    std::string folder_;
    std::u16string deviceFolder_;
    uint64_t bytes_;
    bool hasFaults_ = false;
    std::shared_ptr<storage::Store> store_;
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
