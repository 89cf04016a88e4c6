// The ASIC interface menu: the ASIC list, the driver's debug levels, sleep
// and wake with the message channels, EEPROM and SPD access, memory set-up
// and tests, memory dumps, the loop test, GPIOs, PCI configuration reads and
// writes with the bus walk, image dumps to files and a file compare.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asic.h"
#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/mipio.h"

namespace {

constexpr uint32_t kBlock = 1048576;
constexpr uint32_t kProcessorMemory = 65536;

// The menu's records: an item sets the fields it uses, every other field
// keeps what an earlier item, or an earlier visit, left in it.
struct Records {
    AsicDebugLevels levels;
    AsicEepromRequest eeprom;
    AsicMemSetupRequest setup;
    AsicMemClearRequest clear;
    AsicMemTestRequest test;
    AsicPatternRequest pattern;
    AsicGpioRequest gpio;
    AsicAccessRequest access;
    PcieConfigRequest config;
    PcieConfigWriteRequest configWrite;
    AsicWarmbootRequest warmboot;
    AsicSleepRequest sleep;
    AsicWakeRequest wake;
};
Records g_rec;

struct Menu {
    AsicSelection s;
    int32_t channel;

    const AsicDeviceEntry& entry() const { return s.list.entries[s.asic]; }
    int32_t request(uint32_t code, void* record, int32_t size) {
        return ioctlCopyBuf(s.handle, code, record, size);
    }
    // One access on `asic` in `domain`; its result is not looked at.
    int32_t access(uint32_t asic, uint32_t domain, uint32_t op, uint32_t offset) {
        AsicAccessRequest& r = g_rec.access;
        r.asic = asic;
        r.domain = domain;
        r.op = op;
        r.offset = offset;
        r.blockFlag = 0;
        return request(IOCTL_ASICIF_ACCESS, &r, sizeof r);
    }
    uint32_t readWord(uint32_t asic, uint32_t domain, uint32_t offset) {
        access(asic, domain, ASIC_OP_READ32, offset);
        return g_rec.access.value32;
    }
};

void showList(Menu& m) {
    for (uint32_t i = 0; i < m.s.list.count; ++i) {
        const AsicDeviceEntry& e = m.s.list.entries[i];
        consolePrint(
            "%d) Board: %s rev %XASIC: %s rev %c.%d %d Mhz Mem: %d MB, phys=0x%08X deverr=%d\n", i,
            boardName(e.asicType, e.boardId),
            e.boardRev == -1 ? 0u : static_cast<uint32_t>(e.boardRev), asicTypeName(e.asicType),
            static_cast<int>(e.revLetter), e.revNumber, e.clockMHz, e.memoryMB, e.physAddress,
            e.devError);
    }
}

// A decimal prompt for an unsigned field of a request; the field's value
// stands until the prompt reads a new one.
void promptField(const char* prompt, uint32_t* field) {
    int32_t v = static_cast<int32_t>(*field);
    promptDecimal(prompt, &v);
    *field = static_cast<uint32_t>(v);
}

void debugLevels(Menu& m) {
    AsicDebugLevels& r = g_rec.levels;
    promptField("Enter general debug level -> ", &r.general);
    promptField("Enter ISR debug level -> ", &r.isr);
    promptField("Enter entry/exit debug level -> ", &r.entryExit);
    promptField("Enter queue debug level -> ", &r.queue);
    m.request(IOCTL_ASICIF_SET_DEBUG_LEVELS, &r, sizeof r);
}

void sleepOperations(Menu& m) {
    consolePrint(
        " sleep operation: \n 1 - enter sleep (mipio/asicif only)\n 2 - exit sleep (mipio/asicif "
        "only)\n 99 - return to prev menu\n");
    int32_t choice = 0;
    promptDecimal("\nEnter choice -> ", &choice);
    if (choice != 1 && choice != 2) return;
    static const char* const kBases[] = {"\\$device\\MIP", "\\$device\\MPB", "\\$device\\MPC",
                                         "\\$device\\MPD"};
    int32_t handles[4];
    for (int i = 0; i < 4; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", kBases[i], m.channel);
        handles[i] = openDevice(name, OPEN_READ_WRITE);
    }
    if (choice == 1) {
        for (int32_t h : handles)
            if (h != -1) ioctlCopyBuf(h, MIPIO_ENTER_POWERSAVE, nullptr, 0);
        g_rec.sleep.asic = -1;
        g_rec.sleep.reserved = 0;
        m.request(IOCTL_ASICIF_ENTER_SLEEP, &g_rec.sleep, sizeof g_rec.sleep);
    } else {
        g_rec.warmboot.set = 1;
        g_rec.warmboot.warmboot = 0;
        if (m.request(IOCTL_ASICIF_WARMBOOT, &g_rec.warmboot, sizeof g_rec.warmboot) != 0)
            consolePrint("Error: could not set warmboot off!\n");
        g_rec.wake.asic = -1;
        m.request(IOCTL_ASICIF_EXIT_SLEEP, &g_rec.wake, sizeof g_rec.wake);
        for (int32_t h : handles)
            if (h != -1) ioctlCopyBuf(h, MIPIO_EXIT_POWERSAVE, nullptr, 0);
    }
    for (int32_t h : handles)
        if (h != -1) closeHandle(h);
}

// One EEPROM read or write; the status is cleared first, so a request the
// driver fails reads as an EEPROM that did not answer.
void eepromRequest(Menu& m, uint32_t write, uint32_t address) {
    AsicEepromRequest& r = g_rec.eeprom;
    r.write = write;
    r.address = address;
    r.status = 0;
    m.request(IOCTL_ASICIF_EEPROM, &r, sizeof r);
}

void eepromAccess(Menu& m) {
    AsicEepromRequest& r = g_rec.eeprom;
    r.select = static_cast<uint32_t>(m.s.asic);
    r.reserved = 0;
    bool spd = false;
    int32_t choice = 0;
    while (choice != 99) {
        consolePrint(
            "0 - read\n1 - write\n2 - dump all locations\n3 - erase eeprom (write -1 to all "
            "locations)\n99 - return to prev menu\n");
        promptDecimal("\nEnter choice -> ", &choice);
        if (choice == 0 || choice == 1) {
            int32_t address = static_cast<int32_t>(r.address);
            promptDecimal("Enter address (in dec) -> ", &address);
            eepromRequest(m, static_cast<uint32_t>(choice), static_cast<uint32_t>(address));
            if (r.status == 0)
                consolePrint("Error.  Failed to communicate with EEPROM\n");
            else if (choice == 0)
                consolePrint("Value read: %d\n", r.value);
        } else if (choice == 2) {
            for (uint32_t a = 0; a < 14; ++a) {
                eepromRequest(m, 0, a);
                if (r.status == 0) {
                    consolePrint("EEPROM failed communications!\n");
                    break;
                }
                if (a == 0 && r.value == 0xFF) {
                    consolePrint("EEPROM not programmed\n");
                    break;
                }
                if (a == 4 && r.value == 0xFF) spd = true;
                consolePrint("EEPROM addr %02d : %02d (0x%02X)\n", a, r.value, r.value);
            }
            if (spd) {
                r.select = 1;
                for (uint32_t a = 0; a < 128; ++a) {
                    eepromRequest(m, 0, a);
                    if (r.status == 0) {
                        consolePrint("SPD failed communications!\n");
                        break;
                    }
                    consolePrint("SPD addr %02d : %02d (0x%02X)\n", a, r.value, r.value);
                }
            }
        } else if (choice == 3) {
            for (uint32_t a = 0; a < 128; ++a) {
                r.value = 255;
                eepromRequest(m, 1, a);
            }
        }
    }
}

void setupMemory(Menu& m) {
    int32_t zero = 0;
    promptDecimal("zero memory after init (1-yes,0-no)) -> ", &zero);
    AsicMemSetupRequest& r = g_rec.setup;
    r.asic = static_cast<uint32_t>(m.s.asic);
    r.memoryMB = m.entry().memoryMB;
    r.contigSetAside = 0;
    r.dithering = 1;
    m.request(IOCTL_ASICIF_SETUP_MEMORY, &r, sizeof r);
    consolePrint("%d MB of memory initialized, no contig set-aside, dithering enabled\n",
                 r.memoryMB);
    if ((zero & 0xFF) == 0) return;
    // The whole memory the ASIC list gives is cleared, whatever the set-up
    // answered. The length is figured in 64 bits: one request when it fits
    // the record's 32-bit field, else 2 GB pieces, as far as the record's
    // 32-bit offset reaches.
    const uint64_t length = static_cast<uint64_t>(m.entry().memoryMB) << 20;
    uint64_t offset = 0;
    do {
        const uint64_t left = length - offset;
        const uint32_t piece = left > 0xFFFFFFFFu ? 0x80000000u : static_cast<uint32_t>(left);
        AsicMemClearRequest& c = g_rec.clear;
        c.asic = static_cast<uint32_t>(m.s.asic);
        c.offset = static_cast<uint32_t>(offset);
        c.length = piece;
        m.request(IOCTL_ASICIF_CLEAR_MEMORY, &c, sizeof c);
        offset += piece;
    } while (offset < length && offset <= 0xFFFFFFFFu);
}

void printTestTypes(const char* title) {
    consolePrint(
        "%s 1 - pattern (0x55555555)\n 2 - address as data\n 3 - random data\n 4 - walking "
        "ones\n 5 - incramenting (init: 0x11111111,0x22222222)\n",
        title);
}

void copyblockTest(Menu& m) {
    AsicMemTestRequest& r = g_rec.test;
    promptHex("size of memory to test (in hex) -> ", &r.size);
    printTestTypes(" test types: \n");
    int32_t type = static_cast<int32_t>(r.testType);
    promptDecimal("\nEnter choice -> ", &type);
    r.testType = static_cast<uint32_t>(type);
    r.asic = static_cast<uint32_t>(m.s.asic);
    r.reserved = 0;
    // Cleared first: a request the driver fails reports a failed test.
    r.result = 0;
    m.request(IOCTL_ASICIF_COPYBLOCK_TEST, &r, sizeof r);
    consolePrint("memory test result: %s\n", r.result ? "passed" : "failed");
}

void processorMemoryTest(Menu& m) {
    uint32_t pattern = 0x55555555u, size = 0;
    promptHex("size of memory to test (in hex) -> ", &size);
    consolePrint(" test types: \n 1 - pattern\n 2 - address as data\n");
    int32_t type = 0;
    promptDecimal("\nEnter choice -> ", &type);
    if (type != 1 && type != 2) type = 1;
    if (type == 1) promptHex("enter hex pattern for test -> ", &pattern);
    const uint32_t asic = static_cast<uint32_t>(m.s.asic);
    // The word count is unsigned: a size of 2 GB or more is tested, not skipped.
    const uint32_t words = size / 4;
    consolePrint("writing...");
    for (uint32_t i = 0; i < words; ++i) {
        g_rec.access.value32 = type == 1 ? pattern : 4 * i;
        m.access(asic, ASIC_DOMAIN_MEMORY, ASIC_OP_WRITE32, 4 * i);
    }
    consolePrint("reading...");
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t expected = type == 1 ? pattern : 4 * i;
        // A read the driver fails must not pass on the value last written.
        g_rec.access.value32 = ~expected;
        m.access(asic, ASIC_DOMAIN_MEMORY, ASIC_OP_READ32, 4 * i);
        if (g_rec.access.value32 != expected) {
            consolePrint("Error:  compare error at offset 0x%X\n", 4 * i);
            consolePrint("        expected 0x%X, got 0x%X\n", expected, g_rec.access.value32);
            return;
        }
    }
    consolePrint("passed!\n");
}

