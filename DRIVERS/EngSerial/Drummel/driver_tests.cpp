// Drummel's checks of the engine serial driver itself: bad requests, open and
// close rules, framing, queues, diagnostic requests and the exchanges.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drummel.h"
#include "driver_tests.h"
#include "platform/power.h"
#include "platform/state_dump.h"

namespace {

const char kSamples[] =
    ".Packet: 00 00 a1.Frame: 89 00 00 a1 a5 cb 8a.Packet: 02 01 c0.Frame: 89 02 01 c0 84 1d "
    "8a.Packet: 01 00 c8 00 02.Frame: 89 01 00 c8 00 02 05 45 8a.Packet: 80 00 02 00 07 00 "
    "20.Frame: 89 80 00 02 00 07 00 20 4e 88 a8 8a";

// Reads " %02x" groups until the text's next '.', at most `max`.
bool ReadHexBytes(const char* text, DWORD* pos, BYTE* out, DWORD max, DWORD* count) {
    *count = 0;
    while (text[*pos] == ' ') {
        unsigned v;
        int used = 0;
        if (sscanf(text + *pos, " %2x%n", &v, &used) != 1 || used == 0) return false;
        if (*count >= max) return false;
        out[(*count)++] = static_cast<BYTE>(v);
        *pos += static_cast<DWORD>(used);
    }
    return true;
}

bool Expect(const char* text, DWORD* pos, const char* word) {
    size_t n = strlen(word);
    if (strncmp(text + *pos, word, n) != 0) return false;
    *pos += static_cast<DWORD>(n);
    return true;
}

void PrintBytes(const BYTE* p, DWORD n) {
    for (DWORD i = 0; i < n; ++i) PrintFormat(" %02x", p[i]);
    PrintText("\r\n");
}

}  // namespace

int ParsePacketSample(PacketSample* s) {
    DWORD pos = s->position;
    if (kSamples[pos] == 0) return 0;
    BYTE packet[68];
    DWORD count = 0;
    bool ok = Expect(kSamples, &pos, ".Packet:") &&
              ReadHexBytes(kSamples, &pos, packet, sizeof packet, &count) && count >= 1 &&
              Expect(kSamples, &pos, ".Frame:") &&
              ReadHexBytes(kSamples, &pos, s->frame, sizeof s->frame, &s->frameCount);
    if (!ok) {
        PrintText("Bad packet sample data. (Test defect)\n");
        return 0;
    }
    s->flag = packet[0];
    s->dataCount = count - 1;
    memcpy(s->data, packet + 1, count - 1);
    s->position = pos;
    return 1;
}

void PrintPacketSample(const PacketSample* s) {
    PrintFormat("Packet: (%02x)", s->flag);
    for (DWORD i = 0; i < s->dataCount; ++i) PrintFormat(" %02x", s->data[i]);
    PrintText("\r\nFrame:   ");
    PrintBytes(s->frame, s->frameCount);
}

int TestFrame(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    PacketSample s = {};
    while (ParsePacketSample(&s)) {
        EnginePacket p = {};
        p.count = s.dataCount;
        p.flag = s.flag;
        memcpy(p.data, s.data, s.dataCount);
        EngineFrame f = {};
        if (!EngineIo(engine, ENG_IOCTL_PACKET_TO_FRAME, &p, sizeof p, &f, sizeof f)) {
            DWORD error = GetLastError();
            PrintFormat("Frame test failed. error=%d\r\n", error);
            ReportEngineError(error);
            return 0;
        }
        DWORD length = f.length > sizeof f.bytes ? sizeof f.bytes : f.length;
        if (f.length != s.frameCount) {
            PrintFormat("Frame size mismatch. Found %d, expected %d\r\n", f.length, s.frameCount);
            return 0;
        }
        if (memcmp(f.bytes, s.frame, length) != 0) {
            PrintText("Frame data mismatch\r\n");
            PrintPacketSample(&s);
            PrintText("Found:");
            PrintBytes(f.bytes, length);
            return 0;
        }
        PrintPacketSample(&s);
    }
    return 1;
}

