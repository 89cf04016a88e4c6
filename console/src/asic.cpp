#include "asic.h"

#include <cstring>

#include "console_io.h"
#include "device_access.h"

namespace {

const char kDevice[] = "\\$device\\ASC1";

// Board groups: the boards each ASIC type is fitted to.
enum BoardKind {
    kBoardsUnknownAsic,
    kBoardsUnknown,
    kGroupMain,
    kGroupScan,
    kGroupEngine,
    kGroupAux,
    kGroupLegacy,
    kGroupAccel
};

struct AsicType {
    uint32_t code;
    const char* name;
    BoardKind boards;
    AsicDumpSet dump;
    AsicImageKind image;
};
// The formatter's ASICs; the first two are the chips of the default board.
const AsicType kAsicTypes[] = {
    {ASIC_TYPE_VELDRA, "VELDRA", kGroupMain, kDumpStandard, kImageWholeMemory},
    {ASIC_TYPE_KORVIN, "KORVIN", kGroupMain, kDumpStandardExtended, kImageCorvel},
    {0x5A30, "TASSEL", kGroupScan, kDumpWindows, kImageCorvel},
    {0x5A40, "MERROW", kGroupEngine, kDumpNone, kImageNone},
    {0x5A50, "QUILLAN", kGroupAux, kDumpStandard, kImageNone},
    {0x5A60, "BRISK", kGroupLegacy, kDumpStandard, kImageNone},
    {0x5A70, "OSTRAL", kGroupAccel, kDumpStandard, kImageNone},
    {0x5A80, "PELLIN", kBoardsUnknown, kDumpStandard, kImageNone},
    {0x5A90, "DORNE", kBoardsUnknown, kDumpStandard, kImageNone},
    {0x5AA0, "CALDER", kBoardsUnknown, kDumpStandard, kImageNone},
    {0x5AB0, "FENNIC", kBoardsUnknown, kDumpStandard, kImageNone},
    {0x5AC0, "HALVER", kBoardsUnknownAsic, kDumpStandard, kImageNone},
    {0x5AD0, "IMBER", kBoardsUnknownAsic, kDumpStandard, kImageNone},
    {0x5AE0, "JUSTEN", kBoardsUnknownAsic, kDumpStandard, kImageNone},
};
static_assert(sizeof kAsicTypes / sizeof kAsicTypes[0] == 14);

constexpr uint32_t kAnyBoard = 0xFFFFFFFFu;
struct Board {
    BoardKind group;
    uint32_t id;
    const char* name;
};
// Six groups; the accelerator group has one name for every board of its type.
const Board kBoards[] = {
    {kGroupMain, 1, "Tarn"},
    {kGroupMain, 2, "Tarn Lite"},
    {kGroupMain, 3, "Harrowgate"},
    {kGroupMain, 4, "Harrowgate Duplex"},
    {kGroupMain, 5, "Wendle"},
    {kGroupMain, 6, "Wendle MFP"},
    {kGroupMain, 7, "Ashby"},
    {kGroupMain, 8, "Ashby Color"},
    {kGroupMain, 9, "Corrin"},
    {kGroupMain, 10, "Corrin Plus"},
    {kGroupMain, 11, "Ferrow"},
    {kGroupMain, 12, "Ferrow Eval"},
    {kGroupScan, 1, "Scanlet"},
    {kGroupScan, 2, "Scanlet ADF"},
    {kGroupScan, 3, "Scanlet Duplex"},
    {kGroupScan, 4, "Flatbed"},
    {kGroupScan, 5, "Flatbed Pro"},
    {kGroupScan, 6, "Sheetfeed"},
    {kGroupScan, 7, "Sheetfeed Pro"},
    {kGroupScan, 8, "Scan Eval"},
    {kGroupEngine, 1, "Engine A3"},
    {kGroupEngine, 2, "Engine A4"},
    {kGroupEngine, 3, "Engine A4 Duplex"},
    {kGroupEngine, 4, "Engine Mono"},
    {kGroupEngine, 5, "Engine Color"},
    {kGroupEngine, 6, "Engine Tandem"},
    {kGroupEngine, 7, "Engine Eval"},
    {kGroupEngine, 8, "Engine Proto"},
    {kGroupAux, 1, "Aux Panel"},
    {kGroupAux, 2, "Aux Panel Touch"},
    {kGroupAux, 3, "Aux Fax"},
    {kGroupAux, 4, "Aux Fax Dual"},
    {kGroupAux, 5, "Aux Finisher"},
    {kGroupAux, 6, "Aux Stapler"},
    {kGroupAux, 7, "Aux Eval"},
    {kGroupAux, 8, "Ferrow Eval"},
    {kGroupLegacy, 1, "Kestle"},
    {kGroupLegacy, 2, "Kestle II"},
    {kGroupLegacy, 3, "Marlow"},
    {kGroupLegacy, 4, "Marlow II"},
    {kGroupLegacy, 5, "Ombry"},
    {kGroupLegacy, 6, "Ombry II"},
    {kGroupLegacy, 7, "Pendle"},
    {kGroupLegacy, 8, "Pendle II"},
    {kGroupLegacy, 9, "Rudd"},
    {kGroupLegacy, 10, "Rudd II"},
    {kGroupLegacy, 11, "Sallow"},
    {kGroupLegacy, 12, "Legacy Eval"},
    {kGroupAccel, kAnyBoard, "Accelerator Card"},
};
static_assert(sizeof kBoards / sizeof kBoards[0] == 49);

struct Chip {
    uint32_t id;
    const char* name;
};
// The maker's own chips on the PCIe bus.
const Chip kChips[] = {
    {0x0101, "Veldra"}, {0x0102, "Korvin"}, {0x0103, "Tassel"}, {0x0104, "Merrow"},
    {0x0201, "RC"},     {0x0202, "Switch"}, {0x0301, "Ostral"}, {0x0302, "Quillan"},
};
static_assert(sizeof kChips / sizeof kChips[0] == 8);

const AsicType* findType(uint32_t code) {
    for (const AsicType& t : kAsicTypes)
        if (t.code == code) return &t;
    return nullptr;
}

}  // namespace

