// Tembrak's program entry: the shell does the rest.
#include "platform/entry.h"
#include "shell/command_shell.h"

PLAT_WIDE_ENTRY(wmain)
