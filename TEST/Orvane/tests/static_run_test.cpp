// End to end: the server's static page test run as a program (Orvane and
// Pelmora) on a fresh simulated device, read back from the driver's side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/test_support.h"
#include "svr_static_page_data.h"

namespace {

using plat::testing::RunResult;
using plat::testing::RunTool;
using plat::testing::TempDeviceRoot;

// What the simulated driver fetches of a page is checked by its CRC-32.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    // The usual reflected CRC-32: start with all ones, take the low bit first, invert at the end.
    // Empty input gives 0, and the ASCII digits 123456789 give 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        // One step per bit: the bit shifted out at the low end decides whether the polynomial is
        // folded in.
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The queue request of the built-in page with every tile read as generated.
std::string QueueLine() {
    // Static because the CRC runs bit by bit over the whole image and the engine test asks for the
    // line once per case. The CRC is taken from this process's own copy of the page data, so a
    // match shows that the driver fetched the same bytes from the server's memory. The closing "->
    // 1" makes the request's result part of the match.
    static const std::string line = plat::FormatA(
        "CVD1: queue QUID=0 4736x6080 colour=0 tocs=7030 strips=1 crc=0x%08X -> 1\n",
        Crc32(svrStaticPageData().image));
    return line;
}

// A plain substring search with no regard to line boundaries. Callers that need a whole line end
// include the newline in part.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tests that read run/requests.log use this profile. trace_requests must stay above the table
// header, since in TOML a key after [drivers.cvd1] would belong to that table.
const char kTraced[] =
    "trace_requests = true\n"
    "[drivers.cvd1]\n"
    "beams_done = \"always\"\n"
    "wait_timeout_ms = 100\n";

}  // namespace