void copyblockPattern(Menu& m) {
    AsicPatternRequest& r = g_rec.pattern;
    int32_t v = 0;
    do {
        promptField("Operation type (1=write, 0=read) -> ", &r.write);
    } while (r.write != 0 && r.write != 1);
    printTestTypes(" Copyblock pattern test types: \n");
    promptField("\nEnter choice -> ", &r.patternType);
    promptHex("starting address (in hex) -> ", &r.start);
    promptHex("length (in hex) -> ", &r.length);
    do {
        v = static_cast<int32_t>(r.copyBlock) + 1;
        promptDecimal("# of copyblocks to use (1 or 2) -> ", &v);
    } while (v != 1 && v != 2);
    r.copyBlock = static_cast<uint32_t>(v - 1);
    promptDecimal("# of loops to make (-1 for infinite) -> ", &r.loops);
    r.asic = static_cast<uint32_t>(m.s.asic);
    m.request(IOCTL_ASICIF_COPYBLOCK_PATTERN, &r, sizeof r);
}

void dumpTargetMemory(Menu& m) {
    static uint32_t address = 0;
    static int32_t count = 0, displaySize = 0;
    promptHex("Enter address to start reading from (in hex) -> ", &address);
    promptDecimal("Enter number of consecutive bytes to read -> ", &count);
    promptDecimal("Enter display size (1-bytes, 2-halfs, 3-words) ->", &displaySize);
    const uint32_t asic = static_cast<uint32_t>(m.s.asic);
    hexDisplay(address, count, displaySize, [&](uint32_t at, uint32_t size, uint32_t* value) {
        m.access(asic, ASIC_DOMAIN_MEMORY,
                 size == 4   ? ASIC_OP_READ32
                 : size == 2 ? ASIC_OP_READ16
                             : ASIC_OP_READ8,
                 at);
        *value = size == 4   ? g_rec.access.value32
                 : size == 2 ? g_rec.access.value16
                             : g_rec.access.value8;
        return kHexValue;
    });
}

