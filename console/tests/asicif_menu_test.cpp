// The ASIC interface menu over the simulated ASIC interface driver, end to end.
#include <cstring>
#include <sstream>

#include "platform/asicif.h"
#include "quorbin_fixture.h"

using namespace quorbin_test;

namespace {

const char kMenu[] =
    "\n ASICIF interface Operations Menu:\n 1 - Display ASIC list\n 2 - Set debug levels\n 3 - "
    "sleep operations (CE only)\n 4 - EEPROM access\n 5 - setup memory controller\n 6 - "
    "copyblock memory test\n 7 - processor memory test\n 8 - copyblock pattern operation\n 9 - "
    "dump target memory\n 10 - loop reading HSM\n 11 - access GPIOs\n 12 - dump pcie info (config "
    "reads)\n 13 - display all pcie devices\n 14 - perform config write\n 15 - dump corvel "
    "image(s)\n 16 - compare filesystem image\n99 - return\n";

// The lines of the request log that name `what`, in order.
std::vector<std::string> Requests(const plat::testing::TempDeviceRoot& root,
                                  const std::string& what) {
    std::istringstream in(root.ReadFile("run/requests.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

// The bytes of a record as a profile's answer data.
template <class Record>
std::string Hex(const Record& r) {
    std::string out;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    return out;
}

// A profile whose driver answers the device list with `list`.
std::string DeviceListAnswer(const AsicDeviceList& list) {
    return "[[answers]]\ndevice = \"ASC1:\"\nrequest = 0x1A0C\ndata = \"" + Hex(list) + "\"\n";
}

AsicDeviceEntry Entry(uint32_t type, uint32_t memoryMB, uint32_t board, int32_t boardRev) {
    AsicDeviceEntry e{};
    e.asicType = type;
    e.memoryMB = memoryMB;
    e.revLetter = 'C';
    e.revNumber = 1;
    e.boardId = board;
    e.boardRev = boardRev;
    e.clockMHz = 533;
    e.physAddress = 0x80000000u + memoryMB;
    return e;
}

}  // namespace

TEST_F(QuorbinTest, AsicifListShowsTheDriversAnswer) {
    // Seven ASICs answered: the record holds six, and only six are listed.
    AsicDeviceList list{};
    list.count = 7;
    list.entries[0] = Entry(ASIC_TYPE_VELDRA, 16, 3, -1);
    list.entries[1] = Entry(0x1234, 32, 1, 2);
    list.entries[2] = Entry(0x5A30, 64, 99, 0);
    list.entries[3] = Entry(0x5A70, 128, 42, 0x1F);
    list.entries[4] = Entry(0x5AC0, 256, 1, 1);
    list.entries[5] = Entry(ASIC_TYPE_KORVIN, 4096, 12, 3);
    list.entries[5].devError = 9;
    root_.WriteProfile(DeviceListAnswer(list));
    auto r = Script("5$4$1$99$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o, "Compatible ASICs found:\n0 - VELDRA\n1 - Unknown\n2 - TASSEL\n3 - "
                       "OSTRAL\n4 - HALVER\n5 - KORVIN\n Enter Request -> \nEnter choice -> \n" +
                           std::string(kMenu)))
        << o;
    EXPECT_TRUE(Has(o,
                    "0) Board: Harrowgate rev 0ASIC: VELDRA rev C.1 533 Mhz Mem: 16 MB, "
                    "phys=0x80000010 deverr=0\n"
                    "1) Board: Unknown ASIC! rev 2ASIC: Unknown rev C.1 533 Mhz Mem: 32 MB, "
                    "phys=0x80000020 deverr=0\n"
                    "2) Board: Unknown rev 0ASIC: TASSEL rev C.1 533 Mhz Mem: 64 MB, "
                    "phys=0x80000040 deverr=0\n"
                    "3) Board: Accelerator Card rev 1FASIC: OSTRAL rev C.1 533 Mhz Mem: 128 MB, "
                    "phys=0x80000080 deverr=0\n"
                    "4) Board: Unknown ASIC! rev 1ASIC: HALVER rev C.1 533 Mhz Mem: 256 MB, "
                    "phys=0x80000100 deverr=0\n"
                    "5) Board: Ferrow Eval rev 3ASIC: KORVIN rev C.1 533 Mhz Mem: 4096 MB, "
                    "phys=0x80001000 deverr=9\n" +
                        std::string(kMenu)))
        << o;
    EXPECT_FALSE(Has(o, "6) Board")) << o;
}

TEST_F(QuorbinTest, AsicifMemorySetupClearsTheMemoryOfTheList) {
    // The set-up answers 8 MB of the ASIC's 16: the clear still covers the
    // 16 MB of the ASIC list, so a word at 12 MB is zero after it.
    AsicMemSetupRequest setup{0, 8, 0, 1};
    root_.WriteProfile("trace_requests = true\n[[answers]]\ndevice = \"ASC1:\"\nrequest = "
                       "0x1A0D\ndata = \"" +
                       Hex(setup) + "\"\n");
    auto r = Script("1$3$0$2$1$0xC00000$0x12345678$99$5$5$1$9$0xC00000$4$3$99$99");
    EXPECT_TRUE(Has(r.out, "\n8 MB of memory initialized, no contig set-aside, dithering "
                           "enabled\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "->\n00C00000: 00000000 ")) << r.out;
    EXPECT_EQ(Requests(root_, "clear"),
              std::vector<std::string>{"ASC1: clear asic 0 offset 0x0 length 0x1000000 -> 1"});
    // A length past 32 bits goes in 2 GB pieces; one that fits goes whole.
    struct Case {
        uint32_t memoryMB;
        std::vector<std::string> clears;
    } cases[] = {
        {3072, {"ASC1: clear asic 0 offset 0x0 length 0xC0000000 -> 0 error 87"}},
        {4096,
         {"ASC1: clear asic 0 offset 0x0 length 0x80000000 -> 0 error 87",
          "ASC1: clear asic 0 offset 0x80000000 length 0x80000000 -> 0 error 87"}},
    };
    for (const Case& c : cases) {
        AsicDeviceList list{};
        list.count = 1;
        list.entries[0] = Entry(ASIC_TYPE_VELDRA, c.memoryMB, 3, 1);
        root_.WriteProfile("trace_requests = true\n" + DeviceListAnswer(list));
        root_.WriteFile("run/requests.log", "");
        r = Script("5$5$1$99$99");
        EXPECT_TRUE(Has(r.out, "\n16 MB of memory initialized")) << r.out;
        EXPECT_EQ(Requests(root_, "clear"), c.clears) << c.memoryMB;
    }
}

TEST_F(QuorbinTest, AsicifListLevelsGpioAndConfigSpace) {
    root_.WriteProfile("trace_requests = true\n");
    // List, debug levels, invalid choices, GPIO write then read, config write
    // then read of the root complex.
    auto r = Script("5$1$2$1$2$3$4$0$17$11$1$3$1$11$0$3$14$0$0$0$0x3C$0x1FF$12$0$0$0$99$99");
    EXPECT_EQ(r.exitCode, 1);
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o, std::string(kMenu) + kChoice +
                           "0) Board: Harrowgate rev 1ASIC: VELDRA rev B.2 400 Mhz Mem: 16 MB, "
                           "phys=0x40000000 deverr=0\n"))
        << o;
    EXPECT_EQ(Count(o, "invalid value\n"), 2u);
    EXPECT_TRUE(Has(o, "mode (1=write, 0=read) -> \nbit to access -> \nvalue to write ->\n"));
    EXPECT_TRUE(Has(o, "bit to access -> \nvalue is 1\n")) << o;
    EXPECT_TRUE(Has(o, "0 0 0 : offset 0x00000000 = 0x02011F0B\n"));
    EXPECT_TRUE(Has(o, "0 0 0 : offset 0x0000003C = 0x000001FF\n"));
    EXPECT_EQ(Count(o, "0 0 0 : offset 0x"), 16u);
    EXPECT_EQ(Requests(root_, "debug levels"),
              std::vector<std::string>{"ASC1: debug levels 1 2 3 4 -> 1"});
    EXPECT_EQ(Requests(root_, "config write"),
              std::vector<std::string>{"ASC1: config write 0 0 0 0x3C = 0x1FF -> 1"});
}

TEST_F(QuorbinTest, AsicifSleepGoesThroughTheChannelsInOrder) {
    root_.WriteProfile(
        "trace_requests = true\n[drivers.mpb1]\npresent = true\n[[faults]]\ndevice = \"ASC1:\"\n"
        "request = 0x1A1A\nerror = 31\n");
    auto r = Script("5$3$1$3$2$3$99$99$99");
    EXPECT_TRUE(Has(r.out,
                    " sleep operation: \n 1 - enter sleep (mipio/asicif only)\n 2 - exit "
                    "sleep (mipio/asicif only)\n 99 - return to prev menu\n"));
    EXPECT_TRUE(Has(r.out, "Error: could not set warmboot off!\n")) << r.out;
    std::istringstream in(root_.ReadFile("run/requests.log"));
    std::vector<std::string> seq;
    for (std::string line; std::getline(in, line);)
        if (line.find("ioctl 0x00000D9") != std::string::npos ||
            line.find("ioctl 0x00001A1A") != std::string::npos ||
            line.find("ioctl 0x00001A1B") != std::string::npos ||
            line.find("ioctl 0x00001A1C") != std::string::npos)
            seq.push_back(line.substr(0, 22));
    EXPECT_EQ(seq, (std::vector<std::string>{"MIP1: ioctl 0x00000D95", "MPB1: ioctl 0x00000D95",
                                             "ASC1: ioctl 0x00001A1B", "ASC1: ioctl 0x00001A1A",
                                             "ASC1: ioctl 0x00001A1C", "MIP1: ioctl 0x00000D96",
                                             "MPB1: ioctl 0x00000D96"}));
}

TEST_F(QuorbinTest, AsicifEepromAndSpd) {
    // Dump (EEPROM with no SPD data at 4, so the SPD follows), a read past the
    // EEPROM, a write that sends the last value, erase, and a dump again.
    auto r = Script("5$4$2$0$200$0$3$1$5$0$5$3$2$99$99$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o, "EEPROM addr 00 : 01 (0x01)\nEEPROM addr 01 : 03 (0x03)\n")) << o;
    EXPECT_TRUE(Has(o, "EEPROM addr 04 : 255 (0xFF)\n"));
    EXPECT_EQ(Count(o, "EEPROM addr "), 14u);
    EXPECT_TRUE(Has(o, "EEPROM addr 13 : 255 (0xFF)\nSPD addr 00 : 146 (0x92)\n"));
    EXPECT_EQ(Count(o, "SPD addr "), 128u * 2);  // the second dump still has the SPD mark
    EXPECT_TRUE(Has(o, "Enter address (in dec) -> \nError.  Failed to communicate with EEPROM\n"));
    // After the SPD dump the visit stays on the SPD: address 3 reads 3, the
    // write at 5 sends that value (none is asked for), and 5 then reads it.
    EXPECT_EQ(Count(o, "Value read: 3\n"), 2u) << o;
    // Erased, the dump finds nothing programmed, and the SPD mark still holds.
    EXPECT_TRUE(Has(o, "EEPROM not programmed\nSPD addr 00 : 255 (0xFF)\n")) << o;
}

TEST_F(QuorbinTest, AsicifMemoryTests) {
    root_.WriteProfile(
        "[[faults]]\ndevice = \"ASC1:\"\nrequest = 0x1A0F\nerror = 31\ncall = 2\n"
        "[[faults]]\ndevice = \"ASC1:\"\nrequest = 0x1A15\nerror = 31\ncall = 22\n");
    // Set-up with zeroing; the driver's test passes, fails by its type, and
    // fails when the request fails; the console's test passes with address as
    // data, and a failed read (the 22nd access) is a compare error, not a pass.
    auto r = Script("5$5$1$6$0x1000$1$6$0x1000$1$6$0x1000$9$7$0x40$1$0xA5A5A5A5$7$0x40$2$99$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o,
                    "zero memory after init (1-yes,0-no)) -> \n16 MB of memory initialized, no "
                    "contig set-aside, dithering enabled\n"))
        << o;
    EXPECT_TRUE(Has(o,
                    " test types: \n 1 - pattern (0x55555555)\n 2 - address as data\n 3 - "
                    "random data\n 4 - walking ones\n 5 - incramenting (init: "
                    "0x11111111,0x22222222)\n"));
    EXPECT_EQ(Count(o, "memory test result: passed\n"), 1u);
    EXPECT_EQ(Count(o, "memory test result: failed\n"), 2u);
    EXPECT_TRUE(Has(o, "writing...reading...passed!\n")) << o;
    EXPECT_TRUE(Has(o,
                    "Error: ioctl call 6677 failed:, error=31\nError:  compare error at offset "
                    "0x14\n        expected 0xA5A5A5A5, got 0x5A5A5A5A\n"))
        << o;
}

TEST_F(QuorbinTest, AsicifPatternDumpAndLoop) {
    root_.WriteProfile("trace_requests = true\n");
    // Pattern with a rejected operation entry and copy block 2; the target
    // memory dump; then all-ones words make the loop test give up.
    auto r = Script("5$8$5$1$2$0x100$0x40$2$3$9$0x100$8$3$7$0x40$1$0xFFFFFFFF$10$99$99");
    const std::string& o = r.out;
    EXPECT_EQ(Count(o, "Operation type (1=write, 0=read) -> "), 2u);
    EXPECT_TRUE(Has(o, " Copyblock pattern test types: \n 1 - pattern (0x55555555)\n"));
    EXPECT_EQ(Requests(root_, "pattern"),
              std::vector<std::string>{"ASC1: pattern write type 2 start 0x100 length 0x40 "
                                       "copyblock 1 loops 3 mismatches 0 -> 1"});
    EXPECT_TRUE(Has(o, "00000100: 00000100 00000104 " + std::string(18, ' ') + "\n")) << o;
    EXPECT_TRUE(Has(o,
                    "running looping test from 0x0-0x10000 (size: 0x10000)\nloop 0\noffset "
                    "0x0: 0xFFFFFFFF\n"))
        << o;
    EXPECT_EQ(Count(o, ": 0xFFFFFFFF\n"), 11u);
    // Giving up leaves the menu for the main menu.
    EXPECT_TRUE(Has(o, "offset 0x28: 0xFFFFFFFF\ngiving up\n" + MainMenu())) << o;
}

TEST_F(QuorbinTest, AsicifWholeMemoryImage) {
    // The default ASIC's 16 MB go in 1 MB blocks, with ten dots.
    auto r = Script("5$7$0x40$2$15$\\mem.bin$99$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o,
                    "Enter file name to save to ->\nretrieving ..........done\n Transferred "
                    "16777216 bytes in "))
        << o;
    const std::string image = root_.ReadFile("fs/mem.bin");
    ASSERT_EQ(image.size(), 16777216u);
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t w;
        std::memcpy(&w, image.data() + 4 * i, 4);
        EXPECT_EQ(w, 4 * i);
    }
    EXPECT_EQ(root_.ReadFile("fs/mem.bin.tcm").size(), 65536u);
    // A block read that delivers nothing ends the dump instead of looping.
    root_.WriteProfile(
        "[[drivers.asc1.asics]]\nmemory_mb = 2\n[[answers]]\ndevice = \"ASC1:\"\n"
        "request = 0x1A15\ndata = \"\"\n");
    r = Script("5$15$\\zero.bin$99$99");
    EXPECT_TRUE(Has(r.out, "retrieving \nError: no data from offset 0x0, image incomplete\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "done\n"));
}

TEST_F(QuorbinTest, AsicifCorvelImages) {
    root_.WriteProfile("[[drivers.asc1.asics]]\ntype = 0x5A20\nmemory_mb = 4\n");
    auto r = Script("5$15$3$15$1$\\st1.bin$99$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o, "Select corvel image to dump\n0 - ST0\n1 - ST1\n2 - ST2\n" +
                           std::string(kChoice) + "Invalid choice\n" + kMenu))
        << o;
    // One block: one dot.
    EXPECT_TRUE(Has(o, "Enter file name to save to ->\nretrieving .done\n" + std::string(kMenu)))
        << o;
    EXPECT_EQ(root_.ReadFile("fs/st1.bin").size(), 0x4000u);
    // An end register below the start is refused, not read as a 4 GB image.
    r = Script("1$3$0$1$1$0x2464$0x10$99$5$15$0$\\st0.bin$99$99");
    EXPECT_TRUE(Has(r.out, "Error: image end 0x10 is below its start 0x4C080000\n")) << r.out;
    // A type without an image kind asks nothing.
    root_.WriteProfile("[[drivers.asc1.asics]]\ntype = 0x5A40\n");
    r = Script("5$15$99$99");
    EXPECT_TRUE(Has(r.out, std::string(kMenu) + kChoice + kMenu)) << r.out;
}

TEST_F(QuorbinTest, AsicifImageCompare) {
    // Ten bytes compare two words; the memory holds address-as-data words.
    root_.WriteFile("fs/cmp.bin", std::string("\x00\x00\x00\x00\x05\x00\x00\x00\x08\x00", 10));
    auto r = Script("5$7$0x40$2$16$\\cmp.bin$0x0$16$\\none.bin$0x0$99");
    const std::string& o = r.out;
    EXPECT_TRUE(Has(o,
                    "offset to filesystem-> \noffset 0x4: expected 0x00000005 read "
                    "0x00000004\n" +
                        std::string(kMenu)))
        << o;
    EXPECT_EQ(Count(o, "offset 0x"), 1u);
    // A file that does not open leaves the menu, and the ASIC menus are disabled.
    EXPECT_TRUE(Has(o, "could not open \\none.bin\n" + MainMenu().substr(0, 60))) << o;
    EXPECT_TRUE(Has(o, " 5 - Asicif operations -  disabled!\n")) << o;
}
