// Kernel calls: KernelIoControl requests of the platform's adaptation layer.
#pragma once

#include <functional>

#include "platform/types.h"

// 0x0101205C: the host-link query. Input word 0 asks for the flag (answered from
// the profile's [host_link] enabled), word 1 releases it; the 4-byte output is
// the flag.
#define IOCTL_HAL_HOST_LINK 0x0101205Cu

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned);

namespace plat {
using KernelIoctlHandler = std::function<BOOL(LPVOID in, DWORD inSize, LPVOID out,
                                              DWORD outSize, LPDWORD returned)>;
void RegisterKernelIoctl(DWORD code, KernelIoctlHandler handler);
bool HostLinkEnabled();
}  // namespace plat
