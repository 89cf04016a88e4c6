// The engine serial layer of Drummel (see engine_serial.h).
#include "engine_serial.h"

#include <cstring>

int EngineIo(EngineContext* engine, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
    // Callers preset every output field they read, so a field the driver's
    // answer leaves unwritten shows its preset.
    DWORD returned = 0;
    return DeviceIoControl(engine->driver.device, code, in, inSize, out, outSize, &returned,
                           nullptr)
               ? 1
               : 0;
}

namespace {

bool RunsAt250k(DWORD board) {
    return board == 520 || board == 524 || board == 542 || board == 772 || board == 773;
}

}  // namespace

const char* EngineErrorText(DWORD code) {
    switch (code) {
        case 0x2040101:
            return "Unrecognized Ioctl code.";
        case 0x2040102:
            return "Unsupported baudrate.";
        case 0x2040103:
            return "Invalid Send Count.";
        case 0x2040104:
            return "Ioctl stub, function not implement.";
        case 0x2040105:
            return "Unspecified generic driver error.";
        case 0x2040107:
            return "Handle is not Open.";
        case 0x2040108:
            return "Packet is missing header byte.";
        case 0x2040109:
            return "Internal Driver Assert.";
        case 0x204010A:
            return "Packet is missing footer byte.";
        case 0x204010B:
            return "CRC Error.";
        case 0x204010D:
            return "SendReturn Timeout";
        case 0x204010E:
            return "Unexpected Return Packet";
        case 0x204010F:
            return "Send Packet Pending.";
        default:
            return "Unrecognized QZ error code.";
    }
}

void ReportEngineError(DWORD code) { ReportDriverErrorCode(code ? code : GetLastError()); }

void InitEngineContext(EngineContext* engine) {
    memset(engine, 0, sizeof *engine);
    engine->resetBaud = 9600;
    engine->targetBaud = 230000;
}

void InitExchange(EngineExchange* x, EngineContext* engine, DWORD timeoutMs) {
    memset(x, 0, sizeof *x);
    x->engine = engine;
    x->request.timeoutMs = timeoutMs;
    x->success = 1;
}

WORD WithParity(WORD word) {
    return __builtin_popcount(word) % 2 == 0 ? static_cast<WORD>(word ^ 1) : word;
}

WORD StatusWord(unsigned n) { return WithParity(static_cast<WORD>(n << 1)); }

int SendReturn(EngineContext* engine, SendReturnRequest* request) {
    // The reply record follows the request in the exchange.
    SendReturnReply* reply = reinterpret_cast<SendReturnReply*>(request + 1);
    return EngineIo(engine, ENG_IOCTL_SEND_RETURN, request, sizeof *request, reply, sizeof *reply);
}

int SendReturnPacket(EngineExchange* x) {
    x->success = 1;
    x->success = static_cast<BYTE>(SendReturn(x->engine, &x->request));
    if (!x->success) {
        DWORD error = GetLastError();
        PrintText("Packet Send/Return Error: ");
        ReportEngineError(error);
    }
    return x->success;
}

WORD SendStatusRequest(EngineExchange* x, WORD word) {
    word = WithParity(word);
    x->request.count = 2;
    x->request.bytes[0] = static_cast<BYTE>(word >> 8);
    x->request.bytes[1] = static_cast<BYTE>(word);
    // Preset, so reply bytes the driver does not write read as 0.
    memset(&x->reply, 0, sizeof x->reply);
    SendReturnPacket(x);
    return static_cast<WORD>(x->reply.bytes[0] * 256 + x->reply.bytes[1]);
}

int ReadStatusChain(EngineContext* engine, StatusPair* pairs, int n) {
    for (int i = 0; i < n; ++i) pairs[i] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    EngineExchange x;
    InitExchange(&x, engine, 500);
    int used = 0;
    auto read = [&](unsigned sr) { return SendStatusRequest(&x, StatusWord(sr)); };
    auto append = [&](unsigned sr, WORD status) {
        if (status != 0 && used < n) pairs[used++] = {StatusWord(sr), status};
    };
    WORD sr2 = read(2);
    if (sr2 == 0 || n == 0) return 1;
    pairs[used++] = {StatusWord(2), sr2};
    if (sr2 & 0x80)
        for (unsigned sr : {3u, 4u, 5u, 61u, 117u}) append(sr, read(sr));
    if (sr2 & 0x10) {
        WORD sr1 = read(1);
        append(1, sr1);
        if (sr1 & 0x1000)
            for (unsigned sr : {10u, 113u}) append(sr, read(sr));
    }
    if (sr2 & 0x02) {
        WORD sr31 = read(31);
        if (sr31 == 0 || used >= n) return 1;
        append(31, sr31);
        if (sr31 & 0x80) append(123, read(123));
    }
    return 1;
}

