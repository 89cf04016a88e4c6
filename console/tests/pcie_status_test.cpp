// The PCIe walk, checked against what lspci reads from the same configuration
// bytes, and the status dump of option d.
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "platform/asicif.h"
#include "quorbin_fixture.h"

using namespace quorbin_test;

namespace {

using Bdf = std::tuple<unsigned, unsigned, unsigned>;
using Words = std::vector<uint32_t>;

// The configuration words lspci prints for each function of a dump file.
std::map<Bdf, Words> FromLspci(const std::string& file) {
    // Two kinds of line matter in the lspci text: a function's heading, which picks the entry cur
    // points to, and the hex rows below it, which fill that entry. Rows before the first heading
    // are dropped because cur is still null. If popen fails the loop is skipped and the map stays
    // empty, which the caller's size check catches.
    std::map<Bdf, Words> out;
    FILE* p = popen(("lspci -F " + file + " -x 2>/dev/null").c_str(), "r");
    char line[512];
    Words* cur = nullptr;
    while (p && fgets(line, sizeof line, p)) {
        unsigned b, d, f, off;
        int n = 0;
        // %n is stored only once everything before it has matched, so n > 0 confirms the whole
        // heading. A hex row such as "00: 34 12" also starts with a number and a colon, but it
        // stops at the missing dot with two values and goes to the row branch.
        if (sscanf(line, "%x:%x.%x %n", &b, &d, &f, &n) == 3 && n > 0) {
            cur = &out[Bdf(b, d, f)];
            // Sixteen words hold the 64 bytes that -x prints. Row 30 is the last one taken and
            // fills words 12 to 15.
            cur->assign(16, 0);
        } else if (cur && sscanf(line, "%x: %n", &off, &n) == 1 && off < 0x40) {
            unsigned v[16];
            const char* at = line + n;
            for (int i = 0; i < 16; ++i, at += 3) sscanf(at, "%2x", &v[i]);
            // Configuration space is little-endian, so the lowest byte comes first: 95 10 00 01
            // becomes 0x01001095, the form in which the walk prints a word.
            for (int i = 0; i < 4; ++i)
                (*cur)[off / 4 + i] =
                    v[4 * i] | v[4 * i + 1] << 8 | v[4 * i + 2] << 16 | v[4 * i + 3] << 24;
        }
    }
    if (p) pclose(p);
    return out;
}

// The words of every function the walk lists, and each function's heading.
std::map<Bdf, Words> FromWalk(const std::string& out, std::map<Bdf, std::string>* heads) {
    // The walk numbers bus, device and function in decimal where lspci uses hex, so bus 80 of a
    // dump file is 128 here. The heading text keeps its trailing blank, which the expected strings
    // below include too.
    std::map<Bdf, Words> walk;
    std::istringstream in(out);
    Words* cur = nullptr;
    for (std::string line; std::getline(in, line);) {
        unsigned b, d, f, off, v;
        int n = 0;
        if (sscanf(line.c_str(), "%u %u %u: %n", &b, &d, &f, &n) == 3 && n > 0) {
            cur = &walk[Bdf(b, d, f)];
            (*heads)[Bdf(b, d, f)] = line.substr(static_cast<size_t>(n));
        } else if (cur && sscanf(line.c_str(), "  0x%X = 0x%X", &off, &v) == 2) {
            // Words are kept in the order listed, so a missing or repeated one changes the length
            // and the comparison with the lspci map fails.
            cur->push_back(v);
        }
    }
    return walk;
}

}  // namespace

