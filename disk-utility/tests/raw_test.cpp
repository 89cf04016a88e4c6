// Raw tests end to end: what RawWrite and RawRead move, where they stop, the
// whole-store tests, and the driver's failures as each command reports them.
#include <cstring>

#include "platform/format.h"
#include "raw_tests.h"
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// One MiB is 2048 sectors of 512 bytes. The ull suffix keeps this and the byte offsets derived
// from it in 64 bits.
constexpr unsigned long long kStoreSectors = kStoreMiB * 2048ull;

// The bytes shown by a HexDump, in order.
std::string HexDumpBytes(const std::string& out) {
    std::string bytes;
    size_t at = 0;
    // A dump row is found by its form: after a line end come eight hex digits, a colon and then 16
    // bytes of three characters each, two digits and a separator. A row on the very first line
    // would not be seen, as no line end precedes it.
    while ((at = out.find("\n", at)) != std::string::npos) {
        ++at;
        // A row needs 9 + 48 = 57 characters; checking that first keeps the lookups below inside
        // the text.
        if (at + 9 + 48 > out.size() || out[at + 8] != ':') continue;
        bool hex = true;
        // The cast is needed because isxdigit is undefined for negative char values.
        for (int i = 0; i < 8 && hex; ++i) hex = isxdigit(static_cast<unsigned char>(out[at + i]));
        if (!hex) continue;
        for (int i = 0; i < 16; ++i) bytes += out.substr(at + 9 + 3 * i, 2);
    }
    return bytes;
}

// The rate is single precision all the way, so 5000 IOs in 6 ms print the
// float's digits, not the exact quotient's.
TEST(IopsRate, PrintsTheSinglePrecisionRate) {
    WCHAR text[64];
    // 5000 IOs in 6 ms are 833333.33 a second. Floats of this size are 0.0625 apart, and the
    // nearest one is 833333.3125.
    float rate = IopsRate(5000, 6);
    swprintf(text, 64, u"%f, %d", static_cast<double>(rate), static_cast<DWORD>(rate));
    EXPECT_EQ(std::u16string(text), u"833333.312500, 833333");
    // A run too short for the millisecond clock counts as 1 ms, which avoids a division by zero.
    EXPECT_EQ(IopsRate(5000, 0), IopsRate(5000, 1));
}

// Gives each test two partitions of 4 MiB, Scratch and behind it Next. Their sector positions come
// from the dump of the partition table, so a test can plant and check bytes in the disk image
// without going through the commands it tests.
class RawTest : public TembrakDevice {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Contains(Out({"CreatePart", "DSK1:", "Scratch", "4"}), "Partition Created."));
        ASSERT_TRUE(Contains(Out({"CreatePart", "DSK1:", "Next", "4"}), "Partition Created."));
        std::vector<SfdiskPart> parts = Parts(Dump());
        // Fatal, because the two elements are read right after it.
        ASSERT_EQ(parts.size(), 2u);
        scratch_ = parts[0];
        next_ = parts[1];
    }
    // Writes a byte pattern (each byte its offset's low byte plus `salt`).
    void Pattern(unsigned long long byteOffset, unsigned length, unsigned salt) {
        // Goes straight to the image file. The offset must be a multiple of 512, since dd seeks in
        // blocks of that size and the division drops any rest. Without conv=notrunc, dd would cut
        // the image off behind the pattern.
        Sh("python3 -c \"import sys; sys.stdout.buffer.write(bytes((i + " + std::to_string(salt) +
           ") % 256 for i in range(" + std::to_string(length) + ")))\" | dd of=" + Image() +
           " bs=512 seek=" + std::to_string(byteOffset / 512) + " conv=notrunc status=none");
    }
    // The text that Hex and HexDumpBytes should give for a pattern. A byte takes two characters,
    // so a sector takes 1024 and byte n starts at 2 * n. With salt 7 the values start at 07 and
    // wrap to 00 at byte 249.
    std::string PatternHex(unsigned length, unsigned salt) {
        std::string hex;
        char b[3];
        for (unsigned i = 0; i < length; ++i) {
            snprintf(b, sizeof b, "%02x", (i + salt) % 256);
            hex += b;
        }
        return hex;
    }
    SfdiskPart scratch_, next_;
};

