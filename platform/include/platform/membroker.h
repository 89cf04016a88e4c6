// The memory broker "MEM1:" (also opened as "Mem1:"): physically contiguous
// pools. Every request passes a MemBrokerRequest as its input buffer, with no
// output buffer; the results are written back into the record.
#pragma once

#include "platform/types.h"

// Eight little-endian 32-bit words, zeroed before use.
struct MemBrokerRequest {
    DWORD poolId;         // in: MEMBROKER_POOL_OWN or MEMBROKER_POOL_PLATFORM
    DWORD bufferAddress;  // out (GET_MEMORY_BUFFER): the buffer in the caller
    DWORD kernBase;       // out (GET_POOL_INFO): kernel address of the pool
    DWORD physBase;       // out (GET_POOL_INFO, GET_MEMORY_BUFFER): physical address
    DWORD reserved4;
    DWORD poolSize;  // in (SET_POOL_SIZE): wanted; out: granted
    DWORD reserved6;
    DWORD reserved7;
};
static_assert(sizeof(MemBrokerRequest) == 32);

#define MEMBROKER_POOL_OWN 0u
#define MEMBROKER_POOL_PLATFORM 4u

#define IOCTL_GET_MEMORY_BUFFER 2u
#define IOCTL_GET_POOL_INFO 6u
#define IOCTL_SET_POOL_SIZE 8u

namespace plat {
// Where the platform pool (pool 4) is mapped in this process, once a caller
// has been given its buffer: drivers that receive data through it check that
// a request's range lies inside. False before the pool is mapped.
bool PlatformPoolMapping(const BYTE** base, DWORD* size);
}  // namespace plat
