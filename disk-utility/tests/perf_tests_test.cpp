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

// The base profile scales the clock by 0.001 and holds one 200 MiB store with 512-byte sectors.
// The extra text lands after the [[stores]] table, so it has to open a table of its own; a bare
// key there would become a key of that store.
std::string PerfProfile(const std::string& extra = "") {
    return "time_scale = 0.001\n[[stores]]\nname = \"DSK1:\"\nsize_mib = 200\nsector_size = 512\n" +
           extra;
}

// A 40 MB volume \Customer, a 10 MB volume \Small and a 130 MB volume \Big.
class PerfTests : public TembrakDevice {
  protected:
    PerfTests() : TembrakDevice(PerfProfile()) {}
    void SetUp() override {
        // The first element is spelled std::pair and the bare braces after it take their type from
        // it. The sizes add up to 180 of the store's 200 MiB.
        for (auto [p, mb] : {std::pair{"Customer", "40"}, {"Small", "10"}, {"Big", "130"}}) {
            Out({"CreatePart", "DSK1:", p, mb});
            Out({"FormatPart", "DSK1:", p, "exfat", "4"});
        }
        // Mounting waits until the three volumes are formatted. The output of these commands is
        // not looked at; the folder check below stands in for it, and as a fatal failure in SetUp
        // it keeps the test body from running.
        Out({"Mount", "DSK1:"});
        ASSERT_TRUE(fs::is_directory(root_.Path("fs/Customer")));
    }
    // Builds the whole profile again instead of adding to the last one, so a caller passes just
    // the faults it wants, and an empty string gives the base profile.
    void Faults(const std::string& faults) { root_.WriteProfile(PerfProfile(faults)); }
    // Counts files and folders at the top of the volume without going into the folders. The
    // iterator throws when the volume's folder is missing, so 0 means an empty volume and not an
    // absent one.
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
    // The second argument serves as pattern and as replacement, so it has to be plain text without
    // regex or dollar signs. With "page: ", the text "per page: 5120" becomes "per page: N", while
    // "319488 bytes" keeps its digits.
    return std::regex_replace(text, std::regex(after + "[0-9]+"), after + "N");
}
// Every number, with the blanks that align it, as " N".
std::string Shape(const std::string& text) {
    // The word boundaries leave digits that touch a letter alone, so "4K" stays as it is. A
    // decimal such as 12.50 becomes one N. Just blanks are swallowed, not line ends, so a number
    // that starts a line gains a blank: "\n7" becomes "\n N".
    return std::regex_replace(text, std::regex(" *\\b[0-9]+(\\.[0-9]+)?\\b"), " N");
}
// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The part must not
// be empty, or the position would not move on and the loop would not end.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

TEST_F(PerfTests, MonoCopyPagesFollowTheFreeSpaceAndAreDeleted) {
    // The emulation is called inside the test process here, not as a command through Out, so the
    // capture has to exist before the call.
    ConsoleCapture console;
    // 40 MB less what exFAT keeps: two pages of the small strips, one of the large.
    EXPECT_EQ(MonoCopyPagePerformance(u"\\Customer"), 1u);
    // Just the speeds are masked; strip sizes and page counts are compared as printed. A page of
    // small strips is 50 * 319488 = 15,974,400 bytes, so two fit into 41,943,040 and three do not.
    // A page of large strips is twice that, 31,948,800 bytes, so the count of 1 also needs the
    // small pages to be gone by then.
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
    // The smallest page takes 15,974,400 bytes and the volume has at most 10,485,760, so not one
    // page fits and the result is 0.
    EXPECT_EQ(MonoCopyPagePerformance(u"\\Small"), 0u);
    EXPECT_EQ(console.text(),
              "Starting Mono copy page performance test\r\nFAILED: Not enough free disk space\r\n");
}

