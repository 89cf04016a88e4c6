// The formatter memory block read: the channel driver copies a block of the
// formatter processor's memory into a buffer of the console, shown with the
// formatter's addresses.
#include <cstdlib>

#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/format.h"

int mipioMemoryMenu(const char* baseName, int32_t channel) {
    char name[100];
    _snprintf(name, sizeof name, "%s%d", baseName, channel);
    const int32_t h = openDevice(name, OPEN_READ_WRITE);
    if (h == -1) {
        consolePrint("Couldnt open %s\n", name);
        return 0;
    }
    int32_t choice = 0, count = 0, displaySize = 0;
    for (;;) {
        uint32_t address = 0;
        consolePrint("\nMemory Operations Menu:\n 1 - Block read\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        if (choice == 99) {
            closeHandle(h);
            return 1;
        }
        if (choice != 1) {
            consolePrint("invalid value\n");
            continue;
        }
        promptHex("Enter address to start reading from (in hex) -> ", &address);
        promptDecimal("Enter number of consecutive bytes to read -> ", &count);
        promptDecimal("Enter display size (1-bytes, 2-halfs, 3-words) ->", &displaySize);
        if (count <= 0) {
            consolePrint("Error: the byte count must be greater than 0\n");
            continue;
        }
        // Cleared, so a failed copy can never show what the heap held before.
        void* buffer = calloc(static_cast<size_t>(count), 1);
        if (!buffer) {
            consolePrint("ERROR: could not allocate %d bytes!\n", count);
            consolePrint("       try kill'ing the cpb app first\n");
            consoleExit(1);
        }
        MipioBlockRequest r{address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)),
                            MIPIO_COPY_FORMATTER, 0, static_cast<uint32_t>(count)};
        // A failed copy has printed the request's error line; there is
        // nothing to show.
        if (ioctlCopyBuf(h, MIPIO_BLOCK_COPY, &r, sizeof r) == 0)
            hexDisplay(address, count, displaySize, fetchBuffer(buffer, address, static_cast<uint32_t>(count)));
        free(buffer);
    }
}
