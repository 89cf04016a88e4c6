// Drummel, the engine serial driver tests: the framework's settings for
// "ENG1:", the test runner, the main loop and the exported entry.
#include "drummel.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_tests.h"
#include "platform/entry.h"

namespace {

const WCHAR* const kDumpKeys[] = {u"Drivers", nullptr};

const HarnessSettings kDrummel = {
    "Drummel",
    __FILE__,
    __TIMESTAMP__,
    u"Eng1:",
    u"Drivers\\QZ\\Print\\EngSerial",
    u"Drivers\\QZ\\EngSerial",
    "EngSerial",
    true,
    ENG_IOCTL_HEADER_REVISION,
    0,
    ENG_HEADER_REVISION,
    false,
    EngineErrorText,
    "Can't load device driver. Handle = %d, err=%08x\r\n",
    "Check registry key HKEY_LOCAL_MACHINE\\Drivers\\EngSerial.\r\n  in "
    "<RelDir>\\platform.reg.\r\n",
    "Activate failed. Handle = %08x. err = %d\r\n",
    "Cannot open device driver. err = %d\r\n",
    "Unknown Test Name\r\n",
    false,
    MainDump::OnNoArguments,
    0,
    60000,
    kDumpKeys,
    50,
    50,
    "Cannot open registry key %S, error %08x",
    true,
    false,
};

constexpr long kMaxPages = 10000;

struct ProductName {
    DWORD board;
    const char* name;
};
const ProductName kProducts[] = {
    {500, "Formatter 500, colour MFP 30 ppm"},     {501, "Formatter 501, colour MFP 35 ppm"},
    {502, "Formatter 502, colour MFP 40 ppm"},     {510, "Formatter 510, mono MFP 40 ppm"},
    {511, "Formatter 511, mono MFP 45 ppm"},       {512, "Formatter 512, mono MFP 50 ppm"},
    {520, "Formatter 520, colour MFP 55 ppm"},     {521, "Formatter 521, colour MFP 45 ppm"},
    {522, "Formatter 522, colour printer 45 ppm"}, {524, "Formatter 524, colour MFP 60 ppm"},
    {530, "Formatter 530, mono printer 40 ppm"},   {531, "Formatter 531, mono printer 50 ppm"},
    {540, "Formatter 540, colour printer 35 ppm"}, {542, "Formatter 542, colour printer 60 ppm"},
    {600, "Formatter 600, colour MFP 40 ppm"},     {601, "Formatter 601, colour MFP 50 ppm"},
    {602, "Formatter 602, mono MFP 40 ppm"},       {610, "Formatter 610, mono MFP 55 ppm"},
    {611, "Formatter 611, mono printer 55 ppm"},   {620, "Formatter 620, colour printer 30 ppm"},
    {700, "Formatter 700, colour MFP 45 ppm"},     {701, "Formatter 701, colour MFP 55 ppm"},
    {710, "Formatter 710, mono MFP 60 ppm"},       {711, "Formatter 711, mono printer 60 ppm"},
    {720, "Formatter 720, colour printer 50 ppm"}, {750, "Formatter 750, colour MFP 65 ppm"},
    {760, "Formatter 760, mono MFP 70 ppm"},       {770, "Formatter 770, colour MFP 70 ppm"},
    {772, "Formatter 772, colour MFP 75 ppm"},     {773, "Formatter 773, colour printer 75 ppm"},
};
static_assert(sizeof kProducts / sizeof kProducts[0] == 30);

// A decimal argument; false when it is absent or no number.
bool NumberArgument(long* value) {
    char word[20];
    if (!NextArgument(word, sizeof word)) return false;
    char* end = nullptr;
    *value = strtol(word, &end, 10);
    return word[0] != 0 && *end == 0;
}

struct Program {
    EngineContext engine;
    TestContext test;
};

void* Create() {
    Program* p = static_cast<Program*>(calloc(1, sizeof(Program)));
    if (!p) return nullptr;
    InitEngineContext(&p->engine);
    InitTestContext(&p->test, &p->engine);
    return p;
}
void Destroy(void* program) { free(program); }
DriverContext* Driver(void* program) { return &static_cast<Program*>(program)->engine.driver; }
int RunFromMain(const char* name, void* program, ArgumentCursor&) {
    return DrummelRunTest(name, &static_cast<Program*>(program)->test);
}
void DumpAllFromMain(void* program) { TestDumpAll(&static_cast<Program*>(program)->engine); }
void Finish(void* program) { StopMessageThread(&static_cast<Program*>(program)->engine); }

// Drummel's bad exit: a second thread holds the device open while the
// process ends.
struct BadExitShared {
    EngineContext* engine;
    HANDLE ready;
    volatile LONG failed;
};

DWORD BadExitThread(LPVOID param) {
    BadExitShared* s = static_cast<BadExitShared*>(param);
    if (!EnsureEngineOpen(s->engine)) s->failed = 1;
    ReleaseSemaphore(s->ready, 1, nullptr);
    for (;;) Sleep(1000);
}

int TestBadExit(EngineContext* engine) {
    BadExitShared s = {engine, CreateSemaphoreW(nullptr, 0, 1, nullptr), 0};
    if (!s.ready) return 0;
    HANDLE t = CreateThread(nullptr, 0, BadExitThread, &s, 0, nullptr);
    if (!t) {
        CloseHandle(s.ready);
        return 0;
    }
    WaitForSingleObject(s.ready, INFINITE);
    if (s.failed) {
        TerminateThread(t, 1);
        PrintText("Error in background thread, unable to perform test.\r\n");
        CloseHandle(s.ready);
        CloseHandle(t);
        return 0;
    }
    PrintText("Bad Exit test. There is no happy ending this time.\r\n");
    PrintText("  The test program is terminating, leaving the driver in an undefined state.\r\n");
    PrintText("  You are on your own to decide if this is a pass or failure.\r\n");
    TerminateProcess(GetCurrentProcess(), 1);
    PrintText("Should not get here.\r\n");
    return 0;
}

int TestOpen(EngineContext* engine) {
    if (!EnsureActivated(&engine->driver)) return 0;
    if (!OpenEngine(engine)) {
        DWORD error = GetLastError();
        PrintFormat(Harness().openFailLine, error);
        ReportEngineError(error);
        return 0;
    }
    PrintFormat("Test::Open success. Handle = %08x\r\n", HandleValue(engine->driver.device));
    return 1;
}

}  // namespace

