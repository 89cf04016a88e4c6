// The COM library's (ole32) GUID text call.
#pragma once

#include "platform/types.h"

// Writes the GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (upper-case hexadecimal) and a terminator. Returns the characters written,
// terminator included (39), or 0 when the buffer holds fewer than 39.
int StringFromGUID2(const GUID& guid, LPWSTR buffer, int cchMax);
