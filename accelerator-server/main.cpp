// Program entry of the accelerator test server.
#include "hwa_server.h"
#include "platform/entry.h"

PLAT_WIDE_ENTRY(_tmain)
