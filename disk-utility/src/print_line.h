// Formatted printing of one wide line to the console, bounded to 255 characters.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Returns 0 when the line was printed; -1, printing nothing, when formatting
// failed or the text did not fit 255 characters and the terminator.
int32_t PrintLine(const WCHAR* format, ...);