void InitTestContext(TestContext* test, EngineContext* engine) {
    memset(test, 0, sizeof *test);
    test->engine = engine;
    test->colourMode = 1;
    test->maxReservation = 6;
    test->nextReservation = 1;
}

const char* BoardProductName(DWORD board) {
    for (const ProductName& p : kProducts)
        if (p.board == board) return p.name;
    return "Unknown Product";
}

int NextArgument(char* buffer, size_t size) {
    return CurrentArguments().Next(buffer, size) ? 1 : 0;
}

int DrummelRunTest(const char* name, TestContext* test) {
    EngineContext* engine = test->engine;
    DWORD attempts, words, timeout;
    long n;
    char word[100];
    if (!strcmp(name, "Open")) return TestOpen(engine);
    if (!strcmp(name, "BadExit")) return TestBadExit(engine);
    if (!strcmp(name, "BadIoctl")) return TestBadIoctl(engine);
    if (!strcmp(name, "Close")) return CloseDriver(&engine->driver);
    int result = 0;
    if (strcmp(name, "WaitASecond") && RunStandardTest(name, &engine->driver, &result))
        return result;
    if (!strcmp(name, "ColorMode") || !strcmp(name, "MonoMode")) {
        test->colourMode = !strcmp(name, "ColorMode") ? 1 : 0;
        return 1;
    }
    if (!strcmp(name, "DeepSleep")) return TestDeepSleep(engine);
    if (!strcmp(name, "DumpAll")) return TestDumpAll(engine);
    if (!strcmp(name, "FavoriteSRs")) return FavoriteSRs(engine);
    if (!strcmp(name, "MoveOnePage")) return TestMoveOnePage(test);
    if (!strcmp(name, "MoveManyPages")) return MovePages(test, 10);
    if (!strcmp(name, "MoveNPages")) {
        if (!NumberArgument(&n) || n < 0 || n > kMaxPages) {
            PrintFormat("MoveNPages needs a page count from 0 to %d\r\n",
                        static_cast<int>(kMaxPages));
            return 0;
        }
        return MovePages(test, n);
    }
    if (!strcmp(name, "MsgQueues")) {
        int ok = StartMessageThread(engine);
        Sleep(1000);
        return ok;
    }
    if (!strcmp(name, "StartPrint")) return StartPrint(test);
    if (!strcmp(name, "SetMaxReservation")) {
        // Ids run from 1 to the maximum; ids of 16 and above have no SR80 bit
        // to wait for. A maximum of 0 would leave no id at all.
        bool ok = NumberArgument(&n) && n != 0;
        test->maxReservation = ok ? static_cast<DWORD>(n) : 5;
        if (test->nextReservation > test->maxReservation) test->nextReservation = 1;
        PrintFormat("  MaxReservationID = %04x\r\n", test->maxReservation);
        return ok;
    }
    if (!strcmp(name, "BaudrateReset")) return TestBaudrateReset(engine);
    if (!strcmp(name, "CommandStatus") || !strcmp(name, "cs")) return TestCommandStatus(engine);
    if (!strcmp(name, "Gaps")) return TestGaps(test);
    if (!strcmp(name, "MakeReservation") || !strcmp(name, "mr")) return MakeReservation(test);
    if (!strcmp(name, "StartPrint1") || !strcmp(name, "sp")) return StartPrint1(engine);
    if (!strcmp(name, "Suck")) {
        if (!NextArgument(word, sizeof word)) return 0;
        PrintFormat("Next Argument: [%s]\r\n", word);
        return 1;
    }
    if (!strcmp(name, "Baudrate")) return TestBaudrate(engine);
    if (!strcmp(name, "BoardId")) return TestBoardId(engine);
    if (!strcmp(name, "EngineInit")) return EngineInit(engine);
    if (!strcmp(name, "EngineInfo")) return TestEngineInfo(engine);
    if (!strcmp(name, "EngineStatus")) return TestEngineStatus(engine);
    if (!strcmp(name, "Enums")) return 0;
    if (!strcmp(name, "Events")) return TestEvents(engine);
    if (!strcmp(name, "Frame")) return TestFrame(engine);
    if (!strcmp(name, "Packet")) return TestPacket(engine);
    if (!strcmp(name, "Open1")) return TestOpen1(engine);
    if (!strcmp(name, "Open2")) {
        for (int i = 0; i < 10; ++i)
            if (!TestOpen1(engine)) return 0;
        return 1;
    }
    if (!strcmp(name, "Open3")) return TestOpen3(engine);
    if (!strcmp(name, "Peek")) return TestPeek(engine);
    if (!strcmp(name, "PowerResume")) return TestPower(true);
    if (!strcmp(name, "PowerSuspend")) return TestPower(false);
    if (!strcmp(name, "PushPacket")) return TestPushPacket(engine);
    if (!strcmp(name, "SendMultiPacketIncremental")) return TestSendMultiPacketIncremental(engine);
    if (MultiPacketName(name, &attempts, &words, &timeout))
        return SendMultiPacket(engine, attempts, words, timeout);
    if (!strcmp(name, "SendReturn")) return TestSendReturn(engine);
    if (!strcmp(name, "SendReturnMany")) return TestSendReturnMany(engine);
    if (!strcmp(name, "SendReturn16")) return TestSendReturn16(engine);
    if (!strcmp(name, "SetDiagnosticMode")) return TestSetDiagnosticMode(engine);
    if (!strcmp(name, "MovePaper")) return TestMovePaper(engine);
    if (!strcmp(name, "MovePaper5")) return TestMovePaper5(engine);
    PrintText(Harness().unknownTestLine);
    return 0;
}

