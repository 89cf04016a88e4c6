// Reads and writes of device registers in a window a driver mapped into the
// caller (as the hardware timer's). A window of a simulated device answers
// with the device's live value; any other address is read or written as
// plain memory.
#pragma once

#include "platform/types.h"

ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

namespace plat {
// A mapped window of `size` bytes at `base` whose 32-bit registers are
// answered by `read` (given the offset in the window). Windows stay for the
// life of the process, as the mappings do.
using RegisterReader = ULONG (*)(DWORD offset);
void RegisterIoWindow(const void* base, DWORD size, RegisterReader read);
}  // namespace plat
