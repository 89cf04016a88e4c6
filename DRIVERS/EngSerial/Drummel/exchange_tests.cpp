// Drummel's send/return exchange tests: baud rates, loopback replies,
// multi-word requests and raw command words.
#include <cstdlib>
#include <cstring>

#include "driver_tests.h"
#include "drummel.h"

namespace {

double Difference(DWORD formatter, DWORD engine) {
    if (formatter + engine == 0) return 0.0;
    double d = formatter > engine ? formatter - engine : engine - formatter;
    return d * 200.0 / (static_cast<double>(formatter) + engine);
}

// Checks a loopback reply: as many bytes as sent, each the sent byte plus 3.
// `prefix` is printed before each failure line ("" or "%d: ").
int CheckLoopback(const SendReturnRequest& rq, const SendReturnReply& rp, int number) {
    char prefix[16] = "";
    if (number >= 0) _snprintf(prefix, sizeof prefix, "%d: ", number);
    if (rp.count != rq.count) {
        PrintFormat("%sSend Return Count error. count = %d, expected = %d\r\n", prefix, rp.count,
                    rq.count);
        return 0;
    }
    for (DWORD j = 0; j < rq.count && j < sizeof rp.bytes; ++j) {
        BYTE want = static_cast<BYTE>(rq.bytes[j] + 3);
        if (rp.bytes[j] != want) {
            PrintFormat("%sUnexpected byte value. Index %d, found %d, expected %d\r\n", prefix, j,
                        rp.bytes[j], want);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int TestBaudrate(EngineContext* engine) {
    const DWORD baud = 230000;
    PrintFormat("Test baudrate %d. Expect success.\r\n", baud);
    if (!EnsureEngineOpen(engine)) return 0;
    if (!SetBaudrate(engine, baud)) {
        DWORD error = GetLastError();
        PrintFormat(
            "Set Baudrate Failed: err = %08x.\r\n  baudrate = %d. formatter = %d, engine = "
            "%d\r\n  Difference %4.1f%%.\r\n",
            error, baud, engine->formatterBaud, engine->engineBaud,
            Difference(engine->formatterBaud, engine->engineBaud));
        ReportEngineError(error);
        return 0;
    }
    PrintFormat(
        "Test::SetBaudrate success.\r\n  target %d, formatter %d, engine %d.\r\n  Difference "
        "%4.1f%%.\r\n",
        baud, engine->formatterBaud, engine->engineBaud,
        Difference(engine->formatterBaud, engine->engineBaud));
    PrintText("Baudrate set, testing various packet sizes\r\n");
    EngineExchange x;
    InitExchange(&x, engine, 1000);
    for (DWORD words = 1; words <= 5; ++words) {
        x.request.count = 2 * words;
        for (DWORD w = 0; w < words; ++w) {
            x.request.bytes[2 * w] = 0x00;
            x.request.bytes[2 * w + 1] = 0x92;  // SR73
        }
        memset(&x.reply, 0, sizeof x.reply);
        if (!SendReturn(engine, &x.request)) {
            DWORD error = GetLastError();
            PrintFormat("Send Return Error. err = %08x\r\n", error);
            ReportEngineError(error);
            return 0;
        }
        if (x.reply.count != x.request.count) {
            PrintFormat("Send Return Count error. count = %d, expected = %d\r\n", x.reply.count,
                        x.request.count);
            return 0;
        }
        PrintFormat("Success, %d command packet\r\n", words);
    }
    return 1;
}

int TestSendReturn(EngineContext* engine) {
    PrintText("Send Return test\r\n");
    if (!EnsureBaudrate(engine)) return 0;
    EngineExchange x;
    InitExchange(&x, engine, 700);
    x.request.count = 10;
    for (BYTE i = 0; i < 10; ++i) x.request.bytes[i] = i;
    if (!SendReturn(engine, &x.request)) {
        DWORD error = GetLastError();
        PrintFormat("Send Return Error. err = %08x\r\n", error);
        ReportEngineError(error);
        return 0;
    }
    if (!CheckLoopback(x.request, x.reply, -1)) return 0;
    PrintText("Send Return Test: Success\r\n");
    return 1;
}

int TestSendReturnMany(EngineContext* engine) {
    PrintText("Send Return Multiple test\r\n");
    if (!EnsureBaudrate(engine)) return 0;
    EngineExchange x;
    for (int i = 0; i < 100; ++i) {
        InitExchange(&x, engine, static_cast<DWORD>((i % 62) * 20 + 540));
        x.request.count = static_cast<DWORD>(i % 62 + 2);
        for (DWORD j = 0; j < x.request.count; ++j) x.request.bytes[j] = static_cast<BYTE>(i + j);
        if (!SendReturn(engine, &x.request)) {
            DWORD error = GetLastError();
            PrintFormat("%d: Send Return Error. err = %08x\r\n", i, error);
            ReportEngineError(error);
            return 0;
        }
        if (!CheckLoopback(x.request, x.reply, i)) return 0;
    }
    PrintText("Send Return Test: Success\r\n");
    return 1;
}

int SendMultiPacket(EngineContext* engine, DWORD attempts, DWORD words, DWORD timeoutMs) {
    if (!EnsureBaudrate(engine)) return 0;
    PrintFormat("Baudrate set, testing full size packets for %d times\r\n", attempts);
    EngineExchange x;
    InitExchange(&x, engine, timeoutMs);
    int result = 0;
    for (DWORD a = 0; a < attempts; ++a) {
        x.request.count = 2 * words;
        for (DWORD w = 0; w < words; ++w) {
            x.request.bytes[2 * w] = 0x00;
            x.request.bytes[2 * w + 1] = 0x04;  // SR2
        }
        memset(&x.reply, 0, sizeof x.reply);
        result = 0;
        if (!SendReturn(engine, &x.request)) {
            DWORD error = GetLastError();
            PrintFormat("Send Return Error. Attempt=%d err = %08x\r\n", a, error);
            ReportEngineError(error);
        } else if (x.reply.count != x.request.count) {
            PrintFormat("Send Return Count error Attempt=%d . count = %d, expected = %d\r\n", a,
                        x.reply.count, x.request.count);
        } else {
            result = 1;
        }
    }
    PrintFormat("Cmd=%x%x, Sts=%x%x, InCnt=%x, OutCnt=%x, Timeout=%x\r\n", x.request.bytes[0],
                x.request.bytes[1], x.reply.bytes[0], x.reply.bytes[1], x.request.count,
                x.reply.count, x.request.timeoutMs);
    if (result) PrintText("Test Success\r\n");
    return result;
}

int TestSendMultiPacketIncremental(EngineContext* engine) {
    int result = 0;
    for (DWORD words = 1; words <= 32; ++words) {
        result = SendMultiPacket(engine, 1, words, 1000);
        if (!result) PrintFormat("Test failed at Packet Size=%d\r\n", words - 1);
    }
    return result;
}

// The names of the multi-packet tests: attempts, words, and the time-out kind.
bool MultiPacketName(const char* name, DWORD* attempts, DWORD* words, DWORD* timeoutMs) {
    static const char* const kNames[] = {
        "SendMultiPacket1_2",          "SendMultiPacket10_1",     "SendMultiPacket100_1",
        "SendMultiPacket10_5",         "SendMultiPacket100_5",    "SendMultiPacket1000_5",
        "SendMultiPacket10000_5",      "SendMultiPacket10000_10", "SendMultiPacket1_32",
        "SendMultiPacket100_32",       "SendMultiPacket500_32",   "SendMultiPacket1000_32",
        "SendMultiPacket10000_32",     "SendMultiPacket25000_32", "SendMultiPacket100000_1_25",
        "SendMultiPacket1000000_1_25", "SendMultiPacket100_32_T", "SendMultiPacket10000_32_T",
        "SendMultiPacket100000_32_T"};
    if (!strcmp(name, "SendSimpleMultiPacket")) {
        *attempts = *words = 1;
        *timeoutMs = 1000;
        return true;
    }
    for (const char* n : kNames) {
        if (strcmp(name, n) != 0) continue;
        const char* p = name + strlen("SendMultiPacket");
        char* end;
        *attempts = static_cast<DWORD>(strtoul(p, &end, 10));
        *words = static_cast<DWORD>(strtoul(end + 1, &end, 10));
        if (!strcmp(end, "_25"))
            *timeoutMs = 25;
        else if (!strcmp(end, "_T"))
            *timeoutMs = 5 * *words + 25;
        else
            *timeoutMs = 1000;
        return true;
    }
    return false;
}

int TestCommandStatus(EngineContext* engine) {
    SendReturnRequest rq = {};
    SendReturnReply rp = {};
    char word[20];
    DWORD n = 0;
    while (n < 32 && NextArgument(word, sizeof word)) {
        char* end = nullptr;
        unsigned long v = strtoul(word, &end, 16);
        // A word that is no 16-bit hexadecimal number is skipped.
        if (word[0] == 0 || *end != 0 || v > 0xFFFF) {
            PrintFormat("Not a number, %s\r\n", word);
            continue;
        }
        rq.bytes[2 * n] = static_cast<BYTE>(v >> 8);
        rq.bytes[2 * n + 1] = static_cast<BYTE>(v);
        ++n;
    }
    rq.count = 2 * n;
    rq.timeoutMs = 500;
    if (!EnsureBaudrate(engine)) {
        PrintText("Unable to establish engine communication\r\n");
        return 0;
    }
    struct {
        SendReturnRequest rq;
        SendReturnReply rp;
    } x = {rq, rp};
    if (!SendReturn(engine, &x.rq)) {
        DWORD error = GetLastError();
        PrintText("Packet Send/Return Error: ");
        ReportEngineError(error);
        return 0;
    }
    // Every word with the reply at its place; the reply is preset, so a
    // word the driver's answer does not reach shows 0.
    for (DWORD i = 0; i < n; ++i)
        PrintFormat("c=%04x s=%04x\r\n", (x.rq.bytes[2 * i] << 8) | x.rq.bytes[2 * i + 1],
                    (x.rp.bytes[2 * i] << 8) | x.rp.bytes[2 * i + 1]);
    return 1;
}

int TestBaudrateReset(EngineContext* engine) {
    PrintText("In Baudrate Reset\r\n");
    if (!EnsureBaudrate(engine)) {
        PrintText("Set baudrate failed.\r\n");
        return 0;
    }
    if (!ResetFormatterBaudrate(engine)) {
        DWORD error = GetLastError();
        PrintText("Reset baudarate failed.\r\n");
        ReportEngineError(error);
        return 0;
    }
    PrintText("Success, baudrate now set to simulatate a partial reset\r\n");
    PrintFormat("Engine at %d, Formatter at 9600\r\n", engine->targetBaud);
    return 1;
}