// Ends only by giving up (or with the process).
void loopReadingHsm(Menu& m) {
    const uint32_t start = m.readWord(0, ASIC_DOMAIN_REGISTERS, 0x2410);
    const uint32_t size = m.readWord(0, ASIC_DOMAIN_REGISTERS, 0x2414);
    // The end is figured in 64 bits: a window at the top does not wrap.
    const uint64_t end = static_cast<uint64_t>(start) + size;
    consolePrint("running looping test from 0x%X-0x%X (size: 0x%X)\n", start,
                 static_cast<uint32_t>(end), size);
    for (int32_t pass = 0;; ++pass) {
        consolePrint("loop %d\n", pass);
        int errors = 0;
        for (uint64_t at = start; at < end; at += 4) {
            const uint32_t offset = static_cast<uint32_t>(at);
            const uint32_t v = m.readWord(0, ASIC_DOMAIN_MEMORY, offset);
            if (v != 0xFFFFFFFFu) continue;
            consolePrint("offset 0x%X: 0x%X\n", offset, v);
            if (++errors == 11) {
                consolePrint("giving up\n");
                return;
            }
        }
    }
}

void accessGpio(Menu& m) {
    AsicGpioRequest& r = g_rec.gpio;
    promptField("mode (1=write, 0=read) -> ", &r.write);
    promptField("bit to access -> ", &r.bit);
    if (r.write != 0) promptField("value to write ->", &r.value);
    r.asic = static_cast<uint32_t>(m.s.asic);
    m.request(IOCTL_ASICIF_GPIO, &r, sizeof r);
    if (r.write == 0) consolePrint("value is %d\n", r.value);
}

