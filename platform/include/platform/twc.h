// The engine link driver "TWC1:": its requests and their records. The driver
// sends engine messages (a 16-bit id, two parameter bytes and a payload) and
// delivers received messages and error events into two message queues that
// its caller creates and hands over with the setup request.
#pragma once

#include <cstdint>

#include "platform/qz_driver.h"

#define TW_IOCTL_SETUP QZ_IOCTL(0x801)             // 0x1B2004, TWSetupIoctl in
#define TW_IOCTL_WRITE QZ_IOCTL(0x802)             // 0x1B2008, TWWriteIoctl in
#define TW_IOCTL_POWER QZ_IOCTL(0x803)             // 0x1B200C, domain and on/off
#define TW_IOCTL_TERMINATION QZ_IOCTL(0x804)       // 0x1B2010, one byte on/off
#define TW_IOCTL_HEADER_REVISION QZ_IOCTL(0x805)   // 0x1B2014, 8 in, 8 out
#define TW_IOCTL_RESET_CAN_ERRORS QZ_IOCTL(0x806)  // 0x1B2018, no buffers
#define TW_IOCTL_LINK_INFO QZ_IOCTL(0x864)         // 0x1B2190, 412 out
#define TW_IOCTL_DUMP_ERROR_LOG QZ_IOCTL(0x86E)    // 0x1B21B8, StateDumpRequest
#define TW_IOCTL_DUMP_OMBRIX QZ_IOCTL(0x86F)       // 0x1B21BC
#define TW_IOCTL_DUMP_HISTORY QZ_IOCTL(0x870)      // 0x1B21C0
#define TW_IOCTL_DUMP_INTERNAL QZ_IOCTL(0x871)     // 0x1B21C4
#define TW_IOCTL_INJECT_MESSAGE QZ_IOCTL(0x8C8)    // 0x1B2320, 8 in
#define TW_IOCTL_INJECT_EVENT QZ_IOCTL(0x8C9)      // 0x1B2324, 16 in
static_assert(TW_IOCTL_LINK_INFO == 0x1B2190 && TW_IOCTL_INJECT_EVENT == 0x1B2324);

#define TW_ERROR_UNSUPPORTED_BAUD 0x2040107u
#define TW_HEADER_REVISION 3u

struct TWSetupIoctl {
    uint32_t baudRate;    // 0 keeps the current rate
    uint32_t rxQueue;     // read handle of the receive queue (0: keep)
    uint32_t errorQueue;  // read handle of the error queue (0: keep)
    uint8_t flowCount;    // flow-control bytes at flowBytes
    uint8_t reserved[3];
    uint32_t flowBytes;  // address of the flow-control bytes
    uint32_t reserved2;
};
static_assert(sizeof(TWSetupIoctl) == 24);

struct TWWriteIoctl {
    uint16_t messageId;
    uint8_t paramB;
    uint8_t paramA;
    uint32_t length;   // payload bytes
    uint32_t payload;  // address of the payload
};
static_assert(sizeof(TWWriteIoctl) == 12);

struct TWPowerRequest {
    uint8_t domain;  // 1 or 2
    uint8_t on;      // 1 on, 0 off
};
static_assert(sizeof(TWPowerRequest) == 2);

struct TWInjectMessage {
    uint32_t message;  // address of the message bytes
    uint32_t length;
};
static_assert(sizeof(TWInjectMessage) == 8);

struct TWInjectEvent {
    uint32_t word1;
    uint32_t word2;
    uint32_t unused[2];
};
static_assert(sizeof(TWInjectEvent) == 16);

// What the link-information request answers; the configuration register is
// the word at byte 8.
struct TWLinkInfo {
    uint32_t size;  // 412
    uint32_t baudRate;
    uint32_t configRegister;
    uint32_t powerDomains;  // bit 0 domain 1, bit 1 domain 2
    uint32_t termination;
    uint32_t canRxErrors;
    uint32_t canTxErrors;
    uint32_t messagesSent;
    uint32_t messagesReceived;
    uint32_t eventsDelivered;
    uint8_t reserved[372];
};
static_assert(sizeof(TWLinkInfo) == 412);

// One event on the error queue.
struct TWEventMessage {
    uint32_t word1;
    uint32_t word2;
    uint32_t timestampLow;
    uint32_t timestampHigh;
};
static_assert(sizeof(TWEventMessage) == 16);