TEST_F(PerfTests, PageEmulationFailuresEndTheRunWithTheirLineAndLeaveNoPage) {
    struct Case {
        std::string fault, line;
        // Chooses the emulation: true runs the copy pages, false the print pages.
        bool copy;
    };
    // The call numbers place each failure. Open 11 is the first one for reading, back at page 0.
    // Write 52 comes after the 50 strips of page 0 and is the second strip of page 1, printed as
    // Strip 1 because strips count from 0. For the same reason read 7 is Strip 6.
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
        // The backslash is escaped twice, once for C++ and once for the quoted string in the
        // profile, so four in the source name the device \Customer.
        Faults("[[faults]]\ndevice = \"\\\\Customer\"\n" + c.fault);
        // A new capture for each case, so a line printed by an earlier case cannot satisfy the
        // checks of this one.
        ConsoleCapture console;
        DWORD result = c.copy ? MonoCopyPagePerformance(u"\\Customer")
                              : MonoPrintPagePerformance(u"\\Customer");
        EXPECT_EQ(result, 0u) << c.line;
        EXPECT_TRUE(Contains(console.text(), c.line)) << console.text();
        // No averages may be printed, since a run that stopped early has no full set of pages to
        // average.
        EXPECT_FALSE(Contains(console.text(), "Average")) << console.text();
        EXPECT_EQ(Entries("Customer"), 0u) << c.line;
    }
}

TEST_F(PerfTests, FilePerformancePrintsBothEmulationsAndTheFourTables) {
    // The last argument, 3, is the number of read and write row pairs in each table. The 2 before
    // it sets the interior loops, which do not change the number of lines.
    std::string out = Out({"FilePerformance", "\\Big", "2", "3"});
    std::string expected =
        "Starting Mono copy page performance test\r\n"
        "-->  Mono copy case, N strips, strip size: N bytes, N pages\r\n"
        "    Average Write BPS per page: N\r\n    Average Read  BPS per page: N\r\n"
        "-->  Mono copy case, N strips, strip size: N bytes, N pages\r\n"
        "    Average Write BPS per page: N\r\n    Average Read  BPS per page: N\r\n"
        "Starting Mono maser performance test\r\nMono Print Page Performance\r\n"
        "    Average Write BPS per page: N\r\n    Average Read  BPS per page: N\r\n"
        "Write/Read N byte file with single buffer test\r\n"
        "  Write using buffersize of N, BPS: N\r\n  Read  using buffersize of N, BPS: N\r\n\r\n"
        "Memory Mapped Read, BPS: N\r\n";
    // Each row holds a table's title, its read label and its write label. The titles after the
    // first carry the blank lines that part them from the table before.
    const char* tables[4][3] = {
        {"Default File Attributes Performance Test\r\n", "DefaultRead", "DefaultWrite"},
        {"\n\nNo Buffered File Attributes Performance Test\r\n", "NoBuffRead", "NoBuffWrite"},
        {"\n\nWriteThrough File Attributes Performance Test\r\n", "WrThroughRd", "WrThroughWr"},
        {"\n\nWriteThrough with No Buffering File Attributes Performance Test\r\n",
         "WrTNoBuffRd", "WrTNoBuffWr"},
    };
    // Five figures, one for each buffer size. The heading of a table has the same shape as its
    // data rows, so this string serves for both.
    const std::string cells = " N N N N N\n";
    for (auto& t : tables) {
        expected += t[0] + cells;
        for (int loop = 0; loop < 3; ++loop) expected += t[1] + cells + t[2] + cells;
    }
    expected += " Finished performance test\r\n";
    EXPECT_EQ(Shape(out), expected) << out;
    // The page counts follow the free space; the columns are the buffer sizes.
    EXPECT_TRUE(Contains(out, "-->  Mono copy case, 50 strips, strip size: 319488 bytes, 8 pages\r\n"));
    EXPECT_TRUE(Contains(out, "-->  Mono copy case, 50 strips, strip size: 638976 bytes, 4 pages\r\n"));
    EXPECT_TRUE(Contains(out, "Write/Read 31457280 byte file with single buffer test\r\n"));
    const std::string sizes = "    16384         32768         65536        131072        262144\n";
    // Shape hid the buffer sizes and their alignment, so the headings are matched in the raw text
    // here. The line end in front fixes the indent: three tables have one width, and the remaining
    // one is a blank wider. Together they account for the four tables.
    EXPECT_EQ(Count(out, "\r\n             " + sizes), 3u);
    EXPECT_EQ(Count(out, "\r\n              " + sizes), 1u);
    // Nothing is left on the volume.
    EXPECT_EQ(Entries("Big"), 0u);
}