TEST(StaticRun, DefaultDevicePrintsThePageThroughTheDriver) {
    // RunTool is not given root, yet the files of the run are read back through it. It therefore
    // has to exist before the tool starts and until the last read.
    TempDeviceRoot root;
    RunResult r = RunTool("Orvane", {"-staticImage"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Exit code 0 alone does not prove success: Orvane also returns 0 when it rejects its command
    // line, as the back-door test shows. The missing error line is the stronger check.
    EXPECT_FALSE(Has(r.err, "CVP test harness error with static mode test")) << r.err;
    const std::string events = root.ReadFile("run/cvd1/event.log");
    // Each fragment starts at the bracket that ends the line's prefix, so the prefix may vary. The
    // fragments are searched independently; the order of requests is checked in the engine test
    // below.
    for (const char* step : {"] configure beams=0x00FF", "] selftest_on enable=1 pages=1 beams=2 width=1048575 height=3043",
                             "] queue QUID=0 4736x6080 colour=0 tocs=7030 strips=1", "] wait #5 AllBeamsDone QUID=0",
                             "] selftest_off enable=0", "] close"})
        EXPECT_TRUE(Has(events, step)) << step << "\n" << events;
    EXPECT_TRUE(Has(r.out, "BEAMINFO[QUID = 0]")) << r.out;
}

// Finds each request's position in the trace and compares the positions, so it checks the order of
// the driver calls as well as their presence.
TEST(StaticRun, EachEngineFamilyQueuesTheWholePage) {
    struct Case {
        std::vector<std::string> args;
        // Checked both ways: with false, any self-test request in the log is a failure.
        bool selfTest;  // only the paperless set-up tests itself
    };
    const Case cases[] = {
        {{}, true},          {{"-quessa"}, false}, {{"-quessaN"}, false}, {{"-vornikQ"}, false},
        {{"-quessaQ"}, false}, {{"-lemmickSQ"}, false}, {{"-ulvo"}, false}, {{"-pexo"}, false},
        {{"-vornik"}, false}, {{"-zimmet"}, false},
    };
    for (const Case& c : cases) {
        // The first case has no arguments, and args[0] on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? "paperless" : c.args[0]);
        TempDeviceRoot root(kTraced);
        std::vector<std::string> args = {"-staticImage", "-debug", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunTool("Orvane", args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(Has(r.err, "CVP test harness error with static mode test")) << r.err;
        const std::string log = root.ReadFile("run/requests.log");
        const size_t configure = log.find("CVD1: configure ");
        const size_t selfTest = log.find("CVD1: selftest_on enable=1 pages=1 beams=2 width=1048575 height=3043 -> 1\n");
        const size_t queue = log.find(QueueLine());
        // AllBeamsDone has to be the fifth wait. The dummy-driver test lists the same count of
        // events for a page, ending with this one.
        const size_t done = log.find("CVD1: wait #5 AllBeamsDone QUID=0 -> 1\n");
        // These must be fatal and come before the comparisons: npos is the largest size_t, so a
        // missing queue line would otherwise pass as coming after configure. selfTest is left out
        // because npos is its right value for the engine cases.
        ASSERT_NE(configure, std::string::npos) << log;
        ASSERT_NE(queue, std::string::npos) << log;
        ASSERT_NE(done, std::string::npos) << log;
        EXPECT_LT(configure, queue);
        EXPECT_LT(queue, done);
        EXPECT_EQ(selfTest != std::string::npos, c.selfTest) << log;
        EXPECT_EQ(Has(log, "CVD1: selftest_off"), c.selfTest) << log;
        // The position of selfTest means something in this branch alone. The self-test has to be
        // switched on after the configuration and before the page is queued.
        if (c.selfTest) {
            EXPECT_LT(configure, selfTest);
            EXPECT_LT(selfTest, queue);
            // Two beams for each of the four planes; the standard hardware test's line counts.
            EXPECT_TRUE(Has(log, "CVD1: configure beams=0x00FF reorder=0x1E80 video=0x1E80 "
                                 "lines=320,320,320,320 buffer=64/64 -> 1\n"))
                << log;
        }
        if (!c.args.empty() && c.args[0] == "-ulvo") {
            EXPECT_TRUE(Has(r.out, " videoControlRegVal = 0x0001A5C3\n ")) << r.out;
        }
    }
}

// The beam print shows the numbering the driver was given: Vornik's black
// beams are 0 and 1, all scanning left to right as its static page's groups
// do; Quessa pairs beam b with b + 4 with the yellow and black planes scanning
// right to left, as the static page's groups 2 and 3 do, and its new-beams
// engine does the same on beams 8 to 15, where its static page puts them.
TEST(StaticRun, TheBeamPrintShowsEachEnginesNumbering) {
    struct Case {
        const char* engine;
        // Matched as one piece of the console output, so its rows must be adjacent and in this
        // order. The -quessaN text also includes the beam numbers, because beams 8 to 15 are what
        // sets it apart from -quessa; their COLOR and R2L rows are identical.
        const char* rows;
    };
    const Case cases[] = {
        {"-vornik",
         "COLOR |   K-0 |   K-1 |   C-0 |   C-1 |   M-0 |   M-1 |   Y-0 |   Y-1 \n"
         "R2L   |     0 |     0 |     0 |     0 |     0 |     0 |     0 |     0 \n"},
        {"-quessaN",
         " BEAM |   8   |   9   |  10   |  11   |  12   |  13   |  14   |  15   \n"
         "======================================================================\n"
         "ENABLE|     1 |     1 |     1 |     1 |     1 |     1 |     1 |     1 \n"
         "ACTIVE|     1 |     1 |     1 |     1 |     1 |     1 |     1 |     1 \n"
         "COLOR |   C-0 |   M-0 |   Y-0 |   K-0 |   C-1 |   M-1 |   Y-1 |   K-1 \n"
         "R2L   |     0 |     0 |     1 |     1 |     0 |     0 |     1 |     1 \n"},
        {"-quessa",
         "COLOR |   C-0 |   M-0 |   Y-0 |   K-0 |   C-1 |   M-1 |   Y-1 |   K-1 \n"
         "R2L   |     0 |     0 |     1 |     1 |     0 |     0 |     1 |     1 \n"},
        {"-quessaQ",
         "COLOR |   C-2 |   C-3 |   M-2 |   M-3 |   Y-2 |   Y-3 |   K-2 |   K-3 \n"
         "R2L   |     0 |     0 |     0 |     0 |     1 |     1 |     1 |     1 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        TempDeviceRoot root(kTraced);
        // Run without -debug: the beam print is expected on the console at the default level too.
        RunResult r = RunTool("Orvane", {"-staticImage", c.engine});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.out, c.rows)) << r.out;
    }
}

TEST(StaticRun, DummyDriverWalksThePageWithoutTheDevice) {
    TempDeviceRoot root(kTraced);
    RunResult r = RunTool("Orvane", {"-staticImage", "-dummyDriver", "-debug", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Tracing is switched on by kTraced, so the lack of CVD1: lines means that the device was not
    // used rather than not logged.
    EXPECT_FALSE(Has(root.ReadFile("run/requests.log"), "CVD1:"));
    size_t at = 0;
    // Each search starts where the previous event was found, so the events must appear in this
    // order. The newline after the name keeps a longer event name from matching.
    for (const char* event : {"eVideoEventReadyForTop", "eVideoEventPipeFull", "eVideoEventTop",
                              "eVideoEventPipeDone", "eVideoEventAllBeamsDone"}) {
        at = r.err.find(std::string(" Event received - QUID[0] ") + event + "\n", at);
        ASSERT_NE(at, std::string::npos) << event << "\n" << r.err;
    }
    EXPECT_TRUE(Has(r.err, "[Orvane] performStaticImageTest():  Exit\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "CVP test harness error with static mode test")) << r.err;
}

TEST(StaticRun, BackDoorNeedsItsFileAndPrintsAFullHeightPage) {
    {
        TempDeviceRoot root(kTraced);
        RunResult r = RunTool("Orvane", {"-staticImage", "-pcode"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Without the file the option is an error: the command line is rejected and nothing
        // reaches the driver, although the exit code is still 0.
        EXPECT_TRUE(Has(r.err, "[Orvane] mainParseCommandLine(): Pcode back door file doesn't exist\n")) << r.err;
        EXPECT_TRUE(Has(r.err, "[Orvane] Orvane(): ERROR with parsing command-line\n")) << r.err;
        EXPECT_FALSE(Has(root.ReadFile("run/requests.log"), "CVD1:"));
    }
    {
        TempDeviceRoot root(kTraced);
        root.WriteFile("fs/MachineData/Log/pcode_K.raw", "K");
        RunResult r = RunTool("Orvane", {"-staticImage", "-pcode"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "Pcode back door file found\n")) << r.err;
        const std::string log = root.ReadFile("run/requests.log");
        // The back door shows in the self-test height, 12800 instead of the 3043 of a normal run.
        // The queue request below is unchanged, still 4736x6080 with the built-in image's CRC.
        EXPECT_TRUE(Has(log, "CVD1: selftest_on enable=1 pages=1 beams=2 width=1048575 height=12800 -> 1\n")) << log;
        EXPECT_TRUE(Has(log, QueueLine())) << log;
    }
}

// Pelmora's exit status is the server's result: 0 exactly when _tmain gave 1.
TEST(StaticRun, FailuresGiveTheServerResultTheyShould) {
    struct Case {
        const char* name;
        const char* profile;
        // Faults of CVD1: are expected to give 0 and show up in the log alone, while a failing
        // socket library, MEM1: or pool gives 1. A 0 therefore does not mean that the page was
        // printed.
        int exitCode;
        // All of these must occur in the error output, in any order. The short pool case follows
        // from its numbers: a limit of 1048576 bytes cannot hold the 1866004 bytes of the image.
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"none", "", 0, {"[Orvane] performStaticImageTest():  Before svrRxEndJob()\n"}},
        {"no socket library", "[winsock]\nstartup_error = 10091\n", 1,
         {"[Orvane] Orvane(): ERROR init-ing WinCE socket layer!\n"}},
        {"no memory broker", "[[faults]]\ndevice = \"MEM1:\"\nrequest = \"open\"\n", 1,
         {"[Orvane] Orvane(): ERROR allocating test buffers!\n",
          "[Orvane] Orvane(): CVP test harness error with static mode test\n"}},
        {"short pool", "[drivers.mem1]\npool_limit = 1048576\n", 1,
         {"Unable to allocate 1866004 bytes of contiguous memory for the compressed image\n",
          "[Orvane] Orvane(): CVP test harness error with static mode test\n"}},
        {"no video driver", "[[faults]]\ndevice = \"CVD1:\"\nrequest = \"open\"\n", 0,
         {"svrRxQueuePage(): Driver configuration failed\n",
          "Problem with video self-test IOCTL call to CVD\r\n",
          "svrRxQueuePage(): Couldn't queue page[0]\n", "svrRxEndJob(): ERROR closing driver.\n"}},
        {"configure", "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B04\n", 0,
         {"svrRxQueuePage(): Driver configuration failed\n", "videoError = eVideoErrorConfigure received.\n"}},
        {"self-test on", "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B09\n", 0,
         {"Problem with video self-test IOCTL call to CVD\r\n",
          "videoError = eVideoErrorWaitForEvent received.\n"}},
        {"queue", "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B05\n", 0,
         {"svrRxQueuePage(): Couldn't queue page[0]\n", "videoError = eVideoErrorQueuePage received.\n"}},
        {"wait", "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B06\ncall = 3\n", 0,
         {"svrRxGetEvents(): Wait for event exited abnormally.\n", " Before svrRxEndJob()\n"}},
        {"self-test off", "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12056B0A\n", 0,
         {"Problem with DisableVideoSelfTest IOCTL call to CVD\r\n",
          "svrRxEndJob(): ERROR disabling VideoSelfTest.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDeviceRoot root(c.profile);
        RunResult r = RunTool("Pelmora", {});
        // Not fatal, so that the log lines are still compared when the exit code is wrong.
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        for (const char* line : c.lines) EXPECT_TRUE(Has(r.err, line)) << line << "\n" << r.err;
        // Ties the printed verdict to the exit code in both directions: a PASSED line with exit
        // code 1 fails as much as a missing one with 0.
        EXPECT_EQ(Has(r.out, "[  PASSED  ] 1 test."), c.exitCode == 0) << r.out;
    }
}
