// The console layer, the device access layer and the transfer engine in
// process: the hex display, the script and console scans, the copy buffer,
// and engine runs that leave no handles or packets behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console_io.h"
#include "device_access.h"
#include "mipio_engine.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/membroker.h"
#include "platform/output.h"
#include "platform/test_support.h"

namespace {

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * 4;
}

class ConsoleLayer : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetConsoleSink([this](std::string_view s) { out_.append(s); });
    }
    void TearDown() override {
        plat::SetConsoleSink(nullptr);
        setConsoleInput(nullptr);
        if (input_) fclose(input_);
        g_console.scriptPos = nullptr;
        g_console.scriptLeft = 0;
    }
    void Script(const char* text) {
        g_console.scriptPos = text;
        g_console.scriptLeft = static_cast<int32_t>(strlen(text));
    }
    void Console(const std::string& text) {
        consoleText_ = text;
        input_ = fmemopen(consoleText_.data(), consoleText_.size(), "r");
        setConsoleInput(input_);
    }
    std::string Take() {
        std::string s;
        s.swap(out_);
        return s;
    }
    std::string out_;
    std::string consoleText_;
    FILE* input_ = nullptr;
    plat::testing::TempDeviceRoot root_;
};

TEST_F(ConsoleLayer, HexDisplayLayout) {
    alignas(32) uint8_t bytes[64];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string blank3(3, ' ');
    struct Case {
        uint32_t start;
        int32_t count;
        int32_t size;
        std::string expected;
    } cases[] = {
        // Five bytes from 0x1003: three blank columns, five values, eight blanks.
        {0x1003, 5, 1,
         "00001000: " + std::string(9, ' ') + "A0 A1 A2 A3 A4 " + std::string(24, ' ') +
             "\n......10: " + std::string(48, ' ') + "\n"},
        {0x1000, 8, 2,
         "00001000: A1A0 A3A2 A5A4 A7A6 " + std::string(20, ' ') + "\n......10: " +
             std::string(40, ' ') + "\n"},
        // Sizes other than 1 and 2 show words.
        {0x1000, 16, 7,
         "00001000: A3A2A1A0 A7A6A5A4 ABAAA9A8 AFAEADAC \n......10: " + std::string(36, ' ') +
             "\n"},
        {0x1000, 0, 1, ""},
        {0x1000, 4, 0, "Error: display size 0 is not valid\n"},
    };
    for (const Case& c : cases) {
        hexDisplay(c.start, c.count, c.size, fetchBuffer(bytes, c.start, 64));
        EXPECT_EQ(Take(), c.expected) << c.start << " " << c.count << " " << c.size;
    }
    // An odd start with half-words begins at the even address below it; from
    // memory the value there is shown, from a buffer it is not in the block.
    const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes)) + 1;
    hexDisplay(at, 4, 2, fetchMemory);
    const std::string fromMemory = Take();
    EXPECT_NE(fromMemory.find(": A1A0 A3A2 "), std::string::npos) << fromMemory;
    hexDisplay(at, 4, 2, fetchBuffer(bytes + 1, at, 4));
    const std::string fromBuffer = Take();
    EXPECT_EQ(fromBuffer.find("A1A0"), std::string::npos) << fromBuffer;
    EXPECT_NE(fromBuffer.find(":      A3A2 "), std::string::npos) << fromBuffer;
}