void promptBdf(uint32_t* bus, uint32_t* device, uint32_t* function) {
    promptField("bus -> ", bus);
    promptField("slot -> ", device);
    promptField("func -> ", function);
}

void configRead(Menu& m) {
    PcieConfigRequest& r = g_rec.config;
    promptBdf(&r.bus, &r.device, &r.function);
    m.request(IOCTL_ASICIF_PCI_CONFIG_READ, &r, sizeof r);
    for (uint32_t i = 0; i < 16; ++i)
        consolePrint("%d %d %d : offset 0x%08X = 0x%08X\n", r.bus, r.device, r.function, 4 * i,
                     r.config[i]);
}

void configWrite(Menu& m) {
    PcieConfigWriteRequest& r = g_rec.configWrite;
    promptBdf(&r.bus, &r.device, &r.function);
    promptHex("offset -> ", &r.offset);
    promptHex("value -> ", &r.value);
    m.request(IOCTL_ASICIF_PCI_CONFIG_WRITE, &r, sizeof r);
}

// Moves `total` bytes from `offset` of the memory domain into the file in
// blocks of the work buffer, with a dot for each tenth. False, with its line
// printed, when the driver delivers nothing or the file takes less than it is
// given: an image with a hole must not pass for a whole one.
bool transferImage(Menu& m, int32_t file, uint8_t* buffer, uint64_t offset, uint64_t total,
                   uint32_t blockFlag) {
    const uint64_t tenth = total / 10;
    int64_t mark = static_cast<int64_t>(total - tenth);
    uint64_t left = total;
    consolePrint("retrieving ");
    while (left > 0) {
        const uint32_t want = left < kBlock ? static_cast<uint32_t>(left) : kBlock;
        AsicAccessRequest& r = g_rec.access;
        r.asic = static_cast<uint32_t>(m.s.asic);
        r.domain = ASIC_DOMAIN_MEMORY;
        r.op = ASIC_OP_BLOCK_READ;
        r.offset = static_cast<uint32_t>(offset);
        r.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
        r.length = want;
        r.blockFlag = blockFlag;
        if (m.request(IOCTL_ASICIF_ACCESS, &r, sizeof r) != 0) r.length = 0;
        // No more than was asked is taken, whatever the driver answers.
        const uint32_t got = r.length < want ? r.length : want;
        if (got == 0) {
            consolePrint("\nError: no data from offset 0x%X, image incomplete\n",
                         static_cast<uint32_t>(offset));
            return false;
        }
        if (writeHandle(file, buffer, static_cast<int32_t>(got)) != static_cast<int32_t>(got)) {
            consolePrint("\nError: could not write the image file, image incomplete\n");
            return false;
        }
        offset += got;
        left -= got;
        if (static_cast<int64_t>(left) <= mark) {
            consolePrint(".");
            mark -= static_cast<int64_t>(tenth);
        }
    }
    consolePrint("done\n");
    return true;
}

