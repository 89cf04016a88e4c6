// The on-disk partition table of a disk: the MBR, the EBR chain of its
// extended partition, and the partitioner's record of type GUIDs (in the
// blocks right after the MBR, which partitions never use).
#pragma once

#include <vector>

#include "internal.h"

namespace uefi_host::detail::mbr {

constexpr UINT16 kSignature = 0xAA55;
constexpr size_t kTableOffset = 446;
constexpr size_t kDiskSignatureOffset = 440;
constexpr UINT8 kTypeExtendedLba = 0x0F;
constexpr UINT8 kTypeExtendedChs = 0x05;
constexpr size_t kGuidRecordBytes = 3584;
constexpr UINT64 kMaxLba = 0xFFFFFFFFull;  // table entries hold 32-bit block numbers

bool IsExtendedType(UINT8 type);

struct Entry {
    UINT8 boot = 0;
    UINT8 type = 0;
    UINT32 start = 0;
    UINT32 count = 0;
};

// One logical partition and its EBR.
struct Logical {
    UINT64 ebr;    // block of its EBR
    UINT64 start;  // first block of the partition
    UINT64 count;
    UINT8 boot;
    UINT8 type;
};

struct Part {
    UINT64 start;
    UINT64 count;
    UINT8 boot;
    UINT8 type;
    bool logical;
    int slot;  // primary: MBR slot 0-3; logical: index in the chain
};

struct GuidEntry {
    UINT64 start;
    UINT64 count;
    EFI_GUID guid;
};

struct Layout {
    bool hasMbr = false;
    Entry slots[4];
    int extSlot = -1;
    UINT64 extStart = 0, extCount = 0;
    std::vector<Logical> chain;
    std::vector<GuidEntry> guids;

    // Primaries in slot order (the container excluded), then the logicals.
    std::vector<Part> Parts() const;
    // Blocks the table and the GUID record take at the start of the disk.
    UINT64 ReservedBlocks(UINT32 blockSize) const;
    const GuidEntry* GuidOf(UINT64 start, UINT64 count) const;
};

// Reads the disk's table. A disk without the 0x55AA signature reads as having
// no MBR (hasMbr false, no partitions). A chain that loops or leaves its
// container ends where it goes wrong.
EFI_STATUS Read(const DiskView& disk, Layout* out);
// Writes the MBR slots (the boot area and disk signature stay), the EBR chain
// and the GUID record back.
EFI_STATUS WriteSlots(const DiskView& disk, const Layout& layout);
EFI_STATUS WriteChain(const DiskView& disk, const Layout& layout);
EFI_STATUS WriteGuids(const DiskView& disk, const Layout& layout);
// A fresh, empty MBR; the GUID record is cleared. The disk signature comes
// from the disk's place on its device (DiskSignature).
UINT32 DiskSignature(const DiskView& disk);
EFI_STATUS Init(const DiskView& disk);

}  // namespace uefi_host::detail::mbr
