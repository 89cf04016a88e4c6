// The misc menu, the thread tests and the I2C test through the real binary.
#include <cstdlib>

#include "quorbin_fixture.h"

using namespace quorbin_test;

namespace {

// The console's dump of a file, rebuilt from what od prints of its bytes.
std::string FromOd(const std::string& path) {
    std::string out;
    FILE* p = popen(("od -A o -t x1 -v " + path).c_str(), "r");
    char line[256];
    while (p && fgets(line, sizeof line, p)) {
        char* at;
        const unsigned long offset = strtoul(line, &at, 8);
        unsigned char bytes[16] = {};
        int n = 0;
        for (char* end; n < 16; ++n, at = end) {
            const unsigned long b = strtoul(at, &end, 16);
            if (end == at) break;
            bytes[n] = static_cast<unsigned char>(b);
        }
        if (n == 0) continue;
        char hex[64], text[17] = {};
        std::string h;
        for (int i = 0; i < 16; i += 2) {
            snprintf(hex, sizeof hex, "%2x%2x%s", bytes[i], bytes[i + 1], i < 14 ? " " : "");
            h += hex;
        }
        for (int i = 0; i < n; ++i)
            text[i] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
        snprintf(line, sizeof line, "%lo %s    %s\n", offset, h.c_str(), text);
        out += line;
    }
    if (p) pclose(p);
    return out;
}

}  // namespace

TEST_F(QuorbinTest, HexDumpOfAFileMatchesOd) {
    std::string bytes = "Hello, world!\n";
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 37);
    root_.WriteFile("fs/dump/h.bin", bytes);
    auto r = Script("7$1$\\dump\\h.bin$99$99");
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected = FromOd(root_.Path("fs/dump/h.bin"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Has(r.out, "Enter the file name\n\n" + expected + "\nMisc Menu:")) << r.out;
    // A 20-byte file: the second line shows twelve zero bytes as " 0".
    root_.WriteFile("fs/t.bin", "0123456789abcdef\x0a\x01\x02\x80");
    r = Script("7$1$\\t.bin$99$99");
    EXPECT_TRUE(Has(r.out, "\n20  a 1  280  0 0  0 0  0 0  0 0  0 0  0 0    ....\n")) << r.out;
    // Missing and empty names, an empty file, the other items.
    root_.WriteFile("fs/empty.bin", "");
    r = Script("7$1$\\missing.bin$1$$0$1$\\empty.bin$2$4$5$99$99");
    EXPECT_TRUE(Has(r.out, "Error: CreateFile failed for \\missing.bin:, error=2\nCouldnt open "
                           "\\missing.bin\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "hexdump: no filename given, nothing done.\n"));
    EXPECT_TRUE(Has(r.out, "Enter the file name\n\n\nMisc Menu:")) << r.out;
    EXPECT_EQ(Count(r.out, "invalid value\n"), 1u);
    r = Script("7$1$\\..\\..\\etc\\passwd$99$99");
    EXPECT_TRUE(Has(r.out, "error=3\nCouldnt open \\..\\..\\etc\\passwd\n")) << r.out;
}

TEST_F(QuorbinTest, TimedCopyReportsItsRate) {
    auto r = Script("7$3$99$99");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, " Transferred 104857600 bytes in ")) << r.out;
    EXPECT_TRUE(Has(r.out, " Rate: ")) << r.out;
    EXPECT_TRUE(Has(r.out, "B/sec)\n")) << r.out;
}

