// Imbry: the engine link driver tests, on the harness framework. The driver
// "TWC1:" sends engine messages and delivers received messages and error
// events into two message queues that Imbry creates and hands to it.
#pragma once

#include <cstdint>

#include "framework/harness.h"
#include "platform/msgqueue.h"
#include "platform/twc.h"

// The state of one run: error queue, device, activation, receive queue.
struct LinkContext {
    HANDLE errorQueue;
    DriverContext driver;
    HANDLE rxQueue;
};
static_assert(sizeof(LinkContext) == 16);

// One payload of a table-driven message test.
struct TestVector {
    uint32_t count;
    uint8_t bytes[64];
};
static_assert(sizeof(TestVector) == 68);

constexpr DWORD kLinkQueueTimeoutMs = 3000;

// Installs the test-vector tables of a device instance (only 0 has any).
int SelectLinkDevice(int instance);

// Request wrappers of "TWC1:".
int GetLinkInfo(LinkContext* context, TWLinkInfo* info);
int LinkSetup(LinkContext* context, DWORD baudRate, HANDLE rxQueue, HANDLE errorQueue, BYTE count,
              const BYTE* bytes);
int SendLinkMessage(LinkContext* context, WORD messageId, BYTE paramA, BYTE paramB, DWORD length,
                    const BYTE* payload);
int SetLinkPower(LinkContext* context, BYTE domain, BYTE on);
int SetLinkTermination(LinkContext* context, BYTE on);
int ResetLinkCanErrors(LinkContext* context);
int InjectLinkMessage(LinkContext* context, const BYTE* bytes, DWORD length);
int InjectLinkEvent(LinkContext* context, DWORD word1, DWORD word2);
int DumpLinkState(LinkContext* context, DWORD request, char* buffer, DWORD size);
int ReadMessageQueue(LinkContext* context, void* buffer, DWORD size, DWORD* count);
int ReadEventQueue(LinkContext* context, void* buffer, DWORD* count);
int CreateLinkQueues(LinkContext* context);
void CloseLinkQueues(void* context);

// The program.
int ImbryRunTest(const char* name, void* context, ArgumentCursor& args);
void ImbryDumpAll(void* context);
int ImbryMain(int count, WCHAR** words);
