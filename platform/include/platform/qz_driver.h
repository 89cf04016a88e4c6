// What the print-path drivers of the board ("TWC1:", "ENG1:", "HWI1:") share:
// their request codes are CTL_CODE(0x1B, function, METHOD_BUFFERED,
// FILE_ANY_ACCESS) with functions from 0x801, and their own errors reach the
// caller's last-error value as 0x2000000 plus a driver code.
#pragma once

#include "platform/ioctl.h"
#include "platform/types.h"

#define QZ_IOCTL(function) CTL_CODE(0x1Bu, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define QZ_ERROR_BASE 0x2000000u
#define QZ_ERROR_UNRECOGNIZED_IOCTL 0x2040101u
#define QZ_ERROR_GENERIC 0x2040105u