TEST_F(QuorbinTest, ThreadTestsWakeEndAndKillWorkers) {
    // The memory menu's allocation loop with a delay gives the workers time.
    const std::string pause = "1$1$9$0x10$1$300$99$";
    auto r = Script("9$1$99$" + pause + "9$2$3$3$1$4$0$2$1$2$0$2$-1$2$5$7$99$" + pause + "99");
    EXPECT_EQ(r.exitCode, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Count(r.out, "thread " + std::to_string(i) + " initialized\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "thread 3 woke up\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "thread 1 woke up\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "thread 1 exiting\n"), 1u) << r.out;
    // The killed thread and the one that ended say nothing more.
    EXPECT_EQ(Count(r.out, "thread 0 "), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "woke up"), 2u) << r.out;
    EXPECT_EQ(Count(r.out, "value out of range\n"), 2u) << r.out;
    EXPECT_EQ(Count(r.out, "invalid value\n"), 1u) << r.out;
    // Before any launch the requests act on empty slots and fail silently.
    r = Script("9$2$1$4$2$99$99");
    EXPECT_FALSE(Has(r.out, " initialized")) << r.out;
    EXPECT_FALSE(Has(r.out, "woke up")) << r.out;
}

TEST_F(QuorbinTest, LogKeepsEveryLineOfWorkersStillPrintingAtTheEnd) {
    // Each worker is woken 200 times and the run ends at once: the workers
    // are still printing while the program ends. Whatever reaches the
    // console reaches the log too, and nothing is written to a closed log.
    std::string script = "9$1";
    for (int i = 0; i < 200; ++i) script += "$2$0$2$1$2$2$2$3$2$4";
    script += "$99$99";
    for (int run = 0; run < 10; ++run) {
        auto r = Script(script, {"-l\\threads.log"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(Has(r.out, "WriteFile failed")) << run;
        const std::string log = root_.ReadFile("fs/threads.log");
        EXPECT_TRUE(log == r.out) << "run " << run << ": log " << log.size() << " bytes, console "
                                  << r.out.size();
    }
}

TEST_F(QuorbinTest, I2cTestDriver) {
    root_.WriteProfile("trace_requests = true\n[drivers.i2c0]\neeprom = \"80FF\"\n");
    auto r = Script("10$0$3$5$6$5$7$5$8$-1$99$99");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "=80:FF\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "=F0:0D\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "=CA:FE\n")) << r.out;
    EXPECT_EQ(Count(r.out, "invalid value\n"), 2u);
    const std::string log = root_.ReadFile("run/requests.log");
    EXPECT_TRUE(Has(log, "/tmp/i2c0 ioctl 0x00000000 in 0 out 0 -> 1")) << log;
    EXPECT_TRUE(Has(log, "/tmp/i2c0 ioctl 0x00000003 in 0 out 0 -> 1")) << log;
    EXPECT_TRUE(Has(log, "/tmp/i2c0 eeprom write F00D -> 1")) << log;
    EXPECT_TRUE(Has(log, "/tmp/i2c0 eeprom write CAFE -> 1")) << log;
    // The host's /tmp is never touched.
    root_.WriteProfile("[[faults]]\ndevice = \"/tmp/i2c0\"\nrequest = \"open\"\nerror = 55\n");
    r = Script("10$99");
    EXPECT_TRUE(Has(r.out, "Error: CreateFile failed for /tmp/i2c0:, error=55\nCouldnt open "
                           "/tmp/i2c0\n" +
                               MainMenu()))
        << r.out;
    root_.WriteProfile("[drivers.i2c0]\npresent = false\n[[faults]]\ndevice = \"/tmp/i2c0\"\n"
                       "request = 3\nerror = 31\n");
    r = Script("10$99");
    EXPECT_TRUE(Has(r.out, "Error: CreateFile failed for /tmp/i2c0:, error=2\n")) << r.out;
    root_.WriteProfile("[[faults]]\ndevice = \"/tmp/i2c0\"\nrequest = \"read\"\nerror = 31\n");
    r = Script("10$5$99$99");
    EXPECT_TRUE(Has(r.out, "Error: ReadFile failed:, error=31\nFirst 4 bytes of EEPROM 0x")) << r.out;
    EXPECT_TRUE(Has(r.out, "=00:00\n")) << r.out;
}
