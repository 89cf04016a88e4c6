// The ASIC interface requests shared by the ASIC menus, the PCIe walk and the
// status dump: the opening sequence that chooses an ASIC, and the console's
// names of ASIC types, boards and PCI chips.
#pragma once

#include <cstdint>

#include "platform/asicif.h"

struct AsicSelection {
    int32_t handle;
    AsicDeviceList list;
    int32_t asic;
};

// Opens \$device\ASC1, checks the driver's version, reads its ASIC list and,
// when it lists more than one, asks which. False (with its line printed, the
// handle closed) when the driver cannot be used.
bool selectAsic(AsicSelection* s);
// The driver's ASIC count, no more than the record holds.
uint32_t asicCount(const AsicDeviceList& list);

// The upper-case name of an ASIC type, "Unknown" for a code not in the table.
const char* asicTypeName(uint32_t asicType);
// The name of a board: "Unknown" for a board id its type's group lacks,
// "Unknown ASIC!" for a type that names no boards.
const char* boardName(uint32_t asicType, uint32_t boardId);
// The status dump's text of a memory status code ("" for 0).
const char* devErrorText(uint32_t devError);
// The short name of one of the maker's PCI chips, "?" for an id not in the table.
const char* pciChipName(uint32_t deviceId);

// What the status dump reads of an ASIC's registers.
enum AsicDumpSet { kDumpNone, kDumpStandard, kDumpStandardExtended, kDumpWindows };
// What the image dump of the ASIC interface menu saves.
enum AsicImageKind { kImageNone, kImageWholeMemory, kImageCorvel };
AsicDumpSet asicDumpSet(uint32_t asicType);
AsicImageKind asicImageKind(uint32_t asicType);

// The PCIe walk over the open driver handle (the caller keeps it).
void dumpPcieDevices(int32_t handle);
