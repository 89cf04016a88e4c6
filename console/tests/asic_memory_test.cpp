// The ASIC memory and register menu over the simulated ASIC interface driver.
#include "quorbin_fixture.h"

using namespace quorbin_test;

TEST_F(QuorbinTest, AsicMemoryReadsWritesAndBlocks) {
    // Memory domain: a word, then its half-word and byte; registers read their
    // power-on values; a run with count 0 writes one word.
    auto r = Script(
        "1$3$0$2$1$0x100$0xCAFEF00D$5$0x100$6$0x102$7$0x101$4$0x200$0x11$0$8$0x100$8$3$"
        "9$0x100$6$\\blk.bin$0$1$5$0x2400$0$7$5$0x104$99$99");
    EXPECT_EQ(r.exitCode, 1);
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o,
                    "\nHookif memory operations menu:\n 0 - Change memory domain.  Current: "
                    "Register\n"))
        << o;
    EXPECT_TRUE(Has(o,
                    "Select memory domain\n0 - Local addresses\n1 - VELDRA registers "
                    "region\n2 - VELDRA memory region\n"));
    EXPECT_TRUE(Has(o, "Writing Memory offset 0x100 to 0xCAFEF00D\n"));
    EXPECT_TRUE(Has(o, "Word at Memory offset  0x100 is 0xCAFEF00D\n"));
    EXPECT_TRUE(Has(o, "Half-word at Memory offset  0x102 is 0xCAFE\n"));
    EXPECT_TRUE(Has(o, "Byte at Memory offset  0x101 is 0xF0\n"));
    EXPECT_TRUE(Has(o,
                    "Enter number of consecutive writes -> \nWriting address 0x200 to "
                    "0x11\n\nHookif"))
        << o;
    EXPECT_TRUE(Has(o, "00000100: CAFEF00D 00000000 " + std::string(18, ' ') + "\n"));
    EXPECT_TRUE(Has(o, "Word at Register offset  0x2400 is 0xA5002400\n")) << o;
    // Domain 7 reads the memory region; the header says Memory.
    EXPECT_TRUE(Has(o, "Current: Memory\n"));
    EXPECT_TRUE(Has(o, "Word at Memory offset  0x104 is 0x0\n")) << o;
    EXPECT_EQ(root_.ReadFile("fs/blk.bin"), std::string("\x0D\xF0\xFE\xCA\0\0", 6));
}

TEST_F(QuorbinTest, AsicMemoryFailures) {
    // An offset past the 16 MB memory region and an unaligned count read
    // element by element.
    auto r = Script("1$3$0$2$5$0x1000000$8$0x2$6$2$9$0x0$-5$\\one.bin$99$99");
    EXPECT_TRUE(Has(r.out,
                    "Error: ioctl call 6677 failed:, error=87\nWord at Memory offset  "
                    "0x1000000 is 0x0\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "00000000:      0000 0000 0000 ")) << r.out;
    EXPECT_EQ(root_.ReadFile("fs/one.bin").size(), 1u);
    root_.WriteProfile("[[faults]]\ndevice = \"ASC1:\"\nrequest = 0x1A0B\nerror = 31\n");
    r = Script("1$3$99");
    EXPECT_TRUE(Has(r.out, "could not acquire version information from asicif driver!\n")) << r.out;
    EXPECT_TRUE(Has(r.out, " 5 - Asicif operations -  disabled!\n")) << r.out;
    root_.WriteProfile("[[faults]]\ndevice = \"ASC1:\"\nrequest = 0x1A0C\nerror = 31\n");
    r = Script("1$3$99");
    EXPECT_TRUE(Has(r.out, "could not retrieve supported devices list from asicif driver!\n"));
    root_.WriteProfile("[drivers.asc1]\npresent = false\n");
    r = Script("1$3$1$99");
    EXPECT_TRUE(Has(r.out, "Couldnt open \\$device\\ASC1\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "3 - Indirect memory ops using asicif  - disabled\n")) << r.out;
}

TEST_F(QuorbinTest, AsicChoiceAmongSeveral) {
    root_.WriteProfile(
        "[[drivers.asc1.asics]]\ntype = 0x5A10\n[[drivers.asc1.asics]]\ntype = 0x5A20\n"
        "[[drivers.asc1.asics]]\ntype = 0x1234\n");
    auto r = Script("1$3$1$0$1$99$1$3$7$0$1$99$99");
    EXPECT_TRUE(Has(r.out,
                    "Compatible ASICs found:\n0 - VELDRA\n1 - KORVIN\n2 - Unknown\n Enter "
                    "Request -> \nEnter choice -> \n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "1 - KORVIN registers region\n")) << r.out;
    // An index out of range chooses the first.
    EXPECT_TRUE(Has(r.out, "1 - VELDRA registers region\n")) << r.out;
}
