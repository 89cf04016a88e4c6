// Copies to and from memory a caller handed to a driver by address. A driver
// on the device reads such buffers through the kernel's checked copy; here the
// same check is the kernel's process_vm_readv/writev on our own process, so a
// bad or unmapped address fails the copy instead of crashing the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

// False for address 0, or when any byte of the range is not mapped readable.
bool ReadCallerMemory(uint32_t address, void* dst, size_t size);
// False for address 0, or when any byte of the range is not mapped writable.
bool WriteCallerMemory(uint32_t address, const void* src, size_t size);
// Writes `text` and a terminating NUL into the caller's buffer of `size` bytes,
// cutting the text to size - 1 bytes. False when size is 0 or the copy fails.
bool WriteCallerText(uint32_t address, uint32_t size, std::string_view text);

}  // namespace plat
