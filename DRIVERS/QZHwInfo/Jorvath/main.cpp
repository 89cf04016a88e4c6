// Jorvath's program entry.
#include "jorvath.h"
#include "platform/entry.h"

PLAT_WIDE_ENTRY(JorvathMain)
