// Imbry's program entry.
#include "imbry.h"
#include "platform/entry.h"

PLAT_WIDE_ENTRY(ImbryMain)