int TestPacket(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    PacketSample s = {};
    while (ParsePacketSample(&s)) {
        EngineFrame f = {};
        f.length = s.frameCount;
        memcpy(f.bytes, s.frame, s.frameCount);
        EnginePacket p = {};
        if (!EngineIo(engine, ENG_IOCTL_FRAME_TO_PACKET, &f, sizeof f, &p, sizeof p)) {
            DWORD error = GetLastError();
            PrintFormat("Packet test failed. error=%d\r\n", error);
            ReportEngineError(error);
            return 0;
        }
        DWORD count = p.count > sizeof p.data ? sizeof p.data : p.count;
        if (p.count != s.dataCount) {
            PrintFormat("Packet size mismatch. Found %d, expected %d\r\n", p.count, s.dataCount);
            return 0;
        }
        if (p.flag != s.flag) {
            PrintFormat("Packet flag byte mismatch. Found %02x, expected %02x\r\n", p.flag, s.flag);
            return 0;
        }
        if (memcmp(p.data, s.data, count) != 0) {
            PrintText("Packet data mismatch\r\n");
            PrintPacketSample(&s);
            PrintText("Found:");
            PrintBytes(p.data, count);
            return 0;
        }
        PrintPacketSample(&s);
    }
    return 1;
}

int TestBadIoctl(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    BYTE in[84] = {}, out[84] = {};
    struct Step {
        DWORD code;
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
        DWORD expected;
        const char* accepted;
    };
    const Step steps[] = {
        {0xDEADBEEF, nullptr, 0, nullptr, 0, QZ_ERROR_UNRECOGNIZED_IOCTL, nullptr},
        {ENG_IOCTL_LINK_OPTIONS, nullptr, 0, nullptr, 0, ENG_ERROR_BUFFER,
         "Ioctl failed to detect missing input buffer\r\n"},
        {ENG_IOCTL_SEND_RETURN, in, 72, nullptr, 80, ENG_ERROR_BUFFER,
         "Ioctl failed to detect missing output buffer\r\n"},
        {ENG_IOCTL_EVENT_QUEUE, in, 20, out, 4, ENG_ERROR_BUFFER,
         "Ioctl failed to detect unexpected input buffer\r\n"},
        {ENG_IOCTL_FLUSH, nullptr, 0, out, 20, ENG_ERROR_BUFFER,
         "Ioctl failed to detect unexpected output buffer\r\n"},
        {ENG_IOCTL_SEND_RETURN, in, 71, out, 80, ENG_ERROR_BUFFER,
         "Ioctl failed to detect incorrect input buffer size\r\n"},
        {ENG_IOCTL_SEND_RETURN, in, 72, out, 84, ENG_ERROR_BUFFER,
         "Ioctl failed to detect incorrect output buffer size\r\n"},
    };
    for (const Step& s : steps) {
        if (EngineIo(engine, s.code, s.in, s.inSize, s.out, s.outSize)) {
            if (s.accepted)
                PrintText(s.accepted);
            else
                PrintFormat(
                    "ioctl call succeeded with a bad ioctl call, expected failure. ioctl: "
                    "%08x.\r\n",
                    s.code);
            return 0;
        }
        DWORD error = GetLastError();
        if (error != s.expected) {
            PrintFormat("Unexpected error code. found %08x, expected %08x\r\n", error, s.expected);
            return 0;
        }
    }
    PrintText("Test::BadIoctl: Success\r\n");
    return 1;
}

// Closes a handle twice: the first must succeed, the second fail with error 6.
// Returns 0 with *line set to the failure.
int CloseTwice(HANDLE h, int* failure) {
    if (!CloseHandle(h)) {
        *failure = 0;
        return 0;
    }
    if (CloseHandle(h)) {
        *failure = 1;
        return 0;
    }
    if (GetLastError() != ERROR_INVALID_HANDLE) {
        *failure = 2;
        return 0;
    }
    return 1;
}

int TestOpen1(EngineContext* engine) {
    StopMessageThread(engine);
    EnsureActivated(&engine->driver);
    if (!OpenEngine(engine)) {
        DWORD error = GetLastError();
        PrintText("Cannot open device driver.\r\n");
        ReportEngineError(error);
        return 0;
    }
    static const char* const kLines[] = {"Error Closing device driver.\r\n",
                                         "Error: Driver allowed multiple closes on a handle.\r\n",
                                         "Unexpected error code on double close.\r\n"};
    int failure = 0;
    int ok = CloseTwice(engine->driver.device, &failure);
    if (!ok) {
        DWORD error = GetLastError();
        PrintText(kLines[failure]);
        ReportEngineError(error);
    }
    engine->driver.device = nullptr;
    return ok;
}

