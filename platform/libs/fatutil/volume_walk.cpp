// The scan's own walk of a FAT32 or exFAT volume (published layouts: the FAT
// boot sector and 32-byte directory entries; the exFAT boot sector, FAT,
// allocation bitmap and directory entry sets). Everything read from the
// volume is checked against its size before it is used: a damaged volume
// ends the walk, it never reads past the volume or loops.
#include "volume_walk.h"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

namespace fatutil {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool ReadAt(int fd, uint64_t length, uint64_t at, void* buffer, size_t size) {
    if (at > length || size > length - at) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = pread64(fd, p, size, static_cast<off64_t>(at));
        if (n <= 0) return false;
        p += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Clusters beyond this many are more than the walk holds in memory.
constexpr uint64_t kMaxClusters = 1ull << 26;

// The volume's geometry and allocation, common to both file systems.
struct Volume {
    int fd = -1;
    uint64_t length = 0;
    uint64_t heapOffset = 0;  // bytes: where cluster 2 starts
    uint32_t clusterBytes = 0;
    uint32_t clusters = 0;  // clusters 2 .. clusters + 1
    bool exfat = false;
    std::vector<uint32_t> fat;  // entries of clusters 0 .. clusters + 1
    std::vector<bool> used;     // reached from the directories
    VolumeFigures* figures = nullptr;

    bool Valid(uint32_t c) const { return c >= 2 && c - 2 < clusters; }
    bool EndOfChain(uint32_t next) const {
        return exfat ? next >= 0xFFFFFFF8u : next >= 0x0FFFFFF8u;
    }
    uint32_t Next(uint32_t c) const { return exfat ? fat[c] : (fat[c] & 0x0FFFFFFFu); }
    bool ReadCluster(uint32_t c, std::vector<uint8_t>* out) const {
        out->resize(clusterBytes);
        return ReadAt(fd, length, heapOffset + static_cast<uint64_t>(c - 2) * clusterBytes,
                      out->data(), clusterBytes);
    }

    // The clusters of a chain from `first`, marked used. Contiguous chains
    // (exFAT's without a FAT chain) are `count` clusters from `first`. A
    // chain that leaves the volume, meets a cluster already used or loops
    // ends there. `pieces` counts the runs of consecutive clusters.
    std::vector<uint32_t> Chain(uint32_t first, bool contiguous, uint64_t count, uint32_t* pieces) {
        std::vector<uint32_t> out;
        *pieces = 0;
        if (!Valid(first)) return out;
        uint32_t c = first;
        for (uint64_t i = 0; Valid(c) && !used[c] && i < clusters; ++i) {
            if (contiguous && i >= count) break;
            if (out.empty() || c != out.back() + 1) ++*pieces;
            used[c] = true;
            out.push_back(c);
            if (contiguous) {
                ++c;
                continue;
            }
            const uint32_t next = Next(c);
            if (EndOfChain(next) || next == 0) break;
            c = next;
        }
        return out;
    }

    void CountFile(uint32_t pieces) {
        if (pieces == 0) return;
        ++figures->files;
        if (pieces > 1) ++figures->fragmented;
    }

    // Allocated clusters no entry reached, and the chains they form: a lost
    // cluster that another lost cluster leads to continues that one's chain
    // (through the FAT, or on exFAT also as the next cluster of a run that
    // has no FAT link).
    void CountLost(const std::vector<bool>& allocated) {
        std::vector<bool> lost(static_cast<size_t>(clusters) + 2, false), continued(lost.size());
        for (uint32_t c = 2; Valid(c); ++c) {
            if (!allocated[c] || used[c]) continue;
            lost[c] = true;
            ++figures->lostClusters;
        }
        for (uint32_t c = 2; Valid(c); ++c) {
            if (!lost[c]) continue;
            const uint32_t next = Next(c);
            if (Valid(next) && lost[next] && next != c) continued[next] = true;
            if (exfat && next == 0 && Valid(c + 1) && lost[c + 1]) continued[c + 1] = true;
        }
        for (uint32_t c = 2; Valid(c); ++c)
            if (lost[c] && !continued[c]) ++figures->lostChains;
        // A chain that is a loop has no first cluster: it counts once.
        uint32_t unstarted = 0;
        for (uint32_t c = 2; Valid(c); ++c) unstarted += lost[c] && continued[c];
        if (figures->lostChains == 0 && unstarted > 0) figures->lostChains = 1;
    }

