// Drummel: the engine serial driver tests, the message thread and the
// exported entry, on the harness framework and the engine serial layer.
#pragma once

#include "engine_serial.h"

struct TestContext {
    EngineContext* engine;
    BYTE engineInitialised;  // the first reservation ran the engine initialisation
    BYTE reserved[3];
    DWORD colourMode;       // 1 colour, 0 mono: the EEC30 word
    DWORD maxReservation;   // highest page reservation id
    DWORD nextReservation;  // 1 to the maximum
};
static_assert(sizeof(TestContext) == 20);

void InitTestContext(TestContext* test, EngineContext* engine);

// The next word of the argument list (the main loop's words, or none) into
// the buffer; 0 at the end of the list.
int NextArgument(char* buffer, size_t size);

int DrummelRunTest(const char* name, TestContext* test);

// The message thread.
int StartMessageThread(EngineContext* engine);
void StopMessageThread(EngineContext* engine);
int EnsureEventQueue(EngineContext* engine);
int EnsurePushQueue(EngineContext* engine);
// One event (16 bytes) or push packet (80 bytes) from the driver's queue,
// waiting up to `timeoutMs`; the queue handle is fetched first when needed.
int ReadEventQueue(EngineContext* engine, DWORD timeoutMs, EngineEvent* event);
int ReadPushQueue(EngineContext* engine, DWORD timeoutMs, PushPacket* packet);

// Engine conversations used by several tests.
int EngineInit(EngineContext* engine);
int MakeReservation(TestContext* test);
int StartPrint1(EngineContext* engine);
int MovePages(TestContext* test, long n);
int FavoriteSRs(EngineContext* engine);

// The packet samples of the framing tests.
struct PacketSample {
    BYTE flag;
    BYTE data[67];
    DWORD dataCount;
    BYTE frame[140];
    DWORD frameCount;
    DWORD position;
};
static_assert(sizeof(PacketSample) == 220);
int ParsePacketSample(PacketSample* sample);
void PrintPacketSample(const PacketSample* sample);

int DrummelMain(int count, WCHAR** words);

namespace HastumEngine {
__attribute__((visibility("default"))) int InvokeEngineCommand(char* command);
}
