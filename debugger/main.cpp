// Kelvix's program entry.
#include "attach.h"
#include "platform/entry.h"

PLAT_WIDE_ENTRY(wmain)