TEST_F(RawTest, RawReadShowsWhatIsOnDiskAndRawWriteZeroesOnlyItsRange) {
    Pattern(scratch_.start * 512, 4096, 7);
    std::string out = Out({"RawRead", "DSK1:", "Scratch", "3", "1"});
    // Three sectors from sector 1 are characters 1024 to 4095 of the pattern's text. The printed
    // end, 4, is offset plus count, while the block count is that of the whole store although a
    // partition was read.
    EXPECT_EQ(HexDumpBytes(out), PatternHex(4096, 7).substr(1024, 3 * 1024));
    EXPECT_TRUE(
        Contains(out, "numBlocksOnDisk: " + std::to_string(kStoreSectors) + ", read to: 4\r\n"))
        << out;
    EXPECT_TRUE(Contains(out, "Raw Read BPS: ")) << out;
    // The whole store is addressed by "none", in any case.
    EXPECT_EQ(HexDumpBytes(Out({"RawRead", "DSK1:", "NONE", "1", std::to_string(scratch_.start)})),
              PatternHex(512, 7));

    out = Out({"RawWrite", "DSK1:", "Scratch", "2", "1"});
    // A search from the back limited to position 0 matches just at the start, so this line has to
    // come first.
    EXPECT_EQ(out.rfind("RawWrite\r\n", 0), 0u) << out;
    EXPECT_TRUE(Contains(out, "Raw Write BPS: ")) << out;
    std::string expected = PatternHex(4096, 7);
    // Sectors 1 and 2 become zero. The pattern around them must survive, which is what shows that
    // the write kept to its range.
    expected.replace(1024, 2048, std::string(2048, '0'));
    EXPECT_EQ(Hex(scratch_.start * 512, 4096), expected);

    out = Out({"RawWrite", "DSK1:", "none", "1", std::to_string(scratch_.start + 7)});
    EXPECT_TRUE(Contains(out, "Raw Write: 0\r\n")) << out;
    // Addressed through the whole store, start + 7 is the last of the eight patterned sectors, so
    // the same bytes are reached by both ways of addressing.
    expected.replace(7 * 1024, 1024, std::string(1024, '0'));
    EXPECT_EQ(Hex(scratch_.start * 512, 4096), expected);
}

TEST_F(RawTest, RangesThatReachTooFarAreCutOrRefused) {
    // Past the end of the store: cut to its last sector (the uncut end is
    // printed first); an offset past the end is refused.
    Pattern((kStoreSectors - 2) * 512, 1024, 3);
    // Ten sectors are asked for with two left, so the end printed is the store size plus 8, but
    // the dump holds 1024 bytes.
    std::string out = Out({"RawRead", "DSK1:", "none", "10", std::to_string(kStoreSectors - 2)});
    EXPECT_TRUE(Contains(out, "read to: " + std::to_string(kStoreSectors + 8) + "\r\n")) << out;
    EXPECT_EQ(HexDumpBytes(out), PatternHex(1024, 3));
    for (const char* command : {"RawRead", "RawWrite"}) {
        // Sectors count from 0, so the number of sectors is itself the first offset past the end.
        out = Out({command, "DSK1:", "none", "1", std::to_string(kStoreSectors)});
        EXPECT_TRUE(Contains(out, "offset " + std::to_string(kStoreSectors) +
                                      " is past the last sector of the store"))
            << out;
        // The fourth letter tells the commands apart, R in RawRead and W in RawWrite; the read's
        // message has a blank in the name and the write's has none. 87 is the Windows code for an
        // invalid parameter.
        EXPECT_TRUE(Contains(
            out, std::string(command[3] == 'R' ? "Raw Read" : "RawWrite") + " returned 87"))
            << out;
    }
    // Past the end of a partition: the driver refuses, the neighbour is untouched.
    Pattern(next_.start * 512, 512, 9);
    // The range starts eight sectors before the end of Scratch and is 16 long, so half of it would
    // lie beyond.
    out = Out({"RawWrite", "DSK1:", "Scratch", "16", std::to_string(scratch_.size - 8)});
    EXPECT_TRUE(Contains(out, "Write FAILED\r\n")) << out;
    EXPECT_TRUE(Contains(out, "\r\nRawWrite returned 27\r\n\r\n")) << out;
    EXPECT_EQ(Hex(next_.start * 512, 512), PatternHex(512, 9));
    out = Out({"RawRead", "DSK1:", "Scratch", "16", std::to_string(scratch_.size - 8)});
    EXPECT_TRUE(Contains(out, "Read Failed FAILED\r\n")) << out;
    // Negative numbers, unknown stores and partitions.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"RawWrite", "DSK1:", "none", "-1", "0"}, {"RawRead", "DSK1:", "none", "1", "-2"}})
        EXPECT_TRUE(Contains(Out(args), "Block counts and offsets cannot be negative"));
    EXPECT_EQ(Out({"RawRead", "DSK5:", "none", "1", "0"}),
              "RawRead: ERROR_INVALID_DRIVE\r\n\r\nCould not open drive DSK5:\r\n\r\n");
    EXPECT_EQ(Out({"RawWrite", "DSK1:", "Ghost", "1", "0"}),
              "RawWrite\r\nRawWrite: OpenPartition: Ghost, FAILED\r\nRaw Write BPS: 0\r\n"
              "\r\nRawWrite returned 2\r\n\r\n");
}

