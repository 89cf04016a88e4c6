// The engine serial driver "ENG1:" (opened as "Eng1:"): the serial line to the
// print engine. The engine is driven by 16-bit command words; the driver
// wraps each exchange into framed packets on the wire.
#pragma once

#include <cstdint>

#include "platform/qz_driver.h"

#define ENG_IOCTL_SET_BAUD QZ_IOCTL(0x801)              // 0x1B2004, 4 in, 8 out
#define ENG_IOCTL_SEND_RETURN16 QZ_IOCTL(0x803)         // 0x1B200C, 40 in, 48 out: a stub
#define ENG_IOCTL_PUSH_QUEUE QZ_IOCTL(0x804)            // 0x1B2010, 4 out
#define ENG_IOCTL_EVENT_QUEUE QZ_IOCTL(0x805)           // 0x1B2014, 4 out
#define ENG_IOCTL_FLUSH QZ_IOCTL(0x807)                 // 0x1B201C, no buffers
#define ENG_IOCTL_SEND_RETURN QZ_IOCTL(0x808)           // 0x1B2020, 72 in, 80 out
#define ENG_IOCTL_LINK_OPTIONS QZ_IOCTL(0x80B)          // 0x1B202C, input required
#define ENG_IOCTL_HEADER_REVISION QZ_IOCTL(0x80E)       // 0x1B2038, 8 in
#define ENG_IOCTL_PACKET_TO_FRAME QZ_IOCTL(0x865)       // 0x1B2194, 72 in, 144 out
#define ENG_IOCTL_INJECT_PUSH QZ_IOCTL(0x866)           // 0x1B2198, 68 in
#define ENG_IOCTL_INJECT_EVENT QZ_IOCTL(0x867)          // 0x1B219C, 8 in
#define ENG_IOCTL_DEBUG_ZONES QZ_IOCTL(0x868)           // 0x1B21A0, 4 in, 4 out
#define ENG_IOCTL_FRAME_TO_PACKET QZ_IOCTL(0x869)       // 0x1B21A4, 144 in, 72 out
#define ENG_IOCTL_DUMP_ERROR_LOG QZ_IOCTL(0x86E)        // 0x1B21B8, StateDumpRequest
#define ENG_IOCTL_DUMP_OMBRIX QZ_IOCTL(0x86F)           // 0x1B21BC
#define ENG_IOCTL_DUMP_HISTORY QZ_IOCTL(0x870)          // 0x1B21C0
#define ENG_IOCTL_DUMP_INTERNAL QZ_IOCTL(0x871)         // 0x1B21C4
#define ENG_IOCTL_PEEK QZ_IOCTL(0x872)                  // 0x1B21C8, 8 out
#define ENG_IOCTL_RESET_FORMATTER_BAUD QZ_IOCTL(0xC73)  // 0x1B31CC, no buffers
#define ENG_IOCTL_BOARD_ID QZ_IOCTL(0xC74)              // 0x1B31D0, 4 out
static_assert(ENG_IOCTL_HEADER_REVISION == 0x1B2038 && ENG_IOCTL_FRAME_TO_PACKET == 0x1B21A4);
static_assert(ENG_IOCTL_RESET_FORMATTER_BAUD == 0x1B31CC && ENG_IOCTL_BOARD_ID == 0x1B31D0);

// The driver's own errors (0x2000000 plus a driver code).
#define ENG_ERROR_UNSUPPORTED_BAUD 0x2040102u
#define ENG_ERROR_SEND_COUNT 0x2040103u
#define ENG_ERROR_STUB 0x2040104u
#define ENG_ERROR_NOT_OPEN 0x2040107u
#define ENG_ERROR_NO_HEADER_BYTE 0x2040108u
#define ENG_ERROR_ASSERT 0x2040109u
#define ENG_ERROR_NO_FOOTER_BYTE 0x204010Au
#define ENG_ERROR_CRC 0x204010Bu
#define ENG_ERROR_TIMEOUT 0x204010Du
#define ENG_ERROR_UNEXPECTED_RETURN 0x204010Eu
#define ENG_ERROR_PENDING 0x204010Fu
#define ENG_ERROR_BUFFER 0x2040115u

#define ENG_HEADER_REVISION 3u
#define ENG_FRAME_START 0x89u
#define ENG_FRAME_END 0x8Au
#define ENG_FRAME_ESCAPE 0x88u
#define ENG_MAX_PACKET_DATA 67u
#define ENG_MAX_FRAME 140u

struct SendReturnRequest {
    uint32_t count;  // command bytes
    uint8_t bytes[64];
    uint32_t timeoutMs;
};
static_assert(sizeof(SendReturnRequest) == 72);

struct SendReturnReply {
    uint32_t count;  // reply bytes
    uint8_t bytes[76];
};
static_assert(sizeof(SendReturnReply) == 80);

struct BaudReply {
    uint32_t engine;
    uint32_t formatter;
};
static_assert(sizeof(BaudReply) == 8);

// A packet: the count of data bytes (without the flag byte), the flag byte and
// the data.
struct EnginePacket {
    uint32_t count;
    uint8_t flag;
    uint8_t data[ENG_MAX_PACKET_DATA];
};
static_assert(sizeof(EnginePacket) == 72);

struct EngineFrame {
    uint32_t length;
    uint8_t bytes[ENG_MAX_FRAME];
};
static_assert(sizeof(EngineFrame) == 144);

struct EngineEvent {
    uint32_t type;
    uint32_t subtype;
    uint64_t timestamp;
};
static_assert(sizeof(EngineEvent) == 16);

struct PushPacket {
    uint32_t size;
    uint8_t data[64];
    uint32_t unused;
    uint64_t timestamp;
};
static_assert(sizeof(PushPacket) == 80);

struct DiagnosticPeek {
    uint32_t openCount;
    uint32_t zoneMask;
};
static_assert(sizeof(DiagnosticPeek) == 8);

namespace plat {
// The frame of a packet (flag and data) as it goes on the wire: start byte,
// the packet and its CRC-16/XMODEM (high byte first) with 0x88, 0x89 and 0x8A
// escaped as 0x88 and the byte XOR 0x20, end byte. Returns the frame length,
// or 0 when it does not fit `size`.
uint32_t EncodeEngineFrame(const uint8_t* packet, uint32_t length, uint8_t* frame, uint32_t size);
// The packet of a frame; returns 0 or the driver error (missing start or end
// byte, an escape with nothing after it, a CRC that does not match, a packet
// longer than `size`). *length is the packet's length (flag and data).
uint32_t DecodeEngineFrame(const uint8_t* frame, uint32_t length, uint8_t* packet, uint32_t size,
                           uint32_t* packetLength);
uint16_t Crc16Xmodem(const uint8_t* data, size_t length);
}  // namespace plat
