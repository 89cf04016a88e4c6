// The platform's CTL_CODE layout for stream driver requests.
#pragma once

#include "platform/types.h"

// Packs four shifted fields without masking, so Function must stay below 0x1000:
// CTL_CODE(FILE_DEVICE_HAL, 0x817, METHOD_BUFFERED, FILE_ANY_ACCESS) gives 0x0101205C.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#define METHOD_BUFFERED 0u
#define METHOD_IN_DIRECT 1u
#define METHOD_OUT_DIRECT 2u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 1u
#define FILE_WRITE_ACCESS 2u
#define FILE_DEVICE_HAL 0x101u
#define FILE_DEVICE_DISK 7u
#define FILE_DEVICE_CONTROLLER 4u