    bool LoadFat(uint64_t fatOffset) {
        const size_t entries = static_cast<size_t>(clusters) + 2;
        std::vector<uint8_t> raw(entries * 4);
        if (!ReadAt(fd, length, fatOffset, raw.data(), raw.size())) return false;
        fat.resize(entries);
        for (size_t i = 0; i < entries; ++i) fat[i] = Le32(raw.data() + 4 * i);
        used.assign(entries, false);
        return true;
    }
};

bool WalkFat32(Volume& v, const uint8_t* boot) {
    const uint32_t bps = Le16(boot + 11), spc = boot[13], reserved = Le16(boot + 14);
    const uint32_t fats = boot[16], fatSectors = Le32(boot + 36), root = Le32(boot + 44);
    const uint64_t total = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || fats == 0 || fatSectors == 0 ||
        Le16(boot + 22) != 0)
        return false;
    const uint64_t dataStart = reserved + static_cast<uint64_t>(fats) * fatSectors;
    if (dataStart >= total) return false;
    const uint64_t clusters = (total - dataStart) / spc;
    if (clusters == 0 || clusters > kMaxClusters ||
        (clusters + 2) * 4 > fatSectors * uint64_t(bps) || total * bps > v.length)
        return false;
    v.clusters = static_cast<uint32_t>(clusters);
    v.clusterBytes = bps * spc;
    v.heapOffset = dataStart * bps;
    if (!v.LoadFat(static_cast<uint64_t>(reserved) * bps)) return false;