TEST_F(RawTest, WriteallAndNonSeqCoverTheStoreAndPass) {
    std::string out = Out({"Writeall", "DSK1:", "\\Scratch", "65536"});
    EXPECT_TRUE(Contains(out, "\tWriting block number: 0 of " + std::to_string(kStoreSectors)))
        << out;
    // Success is silent: neither an error nor a result line may show up.
    EXPECT_FALSE(Contains(out, "ERROR")) << out;
    EXPECT_FALSE(Contains(out, "returned")) << out;
    // Buffer i holds the byte i % 256.
    for (unsigned long long buffer : {0ull, 1ull, 255ull, 256ull, 1023ull}) {
        char expected[5];
        snprintf(expected, sizeof expected, "%02x%02x", unsigned(buffer % 256),
                 unsigned(buffer % 256));
        EXPECT_EQ(Hex(buffer * 65536 + 100, 2), expected) << buffer;
    }
    // Buffer sizes that are not whole sectors: the compare covers the buffer.
    out = Out({"Writeall", "DSK1:", "\\Scratch", "1000"});
    EXPECT_TRUE(Contains(out, "Data compare ERROR, block 1\r\n")) << out;
    // Less than a sector would leave no whole sector to transfer, so the size is refused.
    EXPECT_TRUE(Contains(Out({"Writeall", "DSK1:", "\\Scratch", "100"}),
                         "Buffer size 100 is below one sector (512 bytes)"));

    out = Out({"NonSeq", "DSK1:"});
    EXPECT_TRUE(Contains(out,
                         "    Loop number: 1 of 1\r\n"
                         "\tStart Non Sequential Error Rate Test - Write phase.\r\n"))
        << out;
    EXPECT_TRUE(Contains(out, "\tStart Non Sequential Error Rate Test - Read/Compare phase.\r\n"));
    // The expected line is 40 characters long with its line end, so this checks that it is the
    // last thing printed. A change to the text must change the number as well.
    EXPECT_EQ(out.substr(out.size() - 40), "Non Sequential Error Rate Test PASSED.\r\n");
}

TEST_F(RawTest, RawPerformanceReportsTheSlowestAndFastestPass) {
    // Scratch and Next are smaller than the 6 MiB this command moves at a time, so it gets a
    // partition of its own.
    ASSERT_TRUE(Contains(Out({"CreatePart", "DSK1:", "Six", "8"}), "Partition Created."));
    std::string out = Out({"RawPerformance", "DSK1:", "Six"});
    for (const char* kind : {"Raw Read", "Raw Write"}) {
        size_t at = out.find(std::string(kind) + ": MinBPS: ");
        // Fatal, since the position is used as an offset into the text just below.
        ASSERT_NE(at, std::string::npos) << out;
        long long minBps = 0, maxBps = 0;
        ASSERT_EQ(sscanf(out.c_str() + at + strlen(kind), ": MinBPS: %lld, MaxBps: %lld", &minBps,
                         &maxBps),
                  2)
            << out;
        EXPECT_GT(minBps, 0) << out;
        EXPECT_LE(minBps, maxBps) << out;
    }
}

// Driver failures, each as the command that meets it reports it.
class RawFaultTest : public TembrakDevice {};

