// The status dump of option d: the loaded drivers, the PCIe topology, each
// ASIC with its board, memory, error state and some of its registers, and the
// log of every loaded message-channel driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asic.h"
#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/devlist.h"
#include "platform/files.h"
#include "platform/wstr.h"

namespace {

const char kAsicDevice[] = "\\$device\\ASC1";

// Converts into a zeroed buffer, never filling its last byte.
void narrow(const WCHAR* wide, char* out, int room) {
    std::memset(out, 0, static_cast<size_t>(room));
    WideCharToMultiByte(CP_ACP, 0, wide, -1, out, room - 1, nullptr, nullptr);
    out[room - 1] = 0;
}

void showBlock(int32_t handle, uint32_t asic, uint32_t offset, uint32_t size, bool* stop) {
    consolePrint("\n");
    uint8_t* buffer = static_cast<uint8_t*>(calloc(size, 1));
    if (!buffer) {
        consolePrint("Error: unable to allocate %d bytes\n", static_cast<int>(size));
        *stop = true;
        return;
    }
    AsicAccessRequest r{};
    r.asic = asic;
    r.domain = ASIC_DOMAIN_REGISTERS;
    r.op = ASIC_OP_BLOCK_READ;
    r.offset = offset;
    r.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    r.length = size;
    r.blockFlag = 0;
    ioctlCopyBuf(handle, IOCTL_ASICIF_ACCESS, &r, sizeof r);
    hexDisplay(offset, static_cast<int32_t>(size), 3, fetchBuffer(buffer, offset, size));
    free(buffer);
}

void showWindow(int32_t handle, uint32_t asic, uint32_t offset, uint32_t size) {
    consolePrint("\n");
    AsicAccessRequest r{};
    hexDisplay(offset, static_cast<int32_t>(size), 3, [&](uint32_t at, uint32_t, uint32_t* value) {
        r.asic = asic;
        r.domain = ASIC_DOMAIN_REGISTERS;
        r.op = ASIC_OP_READ32;
        r.offset = at;
        r.blockFlag = 0;
        ioctlCopyBuf(handle, IOCTL_ASICIF_ACCESS, &r, sizeof r);
        *value = r.value32;
        return kHexValue;
    });
}

// False when the dump is to leave the ASIC loop (an allocation failed).
bool dumpRegisters(int32_t handle, uint32_t asic, uint32_t type) {
    bool stop = false;
    switch (asicDumpSet(type)) {
        case kDumpNone:
            break;
        case kDumpStandard:
            showBlock(handle, asic, 0x2400, 512, &stop);
            break;
        case kDumpStandardExtended:
            showBlock(handle, asic, 0x2400, 512, &stop);
            if (!stop) showBlock(handle, asic, 0xA0400, 128, &stop);
            break;
        case kDumpWindows: {
            static const uint32_t kWindows[][2] = {{0x3080000, 8}, {0x2004018, 8}, {0x3000458, 8},
                                                   {0x3000458, 4}, {0x321F0C0, 8}, {0x321F0E8, 12}};
            for (const auto& w : kWindows) showWindow(handle, asic, w[0], w[1]);
            break;
        }
    }
    return !stop;
}

}  // namespace

bool isDriverLoaded(const char16_t* legacyName) {
    DEVMGR_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, legacyName, &info);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

void listLoadedDrivers() {
    consolePrint("Loaded drivers:\n");
    DEVMGR_DEVICE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, u"*", &info);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        char legacy[32], name[260], bus[260], key[260];
        narrow(info.szLegacyName, legacy, sizeof legacy);
        narrow(info.szDeviceName, name, sizeof name);
        narrow(info.szBusName, bus, sizeof bus);
        narrow(info.szDeviceKey, key, sizeof key);
        consolePrint("%s %s %s %s\n", legacy, name, bus, key);
    } while (FindNextDevice(search, &info));
    FindClose(search);
    consolePrint("\n");
}

void dumpSystemStatus() {
    listLoadedDrivers();
    if (!isDriverLoaded(u"ASC1:")) {
        consolePrint("asicif not loaded - exiting\n");
        return;
    }
    const int32_t handle = openDevice(kAsicDevice, OPEN_READ_WRITE);
    if (handle == -1) {
        consolePrint("Couldnt open %s\n", kAsicDevice);
        return;
    }
    consolePrint("PCIe topology:\n");
    dumpPcieDevices(handle);
    AsicDeviceList list;
    std::memset(&list, 0, sizeof list);
    if (ioctlCopyBuf(handle, IOCTL_ASICIF_GET_DEVICES, &list, sizeof list) != 0) {
        consolePrint("could not retrieve supported devices list from asicif driver!\n");
        closeHandle(handle);
        return;
    }
    const uint32_t count = asicCount(list);
    for (uint32_t i = 0; i < count; ++i) {
        const AsicDeviceEntry& e = list.entries[i];
        consolePrint("\nASIC %d: %s %s %dMB %s\n", i, asicTypeName(e.asicType),
                     boardName(e.asicType, e.boardId), e.memoryMB, devErrorText(e.devError));
        if (!dumpRegisters(handle, i, e.asicType)) break;
    }
    consolePrint("\n");
    static const struct {
        const char16_t* legacy;
        const char* base;
    } kChannels[] = {{u"MIP1:", "\\$device\\MIP"},
                     {u"MPB1:", "\\$device\\MPB"},
                     {u"MPC1:", "\\$device\\MPC"},
                     {u"MPD1:", "\\$device\\MPD"},
                     {u"MPE1:", "\\$device\\MPE"}};
    for (const auto& c : kChannels) {
        if (!isDriverLoaded(c.legacy)) continue;
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", c.base, 30);
        const int32_t channel = openDevice(name, OPEN_READ_WRITE);
        if (channel == -1) {
            consolePrint("Couldnt open %s\n", name);
            continue;
        }
        consolePrint("Mipio log for %s\n", c.base);
        dumpMipioLog(channel, 0, 31);
        closeHandle(channel);
        consolePrint("\n");
    }
    closeHandle(handle);
}