    std::deque<uint32_t> dirs{root};
    std::vector<uint8_t> cluster;
    while (!dirs.empty()) {
        uint32_t pieces = 0;
        const std::vector<uint32_t> chain = v.Chain(dirs.front(), false, 0, &pieces);
        dirs.pop_front();
        bool end = false;
        for (uint32_t c : chain) {
            if (end || !v.ReadCluster(c, &cluster)) break;
            for (size_t at = 0; at + 32 <= cluster.size(); at += 32) {
                const uint8_t* e = cluster.data() + at;
                if (e[0] == 0) {
                    end = true;
                    break;
                }
                const uint8_t attr = e[11];
                if (e[0] == 0xE5 || attr == 0x0F || (attr & 0x08) || e[0] == '.') continue;
                const uint32_t first = (static_cast<uint32_t>(Le16(e + 20)) << 16) | Le16(e + 26);
                if (attr & 0x10) {
                    dirs.push_back(first);
                } else {
                    uint32_t filePieces = 0;
                    v.Chain(first, false, 0, &filePieces);
                    v.CountFile(filePieces);
                }
            }
        }
    }
    std::vector<bool> allocated(v.fat.size(), false);
    for (uint32_t c = 2; v.Valid(c); ++c) {
        const uint32_t next = v.Next(c);
        allocated[c] = next != 0 && next != 0x0FFFFFF7u;  // free and bad clusters are no loss
    }
    v.CountLost(allocated);
    return true;
}

bool WalkExfat(Volume& v, const uint8_t* boot) {
    const uint32_t shift = boot[108], clusterShift = boot[109];
    if (shift < 9 || shift > 12 || shift + clusterShift > 25) return false;
    const uint32_t bps = 1u << shift;
    const uint64_t fatOffset = static_cast<uint64_t>(Le32(boot + 80)) * bps;
    const uint64_t clusters = Le32(boot + 92);
    if (clusters == 0 || clusters > kMaxClusters) return false;
    v.exfat = true;
    v.clusters = static_cast<uint32_t>(clusters);
    v.clusterBytes = bps << clusterShift;
    v.heapOffset = static_cast<uint64_t>(Le32(boot + 88)) * bps;
    if (v.heapOffset + clusters * v.clusterBytes > v.length || !v.LoadFat(fatOffset)) return false;

    struct Dir {
        uint32_t first;
        bool contiguous;
        uint64_t bytes;
    };
    std::deque<Dir> dirs{{Le32(boot + 96), false, 0}};
    std::vector<uint8_t> bitmap;
    bool root = true;
    std::vector<uint8_t> cluster, entries;
    while (!dirs.empty()) {
        const Dir d = dirs.front();
        dirs.pop_front();
        uint32_t pieces = 0;
        const uint64_t count = (d.bytes + v.clusterBytes - 1) / v.clusterBytes;
        entries.clear();
        for (uint32_t c : v.Chain(d.first, d.contiguous, count, &pieces)) {
            if (!v.ReadCluster(c, &cluster)) break;
            entries.insert(entries.end(), cluster.begin(), cluster.end());
        }
        for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
            const uint8_t* e = entries.data() + at;
            const uint8_t type = e[0];
            if (type == 0) break;
            if (root && (type == 0x81 || type == 0x82)) {
                // The allocation bitmap and the up-case table lie in the heap.
                uint32_t p = 0;
                const uint64_t bytes = Le64(e + 24);
                v.Chain(Le32(e + 20), true, (bytes + v.clusterBytes - 1) / v.clusterBytes, &p);
                if (type == 0x81 && bitmap.empty() && v.Valid(Le32(e + 20)) &&
                    bytes >= (clusters + 7) / 8 && bytes <= v.length) {
                    bitmap.resize((clusters + 7) / 8);
                    if (!ReadAt(
                            v.fd, v.length,
                            v.heapOffset + static_cast<uint64_t>(Le32(e + 20) - 2) * v.clusterBytes,
                            bitmap.data(), bitmap.size()))
                        return false;
                }
                continue;
            }
            if (type != 0x85 || at + 64 > entries.size()) continue;
            const uint8_t* stream = e + 32;
            if (stream[0] != 0xC0) continue;
            const bool isDir = (Le16(e + 4) & 0x10) != 0;
            const bool contiguous = (stream[1] & 0x02) != 0;
            const uint32_t first = Le32(stream + 20);
            const uint64_t bytes = Le64(stream + 24);
            at += 32 * static_cast<size_t>(e[1]);  // past the set's secondary entries
            if (isDir) {
                dirs.push_back({first, contiguous, bytes});
            } else if (first != 0 && bytes != 0) {
                uint32_t filePieces = 0;
                v.Chain(first, contiguous, (bytes + v.clusterBytes - 1) / v.clusterBytes,
                        &filePieces);
                v.CountFile(filePieces);
            }
        }
        root = false;
    }
    if (bitmap.empty()) return false;
    std::vector<bool> allocated(v.fat.size(), false);
    for (uint32_t c = 2; v.Valid(c); ++c) allocated[c] = (bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1;
    v.CountLost(allocated);
    return true;
}

}  // namespace

bool WalkVolume(int fd, uint64_t length, VolumeFigures* figures) {
    *figures = VolumeFigures();
    uint8_t boot[512];
    if (!ReadAt(fd, length, 0, boot, sizeof boot) || Le16(boot + 510) != 0xAA55) return false;
    Volume v;
    v.fd = fd;
    v.length = length;
    v.figures = figures;
    bool ok = std::memcmp(boot + 3, "EXFAT   ", 8) == 0 ? WalkExfat(v, boot) : WalkFat32(v, boot);
    if (!ok) *figures = VolumeFigures();
    return ok;
}

uint32_t PercentFragmented(const VolumeFigures& f) {
    return f.files == 0 ? 0 : static_cast<uint32_t>(uint64_t(f.fragmented) * 100 / f.files);
}

}  // namespace fatutil