int DrummelMain(int count, WCHAR** words) {
    const HarnessProgram program = {&kDrummel, Create,      Destroy,         Driver,
                                    nullptr,   RunFromMain, DumpAllFromMain, Finish};
    // The main loop takes its names from the same list as the tests' arguments.
    return HarnessMain(count, words, program);
}

namespace HastumEngine {

int InvokeEngineCommand(char* command) {
    // A caller that only loaded the library: the device starts here.
    static bool booted = false;
    if (!booted) {
        std::string error;
        if (!plat::BootDevice(&error)) {
            fprintf(stderr, "%s\n", error.c_str());
            return 0;
        }
        booted = true;
    }
    SetHarness(&kDrummel);
    const char* name = command ? command : "";
    PrintFormat("Drummel Command: %s\r\n", name);
    int result = 0;
    if (strlen(name) >= 200) {
        PrintText("Command too long: test names have fewer than 200 characters\r\n");
    } else {
        // Fresh contexts on every call, as the entry has always made them; the
        // device of an earlier call stays open with its context.
        // Kept for the life of the process, so their devices stay open; never
        // destroyed, so no exit handler finds the contexts unreferenced.
        static std::vector<Program*>* s_calls = new std::vector<Program*>;
        Program* p = static_cast<Program*>(Create());
        if (p) {
            s_calls->push_back(p);
            result = DrummelRunTest(name, &p->test);
        }
    }
    plat::FlushOutput();
    return result;
}

}  // namespace HastumEngine
