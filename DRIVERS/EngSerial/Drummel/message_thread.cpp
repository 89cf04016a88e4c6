// Drummel's message thread: prints the events and push packets the driver
// delivers while the tests run, and answers the engine's attention requests.
#include "driver_tests.h"
#include "drummel.h"

namespace {

constexpr WORD kSr100 = 0x00C8;

DWORD MessageThreadStart(LPVOID param);

DWORD MessageThread(EngineContext* engine) {
    HANDLE handles[3] = {engine->eventQueue, engine->pushQueue, engine->stopEvent};
    for (;;) {
        DWORD w = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (w == WAIT_FAILED) {
            PrintFormat("Message Wait Failed, bailing out %08x\r\n", GetLastError());
            return 1;
        }
        if (w == WAIT_TIMEOUT) {
            PrintFormat("Unexpected timeout in Message Wait, bailing out %08x\r\n", w);
            return 2;
        }
        if (w > WAIT_OBJECT_0 + 2) {
            PrintFormat("Unexpected message event signaled, %08x\r\n", w);
            return 3;
        }
        DWORD read = 0, flags = 0;
        if (w == WAIT_OBJECT_0 + 2) {
            PrintText("Message Thread got Stop signal\r\n");
            return 0;
        }
        if (w == WAIT_OBJECT_0) {
            EngineEvent e = {};
            if (!ReadMsgQueue(engine->eventQueue, &e, sizeof e, &read, 0, &flags) ||
                read != sizeof e) {
                PrintFormat("Error reading event Queue %08x\r\n", GetLastError());
                return 4;
            }
            PrintFormat("Event Type: %d, Subtype: %d, Timestamp: %I64d\r\n", e.type, e.subtype,
                        e.timestamp);
            continue;
        }
        PushPacket p = {};
        if (!ReadMsgQueue(engine->pushQueue, &p, sizeof p, &read, 0, &flags) || read != sizeof p) {
            PrintFormat("Error reading message Queue %08x\r\n", GetLastError());
            return 4;
        }
        if (p.size != 4) {
            PrintFormat("Push Packet: %d bytes, %02x %02x %02x %02x, Timestamp: %I64d\r\n", p.size,
                        p.data[0], p.data[1], p.data[2], p.data[3], p.timestamp);
            continue;
        }
        PrintFormat("Push Packet: c=%02x%02x s=%02x%02x Timestamp: %I64d\r\n", p.data[0], p.data[1],
                    p.data[2], p.data[3], p.timestamp);
        WORD word = static_cast<WORD>((p.data[0] << 8) | p.data[1]);
        WORD status = static_cast<WORD>((p.data[2] << 8) | p.data[3]);
        if (word != kSr100 || !(status & 0x02) || !engine->rereadOnPush) continue;
        StatusPair pairs[10];
        ReadStatusChain(engine, pairs, 10);
        for (const StatusPair& pair : pairs) {
            if (pair.word != StatusWord(123)) continue;
            EngineExchange x;
            InitExchange(&x, engine);
            PrintFormat("  SR123 = %04x\r\n", pair.status);
            PrintFormat("  EEC60 = %04x\r\n", SendStatusRequest(&x, 0x2A40));
        }
    }
}

DWORD MessageThreadStart(LPVOID param) {
    PrintFormat("Start Message Static eng=%08x\r\n", HandleValue(param));
    return MessageThread(static_cast<EngineContext*>(param));
}

}  // namespace

int EnsureEventQueue(EngineContext* engine) {
    if (engine->eventQueue) return 1;
    if (EnsureEngineOpen(engine) && GetEventQueue(engine)) return 1;
    DWORD error = GetLastError();
    PrintFormat("Unable to obtain event queue handle. err = %d\r\n", error);
    ReportEngineError(error);
    return 0;
}

int EnsurePushQueue(EngineContext* engine) {
    if (engine->pushQueue) return 1;
    if (EnsureEngineOpen(engine) && GetPushQueue(engine)) return 1;
    DWORD error = GetLastError();
    PrintFormat("Unable to obtain push queue handle. err = %d\r\n", error);
    ReportEngineError(error);
    return 0;
}

int ReadEventQueue(EngineContext* engine, DWORD timeoutMs, EngineEvent* event) {
    if (!EnsureEventQueue(engine)) return 0;
    PrintFormat("Reading event queue. handle = %08x\r\n", HandleValue(engine->eventQueue));
    DWORD read = 0, flags = 0;
    return ReadMsgQueue(engine->eventQueue, event, sizeof *event, &read, timeoutMs, &flags) ? 1 : 0;
}

int ReadPushQueue(EngineContext* engine, DWORD timeoutMs, PushPacket* packet) {
    if (!EnsurePushQueue(engine)) return 0;
    PrintFormat("Reading push queue. handle = %08x\r\n", HandleValue(engine->pushQueue));
    DWORD read = 0, flags = 0;
    return ReadMsgQueue(engine->pushQueue, packet, sizeof *packet, &read, timeoutMs, &flags) ? 1
                                                                                             : 0;
}

int StartMessageThread(EngineContext* engine) {
    if (!EnsureEventQueue(engine) || !EnsurePushQueue(engine)) return 0;
    // One message thread per run: a second start finds it running.
    if (engine->thread) return 1;
    engine->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!engine->stopEvent) return 0;
    PrintText("Starting Message Thread\r\n");
    engine->rereadOnPush = 1;
    engine->thread = CreateThread(nullptr, 0, MessageThreadStart, engine, 0, nullptr);
    if (!engine->thread) {
        CloseHandle(engine->stopEvent);
        engine->stopEvent = nullptr;
        return 0;
    }
    EngineExchange x;
    InitExchange(&x, engine);
    PrintFormat("  EEC53 = %04x\r\n", SendStatusRequest(&x, 0x23FF));
    PrintFormat("  EEC54 = %04x\r\n", SendStatusRequest(&x, 0x24FF));
    return 1;
}

void StopMessageThread(EngineContext* engine) {
    if (engine->thread && engine->stopEvent) {
        PrintText("Stopping message Queue. Set Signal\r\n");
        SetEvent(engine->stopEvent);
        // A second for the thread to end, as it ends at once when idle; one
        // still inside a request ends when the request does, and no thread is
        // left running after the tests.
        if (WaitForSingleObject(engine->thread, 1000) == WAIT_TIMEOUT)
            WaitForSingleObject(engine->thread, INFINITE);
        CloseHandle(engine->thread);
        CloseHandle(engine->stopEvent);
        engine->thread = engine->stopEvent = nullptr;
    }
    CloseDriver(&engine->driver);
}
