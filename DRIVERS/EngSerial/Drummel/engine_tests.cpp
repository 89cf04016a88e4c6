// Drummel's conversations with the print engine: status reads, engine
// initialisation, page reservations and printing.
#include <cstdlib>
#include <cstring>

#include "driver_tests.h"
#include "drummel.h"

namespace {

// The longest wait for a reservation's SR80 bit, a minute of polls: the bit
// of a reservation whose page never starts (an id reused before its page was
// printed, a dead engine that answers with every bit set) never clears, and
// the harness then fails the reservation instead of hanging.
constexpr int kMaxSr80Waits = 60;

WORD Sr(EngineExchange* x, unsigned n) { return SendStatusRequest(x, StatusWord(n)); }

// Sends an engine command and prints its line; false when it failed or was
// answered 0xA000 (then the "Problems with" line follows).
bool Command(EngineExchange* x, WORD word, const char* line, const char* problem) {
    WORD answer = SendStatusRequest(x, word);
    PrintFormat(line, answer);
    if (!x->success) return false;
    if (answer == kRefusedAnswer) {
        if (problem) PrintFormat(problem, answer);
        return false;
    }
    return true;
}

void PrintSr1Bits(WORD sr1) {
    static const struct {
        WORD bit;
        const char* text;
    } kBits[] = {{0x4000, "  Door Open\r\n"},    {0x2000, "  No Cartridge\r\n"},
                 {0x1000, "  Waiting\r\n"},      {0x800, "  Sleeping\r\n"},
                 {0x200, "  No Paper\r\n"},      {0x100, "  Paper Jam\r\n"},
                 {0x10, "  Urgent Stopping\r\n"}};
    for (const auto& b : kBits)
        if (sr1 & b.bit) PrintText(b.text);
}

// The fourth status line of the page tests: labelled SR80, it sends SR16.
void PageStatusLines(EngineExchange* x) {
    PrintFormat(" SR3 = 0x%04x\r\n", Sr(x, 3));
    PrintFormat(" SR4 = 0x%04x\r\n", Sr(x, 4));
    PrintFormat(" SR5 = 0x%04x\r\n", Sr(x, 5));
    PrintFormat(" SR80 = 0x%04x\r\n", SendStatusRequest(x, 0x0020));
}

// Waits for SR0's ready bit: up to `tries` reads `ms` apart.
bool WaitReady(EngineExchange* x, int tries, DWORD ms) {
    for (int i = 0; i < tries; ++i) {
        WORD sr0 = Sr(x, 0);
        if (x->success && (sr0 & 0x4000)) return true;
        PrintFormat("Waiting for ready SR0 = %04x\r\n", sr0);
        Sleep(ms);
    }
    return false;
}

// Waits for SR3's receive-print bit to clear: up to `tries` reads `ms` apart,
// the wait line on every `every`th.
bool WaitReceiveCleared(EngineExchange* x, int tries, DWORD ms, int every, bool showSr123) {
    for (int i = 0; i < tries; ++i) {
        WORD sr3 = Sr(x, 3);
        if (x->success && !(sr3 & 0x2000)) return true;
        if (i % every == 0) PrintFormat("Waiting for cleared SR3b3. SR3 = %04x\r\n", sr3);
        if (showSr123) {
            WORD sr123 = Sr(x, 123);
            if (sr123 & 0xC60) PrintFormat("  zSR123 = %04x\r\n", sr123);
        }
        Sleep(ms);
    }
    return false;
}

bool Sr1AndSr16Clear(EngineExchange* x) {
    WORD sr1 = Sr(x, 1);
    if (!x->success || sr1 != 0) {
        PrintFormat("Problems in SR1. SR1 = %04x\r\n", sr1);
        return false;
    }
    WORD sr16 = Sr(x, 16);
    if (!x->success || sr16 != 0) {
        PrintFormat("Problems in SR16. SR16 = %04x\r\n", sr16);
        return false;
    }
    return true;
}

// The PBD-measurement answers: EEC63 when SR120 or SR252 says done; with
// `showSr120`, SR120 is printed before its EEC63 line.
void MeasurementPass(EngineExchange* x, const char* sr120Line, bool showSr120) {
    WORD sr120 = Sr(x, 120);
    if (sr120 & 0x4000) {
        if (showSr120) PrintFormat("  SR120 = %04x\r\n", sr120);
        PrintFormat(sr120Line, SendStatusRequest(x, 0x2D20));
    }
    WORD sr252 = Sr(x, 252);
    if (sr252 & 0x4000)
        PrintFormat(" EEC63 = %04x, fake PBD measurement done SR252 \r\n",
                    SendStatusRequest(x, 0x2D20));
}

}  // namespace

