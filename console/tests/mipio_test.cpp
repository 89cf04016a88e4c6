// The message-channel menu and the formatter memory read over the simulated
// channel drivers, through the real binary.
#include <fstream>

#include "quorbin_fixture.h"

using namespace quorbin_test;

namespace {

// The transfer loop: send (1 MiB packets, 4 of them, 16 MiB) and/or receive
// (the same), with compare.
const char kSendLoop[] = "3$3$1$0x100000$4$0x1000000$1$0$99$99";
const char kReceiveLoop[] = "3$3$0$1$0x100000$4$0x1000000$1$99$99";

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    while (n--) out += s;
    return out;
}

}  // namespace

TEST_F(QuorbinTest, TransferLoopSendsAndReceivesWithStatistics) {
    root_.WriteProfile("[drivers.mip1]\npeer = \"check\"\n");
    auto r = Script(kSendLoop);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "Tx:(16/16) 16777216 Rx: (0/0) 0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " TX rate: ")) << r.out;
    r = Script(kReceiveLoop);
    EXPECT_TRUE(Has(r.out, "Tx:(0/0) 0 Rx: (16/16) 16777216\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " RX rate: ")) << r.out;
    // Both directions at once.
    r = Script("3$3$1$0x1000$8$0x10000$1$1$0x1000$8$0x10000$1$99$99");
    EXPECT_TRUE(Has(r.out, "Tx:(16/16) 65536 Rx: (16/16) 65536\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " RX rate: ")) << r.out;
    EXPECT_TRUE(Has(r.out, " TX rate: ")) << r.out;
}

TEST_F(QuorbinTest, TransferLoopKeepsItsEntriesFromOnePassToTheNext) {
    // The second pass rejects the count and the compare flag on the console:
    // the run uses the 8 packets and the compare of the first pass.
    auto r = Quorbin({}, "3\n3\n0\n1\n0x1000\n8\n0x10000\n1\n"
                         "3\n0\n1\n0x1000\nabc\n0x10000\nxyz\n99\n99\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Count(r.out, "Bad input -- ignoring\n"), 2u) << r.out;
    EXPECT_FALSE(Has(r.out, "No can do!")) << r.out;
    EXPECT_EQ(Count(r.out, "Tx:(0/0) 0 Rx: (16/16) 65536\n"), 2u) << r.out;
}

TEST_F(QuorbinTest, ThroughputTestsRunEverySizeAndStopWhenPacketsDoNotFit) {
    // With a 2 MB pool each direction has 1 MB: 2 MB packets do not fit.
    auto r = Script("3$1$1$0$99$99", {"-m2"});
    EXPECT_EQ(r.exitCode, 1);
    std::string expected = "Loop 0\nTest 0 - send only\n";
    for (int size = 1024; size <= 1048576; size *= 2) {
        char line[64];
        snprintf(line, sizeof line, "%10d ..... TX rate: ", size);
        EXPECT_TRUE(Has(r.out, line)) << line;
    }
    EXPECT_TRUE(Has(r.out, "   2097152 No can do!  0 bufs of size 2097152 = 0  and is > max of "
                           "1048576\nstatistics:\nbytes sent: "))
        << r.out;
    EXPECT_FALSE(Has(r.out, "Test 1 - "));
    // Receiver order begins with the receive-only mode.
    r = Script("3$2$1$1$99$99", {"-m2"});
    EXPECT_TRUE(Has(r.out, "Loop 0\nTest 0 - receive only\n      1024 ..... RX rate: ")) << r.out;
}

TEST_F(QuorbinTest, DataCheckFailureShowsThePacketAndEnds) {
    // The third pattern packet (letter c) has 0x06 where 0x07 belongs.
    root_.WriteProfile("[drivers.mip1]\ncorrupt_packet = 3\n");
    auto r = Script(kReceiveLoop);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "Failed compare at buffer offset 6\nExpected 0x63 0x7, got 0x63 0x6\n"
                           "mbp at 0x"))
        << r.out;
    EXPECT_TRUE(Has(r.out, " ->len=1048576\n ->maxlen=1048576\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " inband[7]=0x0\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "MIP9: opened 1, sent 0, received ")) << r.out;
    EXPECT_FALSE(Has(r.out, "RX rate"));
}

TEST_F(QuorbinTest, EngineFailureLines) {
    struct Case {
        std::string profile;
        std::string script;
        std::string expected;
    } cases[] = {
        {"[drivers.mip1]\nshort_packet = 2\n", kReceiveLoop,
         "Error: rcv len=1048575, expected 1048576\n"},
        {"time_scale = 0.001\n[drivers.mip1]\npeer = \"silent\"\n", kSendLoop,
         "timeout occurred!\n\nwait/select timeout\nMIP9: opened 1, sent 0"},
        // Both directions off: the engine waits for the time-out.
        {"time_scale = 0.001\n", "3$3$0$0$99$99", "timeout occurred!\n\nwait/select timeout\n"},
        {"time_scale = 0.001\n[[faults]]\ndevice = \"MIP1:\"\nrequest = 0xd83\nerror = 31\n",
         kSendLoop, "Error: ioctl call 3459 failed:, error=31\n"},
        {"", "3$3$1$0x100000$200$0x0$0$0$99$99",
         "No can do!  200 bufs of size 1048576 = 209715200  and is > max of 67108864\n"},
        {"", "3$3$1$0x10000$65536$0x0$0$0$99$99",
         "No can do!  65536 bufs of size 65536 = 4294967296  and is > max of 67108864\n"},
        // A send size of 0 is refused once the receive side is read too, so
        // a script's receive answers stay with their prompts.
        {"", "3$3$1$0x0$4$0x0$0$1$0x1000$4$0x4000$0$99$99",
         "Error: the buffer size must not be 0\nReceive data (1-yes/0-no) -> \nSize of receive "
         "buffers (in hex) -> \nCount of xfer bufs -> \nmax bytes to transfer (in hex, "
         "0=infinite) -> \ncompare date (1-yes/0-no) -> \n\nMipio Operations Menu:\n"},
        {"", "3$3$1$0x1000$0$0x0$0$0$99$99",
         "No can do!  0 bufs of size 4096 = 0  and is > max of 67108864\n"},
        {"[[faults]]\ndevice = \"MIP1:\"\nrequest = \"open\"\nerror = 55\n", "3$99",
         "Error: CreateFile failed for \\$device\\MIP9:, error=55\nCouldnt open \\$device\\MIP9\n"},
        {"[[faults]]\ndevice = \"Mem1:\"\nrequest = \"open\"\nerror = 55\n", "3$1$99",
         "\nEnter choice -> \ncould not open mem broker!\n" + MainMenu(true)},
        {"[drivers.mem1]\npool_limit = 1048576\n", "3$1$99",
         "Error: broker gave 1048576 bytes but needed 134217728\n" + MainMenu(true)},
    };
    for (const Case& c : cases) {
        root_.WriteProfile(c.profile);
        auto r = Script(c.script);
        EXPECT_EQ(r.exitCode, 1) << c.script;
        EXPECT_TRUE(Has(r.out, c.expected)) << c.profile << "\n" << r.out;
    }
}

TEST_F(QuorbinTest, MenuItemsOfTheChannelDriver) {
    root_.WriteProfile(
        "[drivers.mip1]\nlog = \"peer up\\r\\n\"\nerrors = [0, 5]\ncrash_file = \"corvel.c\"\n");
    auto r = Script("3$9$0$15$11$1$11$4$11$10$11$99$8$1$2$3$4$14$6$99$99");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "Ending channel # -> \npeer up\r\nMIP9: opened 1, sent 0, received 0\r\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "mipio interface error(s):\n 0x00000000\n 0x00000005\n 0x00000000\n"));
    EXPECT_TRUE(Has(r.out, "Generated remote doorbell interrupt\n"));
    EXPECT_TRUE(Has(r.out, "Corvel crash info:\n ver: 0x0 size: 0x5 code: 0x0 line: 0 coredump: "
                           "0\nfile: corvel.c\nData:\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\nEnter choice -> \ninvalid value\n"));
    root_.WriteProfile("[drivers.mip1]\nmisc_error = 2\n");
    r = Script("3$11$2$0x1000$11$4$99$99");
    EXPECT_TRUE(Has(r.out, "Buf size to use (0-default) -> \nMemory allocation failed.  Try a "
                           "smaller size\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Unspecified failure =2\n")) << r.out;
    // A refused request is never reported as done.
    root_.WriteProfile("[[faults]]\ndevice = \"MIP1:\"\nrequest = 0xd90\nerror = 31\n");
    r = Script("3$11$4$99$99");
    EXPECT_TRUE(Has(r.out, "Error: ioctl call 3472 failed:, error=31\nUnspecified failure =0\n"))
        << r.out;
}

TEST_F(QuorbinTest, LogDumpSaysWhenATextFillsItsWholeBuffer) {
    // The first log answer carries 2048 letters and no terminator (and the
    // channel range 0 to 15 the driver's answers echo); the driver's own
    // answers follow.
    root_.WriteProfile("[[answers]]\ndevice = \"MIP1:\"\nrequest = 0xd8e\ncall = 1\ndata = "
                       "\"01000000" +
                       Repeat("41", 2048) + "000000000f000000\"\n");
    auto r = Script("3$9$0$15$99$99");
    EXPECT_TRUE(Has(r.out, "Ending channel # -> \n\n\nerror: overflowed buffer, len=2048, "
                           "max=2047\n" +
                               std::string(2048, 'A') + "MIP9: opened 1, sent 0, received 0\r\n"))
        << r.out;
    // The engine's own log dumps do not look.
    root_.WriteProfile("time_scale = 0.001\n[drivers.mip1]\npeer = \"silent\"\n"
                       "[[answers]]\ndevice = \"MIP1:\"\nrequest = 0xd8e\ncall = 1\ndata = "
                       "\"01000000" +
                       Repeat("41", 2048) + "000000000f000000\"\n");
    r = Script(kSendLoop);
    EXPECT_TRUE(Has(r.out, "\nwait/select timeout\n" + std::string(2048, 'A') + "MIP9: "))
        << r.out;
    EXPECT_FALSE(Has(r.out, "overflowed")) << r.out;
}

TEST_F(QuorbinTest, DmaCopyTest) {
    auto r = Script("3$10$0x100000$99$99");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, " Transferred 1048576 bytes in ")) << r.out;
    EXPECT_TRUE(Has(r.out, "verifying dest buffer..done\n")) << r.out;
    root_.WriteProfile("[[faults]]\ndevice = \"MIP1:\"\nrequest = 0xd89\nerror = 31\n");
    r = Script("3$10$0x1000$3$99");
    EXPECT_TRUE(Has(r.out, "verifying dest buffer..done\nError: ioctl call 3465 failed:, "
                           "error=31\nioctl() call to return contig mem failed\n" +
                               MainMenu(true)))
        << r.out;
    root_.WriteProfile("[[faults]]\ndevice = \"MIP1:\"\nrequest = 0xd8f\nerror = 31\n");
    r = Script("3$10$0x10$99$99");
    EXPECT_TRUE(Has(r.out, "verifying dest buffer..\nError:  Offset 1 got 0x0, expected 0x1\n"))
        << r.out;
}

TEST_F(QuorbinTest, DmaCopyTestWithoutBrokerMemoryLeavesTheMenu) {
    // A refused sizing or mapping leaves the record with the size asked for
    // and no address: the test must not run on address 0.
    const char* const profiles[] = {
        "[[faults]]\ndevice = \"MEM1:\"\nrequest = 2\nerror = 31\n",
        "[[faults]]\ndevice = \"MEM1:\"\nrequest = 8\nerror = 8\n",
        "[drivers.mem1]\npool_limit = 0\n",
    };
    for (const char* profile : profiles) {
        root_.WriteProfile(profile);
        auto r = Script("3$10$0x1000$99");
        EXPECT_EQ(r.exitCode, 1) << profile << r.out;
        EXPECT_TRUE(Has(r.out, "DMA length (in hex bytes) -> \nError: could not allocate phys "
                               "contig mem!\n" +
                                   MainMenu(true)))
            << profile << r.out;
        EXPECT_FALSE(Has(r.out, "verifying")) << profile << r.out;
    }
}

TEST_F(QuorbinTest, FormatterMemoryBlockRead) {
    std::string image(0x2000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    root_.WriteFile("formatter/mip1.mem", image);
    auto r = Script("1$6$1$0x1000$64$3$1$0x1004$6$1$1$0x1FF0$32$1$99$99");
    EXPECT_EQ(r.exitCode, 1);
    auto word = [&](size_t at) {
        char b[16];
        snprintf(b, sizeof b, "%02X%02X%02X%02X ", static_cast<unsigned char>(image[at + 3]),
                 static_cast<unsigned char>(image[at + 2]), static_cast<unsigned char>(image[at + 1]),
                 static_cast<unsigned char>(image[at]));
        return std::string(b);
    };
    std::string words;
    for (size_t line = 0; line < 4; ++line) {
        static const char* const kPrefix[] = {"00001000: ", "......10: ", "00001020: ", "......30: "};
        words += kPrefix[line];
        for (size_t w = 0; w < 4; ++w) words += word(0x1000 + line * 16 + w * 4);
        words += "\n";
    }
    EXPECT_TRUE(Has(r.out, "Enter display size (1-bytes, 2-halfs, 3-words) ->\n" + words)) << r.out;
    std::string bytes = "00001000: " + std::string(12, ' ');
    for (size_t i = 0; i < 6; ++i) {
        char b[8];
        snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(image[0x1004 + i]));
        bytes += b;
    }
    bytes += std::string(6 * 3, ' ') + "\n......10: " + std::string(48, ' ') + "\n";
    EXPECT_TRUE(Has(r.out, bytes)) << r.out;
    // Past the image's end the copy fails and nothing is shown.
    EXPECT_TRUE(Has(r.out, "Error: ioctl call 3471 failed:, error=87\n\nMemory Operations Menu:"))
        << r.out;
    r = Script("1$6$1$0x0$0$1$99$99");
    EXPECT_TRUE(Has(r.out, "Error: the byte count must be greater than 0\n"));
    root_.WriteProfile("[drivers.mip1]\npresent = false\n");
    r = Script("1$6$99");
    EXPECT_TRUE(Has(r.out, "Couldnt open \\$device\\MIP9\n" + MainMenu())) << r.out;
}

TEST_F(QuorbinTest, EndlessTestRunsUntilStoppedFromOutside) {
    plat::testing::Background q;
    const std::string out = root_.Path("out.txt");
    ASSERT_TRUE(q.Start(plat::testing::BinDir() + "/Quorbin", {"-i3$4"}, out));
    usleep(1500 * 1000);
    EXPECT_TRUE(q.Running());
    q.Kill();
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(text, "Iteration 0\nTest 0 - send only\n        64 ..... TX rate: ")) << text;
}

// A run of one packet takes well under a millisecond: its rate comes from the
// clock's microseconds, not from a whole-millisecond time that rounds it to 0.
TEST_F(QuorbinTest, OneBufferRunsShowARate) {
    for (const char* script : {"3$12$99$99", "3$13$99$99"}) {
        SCOPED_TRACE(script);
        auto r = Script(script);
        const std::string label = script[3] == '2' ? " TX rate: " : " RX rate: ";
        const size_t at = r.out.find(label);
        ASSERT_NE(at, std::string::npos) << r.out;
        const double rate = std::stod(r.out.substr(at + label.size()));
        EXPECT_GT(rate, 0) << r.out;
    }
}