int TestOpen3(EngineContext* engine) {
    StopMessageThread(engine);
    EngineContext* contexts[10] = {};
    int result = 1;
    for (int i = 0; i < 10 && result; ++i) {
        contexts[i] = static_cast<EngineContext*>(malloc(sizeof(EngineContext)));
        if (!contexts[i]) {
            result = 0;
            break;
        }
        InitEngineContext(contexts[i]);
        if (!OpenEngine(contexts[i])) {
            DWORD error = GetLastError();
            PrintFormat("Cannot open device driver. open count = %d\r\n", i);
            ReportEngineError(error);
            result = 0;
        }
    }
    static const int kOrder[10] = {0, 3, 6, 9, 2, 5, 8, 1, 4, 7};
    static const char* const kLines[] = {
        "Error Closing device driver. Close# %d, Open# %d\r\n",
        "Error: Driver allowed multiple closes on a handle. Close# %d, Open# %d\r\n",
        "Unexpected error code on double close. Close# %d, Open# %d\r\n"};
    for (int c = 0; c < 10 && result; ++c) {
        int o = kOrder[c];
        int failure = 0;
        if (!CloseTwice(contexts[o]->driver.device, &failure)) {
            DWORD error = GetLastError();
            PrintFormat(kLines[failure], c, o);
            ReportEngineError(error);
            result = 0;
        }
        contexts[o]->driver.device = nullptr;
        free(contexts[o]);
        contexts[o] = nullptr;
    }
    for (EngineContext* e : contexts) {
        if (!e) continue;
        if (e->driver.device) CloseHandle(e->driver.device);
        free(e);
    }
    return result;
}