TEST_F(ConsoleLayer, ScriptEntriesAreSeparatedByDollars) {
    Script("3$0x10$two words$$y");
    int32_t d = 0;
    uint32_t h = 0;
    char text[8];
    promptDecimal("d ", &d);
    promptHex("h ", &h);
    promptText("t ", text, sizeof text);
    EXPECT_EQ(d, 3);
    EXPECT_EQ(h, 0x10u);
    EXPECT_STREQ(text, "two wor");  // cut to the buffer
    // An empty entry takes the separator after it along.
    promptText("t ", text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(g_console.scriptLeft, 0);
    EXPECT_EQ(Take(), "d \nh \nt \nt \n");
    // Once the script is used up the console answers.
    Console("  0x1F\n 42 \nabc\n  a line of text\n");
    promptHex("h ", &h);
    EXPECT_EQ(h, 0x1Fu);
    promptDecimal("d ", &d);
    EXPECT_EQ(d, 42);
    promptDecimal("d ", &d);
    EXPECT_EQ(d, 42);  // kept
    char line[64];
    promptText("t ", line, sizeof line);
    EXPECT_STREQ(line, "a line of text");
    EXPECT_EQ(Take(), "h \nd \nd Bad input -- ignoring\n\nt \n");
}

TEST_F(ConsoleLayer, ConsoleHexNeedsItsPrefix) {
    Console("10\n0X10\n4294967296\n");
    uint32_t h = 7;
    promptHex("", &h);
    promptHex("", &h);
    EXPECT_EQ(h, 7u);
    int32_t d = 0;
    promptDecimal("", &d);
    EXPECT_EQ(d, INT32_MAX);  // a number past 32 bits saturates
    EXPECT_EQ(Take(), "Bad input -- ignoring\n\nBad input -- ignoring\n\n\n");
}

TEST_F(ConsoleLayer, CopyBufferLimitsAndFailures) {
    const int32_t h = openDevice("\\$device\\MIP3", OPEN_READ_WRITE);
    ASSERT_NE(h, -1);
    static uint8_t big[8193];
    plat::ClearRequestLog();
    EXPECT_EQ(ioctlCopyBuf(h, MIPIO_SET_DEBUG, big, 8193), -1);
    EXPECT_EQ(Take(), "Error: ioctl request larger than the (hacked) copy buf!\n");
    EXPECT_TRUE(plat::RequestLog(u"MIP1:").empty());
    // A failed request leaves the caller's record as it was.
    uint32_t word[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    EXPECT_EQ(ioctlCopyBuf(h, 0xdeadu, word, sizeof word), -1);
    EXPECT_EQ(word[0], 0xAAAAAAAAu);
    EXPECT_EQ(Take(), "Error: ioctl call 57005 failed:, error=50\n");
    // A successful one answers in place: zeros where the driver wrote nothing.
    uint32_t head = 0x12345678;
    EXPECT_EQ(ioctlCopyBuf(h, MIPIO_RECLAIM_SENT, &head, sizeof head), 0);
    EXPECT_EQ(head, 0u);
    closeHandle(h);
    // Files: create-new fails on an existing file, create-always empties it.
    root_.WriteFile("fs/x.bin", "hello");
    EXPECT_EQ(openDevice("\\x.bin", OPEN_WRITE | OPEN_CREATE_NEW), -1);
    EXPECT_EQ(Take(), "Error: CreateFile failed for \\x.bin:, error=80\n");
    const int32_t f = openDevice("\\x.bin", OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
    ASSERT_NE(f, -1);
    uint32_t size = 99;
    EXPECT_EQ(getHandleSize(f, &size), 0);
    EXPECT_EQ(size, 0u);
    char c;
    EXPECT_EQ(readHandle(f, &c, 1), -1);  // opened for writing only
    closeHandle(f);
    EXPECT_EQ(Take(), "Error: ReadFile failed:, error=5\n");
}

// Send-only runs over the checking peer: the start packet goes alone, then
// exactly `limit` data packets, each with the next letter of the pattern.
TEST_F(ConsoleLayer, EngineRunsLeaveNothingBehind) {
    root_.WriteProfile("[drivers.mip1]\npeer = \"check\"\n");
    const int32_t h = openDevice("\\$device\\MIP9", OPEN_READ_WRITE);
    ASSERT_NE(h, -1);
    formatMipioSemaphoreNames("\\$device\\MIP", 9);
    static uint8_t area[2][0x40000];
    size_t handles = 0;
    long resident = 0;
    for (int run = 0; run < 10; ++run) {
        plat::ClearRequestLog();
        MipioTestConfig s{}, r{};
        s.enabled = 1;
        s.base = area[0];
        s.areaSize = sizeof area[0];
        s.count = 4;
        s.size = 0x1000;
        s.limit = 10;
        s.data = 1;
        r.enabled = 1;
        r.base = area[1];
        r.areaSize = sizeof area[1];
        r.count = 3;
        r.size = 0x800;
        r.limit = 7;
        r.data = 1;
        ASSERT_EQ(runMipioTransfer(h, &s, &r, 0), 1) << Take();
        EXPECT_EQ(s.rateBytes, 10 * 0x1000);
        EXPECT_EQ(r.rateBytes, 7 * 0x800);
        EXPECT_EQ(s.queued, 10);
        int checks = 0, good = 0, sends = 0;
        for (const auto& rec : plat::RequestLog(u"MIP1:")) {
            if (rec.request == "check") ++checks, good += rec.result ? 1 : 0;
            if (rec.request == "ioctl 0x00000D83") ++sends;
        }
        EXPECT_EQ(checks, 11);
        EXPECT_EQ(good, 11);
        // Packets are handed over in batches, one request per wake-up.
        EXPECT_LE(sends, 11);
        if (run == 0) {
            handles = plat::OpenHandleCount();
            resident = ResidentKiB();
        }
        EXPECT_EQ(plat::OpenHandleCount(), handles);
    }
    // Every packet of every run was freed: the process did not grow.
    EXPECT_LT(ResidentKiB(), resident + 512);
    EXPECT_EQ(Take(), "");
    closeHandle(h);
}

}  // namespace
