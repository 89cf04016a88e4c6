// The PCIe bus walk: every function that answers a configuration read through
// the ASIC interface driver, with its vendor or chip name, the windows and
// bus numbers of bridges, and the first 64 bytes of its configuration space.
#include <cstring>

#include "asic.h"
#include "console_io.h"
#include "device_access.h"

namespace {

void printVendor(uint32_t id) {
    const uint32_t vendor = id & 0xFFFF, device = id >> 16;
    if (vendor == ASIC_PCI_VENDOR)
        consolePrint("QZ %s ", pciChipName(device));
    else if (vendor == 0x1095)
        consolePrint("Silicon Image Sata ");
    else if (vendor == 0x111D)
        consolePrint("IDT ");
    else if (vendor == 0x11AB)
        consolePrint(device == 0x6828 ? "Marvell M385 " : "Marvell NIC ");
    else if (vendor == 0x14E4)
        consolePrint("Broadcom NIC ");
}

void printWindow(uint32_t word) {
    const uint32_t base = (word & 0xFFFF) << 16, limit = word & 0xFFFF0000u;
    if (base < limit) consolePrint("0x%08X-0x%08X ", base, limit);
}

}  // namespace

void dumpPcieDevices(int32_t handle) {
    PcieConfigRequest r;
    // Before the first answer the record reads as "no function here".
    std::memset(&r, 0xFF, sizeof r);
    // The counters are the walk's own: a driver that did not echo them back
    // must not send the walk round again.
    for (uint32_t bus = 0; bus < 255; ++bus) {
        for (uint32_t device = 0; device < 8; ++device) {
            for (uint32_t function = 0; function < 4; ++function) {
                r.bus = bus;
                r.device = device;
                r.function = function;
                ioctlCopyBuf(handle, IOCTL_ASICIF_PCI_CONFIG_READ, &r, sizeof r);
                if (r.config[0] == 0xFFFFFFFFu) break;
                consolePrint("\n%d %d %d: ", bus, device, function);
                printVendor(r.config[0]);
                if (r.config[3] & 0x10000u) {
                    const uint32_t buses = r.config[6];
                    consolePrint("%s ", (buses & 0xFF) == 0 ? "Root complex" : "Bridge");
                    printWindow(r.config[8]);
                    printWindow(r.config[9]);
                    consolePrint("bus:%d sec:%d sub:%d ", buses & 0xFF, (buses >> 8) & 0xFF,
                                 (buses >> 16) & 0xFF);
                }
                consolePrint("\n");
                for (uint32_t i = 0; i < 16; ++i)
                    consolePrint("  0x%08X = 0x%08X\n", 4 * i, r.config[i]);
                // Device 0 of these buses answers at function 0 only.
                if (device == 0 && (bus == 0 || bus == 0x55 || bus == 0x80 || bus == 0xAA)) break;
            }
        }
    }
}
