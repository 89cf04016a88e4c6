// The PC partition table of a store: the master boot record in sector 0 and
// the chain of extended boot records in its extended partition. The bytes on
// the disk are untrusted: the reader accepts only entries that lie inside the
// disk and inside their container, do not overlap, and a chain whose records
// strictly advance; everything else marks the table damaged and is left out.
// The writer changes only entry bytes and signatures, and only in sectors that
// belong to the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::storage {

// Sector access of one store. Read and Write move one whole sector.
class SectorIo {
  public:
    virtual ~SectorIo() = default;
    virtual uint64_t Sectors() const = 0;
    virtual uint32_t SectorSize() const = 0;
    virtual bool ReadSector(uint64_t lba, uint8_t* buffer) = 0;
    virtual bool WriteSector(uint64_t lba, const uint8_t* buffer) = 0;
};

constexpr uint32_t kEntryOffset = 446;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kSignatureOffset = 510;
constexpr uint32_t kDiskSignatureOffset = 440;
// At most this many logical partitions are followed in a chain.
constexpr size_t kMaxLogicals = 128;

bool IsExtendedType(uint8_t type);

// One partition as the table holds it.
struct TablePart {
    uint64_t start = 0;  // absolute sector
    uint64_t count = 0;
    uint8_t type = 0;
    uint8_t boot = 0;  // boot indicator byte (bit 0x80 active, 0x02 read-only)
    int slot = -1;     // MBR slot of a primary, -1 for a logical
    uint64_t ebr = 0;  // sector of a logical's extended boot record
    uint64_t End() const { return start + count; }
};

struct Table {
    bool signature = false;  // sector 0 carries 55 AA
    bool blank = false;      // sector 0 is all zero
    bool damaged = false;    // something was left out; see problem
    std::string problem;
    uint8_t slots[4][kEntrySize] = {};  // the four MBR entries as read
    int usedSlots = 0;                  // non-empty MBR slots
    int extSlot = -1;                   // slot of the extended partition
    uint64_t extStart = 0, extCount = 0;
    std::vector<TablePart> primaries;  // slot order
    std::vector<TablePart> logicals;   // chain order
    // Enumeration order: primaries in slot order, the extended slot replaced
    // by its logical partitions.
    std::vector<TablePart> parts;
};

// Reads the table. False only when a sector cannot be read (the table is then
// empty and damaged).
bool ReadTable(SectorIo& io, Table* table);

// The changes. Each reads the table afresh first; a damaged table is refused
// (only FormatTable repairs it). They return 0 or a last-error value:
// ERROR_DISK_CORRUPT, ERROR_DISK_FULL, ERROR_INVALID_PARAMETER, ERROR_WRITE_FAULT,
// ERROR_READ_FAULT. *created receives where the new partition went.
uint32_t CreateTablePart(SectorIo& io, uint64_t count, uint8_t type, TablePart* created);
uint32_t DeleteTablePart(SectorIo& io, uint64_t start);
// Sets the boot indicator byte of the partition that starts at `start`.
uint32_t SetTablePartBoot(SectorIo& io, uint64_t start, uint8_t boot);
// Sets its type byte (an extended type is refused).
uint32_t SetTablePartType(SectorIo& io, uint64_t start, uint8_t type);
// A fresh, empty MBR with a new disk signature; the boot code area is cleared.
uint32_t FormatTable(SectorIo& io);

// Space the next CreateTablePart could use: every free sector, and the largest
// partition it could create now.
void FreeSpace(const Table& table, uint64_t diskSectors, uint32_t sectorSize, uint64_t* free,
               uint64_t* biggest);

}  // namespace plat::storage