TEST_F(PerfTests, FilePerfReportsSixtyLoopsWithTheFlagsGiven) {
    // The buffer size is given in kbytes, so 64 is printed as 65536. The value 7 is none of the
    // four in the usage text; the heading then names no attribute and the test still runs.
    std::string out = Out({"FilePerf", "\\Customer", "64", "7"});
    std::string expected =
        "        File Attributes Performance Test, with bufferSize of N\r\n"
        "        File Attributes of : \r\n";
    // Progress is printed for loops 0, 10, 20, 30, 40 and 50, six lines for the sixty loops.
    for (int loop = 0; loop < 60; loop += 10) expected += "loop N:, Read: N MB/s, Write: N MB/s\n";
    expected += "Average Read  Speed: N MB/s, Lowest: N MB/s, Highest: N MB/s\n"
                "Average Write Speed: N MB/s Lowest: N MB/s, Highest: N MB/s\n";
    EXPECT_EQ(Shape(out), expected) << out;
    EXPECT_TRUE(Contains(out, "with bufferSize of 65536\r\n"));
    EXPECT_EQ(Entries("Customer"), 0u);
    // A failed transfer ends the test with its line.
    Faults("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"read\"\nerror = 23\ncall = 4\n");
    out = Out({"FilePerf", "\\Customer", "4096", "2"});
    EXPECT_TRUE(Contains(out, "File Attributes of : FILE_FLAG_NO_BUFFERING\r\n"));
    EXPECT_TRUE(Contains(out, "Read 1 Failed, error: 23\r\nWrite to \\Customer\\SelectedFile, failed\n"))
        << out;
    EXPECT_FALSE(Contains(out, "Average"));
    // The test file is removed after a failed transfer too.
    EXPECT_EQ(Entries("Customer"), 0u);
}

TEST_F(PerfTests, IopsRunsFourTimedRunsAndKeepsTheUnbufferedFile) {
    std::string out = Out({"Iops", "\\Big"});
    EXPECT_EQ(Shape(out),
              "4K Buffered writes IOPS: N\r\n4K Buffered reads IOPS: N\r\n"
              "4K No Buffering reads IOPS: N\r\n4K No Buffering writes IOPS: N\r\n"
              "\r\nIopsTest returned N\r\n")
        << out;
    // Shape masks the result along with the rates, so its value is checked in the raw text.
    EXPECT_TRUE(Contains(out, "IopsTest returned 1\r\n"));
    EXPECT_FALSE(fs::exists(root_.Path("fs/Big/IopFileBuffered")));
    // 30,000 writes of the buffer's first 4 KiB, one after another.
    std::string data = root_.ReadFile("fs/Big/IopFileNoBuffer");
    // Fatal, because the comparisons below read at fixed offsets and would throw on a shorter
    // file. The size is 122,880,000 bytes, which fits on \Big.
    ASSERT_EQ(data.size(), 30000u * 4096u);
    std::string block(4096, '\0');
    // The byte values run from 0 to 255 sixteen times over in a block.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 256);
    // The first block, one from the middle and the last stand for the whole file.
    for (size_t at : {size_t{0}, size_t{4096} * 12345, data.size() - 4096})
        EXPECT_EQ(data.compare(at, 4096, block), 0) << at;

    // A volume too small for the file fills up during the first run.
    out = Out({"Iops", "\\Customer"});
    // The volume has room for at most 10,240 of the 30,000 blocks, so error 112, disk full, comes
    // during the buffered writes and before any rate is printed.
    EXPECT_TRUE(Contains(out, "Write Failed, error: 112\r\n")) << out;
    EXPECT_FALSE(Contains(out, "IopsTest returned")) << out;
    EXPECT_FALSE(Contains(out, "IOPS"));
    // Failures of the opens and of a transfer that moves nothing.
    struct Case {
        std::string fault, line, result;
    };
    // Write 30005 lies beyond the buffered run and falls into the unbuffered one, as the NoBuffer
    // in its line shows. The result is kept as text because it is pasted into the expected line;
    // "0" means that no such line is expected.
    const Case cases[] = {
        {"request = \"open\"\nerror = 5\ncall = 1\n",
         "\r\nERROR: 5, Failed to create \\Big\\IopFileBuffered\r\n", "-1"},
        {"request = \"open\"\nerror = 5\ncall = 3\n",
         "\r\nERROR: 5, Failed to open \\Big\\IopFileBuffered\r\n", "5"},
        {"request = \"read\"\nerror = 23\ncall = 7\n", "Read Failed, error: 23\r\n", "0"},
        {"request = \"write\"\nerror = 31\ncall = 30005\n", "NoBuffer Write Failed, error: 31\r\n",
         "0"},
    };
    for (const Case& c : cases) {
        Faults("[[faults]]\ndevice = \"\\\\Big\"\n" + c.fault);
        out = Out({"Iops", "\\Big"});
        // A transfer that reported failure leaves the result 0, which is not printed.
        EXPECT_TRUE(Contains(out, c.result == "0" ? c.line : c.line + "\r\nIopsTest returned " + c.result + "\r\n"))
            << out;
        // Comparing the two truth values checks both directions: the result line is there for -1
        // and 5 and absent for 0.
        EXPECT_EQ(Contains(out, "IopsTest returned"), c.result != "0") << out;
    }
}

