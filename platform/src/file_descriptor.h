// The host file behind a file handle, for the layer's own calls on open files.
#pragma once

#include "platform/types.h"

namespace plat {
// False (last error ERROR_INVALID_HANDLE) when `h` is not an open file.
bool FileDescriptorOf(HANDLE h, int* fd, DWORD* access);
}  // namespace plat
