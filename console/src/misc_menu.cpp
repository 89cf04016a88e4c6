// The misc menu: a hex dump of a file and a timed memory copy.
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/format.h"

namespace {

constexpr uint32_t kCopyBytes = 1048576;
constexpr int kCopyPasses = 100;

// Letters, digits, punctuation and the blank show as they are; every other
// byte as '.'.
bool shown(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

void timedCopy() {
    auto* source = static_cast<uint32_t*>(malloc(kCopyBytes));
    auto* destination = static_cast<uint32_t*>(malloc(kCopyBytes));
    if (!source || !destination) {
        consolePrint("Error: could not malloc mem!\n");
        free(source);
        free(destination);
        consoleExit(1);
    }
    std::memset(source, 0, kCopyBytes);
    const uint64_t start = mipioMicros();
    for (int pass = 0; pass < kCopyPasses; ++pass) {
        // Word by word through volatile pointers, so the compiler neither
        // drops the stores nor turns the loop into a library copy.
        volatile const uint32_t* from = source;
        volatile uint32_t* to = destination;
        for (uint32_t i = 0; i < kCopyBytes / 4; ++i) to[i] = from[i];
    }
    reportTransfer(static_cast<uint64_t>(kCopyBytes) * kCopyPasses, start, mipioMicros());
    free(source);
    free(destination);
}

}  // namespace

void hexDumpFile(const char* name) {
    if (!name || !*name) {
        consolePrint("hexdump: no filename given, nothing done.\n");
        return;
    }
    const int32_t h = openDevice(name, 0);
    if (h == -1) {
        consolePrint("Couldnt open %s\n", name);
        return;
    }
    // The file is read in large blocks and shown 16 bytes a line; a short
    // last line has zeros past its end, shown as " 0".
    static unsigned char block[65536];
    uint32_t offset = 0;
    int32_t got;
    while ((got = readHandle(h, block, sizeof block)) > 0) {
        for (int32_t at = 0; at < got; at += 16) {
            unsigned char line[17] = {};
            const int32_t n = got - at < 16 ? got - at : 16;
            std::memcpy(line, block + at, static_cast<size_t>(n));
            char hex[40];
            char* p = hex;
            for (int i = 0; i < 16; ++i) {
                static const char kDigits[] = "0123456789abcdef";
                // "%2x": blank-padded, no leading zero.
                *p++ = line[i] >= 16 ? kDigits[line[i] >> 4] : ' ';
                *p++ = kDigits[line[i] & 15];
                if (i % 2 == 1 && i < 15) *p++ = ' ';
            }
            *p = '\0';
            for (int32_t i = 0; i < n; ++i)
                if (!shown(line[i])) line[i] = '.';
            consolePrint("%o %s    %s\n", offset, hex, reinterpret_cast<char*>(line));
            offset += static_cast<uint32_t>(n);
        }
    }
    closeHandle(h);
}

int miscMenu() {
    int32_t choice = 0;
    char name[128] = {};
    for (;;) {
        consolePrint(
            "\nMisc Menu:\n1  - Hex dump of file\n2  - File information\n3  - time data "
            "copy\n4  - contig mem info\n5  - sem test in contig mem\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 1:
                promptText("Enter the file name\n", name, sizeof name);
                hexDumpFile(name);
                break;
            case 2:
            case 5:
                break;
            case 3:
                timedCopy();
                break;
            case 99:
                return 1;
            default:
                consolePrint("invalid value\n");
        }
    }
}
