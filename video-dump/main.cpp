// Program entry of the video debug dump tool: exits with dumpMain's result.
#include "dump_logs.h"
#include "platform/entry.h"

namespace {
int lusketEntry(int argc, WCHAR** argv) { return dumpMain(argc, argv, nullptr); }
}  // namespace

PLAT_WIDE_ENTRY(lusketEntry)
