// The engine link tests of Imbry.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imbry.h"

namespace {

// --- Test-vector tables ------------------------------------------------------

struct VectorTable {
    const TestVector* rows;
    size_t count;
    size_t next;  // advances after each successful send
};

#define V(n, ...)          \
    {                      \
        n, { __VA_ARGS__ } \
    }
const TestVector kAdvFeats[] = {V(5, 0x04, 0x00, 0x00, 0x10, 0x00),
                                V(5, 0x04, 0xCC, 0x49, 0xF0, 0x21)};
const TestVector kAdvFeatInit[] = {V(5, 0x01, 0x03, 0x00, 0x00, 0x10),
                                   V(5, 0x00, 0x03, 0x00, 0x00, 0x10),
                                   V(4, 0x01, 0x02, 0x04, 0x00),
                                   V(4, 0x00, 0x02, 0x04, 0x00),
                                   V(4, 0x01, 0x02, 0x00, 0x01),
                                   V(4, 0x00, 0x02, 0x00, 0x01),
                                   V(4, 0x01, 0x02, 0x80, 0x00),
                                   V(4, 0x00, 0x02, 0x80, 0x00),
                                   V(6, 0x01, 0x04, 0x00, 0x00, 0x00, 0x20)};
const TestVector kContentCap[] = {
    V(13, 0x0A, 0x04, 0x14, 0x04, 0x0E, 0x30, 0x00, 0x40, 0x00, 0xA0, 0x00, 0x40, 0x00)};
const TestVector kPrinterInfo[] = {
    V(13, 0x01, 0x02, 0x01, 0x03, 0x02, 0x01, 0x41, 0x01, 0x32, 0x02, 0xA0, 0x00, 0x50)};
#undef V

TestVector ProductInfoRow() {
    TestVector v = {};
    const char* parts[] = {"BRAXTEN-OLLUVIA", "VANTEROX 7260", "OZ 12.0"};
    for (const char* p : parts) {
        size_t n = strlen(p);
        v.bytes[v.count++] = static_cast<uint8_t>(n);
        memcpy(v.bytes + v.count, p, n);
        v.count += static_cast<uint32_t>(n);
    }
    v.count++;  // the row ends with a zero byte
    return v;
}
const TestVector kProductInfo[] = {ProductInfoRow()};
static_assert(sizeof kProductInfo == sizeof(TestVector));

enum Table {
    kTableAdvFeats,
    kTableAdvFeatInit,
    kTableContentCap,
    kTablePrinterInfo,
    kTableProductInfo,
    kTableCount
};
VectorTable g_tables[kTableCount];
bool g_tablesInstalled = false;

// --- Message tests -------------------------------------------------------------

struct MessageTest {
    const char* name;
    const char* printed;
    WORD id;
    BYTE paramA, paramB;
    int table;  // -1: the fixed payload
    uint32_t length;
    BYTE payload[8];
};

const MessageTest kMessageTests[] = {
    {"AdvFeats", "AdvFeats", 0x240A, 4, 5, kTableAdvFeats, 0, {}},
    {"AdvFeatInit", "AdvFeatInit", 0x2408, 4, 0, kTableAdvFeatInit, 0, {}},
    {"AutoNavSetup", "AutoNavSetup", 0x2658, 4, 5, -1, 3, {0x02, 0x01, 0x03}},
    {"ContentCap", "ContentCap", 0x2630, 0, 5, kTableContentCap, 0, {}},
    {"CurrentLang", "CRLang", 0x2407, 4, 0, -1, 1, {0x01}},
    {"GraphicCap", "GraphicCap", 0x2631, 4, 0, -1, 4, {0xA0, 0x00, 0x40, 0x00}},
    {"InitComplete", "InitComplete", 0x240E, 4, 5, -1, 1, {0x01}},
    {"PrinterInfo", "PrinterInfo", 0x2405, 4, 0, kTablePrinterInfo, 0, {}},
    {"ProcID", "ProcID", 0x2619, 4, 5, -1, 7, {0x01, 0x05, 'S', 'T', 'A', 'C', 'K'}},
    {"ProductInfo", "ProductInfo", 0x2410, 4, 0, kTableProductInfo, 0, {}},
    {"SetBootMode", "SetBootMode", 0x2414, 4, 5, -1, 1, {0x01}},
    {"SystemStatus", "SystemStus", 0x264F, 4, 5, -1, 2, {0x01, 0x00}},
    {"TitleCap", "TitleCap", 0x2410, 4, 0, -1, 4, {0x00, 0x00, 0x00, 0x00}},
    {"Write", "Write", 0x2401, 4, 31, -1, 1, {0x05}},
};

int RunMessageTest(LinkContext* context, const MessageTest& t) {
    if (!EnsureOpen(&context->driver)) return 0;
    BYTE payload[64];
    for (size_t i = 0; i < sizeof payload; ++i) payload[i] = static_cast<BYTE>(i);
    uint32_t length = t.length;
    VectorTable* table = nullptr;
    if (t.table >= 0) {
        // Without the device instance no table is installed, and a table
        // walked to its end has nothing more to send: both are failures.
        table = &g_tables[t.table];
        if (!g_tablesInstalled) {
            PrintFormat(
                "%s: no test vectors installed; start with the device instance, as in "
                "Imbry 0 %s\r\n",
                t.name, t.name);
            return 0;
        }
        if (table->next >= table->count) {
            PrintFormat("%s: all %d test vectors sent\r\n", t.name, static_cast<int>(table->count));
            return 0;
        }
        const TestVector& v = table->rows[table->next];
        length = v.count;
        memcpy(payload, v.bytes, v.count);
    } else {
        memcpy(payload, t.payload, t.length);
    }
    bool isWrite = !strcmp(t.name, "Write");
    if (!isWrite) {
        PrintText("Data->>");
        for (uint32_t i = 0; i < length; ++i) PrintFormat(" %0x", payload[i]);
        PrintText("\r\n");
    }
    if (!SendLinkMessage(context, t.id, t.paramA, t.paramB, length, payload)) {
        DWORD error = GetLastError();
        PrintFormat("Tarnway %s test failed\r\n", t.printed);
        ReportDriverErrorCode(error);
        return 0;
    }
    if (table) table->next++;
    PrintFormat("%s Test success.\r\n", t.printed);
    if (isWrite)
        PrintText(
            "NOTE: This only tests access to the TWWriteIoctl\r\n"
            "  Tarnway functionality is not tested\r\n");
    return 1;
}

// --- Other tests ---------------------------------------------------------------

// Reads the link information, or says why it could not.
int ReadLinkInfo(LinkContext* context, TWLinkInfo* info) {
    if (GetLinkInfo(context, info)) return 1;
    DWORD error = GetLastError();
    PrintText("Cannot read the link information\r\n");
    ReportDriverErrorCode(error);
    return 0;
}

int TestBaudrate(LinkContext* context) {
    if (!EnsureOpen(&context->driver)) return 0;
    TWLinkInfo info;
    if (!ReadLinkInfo(context, &info)) return 0;
    const DWORD first = info.configRegister;
    if (LinkSetup(context, 9600, nullptr, nullptr, 0, nullptr)) {
        PrintText("9600 baud passed, expected failure\r\n");
        return 0;
    }
    DWORD error = GetLastError();
    if (error != TW_ERROR_UNSUPPORTED_BAUD) {
        PrintFormat("9600 baudrate failed with unexpected error code, %08x\r\n", error);
        return 0;
    }
    if (!ReadLinkInfo(context, &info)) return 0;
    if (info.configRegister != first) {
        PrintFormat("Config registered changed on invalid baudrate %08x -> %08x\r\n", first,
                    info.configRegister);
        return 0;
    }
    struct Step {
        DWORD baud;
        BYTE code;
        const char* failed;
        const char* mismatch;
    };
    const Step steps[] = {
        {1000000, 0x03, "Baurdrate 1000000 Test Failed\r\n",
         "1M Unexpected config register setting, found %08x, expected %08x\r\n"},
        {500000, 0x07, "Baurdrate 500000 Test Failed\r\n",
         "500K Unexpected config register setting, found %08x, expected %08x\r\n"}};
    for (const Step& s : steps) {
        if (!LinkSetup(context, s.baud, nullptr, nullptr, 0, nullptr)) {
            PrintText(s.failed);
            ReportDriverError();
            return 0;
        }
        if (!ReadLinkInfo(context, &info)) return 0;
        DWORD expected = (first & ~0xFFu) | s.code;
        if (info.configRegister != expected) {
            PrintFormat(s.mismatch, info.configRegister, expected);
            return 0;
        }
    }
    return 1;
}

// Reads one message and checks its length and bytes.
bool ReadAndCompare(LinkContext* context, BYTE* buffer, DWORD size, const std::vector<BYTE>& want) {
    memset(buffer, 0xAA, size);
    DWORD count = 0;
    if (!ReadMessageQueue(context, buffer, size, &count)) return false;
    return count == want.size() && memcmp(buffer, want.data(), want.size()) == 0;
}

std::vector<BYTE> Pattern(size_t n, unsigned factor) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * factor) & 0xFF);
    return v;
}