// EngineInit, then SR0 must say ready; the exchange is set up for the test.
static bool InitialisedAndReady(EngineContext* engine, EngineExchange* x) {
    if (!EngineInit(engine)) return false;
    InitExchange(x, engine);
    WORD sr0 = Sr(x, 0);
    if (!(sr0 & 0x4000)) {
        PrintFormat("Error: Engine is not ready. SR0 = %04x\r\n", sr0);
        return false;
    }
    return true;
}

int EngineInit(EngineContext* engine) {
    if (!EnsureBaudrate(engine)) return 0;
    EngineExchange x;
    InitExchange(&x, engine);
    int result = 1;
    WORD lastSr15 = 0xFFFF;
    // A failed exchange reads as status 0 and takes the same road: an engine
    // that does not answer ends at the unhandled SR1 state, with its lines.
    for (;;) {
        WORD sr0 = Sr(&x, 0);
        if (sr0 & 0x4000) break;
        WORD sr1 = Sr(&x, 1);
        PrintFormat("SR0  = 0x%04x  \r\n", sr0);
        PrintFormat("SR1  = 0x%04x  \r\n", sr1);
        if (!(sr1 & 0x1000)) {
            if (sr1 & 0x10) {
                PrintFormat("SR61 = 0x%04x  \r\n", Sr(&x, 61));
                sr1 = Sr(&x, 117);
                PrintFormat("SR117 = 0x%04x  \r\n", sr1);
            }
            PrintFormat("Unhandled SR1 state: 0x%04x", sr1);
            result = 0;
            break;
        }
        WORD sr10 = Sr(&x, 10);
        PrintFormat("SR10 = 0x%04x  \r\n", sr10);
        if (!(sr10 & 0x2000)) {
            PrintFormat("Unhandled SR10 state: 0x%04x\r\n", sr10);
            result = 0;
            break;
        }
        WORD sr15 = Sr(&x, 15);
        if (sr15 != lastSr15)
            PrintFormat("SR15 = 0x%04x\r\n", sr15);
        else
            PrintText(".");
        lastSr15 = sr15;
        if ((sr15 & 0x200) && (sr15 & 0x002)) {
            PrintFormat(" EEC52= 0x%04x \r\n", SendStatusRequest(&x, 0x2202));
        } else if (sr15 != 0x200 && sr15 != 0x300 && sr15 != 0x400) {
            break;
        }
        Sleep(500);
    }
    WORD sr0 = Sr(&x, 0);
    PrintFormat("Init: SR0: %04x\r\n", sr0);
    return result && x.success && sr0 == 0x4000;
}

int MakeReservation(TestContext* test) {
    EngineContext* engine = test->engine;
    if (!test->engineInitialised) {
        test->engineInitialised = 1;
        if (!EngineInit(engine)) return 0;
    }
    EngineExchange x;
    InitExchange(&x, engine);
    const DWORD id = test->nextReservation;
    const DWORD bit = id < 16 ? (1u << id) : 0;
    PrintFormat("Waiting for bit %08x in SR80\r\n", bit);
    for (int waits = 0;; ++waits) {
        WORD sr80 = Sr(&x, 80);
        if (!x.success) return 0;
        if (!(sr80 & bit)) break;
        if (waits >= kMaxSr80Waits) {
            PrintFormat("SR80 bit %08x never cleared\r\n", bit);
            return 0;
        }
        PrintFormat("SR80 = %04x\r\n", sr80);
        Sleep(1000);
    }
    bool ok = Command(&x, test->colourMode ? 0xA402 : 0xA400, "EEC30 = %04x\r\n",
                      "Problems with EEC30. %04x\r\n");
    ok = Command(&x, 0x5482, "EEC9 = %04x\r\n", "Problems with EEC9. %04x\r\n") && ok;
    static const char* const kEmpty[] = {
        "Tray2 Empty, Try Selecting Tray3\r\n", "Tray3 Empty, Try Selecting Tray4\r\n",
        "Tray4 Empty, Try Selecting Tray5\r\n",
        "Looks like media not present/empty in all trays(Tray2-Tray5)\r\n"};
    static const char* const kLines[] = {"SR40 = %04x\r\n", "SR41 = %04x\r\n", "SR42 = %04x\r\n",
                                         "SR43 = %04x\r\n"};
    unsigned tray = 5;
    for (unsigned t = 0; t < 4; ++t) {
        WORD media = Sr(&x, 40 + t);
        PrintFormat(kLines[t], media);
        if (media & 0x7E) {
            tray = 2 + t;
            break;
        }
        PrintText(kEmpty[t]);
    }
    ok = Command(&x, static_cast<WORD>(0x2402 + 16 * tray), "EEC54 = %04x\r\n",
                 "Problems with EEC54. %04x\r\n") &&
         ok;
    if (!ok) return 0;
    ok = Command(&x, static_cast<WORD>(0x2000 + 2 * id), "EEC50 = %04x\r\n",
                 "Problems with EEC50. %04x\r\n");
    test->nextReservation = (id % test->maxReservation) + 1;
    return ok;
}

