// The host side of the accelerator test server's job: the page and hardware
// records, planes to send, and a compression then decompression round trip
// that checks the planes come back byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_client.h"
#include "hwa_wire.h"

namespace hostc {

struct HwaPage {
    uint32_t height = 256;
    uint32_t width = 256;
    uint32_t planes = 4;  // 4, 3 or 1
    bool planar = true;   // planar input and output
    bool tile = false;    // tile mode: a table of contents comes back
    bool scaler = false;  // the CDS scaler: a scaled image comes back
    uint32_t blockSizeCode = 4;
};

// The 76-byte page record and the 188-byte hardware configuration for a page.
std::vector<uint32_t> HwaPageInfo(const HwaPage& page);
std::vector<uint32_t> HwaHwConfig(const HwaPage& page);
// Test planes: height x width bytes each (all planes in one buffer when not
// planar), a different compressible pattern per plane.
std::vector<std::vector<uint8_t>> HwaTestPlanes(const HwaPage& page);

struct HwaRoundTrip {
    std::vector<Message> compression;    // replies up to and with 1035
    std::vector<Message> decompression;  // replies up to and with 1036
    bool identical = false;              // the planes came back byte for byte
    std::string error;                   // why the exchange broke off
};

// Runs a session's job on the channel: start session, hardware
// configuration, job, page, planes, compression, decompression, end job, end
// session. `log` (may be null) gets one line per message.
bool RunHwaRoundTrip(Channel& channel, const HwaPage& page, int timeoutMs, HwaRoundTrip* result,
                     std::string* log = nullptr);

// Reads replies into `out` until one with id `last`; false on a close, a
// time-out or a bad message (the reason in *error).
bool ReadUntil(Channel& channel, uint32_t last, int timeoutMs, std::vector<Message>* out,
               std::string* error);

// The server's name of a Gastrel message identifier (or the number).
std::string HwaMessageName(uint32_t id);

}  // namespace hostc