int MsgQueueSteps(LinkContext* context, BYTE* buffer, DWORD size) {
    if (!CreateLinkQueues(context)) return 0;
    // Step 1: a small message.
    std::vector<BYTE> small = Pattern(10, 1);
    if (!InjectLinkMessage(context, small.data(), 10) ||
        !ReadAndCompare(context, buffer, size, small)) {
        PrintText("Failed small message test.\r\n");
        return 0;
    }
    // Step 2: a large one.
    std::vector<BYTE> large = Pattern(40000, 2);
    bool ok = true;
    if (!InjectLinkMessage(context, large.data(), 40000)) {
        PrintFormat("Inject Message Failure, %08x", GetLastError());
        PrintText("Failed Step 1.\r\n");
        ok = false;
    }
    DWORD count = 0;
    if (ok) {
        memset(buffer, 0xAA, size);
        if (!ReadMessageQueue(context, buffer, size, &count)) {
            PrintText("Failed Step 2.\r\n");
            ok = false;
        }
    }
    if (ok && count != 40000) {
        PrintFormat("Failed Step 3. count expected %d, found %d\r\n", 40000, count);
        ok = false;
    }
    for (DWORD i = 0; ok && i < 40000; ++i) {
        if (buffer[i] != large[i]) {
            PrintFormat("Failed Step 4, byte %d, found %d.\r\n", i, buffer[i]);
            ok = false;
        }
    }
    if (!ok) {
        PrintText("Failed large message test.\r\n");
        return 0;
    }
    // Step 3: three in a row come back in order.
    std::vector<BYTE> three[3] = {Pattern(5, 3), Pattern(30000, 4), Pattern(300, 5)};
    for (const auto& m : three)
        ok = ok && InjectLinkMessage(context, m.data(), static_cast<DWORD>(m.size()));
    for (const auto& m : three) ok = ok && ReadAndCompare(context, buffer, size, m);
    if (!ok) {
        PrintText("Failed multiple messages test.\r\n");
        return 0;
    }
    // Step 4: a raw event on the error queue.
    if (!InjectLinkEvent(context, 0x12345678, 0x5555AAAA)) {
        PrintText("Raw Inject Event Failed.\r\n");
        return 0;
    }
    TWEventMessage event;
    memset(&event, 0, sizeof event);
    if (!ReadEventQueue(context, &event, &count)) {
        PrintText("Read Event Queue Failed\r\n");
        return 0;
    }
    if (count != sizeof event) {
        PrintFormat("Read Event Queue Byte Count is wrong. found %d, expected %d\r\n", count,
                    static_cast<int>(sizeof event));
        const BYTE* b = reinterpret_cast<const BYTE*>(&event);
        for (DWORD i = 0; i < count && i < 10; ++i) PrintFormat("  %02x", b[i]);
        PrintText("\r\n");
        return 0;
    }
    if (event.word1 != 0x12345678 || event.word2 != 0x5555AAAA) {
        PrintFormat("EventMsg payload incorrect. Found %08x %08x\r\n", event.word1, event.word2);
        return 0;
    }
    return 1;
}

int TestMsgQueue(LinkContext* context) {
    const DWORD size = 50000;
    BYTE* buffer = static_cast<BYTE*>(malloc(size));
    if (!buffer) return 0;
    int result = MsgQueueSteps(context, buffer, size);
    free(buffer);
    return result;
}

// The lines of the two setup tests.
int SetupOutcome(int ok) {
    if (!ok) {
        DWORD error = GetLastError();
        PrintText("Setup Termination test failed\r\n");
        ReportDriverErrorCode(error);
        return 0;
    }
    PrintText("Setup Test success.\r\n");
    PrintText(
        "NOTE: This only tests access to the TWSetupIoctl\r\n"
        "  Tarnway functionality is not tested\r\n");
    return 1;
}

int TestSetup(LinkContext* context) {
    if (!EnsureOpen(&context->driver)) return 0;
    // The new queues replace the old ones; those are closed, not left behind.
    CloseLinkQueues(context);
    MSGQUEUEOPTIONS o = {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, 0, 1000, TRUE};
    context->rxQueue = CreateMsgQueue(nullptr, &o);
    if (!context->rxQueue) {
        PrintText("Failed\n");
        return 0;
    }
    PrintText("Msg Q created\n");
    context->errorQueue = CreateMsgQueue(nullptr, &o);
    if (!context->errorQueue) {
        PrintText("Failed\n");
        return 0;
    }
    PrintText("Evt Q created\n");
    return SetupOutcome(LinkSetup(context, 0, context->rxQueue, context->errorQueue, 0, nullptr));
}

int TestSetupFlowCtrl(LinkContext* context) {
    if (!EnsureOpen(&context->driver)) return 0;
    static const BYTE kFlow[5] = {0x1F, 0x05, 0x04, 0x00, 0x01};
    return SetupOutcome(LinkSetup(context, 0, nullptr, nullptr, 5, kFlow));
}

// A request test: its success and failure lines.
int Outcome(int ok, const char* success, const char* failure) {
    if (ok) {
        PrintText(success);
        return 1;
    }
    DWORD error = GetLastError();
    PrintText(failure);
    ReportDriverErrorCode(error);
    return 0;
}

int TestPower(LinkContext* context, BYTE domain, BYTE on) {
    if (!EnsureOpen(&context->driver)) return 0;
    return Outcome(SetLinkPower(context, domain, on), "Power Test success.\r\n",
                   "Tarnway Power test failed\r\n");
}

int TestTermination(LinkContext* context, BYTE on) {
    if (!EnsureOpen(&context->driver)) return 0;
    return Outcome(SetLinkTermination(context, on), "Termination Test success.\r\n",
                   "Tarnway Termination test failed\r\n");
}

int TestResetCanErrors(LinkContext* context) {
    if (!EnsureOpen(&context->driver)) return 0;
    return Outcome(ResetLinkCanErrors(context), "ResetCANErrors Test success.\r\n",
                   "Tarnway ResetCANErrors test failed\r\n");
}

int TestRead(LinkContext* context) {
    if (!EnsureOpen(&context->driver)) return 0;
    PrintText("RX>> Waiting Packet...\r\n");
    BYTE buffer[100];
    DWORD count = 0;
    if (!ReadMessageQueue(context, buffer, sizeof buffer, &count)) return 0;
    PrintText("RX>> Packet read! Content:\r\n");
    PrintFormat("RX>> Bytes Read %08x:\r\n", count);
    for (DWORD i = 0; i < count && i < sizeof buffer; ++i) PrintFormat("RX>> %08x\r\n", buffer[i]);
    return 1;
}

}  // namespace

int SelectLinkDevice(int instance) {
    if (instance != 0) {
        PrintText("Unknown Tarnway device");
        return 0;
    }
    g_tables[kTableAdvFeats] = {kAdvFeats, 2, 0};
    g_tables[kTableAdvFeatInit] = {kAdvFeatInit, 9, 0};
    g_tables[kTableContentCap] = {kContentCap, 1, 0};
    g_tables[kTablePrinterInfo] = {kPrinterInfo, 1, 0};
    g_tables[kTableProductInfo] = {kProductInfo, 1, 0};
    g_tablesInstalled = true;
    return 1;
}

void ImbryDumpAll(void* program) {
    LinkContext* context = static_cast<LinkContext*>(program);
    EnsureOpen(&context->driver);
    const DWORD size = 40000;
    char* buffer = static_cast<char*>(malloc(size));
    if (!buffer) return;
    struct Dump {
        DWORD request;
        const char* title;
    };
    const Dump dumps[] = {{TW_IOCTL_DUMP_ERROR_LOG, "Tarnway Error Log:"},
                          {TW_IOCTL_DUMP_OMBRIX, "Tarnway Ombrix State:"},
                          {TW_IOCTL_DUMP_HISTORY, "Tarnway History Buffer:"},
                          {TW_IOCTL_DUMP_INTERNAL, "Tarnway Internal State:"}};
    for (const Dump& d : dumps) {
        if (!DumpLinkState(context, d.request, buffer, size)) continue;
        PrintFormat("%s\r\n", d.title);
        PrintLongText(buffer);
    }
    free(buffer);
}

int ImbryRunTest(const char* name, void* program, ArgumentCursor&) {
    LinkContext* context = static_cast<LinkContext*>(program);
    int result = 0;
    if (RunStandardTest(name, &context->driver, &result, CloseLinkQueues, context)) return result;
    for (const MessageTest& t : kMessageTests)
        if (!strcmp(name, t.name)) return RunMessageTest(context, t);
    if (!strcmp(name, "Baudrate")) return TestBaudrate(context);
    if (!strcmp(name, "DumpAll")) {
        ImbryDumpAll(context);
        return 1;
    }
    if (!strcmp(name, "Events")) return 1;
    if (!strcmp(name, "MsgQueue")) return TestMsgQueue(context);
    if (!strcmp(name, "Power1On")) return TestPower(context, 1, 1);
    if (!strcmp(name, "Power1Off")) return TestPower(context, 1, 0);
    if (!strcmp(name, "Power2On")) return TestPower(context, 2, 1);
    if (!strcmp(name, "Power2Off")) return TestPower(context, 2, 0);
    if (!strcmp(name, "ResetCANErrors")) return TestResetCanErrors(context);
    if (!strcmp(name, "Setup")) return TestSetup(context);
    if (!strcmp(name, "SetupFlowCtrl")) return TestSetupFlowCtrl(context);
    if (!strcmp(name, "TerminationOff")) return TestTermination(context, 0);
    if (!strcmp(name, "TerminationOn")) return TestTermination(context, 1);
    if (!strcmp(name, "Read")) return TestRead(context);
    PrintText(Harness().unknownTestLine);
    return 0;
}
