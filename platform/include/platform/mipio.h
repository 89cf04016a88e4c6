// The inter-processor message-channel drivers ("mipio"): "MIP1:", "MPB1:",
// "MPC1:", "MPD1:" and "MPE1:", each serving the channels 0 to 31 in the
// device namespace as "\$device\<base><n>" (\$device\MIP9 is channel 9 of the
// default driver). Requests carry plain small codes; every record below is
// passed as one buffer that the driver reads and answers in place. Packets
// are lists of `mbp` records in the caller's memory, linked by 32-bit
// addresses. Three named semaphores per channel, "<base><n>_rd", "_wr" and
// "_er" (initial count 0, maximum 1), announce filled receive packets,
// reclaimable sent packets and channel errors.
#pragma once

#include <cstddef>

#include "platform/types.h"

#define MIPIO_CHANNELS 32

#define MIPIO_SET_DEBUG 0xd81u      // MipioDebugLevels (16)
#define MIPIO_RECLAIM_SENT 0xd82u   // out: head of the sent list done with (4)
#define MIPIO_QUEUE_SEND 0xd83u     // in: head of a list to send (4)
#define MIPIO_POST_RECEIVE 0xd85u   // in: head of a list of empty packets (4)
#define MIPIO_TAKE_RECEIVED 0xd86u  // out: head of the filled list (4)
#define MIPIO_END_TEST 0xd87u       // in 0; out: head of every packet still held (4)
#define MIPIO_RETURN_MEMORY 0xd89u  // in: size, physical base (8)
#define MIPIO_ERROR_STATUS 0xd8au   // MipioErrorRecord (4380)
#define MIPIO_READ_LOG 0xd8eu       // MipioLogRequest (2060)
#define MIPIO_BLOCK_COPY 0xd8fu     // MipioBlockRequest (20)
#define MIPIO_MISC 0xd90u           // MipioMiscRequest (64)
#define MIPIO_SET_PARAMS 0xd91u     // MipioChannelParams (32)
#define MIPIO_ENTER_POWERSAVE 0xd95u
#define MIPIO_EXIT_POWERSAVE 0xd96u

// The message buffer packet shared with the driver.
struct mbp {
    DWORD next;    // address of the next packet of the list, 0 at the end
    DWORD buf;     // address of the data buffer
    DWORD len;     // bytes of data
    DWORD maxlen;  // capacity of buf
    DWORD savbuf;  // the driver's fields
    DWORD savhdr;
    DWORD retq;
    DWORD srcbuf;
    DWORD inband[8];  // in-band words carried with the message
};
static_assert(sizeof(mbp) == 64);

struct MipioDebugLevels {
    LONG main;
    LONG isr;
    LONG entryExit;
    LONG queue;
};
static_assert(sizeof(MipioDebugLevels) == 16);

#define MIPIO_LOG_TEXT 2048
struct MipioLogRequest {
    DWORD more;                 // out: non-zero when this answer carries text
    char text[MIPIO_LOG_TEXT];  // zero-terminated log text
    DWORD firstChannel;
    DWORD lastChannel;
};
static_assert(sizeof(MipioLogRequest) == 2060);

#define MIPIO_COPY_DMA 0u        // both addresses in broker memory of the caller
#define MIPIO_COPY_FORMATTER 1u  // source in the formatter's memory
struct MipioBlockRequest {
    DWORD source;
    DWORD destination;
    DWORD mode;
    DWORD zero;
    DWORD length;
};
static_assert(sizeof(MipioBlockRequest) == 20);

#define MIPIO_OP_NET_SNOOP 1u
#define MIPIO_OP_DOORBELL 2u
#define MIPIO_OP_PACE 3u
#define MIPIO_OP_CONNECT 4u
#define MIPIO_OP_DISCONNECT 5u
#define MIPIO_OP_CACHE_TIMES 6u
struct MipioMiscRequest {
    DWORD operation;
    DWORD argument;
    DWORD unused[6];
    DWORD success;  // out: non-zero when the operation was carried out
    DWORD error;    // out: 2 when the driver could not allocate memory
    DWORD unused2[6];
};
static_assert(sizeof(MipioMiscRequest) == 64);
static_assert(offsetof(MipioMiscRequest, success) == 32);

struct MipioChannelParams {
    DWORD byteSwap;  // 1 yes, 0 no
    DWORD unused1;
    DWORD nToOne;  // n-to-1 count for buffer combining
    DWORD unused[5];
};
static_assert(sizeof(MipioChannelParams) == 32);

// Read as error status (errorFlag, errors) or as the peer's crash record.
#define MIPIO_ERROR_RECORD 4380
#define MIPIO_CRASH_DATA_OFFSET 292
struct MipioErrorRecord {
    DWORD errorFlag;
    DWORD errors[7];  // +4 .. +28; as a crash record +4 version, +8 size,
                      // +12 code, +16 line, +20 core-dump flag
    DWORD unused;
    char file[256];  // +36
    BYTE data[MIPIO_ERROR_RECORD - MIPIO_CRASH_DATA_OFFSET];  // +292
};
static_assert(sizeof(MipioErrorRecord) == MIPIO_ERROR_RECORD);
static_assert(offsetof(MipioErrorRecord, file) == 36);
static_assert(offsetof(MipioErrorRecord, data) == MIPIO_CRASH_DATA_OFFSET);