TEST_F(PerfTests, DelayPerformanceTimesRawReadsWithTheHardwareTimer) {
    // The trace key goes in front because it belongs to the top level of the profile. Passed as
    // extra text, it would end up inside the [[stores]] table.
    root_.WriteProfile("trace_requests = true\n" + PerfProfile());
    std::string out = Out({"DelayPerformance", "DSK1:", "Customer"});
    EXPECT_EQ(Shape(out),
              "Starting command timing with delay test\r\n"
              " dwDelayTime: N ms, Average Cmd time: N us\r\n"
              " dwDelayTime: N ms, Average Cmd time: N us\r\n"
              " dwDelayTime: N ms, Average Cmd time: N us\r\n"
              " dwDelayTime: N ms, Average Cmd time: N us\r\n"
              " dwDelayTime: N ms, Average Cmd time: N us\r\n")
        << out;
    for (const char* d : {" 0 ms", " 400 ms", " 800 ms", " 1200 ms", " 1600 ms"})
        EXPECT_TRUE(Contains(out, std::string("dwDelayTime:") + d)) << d;
    // 426 reads of 48 sectors after each delay, sent to the disk driver.
    std::string log = root_.ReadFile("run/requests.log");
    // Five delays with 426 reads each make 2130 requests. A read is 48 * 512 = 24,576 bytes, and
    // 426 of them are as many as fit whole into 10 MiB. The message shows just the start of the
    // log to stay readable.
    EXPECT_EQ(Count(log, "ioctl 0x00075C08"), 5u * 426u) << log.substr(0, 600);
    EXPECT_EQ(fs::file_size(root_.Path("fs/Customer/FlushFile")), 10u << 20);

    struct Case {
        std::string profile, lines;
    };
    // Read 427 is the first one after the second delay, so the line for 0 ms has been printed by
    // the time the failure comes. The other rows fail before any timing starts.
    const Case cases[] = {
        {"[drivers.qzq1]\npresent = false\n",
         "Cannot open QZQ1: driver\r\nCommandTimingPerformance: Unable to map timer: 2\r\n"},
        {"[[faults]]\ndevice = \"QZQ1:\"\nrequest = 0x1B2010\nerror = 31\n",
         "IOCTL_USER_MAP_TIMER failed!\nCommandTimingPerformance: Unable to map timer: 31\r\n"},
        // A request answered without a window leaves nothing to read.
        {"[[answers]]\ndevice = \"QZQ1:\"\nrequest = 0x1B2010\ndata = \"\"\n",
         "IOCTL_USER_MAP_TIMER failed!\nCommandTimingPerformance: Unable to map timer: 487\r\n"},
        {"[[faults]]\ndevice = \"DSK1:\"\nrequest = 0x75C08\nerror = 23\ncall = 427\n",
         "Starting command timing with delay test\r\n dwDelayTime: 0 ms"},
        {"[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"open\"\nerror = 5\n",
         "CommandTimingPerformance: File Create failed, error: 5\r\n"},
    };
    for (const Case& c : cases) {
        Faults(c.profile);
        out = Out({"DelayPerformance", "DSK1:", "Customer"});
        EXPECT_TRUE(Contains(out, c.lines)) << out;
        EXPECT_TRUE(Contains(out, "DelayPerformance test FAILED\r\n")) << out;
    }
    // The same fault again, now to see that the failure line comes directly after the one finished
    // timing line.
    Faults("[[faults]]\ndevice = \"DSK1:\"\nrequest = 0x75C08\nerror = 23\ncall = 427\n");
    out = Out({"DelayPerformance", "DSK1:", "Customer"});
    EXPECT_TRUE(Contains(out, " us\r\nReadSectors command failed\r\n")) << out;
    // Clears the read fault, so that the two failures below come from the unknown names alone.
    Faults("");
    EXPECT_EQ(Out({"DelayPerformance", "DSK1:", "Nowhere"}),
              "CommandTimingPerformance: OpenPartition: Nowhere, FAILED: 2\r\n"
              "DelayPerformance test FAILED\r\n");
    EXPECT_EQ(Out({"DelayPerformance", "DSK9:", "Customer"}),
              "CommandTimingPerformance: unable to open store\r\nDelayPerformance test FAILED\r\n");
}

