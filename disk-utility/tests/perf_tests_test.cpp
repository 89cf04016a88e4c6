// The storage performance tests and the page emulations on small volumes,
// with the work they did checked where it shows (files left or gone, counts
// that follow the free space, the request log of the disk and the timer).
#include <filesystem>
#include <regex>

#include "console_capture.h"
#include "page_emulation.h"
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

namespace fs = std::filesystem;

std::string PerfProfile(const std::string& extra = "") {
    return "time_scale = 0.001\n[[stores]]\nname = \"DSK1:\"\nsize_mib = 200\nsector_size = 512\n" +
           extra;
}

// A 40 MB volume \Customer and a 10 MB volume \Small.
class PerfTests : public TembrakDevice {
  protected:
    PerfTests() : TembrakDevice(PerfProfile()) {}
    void SetUp() override {
        for (const char* p : {"Customer", "Small"}) {
            Out({"CreatePart", "DSK1:", p, std::string(p) == "Small" ? "10" : "40"});
            Out({"FormatPart", "DSK1:", p, "exfat", "4"});
        }
        Out({"Mount", "DSK1:"});
        ASSERT_TRUE(fs::is_directory(root_.Path("fs/Customer")));
    }
    void Faults(const std::string& faults) { root_.WriteProfile(PerfProfile(faults)); }
    size_t Entries(const std::string& volume) {
        size_t n = 0;
        for (auto it = fs::directory_iterator(root_.Path("fs/" + volume));
             it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

// Digits of the measured figures as "N", so a run's lines can be compared.
std::string Figures(const std::string& text, const std::string& after) {
    return std::regex_replace(text, std::regex(after + "[0-9]+"), after + "N");
}

TEST_F(PerfTests, MonoCopyPagesFollowTheFreeSpaceAndAreDeleted) {
    ConsoleCapture console;
    // 40 MB less what exFAT keeps: two pages of the small strips, one of the large.
    EXPECT_EQ(MonoCopyPagePerformance(u"\\Customer"), 1u);
    EXPECT_EQ(Figures(console.text(), "page: "),
              "Starting Mono copy page performance test\r\n"
              "-->  Mono copy case, 50 strips, strip size: 319488 bytes, 2 pages\r\n"
              "    Average Write BPS per page: N\r\n"
              "    Average Read  BPS per page: N\r\n"
              "-->  Mono copy case, 50 strips, strip size: 638976 bytes, 1 pages\r\n"
              "    Average Write BPS per page: N\r\n"
              "    Average Read  BPS per page: N\r\n");
    EXPECT_EQ(Entries("Customer"), 0u);
}

TEST_F(PerfTests, MonoCopyOnAVolumeWithoutRoomForAPage) {
    ConsoleCapture console;
    EXPECT_EQ(MonoCopyPagePerformance(u"\\Small"), 0u);
    EXPECT_EQ(console.text(),
              "Starting Mono copy page performance test\r\nFAILED: Not enough free disk space\r\n");
}

TEST_F(PerfTests, PageEmulationFailuresEndTheRunWithTheirLineAndLeaveNoPage) {
    struct Case {
        std::string fault, line;
        bool copy;
    };
    const Case cases[] = {
        {"request = \"write\"\nerror = 31\ncall = 3\n", "Write Failed 1, buffSize: 8192, error: 31\r\n",
         false},
        {"request = \"open\"\nerror = 5\ncall = 11\n",
         "Open for read failed for \\Customer\\MonoPageNum_0, error: 5\r\n", false},
        {"request = \"write\"\nerror = 31\ncall = 52\n",
         "Write Failed 1, file: \\Customer\\MonoCopyPageNum_1, Strip: 1, error: 31\r\n", true},
        {"request = \"read\"\nerror = 23\ncall = 7\n",
         "Read Failed 1, \\Customer\\MonoCopyPageNum_0, Strip: 6, error: 23\r\n", true},
    };
    for (const Case& c : cases) {
        Faults("[[faults]]\ndevice = \"\\\\Customer\"\n" + c.fault);
        ConsoleCapture console;
        DWORD result = c.copy ? MonoCopyPagePerformance(u"\\Customer")
                              : MonoPrintPagePerformance(u"\\Customer");
        EXPECT_EQ(result, 0u) << c.line;
        EXPECT_TRUE(Contains(console.text(), c.line)) << console.text();
        EXPECT_FALSE(Contains(console.text(), "Average")) << console.text();
        EXPECT_EQ(Entries("Customer"), 0u) << c.line;
    }
}

}  // namespace
}  // namespace tembrak_test
