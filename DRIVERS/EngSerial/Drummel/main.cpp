// Drummel's program entry.
#include "drummel.h"
#include "platform/entry.h"

PLAT_WIDE_ENTRY(DrummelMain)
