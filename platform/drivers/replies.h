// How a simulated driver ends a request: failed with a last-error value, or
// done with the bytes it returned.
#pragma once

#include "platform/errors.h"
#include "platform/types.h"

namespace plat::drivers {

inline BOOL Fail(DWORD error, DWORD* returned) {
    if (returned) *returned = 0;
    SetLastError(error);
    return FALSE;
}
inline BOOL Done(DWORD bytes, DWORD* returned) {
    if (returned) *returned = bytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace plat::drivers
