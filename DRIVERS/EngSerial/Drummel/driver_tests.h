// The tests of Drummel, by group; each returns 1 (pass) or 0 (fail).
#pragma once

#include "drummel.h"

unsigned HandleValue(HANDLE h);
const char* BoardProductName(DWORD boardId);

// Driver checks.
int TestFrame(EngineContext* engine);
int TestPacket(EngineContext* engine);
int TestBadIoctl(EngineContext* engine);
int TestOpen1(EngineContext* engine);
int TestOpen3(EngineContext* engine);
int TestEvents(EngineContext* engine);
int TestPushPacket(EngineContext* engine);
int TestPeek(EngineContext* engine);
int TestSetDiagnosticMode(EngineContext* engine);
int TestSendReturn16(EngineContext* engine);
int TestPower(bool resume);
int TestBoardId(EngineContext* engine);
int TestDumpAll(EngineContext* engine);

// Exchanges.
int TestBaudrate(EngineContext* engine);
int TestSendReturn(EngineContext* engine);
int TestSendReturnMany(EngineContext* engine);
int SendMultiPacket(EngineContext* engine, DWORD attempts, DWORD words, DWORD timeoutMs);
int TestSendMultiPacketIncremental(EngineContext* engine);
bool MultiPacketName(const char* name, DWORD* attempts, DWORD* words, DWORD* timeoutMs);
int TestCommandStatus(EngineContext* engine);
int TestBaudrateReset(EngineContext* engine);

// Engine conversations.
int StartPrint(TestContext* test);
int TestMoveOnePage(TestContext* test);
int TestEngineStatus(EngineContext* engine);
int TestEngineInfo(EngineContext* engine);
int TestDeepSleep(EngineContext* engine);
int TestMovePaper(EngineContext* engine);
int TestMovePaper5(EngineContext* engine);
int TestGaps(TestContext* test);