int StartPrint1(EngineContext* engine) {
    // Run alone (or through the exported entry) it is the first test to talk
    // to the engine: it opens the device and sets the rate as the others do.
    if (!EnsureBaudrate(engine)) return 0;
    PrintText("  in StartPrint1\r\n");
    EngineExchange x;
    InitExchange(&x, engine);
    if (!WaitReady(&x, 10, 1000)) {
        PrintText("Error, engine is not ready\r\n");
        return 0;
    }
    if (!WaitReceiveCleared(&x, 600, 100, 50, true)) {
        PrintText("Error, receive print bit never cleared\r\n");
        return 0;
    }
    if (!Sr1AndSr16Clear(&x)) return 0;
    return Command(&x, 0x6000, "EEC12 = %04x\r\n", "Problems with EEC12. %04x\r\n");
}

int StartPrint(TestContext* test) {
    if (!MakeReservation(test) || !StartPrint1(test->engine)) return 0;
    EngineExchange x;
    InitExchange(&x, test->engine);
    for (int i = 0; i < 100; ++i) {
        WORD sr123 = Sr(&x, 123);
        if (sr123 & 0xC60) {
            PrintFormat("  SR123 = %04x\r\n", sr123);
            PrintFormat("  EEC60 = %04x\r\n", SendStatusRequest(&x, 0x2A40));
        }
        MeasurementPass(&x, "   EEC63 = %04x, fake PBD measurement done SR120\r\n", true);
        Sleep(100);
    }
    return x.success;
}

int MovePages(TestContext* test, long n) {
    if (!EnsureBaudrate(test->engine) || !StartMessageThread(test->engine)) return 0;
    long k = n < 5 ? n : 5;
    for (long i = 0; i < k; ++i)
        if (!MakeReservation(test)) return 0;
    for (long i = 0; i < n - k; ++i)
        if (!StartPrint1(test->engine) || !MakeReservation(test)) return 0;
    for (long i = 0; i < k; ++i)
        if (!StartPrint1(test->engine)) return 0;
    return 1;
}

int FavoriteSRs(EngineContext* engine) {
    if (!EnsureBaudrate(engine)) return 0;
    static const unsigned kSrs[] = {0,  1,  2,  3,  10, 12, 15,  16,  17,  37,   45,  71,
                                    72, 73, 74, 80, 81, 83, 113, 114, 123, 1020, 1021};
    EngineExchange x;
    InitExchange(&x, engine);
    PrintFormat(" Count = %04d\r\n", 1);
    PrintText("Favorite SRs:\r\n");
    int ok = 1;
    for (unsigned sr : kSrs) {
        WORD status = Sr(&x, sr);
        ok = ok && x.success;
        PrintFormat(" SR%d = 0x%04x\r\n", sr, status);
    }
    return ok;
}

int TestMoveOnePage(TestContext* test) {
    int ok = StartPrint(test);
    EngineExchange x;
    InitExchange(&x, test->engine);
    PageStatusLines(&x);
    return ok && x.success;
}

int TestEngineStatus(EngineContext* engine) {
    if (!EnsureBaudrate(engine)) return 0;
    StatusPair pairs[10];
    ReadStatusChain(engine, pairs, 10);
    if (pairs[0].word == 0xFFFFFFFFu) {
        PrintText("Engine status is good.");
        return 1;
    }
    for (const StatusPair& p : pairs) {
        if (p.word == 0xFFFFFFFFu) break;
        PrintFormat("c=%04x s=%04x\r\n", p.word, p.status);
        if (p.word == StatusWord(1)) PrintSr1Bits(static_cast<WORD>(p.status));
    }
    return 1;
}

