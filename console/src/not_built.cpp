// The menus that are not built yet: each says so in one line and returns as
// if the user had left it, so the main menu keeps them enabled.
#include "console_io.h"
#include "menus.h"

namespace {
int notBuilt(const char* what) {
    consolePrint("%s is not built yet\n", what);
    return 1;
}
}  // namespace

int asicMemoryMenu() { return notBuilt("The ASIC memory menu"); }
int asicifMenu(int32_t) { return notBuilt("The ASIC interface menu"); }
void dumpSystemStatus() { notBuilt("The status dump"); }
