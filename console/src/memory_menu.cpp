// The direct memory menu: words, half-words and bytes at addresses typed by
// the engineer, in the console's own address space. Every access goes
// through the checked copy, so an address that is not mapped gives a line
// instead of a fault.
#include <cstdlib>

#include "console_io.h"
#include "menus.h"
#include "platform/caller_memory.h"
#include "platform/clock.h"

namespace {

void notMapped(uint32_t address) {
    consolePrint("Error: address 0x%X is not mapped in this process\n", address);
}

void writeValue(uint32_t address, uint32_t value, uint32_t width) {
    consolePrint("Writing address 0x%X to 0x%X\n", address, value);
    uint32_t old;
    // The read first: a write-only check would not tell an unmapped page
    // from a read-only one.
    if (!plat::ReadCallerMemory(address, &old, width) ||
        !plat::WriteCallerMemory(address, &value, width))
        notMapped(address);
}

void readValue(const char* label, uint32_t address, uint32_t width) {
    uint32_t value = 0;
    if (!plat::ReadCallerMemory(address, &value, width)) {
        notMapped(address);
        return;
    }
    consolePrint("%s at address 0x%X is 0x%X\n", label, address, value);
}

}  // namespace

int memoryOpsMenu() {
    int32_t choice = 0, count = 0, displaySize = 0, allocations = 0, delay = 0;
    uint32_t allocSize = 0;
    for (;;) {
        uint32_t address = 0, value = 0;
        consolePrint(
            "\nMemory Operations Menu:\n 1 - Write word\n 2 - Write half-word\n 3 - Write byte\n "
            "4 - Write multiple words\n 5 - Read word\n 6 - Read half-word\n 7 - Read byte\n 8 - "
            "Block read\n 9 - Alloc/Free loop\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 1:
            case 2:
            case 3:
                promptHex("Enter address to write to (in hex) -> ", &address);
                promptHex("Enter value to write (in hex) -> ", &value);
                writeValue(address, value, choice == 1 ? 4 : choice == 2 ? 2 : 1);
                break;
            case 4:
                promptHex("Enter address to start writing to (in hex) -> ", &address);
                promptHex("Enter value to write (in hex) -> ", &value);
                promptDecimal("Enter number of consecutive writes -> ", &count);
                for (int32_t i = 0; i < count; ++i, address += 4) writeValue(address, value, 4);
                break;
            case 5:
            case 6:
            case 7:
                promptHex("Enter address to read from (in hex) -> ", &address);
                readValue(choice == 5 ? "Word" : choice == 6 ? "Half-word" : "Byte", address,
                          choice == 5 ? 4 : choice == 6 ? 2 : 1);
                break;
            case 8:
                promptHex("Enter address to start reading from (in hex) -> ", &address);
                promptDecimal("Enter number of consecutive bytes to read -> ", &count);
                promptDecimal("Enter display size (1-bytes, 2-halfs, 3-words) ->", &displaySize);
                if (count > 0 && !plat::ReadCallerMemory(address, &value, 1)) {
                    notMapped(address);
                    break;
                }
                hexDisplay(address, count, displaySize, fetchMemory);
                break;
            case 9:
                promptHex("Enter size of allocations -> ", &allocSize);
                promptDecimal("Enter number of consecutive allocations/frees -> ", &allocations);
                promptDecimal("Enter delay between allocations (in mS) -> ", &delay);
                for (int32_t i = 0; i < allocations; ++i) {
                    consolePrint("Loop %d ", i);
                    void* block = malloc(allocSize);
                    if (!block) {
                        consolePrint("FAILED!\n");
                        break;
                    }
                    consolePrint("\n");
                    free(block);
                    if (delay) Sleep(static_cast<DWORD>(delay));
                }
                break;
            case 99:
                return 1;
            default:
                consolePrint("invalid value\n");
        }
    }
}