void wholeMemoryImage(Menu& m, uint8_t* buffer) {
    char name[256] = {};
    promptText("Enter file name to save to ->", name, sizeof name);
    int32_t file = openDevice(name, OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
    if (file == -1) {
        consolePrint("Error: could not open file %s\n", name);
        return;
    }
    const uint64_t start = mipioMicros();
    const uint64_t total = static_cast<uint64_t>(m.entry().memoryMB) << 20;
    const bool whole = transferImage(m, file, buffer, 0, total, 0);
    closeHandle(file);
    if (!whole) return;
    reportTransfer(total, start, mipioMicros());

    // The processor memory beside it, in "<name>.tcm".
    char tcm[sizeof name + 4];
    std::snprintf(tcm, sizeof tcm, "%s.tcm", name);
    uint8_t* processor = static_cast<uint8_t*>(calloc(kProcessorMemory, 1));
    if (!processor) {
        consolePrint("Error: unable to allocate %d bytes\n", static_cast<int>(kProcessorMemory));
        return;
    }
    file = openDevice(tcm, OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
    if (file == -1) {
        consolePrint("Error: could not open %s for writing!\n", tcm);
        free(processor);
        return;
    }
    AsicAccessRequest& r = g_rec.access;
    r.asic = static_cast<uint32_t>(m.s.asic);
    r.domain = ASIC_DOMAIN_PROCESSOR;
    r.op = ASIC_OP_BLOCK_READ;
    r.offset = 0;
    r.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(processor));
    r.length = kProcessorMemory;
    r.blockFlag = 0;
    m.request(IOCTL_ASICIF_ACCESS, &r, sizeof r);
    writeHandle(file, processor, static_cast<int32_t>(kProcessorMemory));
    closeHandle(file);
    free(processor);
}

void corvelImage(Menu& m, uint8_t* buffer) {
    consolePrint("Select corvel image to dump\n0 - ST0\n1 - ST1\n2 - ST2\n");
    int32_t which = 0;
    promptDecimal("\nEnter choice -> ", &which);
    if (which < 0 || which > 2) {
        consolePrint("Invalid choice\n");
        return;
    }
    char name[256] = {};
    promptText("Enter file name to save to ->", name, sizeof name);
    const uint32_t reg = 0x2460 + 0x10 * static_cast<uint32_t>(which);
    const uint32_t start = m.readWord(static_cast<uint32_t>(m.s.asic), ASIC_DOMAIN_REGISTERS, reg);
    const uint32_t end =
        m.readWord(static_cast<uint32_t>(m.s.asic), ASIC_DOMAIN_REGISTERS, reg + 4);
    // An end below the start would make the size wrap to nearly 4 GB.
    if (end < start) {
        consolePrint("Error: image end 0x%X is below its start 0x%X\n", end, start);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(end) - start + 1;
    const uint32_t offset = start & 0x03FFFFFFu;
    const int32_t file = openDevice(name, OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
    if (file == -1) {
        consolePrint("Error: could not open file %s\n", name);
        return;
    }
    transferImage(m, file, buffer, offset, size, 1);
    closeHandle(file);
}

void imageDump(Menu& m) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kBlock));
    if (!buffer) {
        consolePrint("Error; could not allocate %d byte buffer\n", static_cast<int>(kBlock));
        return;
    }
    switch (asicImageKind(m.entry().asicType)) {
        case kImageWholeMemory:
            wholeMemoryImage(m, buffer);
            break;
        case kImageCorvel:
            corvelImage(m, buffer);
            break;
        default:
            break;
    }
    free(buffer);
}