int SetBaudrate(EngineContext* engine, DWORD wanted) {
    BaudReply r = {0, 0};
    if (!EngineIo(engine, ENG_IOCTL_SET_BAUD, &wanted, sizeof wanted, &r, sizeof r)) return 0;
    engine->setBaud = wanted;
    engine->engineBaud = r.engine;
    engine->formatterBaud = r.formatter;
    return 1;
}

int GetBoardId(EngineContext* engine) {
    DWORD id = 0xFFFFFFFFu;
    if (!EngineIo(engine, ENG_IOCTL_BOARD_ID, nullptr, 0, &id, sizeof id)) {
        PrintFormat("Get Board ID failed. err = %04x.\r\n", GetLastError());
        return 0;
    }
    engine->boardId = id;
    return 1;
}

int InjectEvent(EngineContext* engine, DWORD type, DWORD subtype) {
    DWORD e[2] = {type, subtype};
    if (EngineIo(engine, ENG_IOCTL_INJECT_EVENT, e, sizeof e, nullptr, 0)) return 1;
    DWORD error = GetLastError();
    PrintFormat("Error trying to inject event. err = %d\r\n", error);
    ReportEngineError(error);
    return 0;
}

int InjectPushPacket(EngineContext* engine, const BYTE* data, DWORD size) {
    BYTE p[68] = {};
    if (size > 64) size = 64;
    memcpy(p, &size, 4);
    memcpy(p + 4, data, size);
    if (EngineIo(engine, ENG_IOCTL_INJECT_PUSH, p, sizeof p, nullptr, 0)) return 1;
    DWORD error = GetLastError();
    PrintFormat("Error trying to inject push packet. err = %d\r\n", error);
    ReportEngineError(error);
    return 0;
}

int ResetFormatterBaudrate(EngineContext* engine) {
    return EngineIo(engine, ENG_IOCTL_RESET_FORMATTER_BAUD, nullptr, 0, nullptr, 0);
}

int GetPushQueue(EngineContext* engine) {
    DWORD h = 0;
    if (!EngineIo(engine, ENG_IOCTL_PUSH_QUEUE, nullptr, 0, &h, sizeof h)) return 0;
    engine->pushQueue = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
    return 1;
}

int GetEventQueue(EngineContext* engine) {
    DWORD h = 0;
    if (!EngineIo(engine, ENG_IOCTL_EVENT_QUEUE, nullptr, 0, &h, sizeof h)) return 0;
    engine->eventQueue = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
    return 1;
}

int OpenEngine(EngineContext* engine) {
    engine->driver.device =
        CreateFileW(u"Eng1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (engine->driver.device == INVALID_HANDLE_VALUE) {
        engine->driver.device = nullptr;
        return 0;
    }
    if (GetBoardId(engine) && RunsAt250k(engine->boardId)) {
        engine->resetBaud = 9615;
        engine->targetBaud = 250000;
    }
    return 1;
}

int EnsureEngineOpen(EngineContext* engine) {
    if (engine->driver.device) return 1;
    if (OpenEngine(engine)) return 1;
    DWORD error = GetLastError();
    PrintText("Cannot open device driver.\r\n");
    ReportEngineError(error);
    return 0;
}

int EnsureBaudrate(EngineContext* engine) {
    if (!EnsureEngineOpen(engine)) return 0;
    if (engine->targetBaud == engine->setBaud) return 1;
    if (SetBaudrate(engine, engine->targetBaud)) return 1;
    DWORD error = GetLastError();
    PrintFormat("Set Baudrate Failed. baudrate = %d. formatter = %d, engine = %d\r\n",
                engine->targetBaud, engine->formatterBaud, engine->engineBaud);
    ReportEngineError(error);
    return 0;
}

int DiagnosticPeekRequest(EngineContext* engine, void* buffer, DWORD size) {
    if (!EnsureEngineOpen(engine)) return 0;
    return EngineIo(engine, ENG_IOCTL_PEEK, nullptr, 0, buffer, size);
}
