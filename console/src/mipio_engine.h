// Message-channel requests and the transfer engine: one send-and/or-receive
// throughput run over an open channel, measured.
#pragma once

#include <cstdint>

#include "platform/mipio.h"

// One list of packets of a run.
struct MbpList {
    mbp* head;
    mbp* tail;
};

// One direction of a test run. The callers set enabled, base, areaSize,
// count, size, limit, data, progress and showRate and clear the rest.
struct MipioTestConfig {
    uint8_t enabled;
    uint8_t* base;      // start of this direction's area of channel memory
    uint32_t areaSize;  // bytes available from base
    uint32_t count;     // number of packets
    uint32_t size;      // bytes per packet
    int32_t limit;      // packets to transfer after the first; 0: no limit
    uint8_t data;       // send: fill with the test pattern; receive: check it
    uint8_t first;      // the start packet is outstanding
    uint8_t progress;   // up to five progress dots
    uint8_t showRate;   // print the rate at the end
    int32_t queued;     // packets handed to the driver after the first
    int32_t done;       // packets completed after the first
    int32_t nextMark;
    int32_t marks;
    uint64_t bytes;       // sum of len of the completed packets
    uint64_t bytesShown;  // bytes at the last statistics line
    int64_t rateBytes;    // done times size
    MbpList queue;        // packets waiting to be handed to the driver
    MbpList spare;        // packets kept back
    uint32_t startSec, startUsec;
    uint32_t endSec, endUsec;
    float elapsed;
    float rate;
};

// The channel's semaphore names, "<last three letters of the base><n>_rd",
// "_wr" and "_er"; the channel menu formats them at entry.
void formatMipioSemaphoreNames(const char* baseName, int32_t channel);
// 0 rd, 1 wr, 2 er.
const char16_t* mipioSemaphoreName(int which);

// Returns 1 when every enabled direction completed its limit, 0 when the run
// stopped on a failure; a failed data check ends the program.
int runMipioTransfer(int32_t channel, MipioTestConfig* send, MipioTestConfig* receive,
                     int statistics);
// Prints the channel driver's log text for the channels first to last.
void dumpMipioLog(int32_t channel, uint32_t first, uint32_t last);
// The same loop, for the menu: a text that fills the whole buffer is reported
// as an overflow before it is shown.
void dumpMipioLogChecked(int32_t channel, uint32_t first, uint32_t last);

// Microseconds since 1970 from the platform's file time.
uint64_t mipioMicros();
// The rate's scaled value and unit: G, M, K or a blank.
void mipioRateUnit(float rate, float* scaled, char* unit);
// Prints " Transferred N bytes in S seconds" and the rate line for bytes
// moved between two times in microseconds since 1970.
void reportTransfer(uint64_t bytes, uint64_t startMicros, uint64_t endMicros);