// The read count at the end adds up when a present device costs two reads, function 0 and the
// absent function 1, and an absent device one. Bus 1 has 2 present and 6 absent devices, 2*2 + 6 =
// 10; bus 2 has 3 and 5, 3*2 + 5 = 11. The total is 8 + 10 + 11 + 252*8 = 2045.
TEST_F(QuorbinTest, PcieWalkOfTheDefaultBoardMatchesLspci) {
    root_.WriteFile("pci.txt", plat::AsicDefaultPciLayout());
    const std::map<Bdf, Words> lspci = FromLspci(root_.Path("pci.txt"));
    // This has to stop the test: without lspci the map is empty, and two empty maps would compare
    // equal below.
    ASSERT_EQ(lspci.size(), 6u) << "lspci (pciutils) must be installed";
    root_.WriteProfile("trace_requests = true\n");
    auto r = Script("5$13$99$99");
    std::map<Bdf, std::string> heads;
    // FromWalk fills heads, so it must run before the lookups below. There operator[] gives an
    // empty string for a function the walk did not list, and the comparison fails on that.
    EXPECT_EQ(FromWalk(r.out, &heads), lspci) << r.out;
    EXPECT_EQ(heads[Bdf(0, 0, 0)], "QZ RC Root complex 0xC0000000-0xC0F00000 bus:0 sec:1 sub:2 ");
    EXPECT_EQ(heads[Bdf(1, 0, 0)], "QZ Veldra ");
    EXPECT_EQ(heads[Bdf(1, 1, 0)], "IDT Bridge 0xC0400000-0xC0700000 bus:1 sec:2 sub:2 ");
    EXPECT_EQ(heads[Bdf(2, 0, 0)], "Broadcom NIC ");
    EXPECT_EQ(heads[Bdf(2, 1, 0)], "Marvell M385 ");
    EXPECT_EQ(heads[Bdf(2, 2, 0)], "Silicon Image Sata ");
    // One read per function and per absent device, device 0 of bus 0 at
    // function 0 only: 8 reads on bus 0, 10 on bus 1, 11 on bus 2, 8 on each
    // of the other 252.
    EXPECT_EQ(Count(root_.ReadFile("run/requests.log"), "ioctl 0x00001A18"), 2045u);
}

// The root complex has 0xC000 as both base and limit at 0x20, so its heading shows the pair at
// 0x24 instead: bytes 00 d0 f0 d0 give 0xD0000000-0xD0F00000. The bridge at 01:00.0 leaves both
// pairs zero and gets no window. Bytes 0x18 to 0x1A are the bus, sec and sub numbers.
TEST_F(QuorbinTest, PcieWalkNamesWindowsAndSkips) {
    root_.WriteFile("fs/pci.txt",
                    "00:00.0 root complex, window base equal to its limit\n"
                    "00: 34 12 00 01 00 00 00 00 00 00 04 06 00 00 01 00\n"
                    "10: 00 00 00 00 00 00 00 00 00 01 01 00 00 00 00 00\n"
                    "20: 00 c0 00 c0 00 d0 f0 d0 00 00 00 00 00 00 00 00\n"
                    "00:00.1 not read: device 0 of bus 0\n00: 34 12 00 02\n"
                    "01:00.0 bridge below\n"
                    "00: 0b 1f 99 09 00 00 00 00 00 00 04 06 00 00 01 00\n"
                    "10: 00 00 00 00 00 00 00 00 01 02 02 00 00 00 00 00\n"
                    "01:01.0 network\n00: ab 11 80 43\n"
                    "05:00.1 behind an absent function 0\n00: e4 14 00 10\n"
                    "80:00.0 first\n00: 95 10 00 01\n80:00.1 not read\n00: 95 10 00 02\n"
                    "80:01.0 a\n00: 1d 11 00 01\n80:01.1 b\n00: 1d 11 00 02\n"
                    "80:01.2 c\n00: 1d 11 00 03\n80:01.3 d\n00: 1d 11 00 04\n");
    root_.WriteProfile("[drivers.asc1]\npci = \"fs/pci.txt\"\n");
    auto r = Script("5$13$99$99");
    std::map<Bdf, std::string> heads;
    FromWalk(r.out, &heads);
    // Comparing the whole map also checks the skips: 00:00.1, 05:00.1 and 80:00.1 are in the file
    // but have no entry here, while 80:01 keeps its four functions.
    const std::map<Bdf, std::string> expected = {
        {Bdf(0, 0, 0), "Root complex 0xD0000000-0xD0F00000 bus:0 sec:1 sub:1 "},
        {Bdf(1, 0, 0), "QZ ? Bridge bus:1 sec:2 sub:2 "},
        {Bdf(1, 1, 0), "Marvell NIC "},
        {Bdf(128, 0, 0), "Silicon Image Sata "},
        {Bdf(128, 1, 0), "IDT "},
        {Bdf(128, 1, 1), "IDT "},
        {Bdf(128, 1, 2), "IDT "},
        {Bdf(128, 1, 3), "IDT "},
    };
    EXPECT_EQ(heads, expected) << r.out;
    EXPECT_TRUE(Has(r.out, "\n128 0 0: Silicon Image Sata \n  0x00000000 = 0x01001095\n"));
}