const char* asicTypeName(uint32_t asicType) {
    const AsicType* t = findType(asicType);
    return t ? t->name : "Unknown";
}

const char* boardName(uint32_t asicType, uint32_t boardId) {
    const AsicType* t = findType(asicType);
    if (!t || t->boards == kBoardsUnknownAsic) return "Unknown ASIC!";
    for (const Board& b : kBoards)
        if (b.group == t->boards && (b.id == boardId || b.id == kAnyBoard)) return b.name;
    return "Unknown";
}

const char* devErrorText(uint32_t devError) {
    switch (devError) {
        case 0:
            return "";
        case 1:
            return "no mem installed!";
        case 2:
            return "slow mem!";
        case 3:
            return "mem test failed!";
        case 4:
            return "insufficient mem installed!";
        default:
            return "unknown error!";
    }
}

const char* pciChipName(uint32_t deviceId) {
    for (const Chip& c : kChips)
        if (c.id == deviceId) return c.name;
    return "?";
}

AsicDumpSet asicDumpSet(uint32_t asicType) {
    const AsicType* t = findType(asicType);
    return t ? t->dump : kDumpStandard;
}

AsicImageKind asicImageKind(uint32_t asicType) {
    const AsicType* t = findType(asicType);
    return t ? t->image : kImageNone;
}

uint32_t asicCount(const AsicDeviceList& list) {
    // The record has room for six ASICs whatever the driver says.
    return list.count > ASICIF_MAX_ASICS ? ASICIF_MAX_ASICS : list.count;
}

bool selectAsic(AsicSelection* s) {
    s->asic = 0;
    s->handle = openDevice(kDevice, OPEN_READ_WRITE);
    if (s->handle == -1) {
        consolePrint("Couldnt open %s\n", kDevice);
        return false;
    }
    AsicVersionInfo version{};
    if (ioctlCopyBuf(s->handle, IOCTL_ASICIF_GET_VERSION, &version, sizeof version) != 0) {
        consolePrint("could not acquire version information from asicif driver!\n");
        closeHandle(s->handle);
        return false;
    }
    std::memset(&s->list, 0, sizeof s->list);
    if (ioctlCopyBuf(s->handle, IOCTL_ASICIF_GET_DEVICES, &s->list, sizeof s->list) != 0) {
        consolePrint("could not retrieve supported devices list from asicif driver!\n");
        closeHandle(s->handle);
        return false;
    }
    s->list.count = asicCount(s->list);
    if (s->list.count > 1) {
        consolePrint("Compatible ASICs found:\n");
        for (uint32_t i = 0; i < s->list.count; ++i)
            consolePrint("%d - %s\n", i, asicTypeName(s->list.entries[i].asicType));
        consolePrint(" Enter Request -> ");
        promptDecimal("\nEnter choice -> ", &s->asic);
        if (s->asic < 0 || static_cast<uint32_t>(s->asic) >= s->list.count) s->asic = 0;
    }
    return true;
}
