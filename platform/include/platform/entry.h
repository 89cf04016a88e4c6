// Program entry: starts the simulated device (its profile), builds the wide
// argument vector from the command line and calls the tool's main.
#pragma once

#include <string>

#include "platform/types.h"

namespace plat {
using WideMain = int (*)(int argc, WCHAR** argv);
// Returns what `main` returned, or 1 when the device could not start (the
// reason is printed to stderr).
int RunProgram(int argc, char** argv, WideMain main);
// Loads the profile and prepares the device root; false with a message on
// failure. RunProgram calls it; tests in process may too.
bool BootDevice(std::string* error);
}  // namespace plat

// PLAT_WIDE_ENTRY(wmain): an int main() that runs wmain and exits with its result.
#define PLAT_WIDE_ENTRY(fn) \
    int main(int argc, char** argv) { return ::plat::RunProgram(argc, argv, fn); }
