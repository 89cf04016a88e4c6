// What the FAT utility's scan counts on a volume itself, beside the checker:
// how many files are stored in more than one piece, and the clusters that are
// allocated but belong to no file or directory, with the chains they form.
#pragma once

#include <cstdint>

namespace fatutil {

struct VolumeFigures {
    uint32_t files = 0;         // files that hold clusters
    uint32_t fragmented = 0;    // of them, stored in more than one run of clusters
    uint32_t lostClusters = 0;  // allocated, reached from no directory entry
    uint32_t lostChains = 0;    // the chains those clusters form
};

// Walks the FAT32 or exFAT volume held in the first `length` bytes of `fd`
// (its boot sector at 0): every directory from the root, every file's
// clusters, then the allocation (the FAT, for exFAT the allocation bitmap).
// False when the volume is neither, or its structures cannot be walked.
bool WalkVolume(int fd, uint64_t length, VolumeFigures* figures);

// Percent of the files stored in more than one piece (0 without files).
uint32_t PercentFragmented(const VolumeFigures& figures);

}  // namespace fatutil
