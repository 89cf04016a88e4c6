// Quorbin's menus, reached from the main menu. Each returns 1 when the user
// leaves it with 99; the message-channel and ASIC menus return 0 when their
// driver cannot be used, and the main menu then marks them disabled.
#pragma once

#include <cstdint>

// The program entry (wmain) converts the wide arguments and calls quorbin::main
// with the narrow ones; the C++ entry of the executable keeps the name main.
int wmain(int argc, char16_t** argv);
namespace quorbin {
int main(int argc, char** argv);
}
int interactiveMenu(int32_t channel, const char* baseName, int32_t memorySize);
[[noreturn]] void printUsage();

int memoryOpsMenu();
int mipioMemoryMenu(const char* baseName, int32_t channel);
int mipioMenu(int32_t channel, const char* baseName, int32_t memorySize);

int asicMemoryMenu();
int asicifMenu(int32_t channel);
int miscMenu();
void hexDumpFile(const char* name);
int networkMenu();
int threadMenu();
int i2cMenu();
void dumpSystemStatus();
// The device manager's answers the status dump uses.
bool isDriverLoaded(const char16_t* legacyName);
void listLoadedDrivers();