int TestEngineInfo(EngineContext* engine) {
    if (!EnsureBaudrate(engine)) return 0;
    EngineExchange x;
    InitExchange(&x, engine);
    PrintText("\r\nEngine Information:\r\n");
    PrintFormat("ID/Rev   SR73 = 0x%04x\r\n", Sr(&x, 73));
    PrintFormat("Eng var  SR74 = 0x%04x\r\n", Sr(&x, 74));
    return 1;
}

int TestDeepSleep(EngineContext* engine) {
    if (!EnsureBaudrate(engine)) return 0;
    EngineExchange x;
    InitExchange(&x, engine);
    PrintFormat(" EEC61 = 0x%04x\r\n", SendStatusRequest(&x, 0x2B7E));
    return 1;
}

int TestMovePaper(EngineContext* engine) {
    EngineExchange x;
    if (!InitialisedAndReady(engine, &x)) return 0;
    FavoriteSRs(engine);
    PrintFormat("EEC30 = %04x\r\n", SendStatusRequest(&x, 0xA402));
    PrintFormat("EEC9 = %04x\r\n", SendStatusRequest(&x, 0x5482));
    PrintFormat("EEC54 = %04x\r\n", SendStatusRequest(&x, 0x2422));
    PrintFormat("EEC50 = %04x\r\n", SendStatusRequest(&x, 0x2002));
    PrintFormat("EEC12 = %04x\r\n", SendStatusRequest(&x, 0x6000));
    for (int i = 0; i < 10; ++i) {
        MeasurementPass(&x, " EEC63 = %04x, fake PBD measurement done SR120 \r\n", false);
        Sleep(500);
    }
    return FavoriteSRs(engine);
}

int TestMovePaper5(EngineContext* engine) {
    EngineExchange x;
    if (!InitialisedAndReady(engine, &x)) return 0;
    for (int pass = 0; pass < 5; ++pass) {
        for (int j = 0; j < 6; ++j) {
            if (!WaitReady(&x, 10, 1000)) {
                PrintText("Error, engine is not ready\r\n");
                return 0;
            }
            if (!WaitReceiveCleared(&x, 30, 1000, 4, false)) {
                PrintText("Error, receive print bit never cleared\r\n");
                return 0;
            }
            if (!Sr1AndSr16Clear(&x)) return 0;
            if (!Command(&x, 0xA402, "EEC30 = %04x\r\n", "Problems with EEC30. %04x\r\n") ||
                !Command(&x, 0x5482, "EEC9 = %04x\r\n", "Problems with EEC9. %04x\r\n") ||
                !Command(&x, 0x2422, "EEC54 = %04x\r\n", "Problems with EEC54. %04x\r\n") ||
                !Command(&x, static_cast<WORD>(0x2002 + 2 * j), "EEC50 = %04x\r\n",
                         "Problems with EEC50. %04x\r\n") ||
                !Command(&x, 0x6000, "EEC12 = %04x\r\n", "Problems with EEC12. %04x\r\n"))
                return 0;
            PageStatusLines(&x);
        }
    }
    for (int i = 0; i < 10; ++i) {
        WORD sr0 = Sr(&x, 0);
        if (sr0 != 0x4000) PrintFormat("SR0 = 0x%04x\r\n", sr0);
        WORD sr1 = Sr(&x, 1);
        if (sr1) PrintFormat("SR1 = 0x%04x\r\n", sr1);
        WORD sr16 = Sr(&x, 16);
        if (sr16) PrintFormat("SR16 = 0x%04x\r\n", sr16);
        PageStatusLines(&x);
        Sleep(2000);
    }
    return 1;
}

int TestGaps(TestContext* test) {
    char a[20], b[20];
    if (!NextArgument(a, sizeof a) || !NextArgument(b, sizeof b)) {
        PrintText("Gaps needs two gaps in milliseconds\r\n");
        return 0;
    }
    char* endA;
    char* endB;
    long first = strtol(a, &endA, 10), second = strtol(b, &endB, 10);
    // A gap is a sleep: negative or huge values would sleep for ever.
    if (*endA || *endB || first < 0 || second < 0 || first > 600000 || second > 600000) {
        PrintFormat("Bad gaps %s %s (0 to 600000 ms)\r\n", a, b);
        return 0;
    }
    for (int i = 0; i < 5; ++i) {
        if (!MakeReservation(test)) return 0;
        Sleep(static_cast<DWORD>(first));
        if (!StartPrint1(test->engine)) return 0;
        Sleep(static_cast<DWORD>(second));
    }
    return 1;
}
