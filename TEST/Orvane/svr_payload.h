// Where the store's receivers take their payloads from: the command channel,
// or a block in memory while a built-in command is played (the static test
// page plays its blocks through the same receivers a client reaches).
#pragma once

#include <cstdint>

#include "svr_channel.h"

// Reads `size` payload bytes into `dest`: 1 when they all arrived.
int svrReadPayload(const CommandHeader* hdr, void* dest, uint32_t size);
// Throws away the payload the header announced (nothing to do for a played one).
void svrDiscardPayload(const CommandHeader* hdr);

// Runs the store's receiver of `id` (session, job, page, page payload and
// pipeline block commands) as if the client had sent `size` bytes from
// `payload`. Returns 1 when `id` has such a receiver, else 0 (nothing runs).
int svrPlayCommand(uint32_t id, const void* payload, uint32_t size);