TEST_F(PerfTests, DirListPerfCountsWhatFindCounts) {
    // Makes 35 files in 10 folders. The sizes differ from file to file and add up to 73,885 bytes,
    // and the very first file is empty.
    for (int d = 0; d < 5; ++d)
        for (int f = 0; f < 7; ++f)
            root_.WriteFile("fs/Customer/tree/d" + std::to_string(d) + "/sub/f" + std::to_string(f),
                            std::string(static_cast<size_t>(d * 1000 + f * 37), 'x'));
    std::string dir = root_.Path("fs/Customer/tree");
    // Leaves out the tree folder itself but counts the folders below it, so numFiles has to be 45
    // and not 35. The byte sum takes files alone.
    std::string count = Sh("find " + dir + " -mindepth 1 | wc -l");
    std::string bytes = Sh("find " + dir + " -mindepth 1 -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'");
    // Cuts the line end that the shell command leaves. For blank text the search gives npos, plus
    // one is 0, and everything is erased.
    count.erase(count.find_last_not_of("\n ") + 1);
    bytes.erase(bytes.find_last_not_of("\n ") + 1);
    std::string out = Out({"DirListPerf", "\\Customer\\tree"});
    EXPECT_EQ(Shape(out), "Directory Timing for : \\Customer\\tree\r\n  Bytes Used: N, numFiles: N\r\n"
                          "    Avg TickCount: N, Min: N, Max: N\r\n");
    EXPECT_TRUE(Contains(out, "  Bytes Used: " + bytes + ", numFiles: " + count + "\r\n")) << out;
    // The zeros are written out here because awk would print an empty line, not 0, for a folder
    // without files.
    fs::create_directories(root_.Path("fs/Customer/empty"));
    EXPECT_TRUE(Contains(Out({"DirListPerf", "\\Customer\\empty"}), "  Bytes Used: 0, numFiles: 0\r\n"));
}

TEST_F(PerfTests, UsageAndArgumentChecks) {
    // The cases cover too few arguments, too many, and values out of range or not numeric. The
    // limit of 4194303 kbytes is the largest whose byte count, 4,294,966,272, fits into 32 bits;
    // one more gives exactly 2^32.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"FilePerformance"},
         "\r\nFilePerformance <Full disk path> <[Interior Loops] [Max Loops]>\r\n\tFilePerformance Customer 5 1\r\n"},
        {{"FilePerformance", "\\Big", "1", "1", "1"},
         "\r\nFilePerformance <Full disk path> <[Interior Loops] [Max Loops]>\r\n\tFilePerformance Customer 5 1\r\n"},
        {{"FilePerformance", "\\Big", "0"},
         "\r\nThe Interior Loops \"0\" must be a whole number from 1 to 1000000\r\n"},
        {{"FilePerf", "\\Customer", "64"},
         "\r\nFilePerf <Disk Path> <buffersize in kbytes> <file attributes>\r\n"
         "\t File Attributes <1 - FILE_ATTRIBUTE_NORMAL, 2 - FILE_FLAG_NO_BUFFERING\r\n"
         "\t 3 - FILE_FLAG_WRITE_THROUGH, 4 - (FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)>\r\n"
         "\t \\Customer  64 1\r\n"},
        {{"FilePerf", "\\Customer", "sixty", "1"},
         "\r\nThe buffer size in kbytes \"sixty\" must be a whole number from 1 to 4194303\r\n"},
        {{"FilePerf", "\\Customer", "64", "x"},
         "\r\nThe file attributes \"x\" are not a decimal number\r\n"},
        {{"Iops"}, "\r\nIops <path name>\r\n\r\nIops \\Customer\r\n"},
        {{"DelayPerformance", "DSK1:"},
         "\r\nDelayPerformance <Disk Name> <Partition Name>\r\n\tDelayPerformance DSK1: Customer\r\n"},
        {{"DirListPerf"}, "\r\nDirListPerf <Full disk path>>\r\n\tDirListPerf \\Core\r\n"},
        {{"DirListPerf", "\\Core", "x"}, "\r\nDirListPerf <Full disk path>>\r\n\tDirListPerf \\Core\r\n"},
    };
    // The whole output is compared, so a refused command may print nothing besides its message.
    for (const auto& [args, text] : cases) EXPECT_EQ(Out(args), text) << args[0];
}

}  // namespace
}  // namespace tembrak_test