int TestEvents(EngineContext* engine) {
    if (!EnsureEngineOpen(engine) || !EnsureEventQueue(engine)) return 0;
    PrintFormat("Event Queue handle: %08x\r\n", HandleValue(engine->eventQueue));
    if (!InjectEvent(engine, 1, 2)) return 0;
    PrintText("Ready to try to read event.\r\n");
    EngineEvent e = {};
    if (!ReadEventQueue(engine, 10000, &e)) {
        DWORD error = GetLastError();
        PrintFormat("Event test failed. err=%d\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    if (e.type != 1) {
        PrintFormat("Unexpected eventType. Found %d, expected %d\r\n", e.type, 1);
        return 0;
    }
    if (e.subtype != 2) {
        PrintFormat("Unexpected eventSubtype. Found %d, expected %d\r\n", e.subtype, 2);
        return 0;
    }
    PrintText("Test::Event success!\r\n");
    PrintFormat("  Event Type: %d, Subtype: %d, Timestamp: %I64d, 0x%I64x\r\n", e.type, e.subtype,
                e.timestamp, e.timestamp);
    return 1;
}

int TestPushPacket(EngineContext* engine) {
    if (!EnsureEngineOpen(engine) || !EnsurePushQueue(engine)) return 0;
    PrintFormat("Push Queue handle: %08x\r\n", HandleValue(engine->pushQueue));
    const BYTE bytes[4] = {100, 101, 102, 103};
    if (!InjectPushPacket(engine, bytes, 4)) return 0;
    PrintText("Ready to try to read.\r\n");
    NKDbgPrintfW(u"Does this work in an app?\r\n");
    PushPacket p = {};
    if (!ReadPushQueue(engine, 10000, &p)) {
        DWORD error = GetLastError();
        PrintFormat("PushPacket test failed. err=%d\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    if (p.size != 4) {
        PrintFormat("Unexpected byte count in push packet. Found %d, expected %d\r\n", p.size, 4);
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        if (p.data[i] != bytes[i]) {
            PrintFormat("Unexpected byte value. Index %d, found %d, expected %d\r\n", i, p.data[i],
                        bytes[i]);
            return 0;
        }
    }
    PrintText("Test::PushPacket success!\r\n");
    return 1;
}

int TestPeek(EngineContext* engine) {
    DiagnosticPeek p = {};
    if (!DiagnosticPeekRequest(engine, &p, sizeof p)) {
        DWORD error = GetLastError();
        PrintText("Diagnostic Peek Failed\r\n");
        ReportEngineError(error);
        return 0;
    }
    PrintText("Diagnostic Peek:\r\n");
    PrintFormat("Debug Zone Mask:    %08x\r\n", p.zoneMask);
    PrintFormat("Open Count:         %8d\r\n", p.openCount);
    return 1;
}

int TestSetDiagnosticMode(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    DWORD mask = 2, old = 0;
    if (!EngineIo(engine, ENG_IOCTL_DEBUG_ZONES, &mask, 4, &old, 4)) {
        DWORD error = GetLastError();
        PrintFormat("Error setting debug zones. error=%d\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    PrintFormat("  Changed debug zones. old = %08x, new = %08x\r\n", old, mask);
    PrintText("  Resetting zone mask.\r\n");
    DWORD previous = 0;
    if (!EngineIo(engine, ENG_IOCTL_DEBUG_ZONES, &old, 4, &previous, 4)) {
        DWORD error = GetLastError();
        PrintFormat("Error resetting debug zones. error=%d\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    if (previous != mask) {
        PrintFormat("Unexpected zone mask. Found %08x, expected %08x.\r\n", previous, mask);
        return 0;
    }
    PrintText("Test::SetDiagnosticMode: Success\r\n");
    return 1;
}

int TestSendReturn16(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    PrintText("SendReturn16 Test: Expect EngIoctlStubError\r\n");
    BYTE in[40] = {}, out[48] = {};
    if (EngineIo(engine, ENG_IOCTL_SEND_RETURN16, in, sizeof in, out, sizeof out)) {
        PrintText("SendReturn16 Error. Expected error, but Ioctl reported success\r\n");
        return 0;
    }
    DWORD error = GetLastError();
    if (error != ENG_ERROR_STUB) {
        PrintFormat("SendReturn16 Error. err = %d\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    PrintText("SendReturn16 Success: Received EngIoctlStubError\r\n");
    return 1;
}

int TestPower(bool resume) {
    DWORD rc = SetDevicePower(u"ENG1:", POWER_NAME, resume ? D0 : D4);
    if (rc == ERROR_SUCCESS) {
        ce_printf(resume ? "Setting Resume Powerstate success.\n"
                         : "Setting Suspend Powerstate success.\n");
        return 1;
    }
    // The system's message is wide text: printed as such, not cut to its
    // first character.
    WCHAR text[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, rc, 0, text, 256, nullptr);
    ce_printf("ERROR: %S\n", text);
    return 0;
}

int TestBoardId(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    PrintFormat("Formatter ID:0x%x\r\n", engine->boardId);
    PrintFormat("%s\r\n", BoardProductName(engine->boardId));
    return 1;
}

int TestDumpAll(EngineContext* engine) {
    EnsureEngineOpen(engine);
    const DWORD size = 200000;
    PrintFormat("Buffer Size %d\r\n", size);
    char* buffer = static_cast<char*>(malloc(size));
    if (!buffer) return 1;
    struct Dump {
        DWORD request;
        const char* title;
    };
    const Dump dumps[] = {{ENG_IOCTL_DUMP_ERROR_LOG, "Engine Serial Error Log:"},
                          {ENG_IOCTL_DUMP_OMBRIX, "Engine Serial Ombrix State:"},
                          {ENG_IOCTL_DUMP_HISTORY, "Engine Serial History Buffer:"},
                          {ENG_IOCTL_DUMP_INTERNAL, "Engine Serial Internal State:"}};
    for (const Dump& d : dumps) {
        StateDumpRequest r = {size, static_cast<DWORD>(reinterpret_cast<uintptr_t>(buffer))};
        BYTE unused[8];
        buffer[0] = 0;
        if (!EngineIo(engine, d.request, &r, sizeof r, unused, sizeof unused)) continue;
        buffer[size - 1] = 0;
        PrintFormat("%s\r\n", d.title);
        PrintLongText(buffer);
    }
    free(buffer);
    return 1;
}

unsigned HandleValue(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }
