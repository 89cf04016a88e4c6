// Drummel: the parity and framing rules in process, and the program and its
// exported entry end to end against the simulated engine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "drummel.h"
#include "harness_fixture.h"
#include "platform/eng.h"

namespace {

using harness_test::HarnessRun;

std::string SourceDir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}

std::string Sh(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = p ? pclose(p) : -1;
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(EngineWords, ParityMakesEveryWordOdd) {
    const struct {
        WORD in, out;
    } cases[] = {
        {0x0000, 0x0001}, {0x0001, 0x0001}, {0x0002, 0x0002}, {0x0004, 0x0004},
        {0x0006, 0x0007}, {0x00F6, 0x00F7}, {0x07FA, 0x07FA}, {0x24FE, 0x24FE},
        {0x24FF, 0x24FE}, {0x6000, 0x6001}, {0xA402, 0xA403}, {0xA400, 0xA400},
        {0x2002, 0x2003}, {0x2A40, 0x2A41}, {0x2B7E, 0x2B7F}, {0x2202, 0x2202},
    };
    for (const auto& c : cases) EXPECT_EQ(WithParity(c.in), c.out) << std::hex << c.in;
    EXPECT_EQ(StatusWord(0), 0x0001);
    EXPECT_EQ(StatusWord(3), 0x0007);
    EXPECT_EQ(StatusWord(123), 0x00F7);
    EXPECT_EQ(StatusWord(1021), 0x07FA);
}

// The framing requests of the driver, in process.
class Framing : public ::testing::Test {
  protected:
    void SetUp() override {
        h_ = CreateFileW(u"ENG1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(h_); }

    bool ToFrame(const std::vector<BYTE>& packet, EngineFrame* f) {
        EnginePacket p = {};
        // The count may claim more than the record holds; the bytes stop at its end.
        p.count = static_cast<uint32_t>(packet.size() - 1);
        p.flag = packet[0];
        memcpy(p.data, packet.data() + 1, std::min<size_t>(packet.size() - 1, sizeof p.data));
        DWORD n;
        return DeviceIoControl(h_, ENG_IOCTL_PACKET_TO_FRAME, &p, sizeof p, f, sizeof *f, &n,
                               nullptr);
    }
    DWORD ToPacket(const std::vector<BYTE>& frame, EnginePacket* p) {
        EngineFrame f = {};
        f.length = static_cast<uint32_t>(frame.size());
        memcpy(f.bytes, frame.data(), frame.size() < 140 ? frame.size() : 140);
        DWORD n;
        return DeviceIoControl(h_, ENG_IOCTL_FRAME_TO_PACKET, &f, sizeof f, p, sizeof *p, &n,
                               nullptr)
                   ? 0
                   : GetLastError();
    }

    plat::testing::TempDeviceRoot root_;
    HANDLE h_ = nullptr;
};

TEST_F(Framing, TheSamplesAndBadFrames) {
    const struct {
        std::vector<BYTE> packet, frame;
    } samples[] = {
        {{0x00, 0x00, 0xA1}, {0x89, 0x00, 0x00, 0xA1, 0xA5, 0xCB, 0x8A}},
        {{0x02, 0x01, 0xC0}, {0x89, 0x02, 0x01, 0xC0, 0x84, 0x1D, 0x8A}},
        {{0x01, 0x00, 0xC8, 0x00, 0x02}, {0x89, 0x01, 0x00, 0xC8, 0x00, 0x02, 0x05, 0x45, 0x8A}},
        {{0x80, 0x00, 0x02, 0x00, 0x07, 0x00, 0x20},
         {0x89, 0x80, 0x00, 0x02, 0x00, 0x07, 0x00, 0x20, 0x4E, 0x88, 0xA8, 0x8A}},
    };
    for (const auto& s : samples) {
        EngineFrame f;
        ASSERT_TRUE(ToFrame(s.packet, &f));
        EXPECT_EQ(std::vector<BYTE>(f.bytes, f.bytes + f.length), s.frame);
        EnginePacket p;
        ASSERT_EQ(ToPacket(s.frame, &p), 0u);
        EXPECT_EQ(p.flag, s.packet[0]);
        EXPECT_EQ(std::vector<BYTE>(p.data, p.data + p.count),
                  std::vector<BYTE>(s.packet.begin() + 1, s.packet.end()));
    }
    const struct {
        std::vector<BYTE> frame;
        DWORD error;
    } bad[] = {
        {{0x00, 0x00, 0xA1, 0xA5, 0xCB, 0x8A}, ENG_ERROR_NO_HEADER_BYTE},
        {{0x89, 0x00, 0x00, 0xA1, 0xA5, 0xCB}, ENG_ERROR_NO_FOOTER_BYTE},
        {{0x89, 0x00, 0x00, 0xA1, 0xA5, 0xCC, 0x8A}, ENG_ERROR_CRC},
        {{0x89, 0x00, 0x00, 0xA1, 0xA5, 0x88, 0x8A},
         ENG_ERROR_NO_FOOTER_BYTE},  // escape at the end
        {{0x89, 0x8A}, ENG_ERROR_UNEXPECTED_RETURN},
        {std::vector<BYTE>(141, 0x00), ENG_ERROR_SEND_COUNT},  // more than the record holds
    };
    for (const auto& b : bad) {
        EnginePacket p;
        EXPECT_EQ(ToPacket(b.frame, &p), b.error);
    }
    // More data than a packet holds is refused, nothing written past the record.
    EngineFrame f;
    EXPECT_FALSE(ToFrame(std::vector<BYTE>(69, 0x88), &f));
    EXPECT_EQ(GetLastError(), ENG_ERROR_SEND_COUNT);
    // 67 bytes of 0x88 (each escaped) frame only when the CRC needs no escape.
    std::vector<BYTE> full(68, 0x88);
    bool fits = ToFrame(full, &f);
    EXPECT_TRUE(fits ? f.length <= 140 : GetLastError() == ENG_ERROR_SEND_COUNT);
}

TEST_F(Framing, RandomPacketsFrameAsAnIndependentFramingDoes) {
    std::mt19937 rng(7);
    std::ostringstream lines;
    for (int i = 0; i < 300; ++i) {
        std::vector<BYTE> packet(1 + rng() % 20);
        for (BYTE& b : packet) b = static_cast<BYTE>(rng() % 4 == 0 ? 0x88 + rng() % 3 : rng());
        EngineFrame f;
        ASSERT_TRUE(ToFrame(packet, &f));
        EnginePacket back;
        ASSERT_EQ(ToPacket(std::vector<BYTE>(f.bytes, f.bytes + f.length), &back), 0u);
        EXPECT_EQ(back.count + 1, packet.size());
        for (BYTE b : packet) lines << plat::FormatA("%02x", b);
        lines << " ";
        for (uint32_t k = 0; k < f.length; ++k) lines << plat::FormatA("%02x", f.bytes[k]);
        lines << "\n";
    }
    std::string path = root_.Path("frames.txt");
    std::ofstream(path) << lines.str();
    int status = 0;
    std::string out = Sh("python3 " + SourceDir() + "/check_link_log.py --frames " + path, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("300 frames"), std::string::npos) << out;
}

class Drummel : public HarnessRun {
  protected:
    Drummel() : HarnessRun("Drummel") {}
    std::string LinkLog() { return root_.ReadFile("run/eng1-link.log"); }
    // The wire words of the one-word tx frames, in order.
    std::vector<unsigned> TxWords() {
        std::vector<unsigned> words;
        std::istringstream in(LinkLog());
        std::string line;
        while (std::getline(in, line)) {
            unsigned start, flag, hi, lo;
            if (sscanf(line.c_str(), "tx %x %x %x %x", &start, &flag, &hi, &lo) == 4 && flag == 0)
                words.push_back(hi << 8 | lo);
        }
        return words;
    }
};

TEST_F(Drummel, DriverChecksPassOnTheHealthyDriver) {
    auto r = Run({"Hello",        "Frame",
                  "Packet",       "BadIoctl",
                  "SendReturn16", "Events",
                  "PushPacket",   "SetDiagnosticMode",
                  "Peek",         "Open1",
                  "Open2",        "Open3",
                  "BoardId",      "HeaderCompatibility",
                  "Registry",     "DumpRegistry",
                  "PowerSuspend", "PowerResume",
                  "Suck",         "word",
                  "ColorMode",    "MonoMode",
                  "WaitAMinute",  "Close"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "Packet: (80) 00 02 00 07 00 20\r\nFrame:    89 80 00 02 00 07 00 20 4e "
                    "88 a8 8a\r\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Test::BadIoctl: Success\r\n"));
    EXPECT_TRUE(Has(r.out, "SendReturn16 Success: Received EngIoctlStubError\r\n"));
    EXPECT_TRUE(Has(r.out, "Test::Event success!\r\n  Event Type: 1, Subtype: 2, Timestamp: "));
    EXPECT_TRUE(Has(r.out, "Test::PushPacket success!\r\n"));
    EXPECT_TRUE(Has(r.out, "  Changed debug zones. old = 00000003, new = 00000002\r\n"));
    EXPECT_TRUE(Has(r.out, "Formatter ID:0x258\r\nFormatter 600, colour MFP 40 ppm\r\n"));
    EXPECT_TRUE(Has(r.out, "Read registry index = 1, id = 00454e47\r\n"));
    EXPECT_TRUE(Has(
        r.out, "Registry key dump: Drivers\r\n  RootKey, type = 1, value = Drivers\\BuiltIn\r\n"));
    EXPECT_TRUE(
        Has(r.out, "==> Command: PowerSuspend\r\nSetting Suspend Powerstate success.\n<== Pass"));
    EXPECT_TRUE(
        Has(r.out, "==> Command: PowerResume\r\nSetting Resume Powerstate success.\n<== Pass"));
    EXPECT_TRUE(Has(r.out, "Next Argument: [word]\r\n"));
    EXPECT_TRUE(Has(r.err, "Does this work in an app?\r\n")) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - 19), "Drummel - Goodbye\r\n");
}

TEST_F(Drummel, PagesMoveWithPipelinedReservationsAndTheMessageThread) {
    auto r = Run({"EngineInit", "EngineStatus", "EngineInfo", "FavoriteSRs", "SetMaxReservation",
                  "3",          "MoveNPages",   "7",          "MoveOnePage", "StartPrint",
                  "Gaps",       "10",           "2000",       "DeepSleep",   "EngineStatus",
                  "EngineInit", "Baudrate",     "cs",         "1",           "4",
                  "zz"},
                 "", 120);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    EXPECT_TRUE(Has(r.out, "SR15 = 0x0202\r\n EEC52= 0x2202 \r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Init: SR0: 4000\r\n<== Pass"));
    EXPECT_TRUE(Has(r.out, "Engine status is good.<== Pass"));
    EXPECT_TRUE(Has(r.out, "ID/Rev   SR73 = 0x4031\r\n"));
    EXPECT_TRUE(Has(r.out, "  MaxReservationID = 0003\r\n"));
    EXPECT_TRUE(Has(r.out, "Starting Message Thread\r\n"));
    EXPECT_TRUE(Has(r.out, "Push Packet: c=00c8 s=0002 Timestamp: "));
    // The engine's page events reach the thread too: started, then delivered.
    EXPECT_TRUE(Has(r.out, "Event Type: 2, Subtype: 1, Timestamp: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "Event Type: 2, Subtype: 2, Timestamp: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "  SR123 = 0440\r\n  EEC60 = 2a41\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "c=0001 s=4000\r\nc=0004 s=0000\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Not a number, zz\r\n"));
    EXPECT_TRUE(Has(r.out, " EEC61 = 0x2b7f\r\n"));
    EXPECT_TRUE(Has(r.out, "  Sleeping\r\n"));  // the status after deep sleep
    EXPECT_TRUE(Has(r.out, "Success, 5 command packet\r\n"));
    EXPECT_TRUE(Has(r.out, "Stopping message Queue. Set Signal\r\n"));
    EXPECT_TRUE(Has(r.out, "Message Thread got Stop signal\r\n")) << r.out;
    // The reservations of MoveNPages 7 with a maximum of 3: ids 1, 2, 3, 1, 2, 3, 1.
    std::vector<unsigned> eec50;
    for (unsigned w : TxWords())
        if ((w >> 8) == 0x20) eec50.push_back(w);
    ASSERT_GE(eec50.size(), 7u);
    EXPECT_EQ(std::vector<unsigned>(eec50.begin(), eec50.begin() + 7),
              (std::vector<unsigned>{0x2003, 0x2005, 0x2006, 0x2003, 0x2005, 0x2006, 0x2003}));
    int status = 0;
    std::string out =
        Sh("python3 " + SourceDir() + "/check_link_log.py " + root_.Path("run/eng1-link.log"),
           &status);
    EXPECT_EQ(status, 0) << out;
    // Without the message thread nobody enabled the engine's reports (EEC53):
    // a page leaves nothing in the queues that the queue tests read.
    r = Run({"MakeReservation", "StartPrint1", "PushPacket", "Events"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
}

// Each engine test opens the device and sets the rate itself, and prints the
// lines of its steps: the queue reads name their queue, a measurement done in
// SR120 shows SR120, and any maximum reservation id but 0 is taken.
TEST_F(Drummel, EngineTestsStandOnTheirOwn) {
    auto r = Run({"StartPrint1"});
    EXPECT_FALSE(Has(r.out, "Invalid Handle")) << r.out;
    EXPECT_TRUE(Has(r.out, "  in StartPrint1\r\nWaiting for ready SR0 = 0000\r\n")) << r.out;
    r = Run({"Events", "PushPacket", "SetMaxReservation", "16", "SetMaxReservation", "-3",
             "SetMaxReservation", "4", "StartPrint"},
            "[drivers.eng1.answers]\n0x00F1 = 0x4000\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    EXPECT_TRUE(Has(r.out, "Ready to try to read event.\r\nReading event queue. handle = "))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Ready to try to read.\r\nReading push queue. handle = ")) << r.out;
    EXPECT_TRUE(Has(r.out, "  MaxReservationID = 0010\r\n<== Pass")) << r.out;
    EXPECT_TRUE(Has(r.out, "  MaxReservationID = fffffffd\r\n<== Pass")) << r.out;
    EXPECT_TRUE(
        Has(r.out, "  SR120 = 4000\r\n   EEC63 = 2d20, fake PBD measurement done SR120\r\n"))
        << r.out;
    // Through the exported entry every call has a fresh context: the second
    // opens the device itself and starts the page the first reserved.
    root_.WriteProfile("time_scale = 0.01\n");
    const std::string lib = plat::testing::BinDir() + "/../lib/libDrummel.so";
    r = plat::testing::Run(plat::testing::BinDir() + "/drummel_invoke", {lib, "mr", "sp"});
    EXPECT_TRUE(Has(r.out, "Drummel Command: sp\r\n  in StartPrint1\r\nEEC12 = 6001\r\nresult 1\n"))
        << r.out;
}

TEST_F(Drummel, LoopbackRepliesAreTheBytesPlusThree) {
    auto r =
        Run({"SendReturn", "SendReturnMany", "SendMultiPacket100_32_T", "SendSimpleMultiPacket"},
            "[drivers.eng1]\nloopback = true\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    EXPECT_TRUE(Has(r.out, "Cmd=04, Sts=37, InCnt=40, OutCnt=40, Timeout=b9\r\nTest Success\r\n"))
        << r.out;
    int status = 0;
    std::string out = Sh("python3 " + SourceDir() + "/check_link_log.py --loopback " +
                             root_.Path("run/eng1-link.log"),
                         &status);
    EXPECT_EQ(status, 0) << out;
    // Without the loopback the engine answers words, not bytes plus 3.
    r = Run({"SendReturn"});
    EXPECT_TRUE(Has(r.out, "Unexpected byte value. Index 0, found 0, expected 3\r\n")) << r.out;
}

TEST_F(Drummel, TheStatusChainFollowsTheSummaryBits) {
    // Every status non-zero: SR2 0x0092 leads to SR3, SR4, SR5, SR61, SR117, then
    // SR1 with SR10 and SR113, then SR31; the tenth pair is the last.
    std::string answers =
        "[drivers.eng1.answers]\n0x0004 = 0x0092\n0x0002 = 0x1010\n"
        "0x003E = 0x0080\n";
    for (unsigned sr : {3u, 4u, 5u, 61u, 117u, 10u, 113u, 123u})
        answers += plat::FormatA("0x%04X = 0x%04X\n", StatusWord(sr), 0x100 + sr);
    auto r = Run({"EngineStatus"}, answers);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "c=0004 s=0092\r\nc=0007 s=0103\r\nc=0008 s=0104\r\nc=000b s=0105\r\n"
                    "c=007a s=013d\r\nc=00ea s=0175\r\nc=0002 s=1010\r\n  Waiting\r\n"
                    "  Urgent Stopping\r\nc=0015 s=010a\r\nc=00e3 s=0171\r\n"
                    "c=003e s=0080\r\n<== Pass"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "c=00f7"));
}

TEST_F(Drummel, TheLinkLogKeepsEveryFramePastAnyLength) {
    // A log already past 64 MB (sparse, so it costs no disk) is appended to, not moved aside.
    root_.WriteFile("run/eng1-link.log", "tx 89 00 00 01 10 21 8a\n");
    ASSERT_EQ(truncate(root_.Path("run/eng1-link.log").c_str(), 65 << 20), 0);
    auto r = Run({"SendReturn"}, "[drivers.eng1]\nloopback = true\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    struct stat st;
    EXPECT_NE(stat(root_.Path("run/eng1-link.log.1").c_str(), &st), 0);
    std::ifstream log(root_.Path("run/eng1-link.log"), std::ios::binary);
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "tx 89 00 00 01 10 21 8a");
    log.seekg(65 << 20);
    std::string tail((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(tail.rfind("tx 89 80 00 01 02 03 04 05 06 07 08 09 aa d2 8a\n"
                         "rx 89 02 03 04 05 06 07 08 09 0a 0b 0c 87 a4 8a\n",
                         0),
              0u)
        << tail.substr(0, 200);
}

TEST_F(Drummel, AnAnswerThatIsNoWireWordIsAProfileErrorNotACrash) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"zz = 1", "key 'drivers.eng1.answers.zz' must be named 0x and four hexadecimal digits"},
        {"0x99999999999 = 1", "key 'drivers.eng1.answers.0x99999999999' must be named 0x"},
        {"0x12 = 1", "key 'drivers.eng1.answers.0x12' must be named 0x"},
        {"0xzz12 = 1", "key 'drivers.eng1.answers.0xzz12' must be named 0x"},
        {"0x0004 = 0x10092", "key 'drivers.eng1.answers.0x0004' must be from 0 to 65535"},
        {"0x0004 = -1", "key 'drivers.eng1.answers.0x0004' must be from 0 to 65535"},
    };
    for (const auto& c : cases) {
        auto r = Run({"EngineStatus"}, std::string("[drivers.eng1.answers]\n") + c.line + "\n");
        EXPECT_GT(r.exitCode, 0) << c.line << "\n" << r.out << r.err;
        EXPECT_LT(r.exitCode, 128) << c.line << "\n" << r.err;
        EXPECT_TRUE(Has(r.out + r.err, c.error)) << c.line << "\n" << r.out << r.err;
    }
    // Upper-case digits are a wire word as well.
    auto r = Run({"EngineStatus"}, "[drivers.eng1.answers]\n0X0004 = 0x0092\n");
    EXPECT_TRUE(Has(r.out, "c=0004 s=0092\r\n")) << r.out << r.err;
}

TEST_F(Drummel, FailurePathsAndTheirLines) {
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        const char* expected;
        int exitCode;
    } cases[] = {
        {"[drivers.eng1]\nengine_fault = \"silent\"\n",
         {"EngineStatus"},
         "Packet Send/Return Error: QZ Driver Error 0004010d: SendReturn Timeout \r\n",
         1},
        {"[drivers.eng1]\nengine_fault = \"wrong_parity\"\n",
         {"EngineInit"},
         "Init: SR0: 0001\r\n<== Fail",
         0},
        {"",
         {"BaudrateReset", "EngineInfo"},
         "Engine at 230000, Formatter at 9600\r\n<== Pass\r\n\r\n==> Command: EngineInfo\r\n\r\n"
         "Engine Information:\r\nPacket Send/Return Error: QZ Driver Error 0004010d",
         1},
        {"[[faults]]\ndevice = \"ENG1:\"\nrequest = 0x1B2004\nerror = 0x2040102\n",
         {"EngineInfo"},
         "Set Baudrate Failed. baudrate = 230000. formatter = 0, engine = 0\r\n"
         "QZ Driver Error 00040102: Unsupported baudrate. \r\n<== Fail",
         0},
        {"[[faults]]\ndevice = \"ENG1:\"\nrequest = 0x1B2194\nerror = 0x2040109\n",
         {"Frame"},
         "Frame test failed. error=33816841\r\nQZ Driver Error 00040109: Internal Driver Assert. "
         "\r\n",
         0},
        {"[drivers.eng1]\npresent = false\n",
         {"Peek", "Hello"},
         "Cannot open device driver.\r\nSystem Error 2: File Not Found. \r\nDiagnostic Peek "
         "Failed\r\n",
         1},
        {"",
         {"Nope", "Enums"},
         "Unknown Test Name\r\n<== Fail\r\n\r\n==> Command: Enums\r\n<== Fail",
         0},
        {"", {"MoveNPages"}, "MoveNPages needs a page count from 0 to 10000\r\n<== Fail", 0},
        {"", {"SetMaxReservation", "0"}, "  MaxReservationID = 0005\r\n<== Fail", 0},
        {"", {"SetMaxReservation", "x"}, "  MaxReservationID = 0005\r\n<== Fail", 0},
        {"", {"Gaps", "-1", "5"}, "Bad gaps -1 5 (0 to 600000 ms)\r\n<== Fail", 0},
        {"",
         {"cs"},
         "Packet Send/Return Error: QZ Driver Error 00040103: Invalid Send Count. \r\n",
         0},
        {"[drivers.eng1]\nboard_id = 524\n",
         {"BoardId", "Baudrate"},
         "Formatter ID:0x20c\r\nFormatter 524, colour MFP 60 ppm\r\n",
         1},
        {"[drivers.eng1]\nengine_model = \"M35\"\n",
         {"MakeReservation"},
         "EEC30 = a000\r\nProblems with EEC30. a000\r\n",
         0},
        // The fourth open of the process fails: the device name matches without case.
        {"[[faults]]\ndevice = \"eng1:\"\nrequest = \"open\"\nerror = 55\ncall = 4\n",
         {"Open3", "Open1"},
         "Cannot open device driver. open count = 3\r\nSystem Error 55: Device does not exist. "
         "\r\n<== Fail\r\n",
         1},
        // A field that an answer leaves unwritten shows its preset: the board id
        // -1, the peek's zone mask 0.
        {"[[answers]]\ndevice = \"ENG1:\"\nrequest = 0x1B31D0\ndata = \"\"\n"
         "[[answers]]\ndevice = \"ENG1:\"\nrequest = 0x1B21C8\ndata = \"01\"\n",
         {"BoardId", "Peek"},
         "==> Command: BoardId\r\nFormatter ID:0xffffffff\r\nUnknown Product\r\n<== Pass"
         "\r\n\r\n==> Command: Peek\r\nDiagnostic Peek:\r\nDebug Zone Mask:    00000000\r\n"
         "Open Count:                1\r\n<== Pass",
         1},
        // A reply that does not reach a word shows that word's preset 0.
        {"[[answers]]\ndevice = \"ENG1:\"\nrequest = 0x1B2020\ndata = \"020000001234\"\n",
         {"cs", "1", "4"},
         "c=0001 s=1234\r\nc=0004 s=0000\r\n<== Pass",
         1},
        // A reply without its two status bytes reads as status 0.
        {"[[answers]]\ndevice = \"ENG1:\"\nrequest = 0x1B2020\ndata = \"01000000\"\n",
         {"EngineInfo"},
         "ID/Rev   SR73 = 0x0000\r\nEng var  SR74 = 0x0000\r\n<== Pass",
         1},
        // An engine that does not answer: EngineInit goes on to its SR1 verdict.
        {"[drivers.eng1]\nengine_fault = \"silent\"\n",
         {"EngineInit"},
         "SendReturn Timeout \r\nSR0  = 0x0000  \r\nSR1  = 0x0000  \r\nUnhandled SR1 state: "
         "0x0000Packet Send/Return Error: QZ Driver Error 0004010d: SendReturn Timeout \r\n"
         "Init: SR0: 0000\r\n<== Fail",
         0},
        // A reservation bit that never clears ends the wait after a minute of polls.
        {"[drivers.eng1.answers]\n0x00A1 = 0x0002\n",
         {"MakeReservation"},
         "SR80 = 0002\r\nSR80 bit 00000002 never cleared\r\n<== Fail",
         0},
        {"[drivers.eng1]\nheader_revision = 4\n",
         {"HeaderCompatibility"},
         "Compatibility fails revision 3 (driver at -1).\r\n<== Fail",
         0},
    };
    for (const Case& c : cases) {
        auto r = Run(c.args, c.profile);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.expected << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.expected)) << c.profile << "\n" << r.out;
    }
    // No arguments: DumpAll.
    auto r = Run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "Buffer Size 200000\r\nEngine Serial Error Log:\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Engine Serial Internal State:\r\n"));
    // BadExit ends the process with the device held open by the other thread.
    r = Run({"BadExit", "Hello"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "  You are on your own to decide if this is a pass or failure.\r\n"));
    EXPECT_FALSE(Has(r.out, "Should not get here"));
    r = Run({"BadExit"}, "[drivers.eng1]\npresent = false\n");
    EXPECT_TRUE(Has(r.out, "Error in background thread, unable to perform test.\r\n<== Fail"))
        << r.out;
}

TEST_F(Drummel, TheExportedEntryServesAnOutsideCaller) {
    root_.WriteProfile("time_scale = 0.01\n");
    std::string lib = plat::testing::BinDir() + "/../lib/libDrummel.so";
    int status = 0;
    std::string symbols = Sh("nm -D --defined-only " + lib, &status);
    EXPECT_NE(symbols.find("T _ZN12HastumEngine19InvokeEngineCommandEPc"), std::string::npos)
        << symbols;
    // Nothing else: the layer inside stays the library's own.
    EXPECT_EQ(symbols.find("CreateFileW"), std::string::npos) << symbols;
    std::string longName(300, 'x');
    auto r = plat::testing::Run(plat::testing::BinDir() + "/drummel_invoke",
                                {lib, "Hello", "BoardId", "", "Frame", longName});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Drummel Command: Hello\r\nDrummel\r\n  File: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "result 1\nDrummel Command: BoardId\r\nFormatter ID:0x258\r\n"));
    EXPECT_TRUE(Has(r.out, "Drummel Command: \r\nUnknown Test Name\r\nresult 0\n"));
    EXPECT_TRUE(Has(r.out, "a5 cb 8a\r\n"));
    EXPECT_TRUE(
        Has(r.out, "Command too long: test names have fewer than 200 characters\r\nresult 0\n"));
}

}  // namespace