// Uses a fixture without RawTest's two partitions, because Scratch has to be 8 MiB here.
TEST_F(RawFaultTest, DriverFailuresAsTheCommandsReportThem) {
    // RawPerformance moves 6 MiB at a time.
    Out({"CreatePart", "DSK1:", "Scratch", "8"});
    struct Case {
        std::string fault;  // [[faults]] body after the device
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // Empty by default, so a row names absent text just where a missing line matters.
        std::vector<std::string> absent = {};
    };
    const std::string read = "request = 0x75C08\n", write = "request = 0x79C0C\n";
    // The numbers in the expected lines follow from the call that fails. Passes count from 0, so
    // call 3 is Read number 2. Writeall counts in sectors: with 4096-byte buffers the second
    // transfer starts at sector 8. In the RawRead row with two faults, call 2 reads sector 10
    // alone and call 3 fails at 11.
    const std::vector<Case> cases = {
        {read + "error = 30\n",
         {"ReadOnly", "DSK1:", "Scratch"},
         {"\r\nCmdMarkReadOnly returned 30\r\n\r\n"}},
        {read + "error = 23\ncall = 1\n",
         {"RawRead", "DSK1:", "none", "4", "0"},
         {"Read failed!!!, reading 1 block at a time, error: 23\r\n", "Raw Read BPS: "},
         {"Read Failed FAILED", "returned"}},
        // The bulk read fails (the first read), then the second one-sector read
        // (the third read of the process).
        {read + "error = 23\ncall = 1\n[[faults]]\ndevice = \"DSK1:\"\n" + read +
             "error = 23\ncall = 3\n",
         {"RawRead", "DSK1:", "none", "4", "10"},
         {"Read failed at LBA: 11\r\n", "Read Failed FAILED\r\n",
          "\r\nRaw Read returned 23\r\n\r\n"}},
        {read + "error = 30\n",
         {"RawRead", "DSK1:", "Scratch", "1", "0"},
         {"Read Failed FAILED\r\n", "\r\nRaw Read returned 30\r\n\r\n"}},
        {write + "error = 29\n",
         {"RawWrite", "DSK1:", "Scratch", "1", "0"},
         {"Write FAILED\r\n", "\r\nRawWrite returned 29\r\n\r\n"}},
        {write + "error = 29\n",
         {"RawWrite", "DSK1:", "none", "1", "0"},
         {"Raw Write: 29\r\nRaw Write to store FAILED\r\n", "\r\nRawWrite returned 29\r\n\r\n"}},
        {read + "error = 30\ncall = 3\n",
         {"RawPerformance", "DSK1:", "Scratch"},
         {"Read number: 2 FAILED", "\r\nRawPerformance returned 30\r\n\r\n"}},
        {write + "error = 29\n",
         {"RawPerformance", "DSK1:", "Scratch"},
         {"Raw Read: MinBPS: ", "Write number: 0 FAILED\r\n",
          "\r\nRawPerformance returned 29\r\n\r\n"}},
        {read + "error = 30\n",
         {"RawIops", "DSK1:", "Scratch"},
         {"Transfer Size is 512 bytes\nRead number: 0 FAILED: 30"}},
        {write + "error = 29\ncall = 3\n",
         {"RawIops", "DSK1:", "Scratch"},
         {"Read IO's:   5000 IOs in ", "Write number: 2 FAILED, 29\r\n"},
         {"returned"}},
        {"request = \"open\"\nerror = 31\n",
         {"Writeall", "DSK1:", "\\Scratch", "4096"},
         {"File Create failed for DSK1:, error: 31\r\n", "\r\nCould not open drive DSK1:\r\n\r\n"}},
        {"request = \"open\"\nerror = 31\n",
         {"NonSeq", "DSK1:"},
         {"File Create failed for DSK1:, error: 31\r\n", "\r\nCould not open drive DSK1:\r\n\r\n"}},
        // The whole-store tests overwrite the partition table: they come last.
        {read + "error = 30\ncall = 2\n",
         {"Writeall", "DSK1:", "\\Scratch", "4096"},
         {"Read number: 8 FAILED, 30\r\n", "\r\nWriteall returned 30\r\n\r\n"}},
        {write + "error = 29\ncall = 2\n",
         {"Writeall", "DSK1:", "\\Scratch", "4096"},
         {"Write number: 8 FAILED, 29\r\n", "\r\nWriteall returned 29\r\n\r\n"}},
        {write + "error = 29\n",
         {"NonSeq", "DSK1:"},
         {"Write Failed, buffSize: 512, error: 29\r\nblockNum: ",
          "Non Sequential Error Rate Test FAILED.  Errno: 29\r\n"}},
        {read + "error = 30\n",
         {"NonSeq", "DSK1:"},
         {"Read Failed, buffSize: 512, error: 30\r\nblockNum: ",
          "Non Sequential Error Rate Test FAILED.  Errno: 30\r\n",
          "\r\nNonSeq returned 30\r\n\r\n"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own profile. The device line goes in front of the case's text, which
        // may end its own table and open a second one with another call number.
        Profile("[[faults]]\ndevice = \"DSK1:\"\n" + c.fault);
        std::string out = Out(c.args);
        // Each line is looked for on its own, so their order is not checked.
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(out, line)) << c.args[0] << " " << c.fault << ":\n" << out;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(Contains(out, line)) << c.args[0] << " " << c.fault << ":\n" << out;
    }
}

}  // namespace
}  // namespace tembrak_test
