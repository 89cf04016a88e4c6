// Copies to and from memory a caller handed to a driver by address. A driver
// on the device reads such buffers through the kernel's checked copy; here the
// copy is a plain one whose fault on a bad or unmapped address (or a write to
// read-only memory) is caught, so the copy fails instead of crashing the
// driver. (Under AddressSanitizer the check is the kernel's
// process_vm_readv/writev on our own process.) The first copy installs the
// layer's SIGSEGV and SIGBUS handler, which hands every fault that is not a
// copy's to the disposition the process had before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

// False for address 0, or when any byte of the range is not mapped readable.
bool ReadCallerMemory(uint32_t address, void* dst, size_t size);
// False for address 0, or when any byte of the range is not mapped writable.
bool WriteCallerMemory(uint32_t address, const void* src, size_t size);
// Fills `size` bytes at the address with `block` repeated (byte j is
// block[j % period]), as a far end's DMA writes a pattern. False as for a write.
bool FillCallerMemory(uint32_t address, const void* block, size_t period, size_t size);
// Writes `text` and a terminating NUL into the caller's buffer of `size` bytes,
// cutting the text to size - 1 bytes. False when size is 0 or the copy fails.
bool WriteCallerText(uint32_t address, uint32_t size, std::string_view text);

}  // namespace plat
