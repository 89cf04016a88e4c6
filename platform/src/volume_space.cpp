#include "volume_space.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/device.h"
#include "platform/output.h"
#include "platform/wstr.h"
#include "storage/disk_requests.h"
#include "platform/profile.h"
#include "platform/storemgr.h"
#include "platform/stores.h"

namespace plat {

uint64_t VolumeSpace::UsedLocked() {
    if (!valid_) {
        uint64_t used = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code e2;
            if (it->is_symlink(e2)) continue;
            if (it->is_regular_file(e2))
                used += Clusters(it->file_size(e2));
            else if (it->is_directory(e2))
                used += kVolumeCluster;
        }
        used_ = used;
        valid_ = true;
    }
    return used_;
}

uint64_t VolumeSpace::Grow(uint64_t oldSize, uint64_t newSize) {
    if (newSize <= oldSize) return newSize;
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t used = UsedLocked();
    uint64_t need = Clusters(newSize) - Clusters(oldSize);
    uint64_t room = used < bytes_ ? (bytes_ - used) / kVolumeCluster * kVolumeCluster : 0;
    if (need <= room) {
        used_ += need;
        return newSize;
    }
    used_ += room;
    uint64_t granted = Clusters(oldSize) + room;
    return granted < newSize ? (granted > oldSize ? granted : oldSize) : newSize;
}

void VolumeSpace::Resize(uint64_t oldSize, uint64_t newSize) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!valid_) return;
    uint64_t a = Clusters(oldSize), b = Clusters(newSize);
    if (b >= a)
        used_ += b - a;
    else
        used_ = used_ > a - b ? used_ - (a - b) : 0;
}

bool VolumeSpace::AddFolder() {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t used = UsedLocked();
    if (used + kVolumeCluster > bytes_) return false;
    used_ += kVolumeCluster;
    return true;
}

void VolumeSpace::RemoveFolder() {
    std::lock_guard<std::mutex> g(mutex_);
    if (valid_) used_ = used_ > kVolumeCluster ? used_ - kVolumeCluster : 0;
}

uint64_t VolumeSpace::Recount() {
    std::lock_guard<std::mutex> g(mutex_);
    valid_ = false;
    return UsedLocked();
}

void VolumeSpace::Invalidate() {
    std::lock_guard<std::mutex> g(mutex_);
    valid_ = false;
}

void VolumeSpace::NoteOpen(const std::string& hostPath, uint32_t fileId) {
    if (!store_ || !store_->FsActivity()) return;
    std::string relative = hostPath.substr(std::min(folder_.size(), hostPath.size()));
    for (char& c : relative)
        if (c == '/') c = '\\';
    NKDbgPrintfW(u"fs 2 open f%u %S\r\n", fileId, relative.c_str());
}

void VolumeSpace::NoteTransfer(bool write, uint32_t fileId, uint64_t offset, uint64_t bytes,
                               uint64_t micros) {
    if (!store_) return;
    storage::VolumeTransfer(*store_, write, bytes, micros);
    if (store_->FsActivity())
        NKDbgPrintfW(u"fs %d f%u %I64u %I64u\r\n", write ? 1 : 0, fileId, bytes, offset);
}

void VolumeSpace::NoteClose(uint32_t fileId) {
    if (store_ && store_->FsActivity()) NKDbgPrintfW(u"fs 3 f%u\r\n", fileId);
}

namespace {

bool Inside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() &&
                              path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The volumes as last listed, with what the listing depended on: the
// profile, and each store's sidecar (which a mount or dismount rewrites).
struct VolumeCache {
    std::mutex lock;
    uint64_t generation = ~0ull;
    std::vector<std::pair<std::string, struct timespec>> sidecars;
    std::vector<ino_t> inodes;
    std::vector<std::shared_ptr<VolumeSpace>> volumes;
};
VolumeCache& Cache() {
    static VolumeCache* c = new VolumeCache();
    return *c;
}

bool SidecarsUnchanged(const VolumeCache& c) {
    for (size_t i = 0; i < c.sidecars.size(); ++i) {
        struct stat sb;
        bool exists = stat(c.sidecars[i].first.c_str(), &sb) == 0;
        ino_t ino = exists ? sb.st_ino : 0;
        struct timespec t = exists ? sb.st_mtim : timespec{0, 0};
        if (ino != c.inodes[i] || t.tv_sec != c.sidecars[i].second.tv_sec ||
            t.tv_nsec != c.sidecars[i].second.tv_nsec)
            return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VolumeSpace> VolumeOf(const std::string& hostPath) {
    VolumeCache& c = Cache();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.generation != ProfileGeneration() || !SidecarsUnchanged(c)) {
        std::vector<std::shared_ptr<VolumeSpace>> old = std::move(c.volumes);
        c.volumes.clear();
        c.sidecars.clear();
        c.inodes.clear();
        c.generation = ProfileGeneration();
        std::vector<MountedVolume> mounted = MountedVolumes();
        // Listing can bring a sidecar up to date: its state is noted after.
        for (const StoreConfig& s : ConfiguredStores()) {
            std::string side = s.imagePath + ".parts";
            struct stat sb;
            bool exists = stat(side.c_str(), &sb) == 0;
            c.sidecars.push_back({side, exists ? sb.st_mtim : timespec{0, 0}});
            c.inodes.push_back(exists ? sb.st_ino : 0);
        }
        for (const MountedVolume& v : mounted) {
            std::shared_ptr<VolumeSpace> keep;
            for (auto& o : old)
                if (o->folder() == v.hostFolder && o->bytes() == v.bytes) keep = o;
            if (!keep) {
                keep = std::make_shared<VolumeSpace>(v.hostFolder, v.deviceFolder, v.bytes);
                keep->setHasFaults(HasFaults(v.deviceFolder));
                DWORD error = 0;
                keep->setStore(storage::FindStore(v.store, &error));
            }
            c.volumes.push_back(keep);
        }
    }
    for (auto& v : c.volumes)
        if (Inside(hostPath, v->folder())) return v;
    return nullptr;
}

}  // namespace plat
