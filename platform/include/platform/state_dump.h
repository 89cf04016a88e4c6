// The state-dump request that the accelerator drivers ("HWA1:", "MRC1:") and
// the engine drivers ("TWC1:", "ENG1:") answer: the caller passes this record
// as the input buffer (with an 8-byte output buffer that is not read) and the
// driver writes NUL-terminated text of at most size - 1 bytes at the address.
#pragma once

#include <cstdint>

struct StateDumpRequest {
    uint32_t size;     // bytes at address: 40000 in the dump tool and engine link tests
    uint32_t address;  // the caller's buffer
};
static_assert(sizeof(StateDumpRequest) == 8);
