// Hollet's program entry: the disk utility's shell does the rest.
#include "platform/entry.h"
#include "shell/command_shell.h"

PLAT_WIDE_ENTRY(wmain)
