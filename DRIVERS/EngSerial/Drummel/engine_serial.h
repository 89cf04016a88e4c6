// Drummel's engine serial layer: the engine context, the command words and
// their parity, the send/return exchange, the status chain and the wrappers
// of the engine serial driver's requests.
#pragma once

#include <cstdint>

#include "framework/harness.h"
#include "platform/eng.h"
#include "platform/msgqueue.h"

// The state of one run's engine.
struct EngineContext {
    DriverContext driver;  // "Eng1:" and its activation
    HANDLE pushQueue;      // read side of the driver's push-packet queue
    HANDLE eventQueue;     // read side of the driver's event queue
    HANDLE thread;         // the message thread
    HANDLE stopEvent;      // stops the message thread
    DWORD engineBaud;      // rates reported by the last successful baud request
    DWORD formatterBaud;
    DWORD setBaud;  // rate of the last successful baud request
    DWORD boardId;
    DWORD resetBaud;    // 9600; 9615 on the boards that run at 250000
    DWORD targetBaud;   // 230000; 250000 on those boards
    BYTE rereadOnPush;  // the message thread re-reads the status on push packets
};
static_assert(sizeof(EngineContext) == 52);

// Zeroed, with the initial rates.
void InitEngineContext(EngineContext* engine);

// One request and its reply, reused for a series of status requests.
struct EngineExchange {
    EngineContext* engine;
    SendReturnRequest request;
    SendReturnReply reply;
    BYTE success;
};
void InitExchange(EngineExchange* x, EngineContext* engine, DWORD timeoutMs = 500);

struct StatusPair {
    DWORD word;
    DWORD status;
};
static_assert(sizeof(StatusPair) == 8);

constexpr WORD kRefusedAnswer = 0xA000;

// The command word with odd parity: bit 0 inverted when the count of ones is even.
WORD WithParity(WORD word);
WORD StatusWord(unsigned n);  // SRn

// One request of the engine serial driver on the run's device handle.
int EngineIo(EngineContext* engine, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize);
int SendReturn(EngineContext* engine, SendReturnRequest* request);
int SendReturnPacket(EngineExchange* x);
// The 16-bit reply to one word (parity applied); x->success says whether it came.
WORD SendStatusRequest(EngineExchange* x, WORD word);
int ReadStatusChain(EngineContext* engine, StatusPair* pairs, int n);

int SetBaudrate(EngineContext* engine, DWORD wanted);
int GetBoardId(EngineContext* engine);
int InjectEvent(EngineContext* engine, DWORD type, DWORD subtype);
int InjectPushPacket(EngineContext* engine, const BYTE* data, DWORD size);
int ResetFormatterBaudrate(EngineContext* engine);
int GetPushQueue(EngineContext* engine);
int GetEventQueue(EngineContext* engine);
int OpenEngine(EngineContext* engine);
int EnsureEngineOpen(EngineContext* engine);
int EnsureBaudrate(EngineContext* engine);
int DiagnosticPeekRequest(EngineContext* engine, void* buffer, DWORD size);
// Drummel's driver-error reporter; a code of 0 means the last error.
void ReportEngineError(DWORD code);
const char* EngineErrorText(DWORD code);