TEST_F(QuorbinTest, StatusDumpOfTheDefaultDevice) {
    auto r = Quorbin({"-d", "-l\\status.log"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string& o = r.out;
    // A backward search from position 0 can match only at the start, so the result 0 means that
    // the output begins with this text.
    EXPECT_EQ(o.rfind(std::string(kBanner) + "Loaded drivers:\nASC1: \\$device\\ASC1 "
                                             "BuiltInPhase1_0_1_0 Drivers\\BuiltIn\\ASC\n",
                      0),
              0u)
        << o;
    EXPECT_TRUE(Has(o, "\nMIP1: \\$device\\MIP1 "));
    EXPECT_FALSE(Has(o, "DSK2:"));  // one store, one disk driver
    EXPECT_TRUE(Has(o, "Drivers\\BuiltIn\\VKD\n\nPCIe topology:\n\n0 0 0: QZ RC ")) << o;
    // A register such as 0x2400 reads back its own address in the low 24 bits, A5002400, so a
    // value under the wrong label would show. Lines after the first of a block are labelled with
    // the last two digits of the address.
    EXPECT_TRUE(Has(o,
                    "  0x0000003C = 0x0000010B\n\nASIC 0: VELDRA Harrowgate 16MB \n\n00002400: "
                    "A5002400 A5002404 A5002408 A500240C \n......10: 00000000 00010000 "))
        << o;
    EXPECT_TRUE(Has(o,
                    "......F0: A50025F0 A50025F4 A50025F8 A50025FC \n\nMipio log for "
                    "\\$device\\MIP\n"))
        << o;
    EXPECT_EQ(Count(o, "Mipio log for "), 1u);
    EXPECT_EQ(o.substr(o.size() - 2), "\n\n");
    EXPECT_EQ(root_.ReadFile("fs/status.log"), o);
}

// The first three cases end the dump at successive steps: looking for the driver, opening it, and
// asking for its ASIC list. The last two carry on to the channel logs. Request numbers are hex in
// the profile but decimal in the console's error line, where 0x1A0C is 6668.
TEST_F(QuorbinTest, StatusDumpFailures) {
    struct Case {
        const char* profile;
        const char* tail;     // what the dump ends with
        const char* missing;  // what it must not reach
    } cases[] = {
        {"[drivers.asc1]\npresent = false\n",
         "Drivers\\BuiltIn\\VKD\n\nasicif not loaded - exiting\n", "ASC1:"},
        {"[[faults]]\ndevice = \"ASC1:\"\nrequest = \"open\"\nerror = 5\n",
         "\n\nError: CreateFile failed for \\$device\\ASC1:, error=5\nCouldnt open "
         "\\$device\\ASC1\n",
         "PCIe"},
        {"[[faults]]\ndevice = \"ASC1:\"\nrequest = 0x1A0C\nerror = 31\n",
         "  0x0000003C = 0x0000010B\nError: ioctl call 6668 failed:, error=31\ncould not retrieve "
         "supported devices list from asicif driver!\n",
         "Mipio"},
        // A driver listing no ASIC: the topology, an empty line, the channel log.
        {"[[answers]]\ndevice = \"ASC1:\"\nrequest = 0x1A0C\ndata = \"\"\n",
         "  0x0000003C = 0x0000010B\n\nMipio log for \\$device\\MIP\nMIP30: opened 1, sent 0, "
         "received 0\r\n\n",
         "ASIC 0"},
        // A channel driver that is loaded but does not open: the others follow.
        {"[drivers.mpb1]\npresent = true\n[[faults]]\ndevice = \"MPB1:\"\nrequest = "
         "\"open\"\nerror = 2\n",
         "Mipio log for \\$device\\MIP\nMIP30: opened 1, sent 0, received 0\r\n\nError: "
         "CreateFile failed for \\$device\\MPB30:, error=2\nCouldnt open \\$device\\MPB30\n",
         "Mipio log for \\$device\\MPB"},
    };
    for (const Case& c : cases) {
        root_.WriteProfile(c.profile);
        auto r = Quorbin({"-d"});
        const std::string tail(c.tail);
        // A shorter output would make the unsigned subtraction below wrap round and substr throw,
        // so this check ends the test first.
        ASSERT_GE(r.out.size(), tail.size()) << c.profile;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.profile << r.out;
        // The tail has just been compared in full, so the unwanted text is looked for in what
        // stands before it.
        EXPECT_FALSE(Has(r.out.substr(0, r.out.size() - tail.size()), c.missing))
            << c.profile << r.out;
    }
}

TEST_F(QuorbinTest, StatusDumpRegisterSets) {
    root_.WriteProfile(
        "[[drivers.asc1.asics]]\ntype = 0x5A30\ndev_error = 3\n"
        "[[drivers.asc1.asics]]\ntype = 0x5A40\ndev_error = 9\nboard = 77\n"
        "[[drivers.asc1.asics]]\ntype = 0x5A20\nboard = 12\n"
        "[[drivers.asc1.asics]]\ntype = 0x5AC0\n");
    auto r = Quorbin({"-d"});
    const std::string& o = r.out;
    // A register takes eight digits and a blank, so a word that is not read leaves nine blanks: 18
    // stand for two words, 27 for three and 36 for an empty line.
    const std::string blank9(9, ' ');
    // Six windows read word by word, each on its own 32-byte lines.
    EXPECT_TRUE(Has(o,
                    "\nASIC 0: TASSEL Scanlet Duplex 16MB mem test failed!\n\n03080000: "
                    "A7080000 A7080004 " +
                        std::string(18, ' ') + "\n......10: " + std::string(36, ' ') +
                        "\n\n02004000: "))
        << o;
    // The block starts at the 32-byte boundary 0x03000440 although the word shown is at
    // 0x03000458: one empty line, then two skipped words, the value and one more skipped word.
    EXPECT_TRUE(Has(o, "\n03000440: " + std::string(36, ' ') +
                           "\n......50: " + std::string(18, ' ') + "A7000458 " + blank9 + "\n"));
    // ASIC 1 gets a heading and no registers. Its board 77 and error 9 have no text of their own
    // and print as unknown, whereas error 3 of ASIC 0 is the failed memory test.
    EXPECT_TRUE(Has(o, "\n0321F0E0: " + std::string(18, ' ') +
                           "A721F0E8 A721F0EC \n......F0: "
                           "A721F0F0 " +
                           std::string(27, ' ') +
                           "\n\nASIC 1: MERROW Unknown 16MB unknown "
                           "error!\n\nASIC 2: KORVIN Ferrow Eval 16MB \n"));
    // The standard block, then the extended one.
    EXPECT_TRUE(Has(o, "A50025FC \n\n000A0400: A50A0400 "));
    EXPECT_TRUE(Has(o, "\nASIC 3: HALVER Unknown ASIC! 16MB \n\n00002400: "));
}
