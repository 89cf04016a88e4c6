// The ASIC memory and register menu: words, half-words and bytes, runs of
// words and blocks in one of an ASIC's memory domains, through the driver's
// access request.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "asic.h"
#include "console_io.h"
#include "device_access.h"
#include "menus.h"

namespace {

struct Visit {
    AsicSelection s;
    int32_t domain = ASIC_DOMAIN_REGISTERS;
    AsicAccessRequest request{};

    // One access; its result is not looked at (the layer printed any failure).
    void access(uint32_t op, uint32_t offset) {
        request.asic = static_cast<uint32_t>(s.asic);
        request.domain = static_cast<uint32_t>(domain);
        request.op = op;
        request.offset = offset;
        request.blockFlag = 0;
        ioctlCopyBuf(s.handle, IOCTL_ASICIF_ACCESS, &request, sizeof request);
    }
    // A block read into buffer; the bytes delivered.
    uint32_t blockRead(uint32_t offset, void* buffer, uint32_t length, uint32_t flag) {
        request.asic = static_cast<uint32_t>(s.asic);
        request.domain = static_cast<uint32_t>(domain);
        request.op = ASIC_OP_BLOCK_READ;
        request.offset = offset;
        request.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
        request.length = length;
        request.blockFlag = flag;
        if (ioctlCopyBuf(s.handle, IOCTL_ASICIF_ACCESS, &request, sizeof request) != 0) return 0;
        return request.length < length ? request.length : length;
    }
    const char* resultName() const { return domain == 1 ? "Register" : "Memory"; }
};

void writeItem(Visit& v, int32_t item, uint32_t address, uint32_t value) {
    consolePrint("Writing %s offset 0x%X to 0x%X\n", v.resultName(), address, value);
    v.request.value32 = value;
    v.request.value16 = static_cast<uint16_t>(value);
    v.request.value8 = static_cast<uint8_t>(value);
    v.access(item == 1 ? ASIC_OP_WRITE32 : item == 2 ? ASIC_OP_WRITE16 : ASIC_OP_WRITE8, address);
}

void blockToScreen(Visit& v, uint32_t address, int32_t count, int32_t displaySize) {
    if (count < 1) count = 1;
    if (count % 4 == 0 && address % 4 == 0) {
        void* buffer = calloc(static_cast<size_t>(count), 1);
        if (!buffer) {
            consolePrint("Error: unable to allocate %d bytes\n", count);
            return;
        }
        // Only what the driver delivered is shown; the rest stays blank.
        const uint32_t got = v.blockRead(address, buffer, static_cast<uint32_t>(count), 0);
        if (got) hexDisplay(address, count, displaySize, fetchBuffer(buffer, address, got));
        free(buffer);
        return;
    }
    // One access per displayed element.
    hexDisplay(address, count, displaySize, [&v](uint32_t at, uint32_t size, uint32_t* value) {
        v.access(size == 4 ? ASIC_OP_READ32 : size == 2 ? ASIC_OP_READ16 : ASIC_OP_READ8, at);
        *value = size == 4 ? v.request.value32 : size == 2 ? v.request.value16 : v.request.value8;
        return kHexValue;
    });
}

void blockToFile(Visit& v, uint32_t address, int32_t count, const char* name) {
    if (count < 1) count = 1;
    void* buffer = calloc(static_cast<size_t>(count), 1);
    if (!buffer) {
        consolePrint("Error: unable to allocate %d bytes\n", count);
        return;
    }
    const int32_t file = openDevice(name, OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
    if (file == -1) {
        consolePrint("Error: could not open %s for writing!\n", name);
        free(buffer);
        return;
    }
    // Only the bytes the driver delivered are written.
    const uint32_t got = v.blockRead(address, buffer, static_cast<uint32_t>(count), 1);
    if (got) writeHandle(file, buffer, static_cast<int32_t>(got));
    closeHandle(file);
    free(buffer);
}

}  // namespace

int asicMemoryMenu() {
    Visit v;
    if (!selectAsic(&v.s)) return 0;
    const char* type = asicTypeName(v.s.list.entries[v.s.asic].asicType);
    int32_t choice = 0, count = 0, displaySize = 0;
    uint32_t address = 0, value = 0;
    char name[256] = {};
    for (;;) {
        consolePrint(
            "\nHookif memory operations menu:\n 0 - Change memory domain.  Current: %s\n 1 - "
            "Write word\n 2 - Write half-word\n 3 - Write byte\n 4 - Write multiple words\n 5 - "
            "Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - Block read\n 9 - Block read to "
            "file\n99 - return\n",
            v.domain == 0   ? "Local"
            : v.domain == 1 ? "Register"
                            : "Memory");
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 0:
                consolePrint(
                    "Select memory domain\n0 - Local addresses\n1 - %s registers region\n2 - %s "
                    "memory region\n",
                    type, type);
                promptDecimal("\nEnter choice -> ", &v.domain);
                break;
            case 1:
            case 2:
            case 3:
                promptHex("Enter address to write to (in hex) -> ", &address);
                promptHex("Enter value to write (in hex) -> ", &value);
                writeItem(v, choice, address, value);
                break;
            case 4:
                promptHex("Enter address to start writing to (in hex) -> ", &address);
                promptHex("Enter value to write (in hex) -> ", &value);
                promptDecimal("Enter number of consecutive writes -> ", &count);
                if (count < 1 || count == INT_MAX) count = 1;
                for (int32_t i = 0; i < count; ++i) {
                    consolePrint("Writing address 0x%X to 0x%X\n", address + 4 * i, value);
                    v.request.value32 = value;
                    v.access(ASIC_OP_WRITE32, address + 4 * static_cast<uint32_t>(i));
                }
                break;
            case 5:
            case 6:
            case 7:
                promptHex("Enter address to read from (in hex) -> ", &address);
                if (choice == 5) {
                    v.access(ASIC_OP_READ32, address);
                    consolePrint("Word at %s offset  0x%X is 0x%X\n", v.resultName(), address,
                                 v.request.value32);
                } else if (choice == 6) {
                    v.access(ASIC_OP_READ16, address);
                    consolePrint("Half-word at %s offset  0x%X is 0x%X\n", v.resultName(), address,
                                 v.request.value16);
                } else {
                    v.access(ASIC_OP_READ8, address);
                    consolePrint("Byte at %s offset  0x%X is 0x%X\n", v.resultName(), address,
                                 v.request.value8);
                }
                break;
            case 8:
                promptHex("Enter address to start reading from (in hex) -> ", &address);
                promptDecimal("Enter number of consecutive bytes to read -> ", &count);
                promptDecimal("Enter display size (1-bytes, 2-halfs, 3-words) ->", &displaySize);
                blockToScreen(v, address, count, displaySize);
                break;
            case 9:
                promptHex("Enter address to start reading from (in hex) -> ", &address);
                promptDecimal("Enter number of consecutive bytes to read  -> ", &count);
                promptText("Enter file name to save to ->", name, sizeof name);
                blockToFile(v, address, count, name);
                break;
            case 99:
                closeHandle(v.s.handle);
                return 1;
            default:
                consolePrint("invalid value\n");
        }
    }
}