// False when the file cannot be used (the menu then ends with 0).
bool imageCompare(Menu& m) {
    char name[256] = {};
    static uint32_t offset = 0;
    promptText("filename to compare against -> ", name, sizeof name);
    promptHex("offset to filesystem-> ", &offset);
    const int32_t file = openDevice(name, 0);
    if (file == -1) {
        consolePrint("could not open %s\n", name);
        return false;
    }
    uint32_t size = 0;
    if (getHandleSize(file, &size) != 0) {
        consolePrint("Cant stat image file!");
        closeHandle(file);
        return false;
    }
    const uint32_t asic = static_cast<uint32_t>(m.s.asic);
    for (uint32_t i = 0; i < size / 4; ++i) {
        uint32_t word = 0;
        if (readHandle(file, &word, 4) != 4) {
            consolePrint("can't read from file!\n");
            closeHandle(file);
            return false;
        }
        const uint32_t at = offset + 4 * i;
        // A read the driver fails must not match on the last word read.
        g_rec.access.value32 = ~word;
        m.access(asic, ASIC_DOMAIN_MEMORY, ASIC_OP_READ32, at);
        if (g_rec.access.value32 != word)
            consolePrint("offset 0x%X: expected 0x%08X read 0x%08X\n", at, word,
                         g_rec.access.value32);
    }
    closeHandle(file);
    return true;
}

}  // namespace

int asicifMenu(int32_t channel) {
    Menu m;
    m.channel = channel;
    if (!selectAsic(&m.s)) return 0;
    int32_t choice = 0;
    for (;;) {
        consolePrint(
            "\n ASICIF interface Operations Menu:\n 1 - Display ASIC list\n 2 - Set debug "
            "levels\n 3 - sleep operations (CE only)\n 4 - EEPROM access\n 5 - setup memory "
            "controller\n 6 - copyblock memory test\n 7 - processor memory test\n 8 - copyblock "
            "pattern operation\n 9 - dump target memory\n 10 - loop reading HSM\n 11 - access "
            "GPIOs\n 12 - dump pcie info (config reads)\n 13 - display all pcie devices\n 14 - "
            "perform config write\n 15 - dump corvel image(s)\n 16 - compare filesystem "
            "image\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 1:
                showList(m);
                break;
            case 2:
                debugLevels(m);
                break;
            case 3:
                sleepOperations(m);
                break;
            case 4:
                eepromAccess(m);
                break;
            case 5:
                setupMemory(m);
                break;
            case 6:
                copyblockTest(m);
                break;
            case 7:
                processorMemoryTest(m);
                break;
            case 8:
                copyblockPattern(m);
                break;
            case 9:
                dumpTargetMemory(m);
                break;
            case 10:
                loopReadingHsm(m);
                closeHandle(m.s.handle);
                return 1;
            case 11:
                accessGpio(m);
                break;
            case 12:
                configRead(m);
                break;
            case 13:
                dumpPcieDevices(m.s.handle);
                break;
            case 14:
                configWrite(m);
                break;
            case 15:
                imageDump(m);
                break;
            case 16:
                if (!imageCompare(m)) {
                    closeHandle(m.s.handle);
                    return 0;
                }
                break;
            case 99:
                closeHandle(m.s.handle);
                return 1;
            default:
                consolePrint("invalid value\n");
        }
    }
}
