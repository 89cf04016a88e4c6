// FileSimulation, FSAccess, DiskUsage, DiskStats, DiskTimers and FileInfo end
// to end: replayed files against a model of the shared pattern buffer, the
// trace's bad input, the filter variable and requests per argument set, the
// usage table against the requests made, and each failure line.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "console_capture.h"
#include "file_simulation.h"
#include "volume_fixture.h"

#include "platform/errors.h"
#include "platform/files.h"

namespace tembrak_test {
namespace {

namespace fs = std::filesystem;

// What a replay leaves in each file, worked out independently: one buffer of
// 32-bit words holding their own index mod 65536 stands for every file; each
// write first stamps (size / 8) pairs {size mod 65536, offset} at its offset
// and then writes size bytes from there.
std::map<std::string, std::string> ReplayModel(const std::string& trace) {
    std::map<std::string, std::string> files;  // name -> content
    std::map<std::string, std::string> opened;  // id -> name
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t w = 0; w < pattern.size() / 4; ++w) {
        uint32_t v = static_cast<uint32_t>(w % 65536);
        std::memcpy(&pattern[w * 4], &v, 4);
    }
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, id, name;
        int op = -1;
        ls >> tag >> op;
        if (op == 2) {
            ls >> name >> id >> name;
            opened[id] = name;
            files.emplace(name, "");
        } else if (op == 1) {
            uint32_t size = 0, offset = 0;
            ls >> id >> size >> offset;
            const uint32_t stamp[2] = {size % 65536, offset};
            for (uint32_t i = 0; i < size / 8; ++i) std::memcpy(&pattern[offset + i * 8], stamp, 8);
            std::string& f = files[opened[id]];
            if (f.size() < offset + size) f.resize(offset + size, '\0');
            f.replace(offset, size, reinterpret_cast<const char*>(&pattern[offset]), size);
        }
    }
    return files;
}

const char kTrace[] =
    "job 2 open a1 \\sim\\one.dat\n"
    "job 1 a1 12 0\n"
    "job 1 a1 4096 8192\n"
    "job 2 open b2 \\sim\\deep\\two.dat\n"
    "job 1 b2 1000 100\n"
    "job 0 a1 4096 8192\n"
    "job 1 a1 700 5000\n"
    "job 0 b2 1000 100\n"
    "job 9 ignored line\n"
    "job 3 a1\n"
    "job 3 b2\n";

class ActivityTest : public VolumeDevice {
  protected:
    void Trace(const std::string& text) { root_.WriteFile("fs/sim.txt", text); }
    std::string Replay(const std::string& loops = "1", const std::string& verbose = "n") {
        return Out({"FileSimulation", "\\sim.txt", "\\Customer", "25", loops, verbose});
    }
};

TEST_F(ActivityTest, FileSimulationLeavesTheFilesTheModelPredicts) {
    Trace(kTrace);
    std::string out = Replay("2", "y");
    // The health report before and after, then the replay's own lines.
    EXPECT_EQ(Count(out, "store: Hard Disk   Dev: DSK1:\r\n"), 2u) << out;
    for (const char* line :
         {"Found 10 simulation entries\r\n", "Largest File size found is: 16384\r\n",
          "Created Directory: \\Customer\\sim\r\n", "Created Directory: \\Customer\\sim\\deep\r\n",
          "sim: OpenFile \\Customer\\sim\\one.dat\r\n", "sim: Write 12 0\r\n",
          "sim: Read 4096 8192\r\n", "Finished loop 0 of 2\r\n", "Finished loop 1, in ",
          "PPM reports as: ", "***********   Finished    *************\r\n"})
        EXPECT_TRUE(Contains(out, line)) << line << "\n" << out;
    EXPECT_FALSE(Contains(out, "Finished loop 1 of")) << out;
    EXPECT_FALSE(Contains(out, "CmdFilterTest returned")) << out;
    // Directories that exist already are accepted in the second loop.
    EXPECT_EQ(Count(out, "Created Directory: \\Customer\\sim\r\n"), 1u) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Finished loop 1, in (\\d+) ticks, (\\d+) "
                                                     "seconds\r\nPPM reports as: (\\d+)\r\n")));
    unsigned long ticks = std::stoul(m[1]);
    EXPECT_EQ(std::stoul(m[2]), ticks / 1000);
    EXPECT_EQ(std::stoul(m[3]), 25ul * 2 * 60000 / (ticks ? ticks : 1));
    for (const auto& [name, content] : ReplayModel(kTrace)) {
        std::string rel = "Customer" + name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        EXPECT_EQ(FsFile(rel), content) << name;
    }
    // The 12-byte write: one stamp {12, 0}, then word 2 of the pattern.
    EXPECT_EQ(FsFile("Customer/sim/one.dat").substr(0, 12),
              std::string("\x0c\0\0\0\0\0\0\0\x02\0\0\0", 12));
}

TEST_F(ActivityTest, FileSimulationRefusesBadTraces) {
    struct Row {
        std::string trace;  // "" with `missing`: no file at all
        std::vector<std::string> lines;
        bool missing = false;
    };
    const std::string longLine = "job 1 a1 12 " + std::string(3000, '1') + "\n";
    const std::vector<Row> rows = {
        {"", {"Open \\sim.txt FAILED: 2\r\n", "Simulation scan FAILED\r\n"}, true},
        {"", {"Simulation scan FAILED\r\n"}},
        {"job 5 a1 1 1\njob 7 x\n",
         {"Found 0 simulation entries\r\n", "Failed to get operations from simulation file\r\n"}},
        {"job 0 zz 100 0\n",
         {"empty location found for entry: 0, zz\r\n", "Read Failed: \r\n   Error: 6\r\n",
          "\r\nCmdFilterTest returned 6\r\n\r\n"}},
        {"job 2 open a1 \\a.dat\njob 3 a1\njob 1 a1 100 0\n",
         {"Write Failed: \\Customer\\a.dat\r\n   Error: 6\r\n", "CmdFilterTest returned 6"}},
        {"job 2 open a1 \\..\\..\\escape.dat\njob 1 a1 100 0\n",
         {"Simulation line 1 can not be replayed: it needs an id and a name \\dir\\file in the "
          "test folder\r\n",
          "Failed to get operations from simulation file\r\n"}},
        {"job 2 open a1 \\sim\\a.dat\njob 1 a1 -5 0\n",
         {"Simulation line 2 can not be replayed: it needs an id, a size and an offset in "
          "bytes\r\n"}},
        {"job 2 open a1 \\a.dat\n" + longLine,
         {"Simulation line 2 is longer than 2047 characters\r\n",
          "Failed to get operations from simulation file\r\n"}},
        {"job 2 open a1 \\a.dat\njob 1 a1 4096 4000000000\n",
         {"Largest File size found is: 4000008192\r\n",
          "Failed to get read buffer memory: 4000008192 bytes\r\n",
          "\r\nCmdFilterTest returned 14\r\n\r\n"}},
        // Past what the volume holds: the write fails with disk full.
        {"job 2 open a1 \\a.dat\njob 1 a1 4096 30000000\n",
         {"Write Failed 1, buffSize: 4096, error: 112\r\n",
          "Write Failed: \\Customer\\a.dat\r\n   Error: 112\r\n",
          "\r\nCmdFilterTest returned 112\r\n\r\n"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.trace.substr(0, 80));
        fs::remove(root_.Path("fs/sim.txt"));
        if (!r.missing) Trace(r.trace);
        std::string out = Replay();
        for (const std::string& line : r.lines) EXPECT_TRUE(Contains(out, line)) << out;
        EXPECT_FALSE(Contains(out, "PPM reports as")) << out;
    }
    // Nothing was made outside the test folder.
    EXPECT_FALSE(FsExists("escape.dat"));
    EXPECT_FALSE(fs::exists(root_.Path("escape.dat")));

    EXPECT_EQ(Out({"FileSimulation", "\\sim.txt", "\\Customer", "0", "1", "n"}),
              "numPages needs to be > 0\r\n");
    EXPECT_EQ(Out({"FileSimulation", "\\sim.txt", "\\Customer", "5", "-1", "n"}),
              "numLoops needs to be > 0\r\n");
    EXPECT_EQ(Out({"FileSimulation", "\\sim.txt"}),
              "\r\nFileSimulation <Path to simulation file> <Path to test directory> <number of "
              "pages in simulation> <number of loops> <verbose> \r\nFileSimulation "
              "\\simFile.txt \\Customer 25 1 y \r\n  -- If doing performance set verbose to no\r\n");
}

TEST_F(ActivityTest, FileSimulationFailuresFromTheVolume) {
    Trace(kTrace);
    struct Row {
        std::string fault;
        std::string line;
    };
    const std::vector<Row> rows = {
        {Fault("\\\\Customer", "\"open\"", 5),
         "\\Customer\\sim\\one.dat: File Create failed::error: 5\r\n"},
        {Fault("\\\\Customer", "\"write\"", 112, 2),
         "Write Failed 1, buffSize: 4096, error: 112\r\nWrite Failed: "
         "\\Customer\\sim\\one.dat\r\n   Error: 112\r\n"},
        {Fault("\\\\Customer", "\"read\"", 30),
         "Read Failed, buffSize: 4096, read: 0, error: 30\r\nRead Failed: "
         "\\Customer\\sim\\deep\\two.dat\r\n   Error: 30\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        Tables(r.fault);
        std::string out = Replay();
        EXPECT_TRUE(Contains(out, r.line)) << out;
        EXPECT_FALSE(Contains(out, "PPM reports as")) << out;
    }
    // Two files written at one offset with different sizes share the pattern:
    // the verbose check of the first then fails, and the program ends there.
    Tables("");
    Trace("j 2 o a1 \\x\\a\nj 2 o b2 \\x\\b\nj 1 a1 100 0\nj 1 b2 48 0\nj 0 a1 100 0\n");
    plat::testing::RunResult r =
        Tembrak({"FileSimulation", "\\sim.txt", "\\Customer", "1", "1", "yes"});
    EXPECT_TRUE(Contains(r.out, "ERROR: Buffer compare FAILED 100 bytes\r\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Finished loop")) << r.out;
    EXPECT_EQ(Count(r.out, "store: Hard Disk"), 1u);
}

// fio replays the same trace (converted by the script the benchmark uses) and
// leaves files of the same names and sizes; its data are its own (buffered:
// the trace's transfers are not all aligned for the host's direct I/O).
TEST_F(ActivityTest, FioReplayOfTheTraceLeavesTheSameFiles) {
    if (!HasPeer("fio")) GTEST_SKIP() << "fio is not installed";
    Trace(kTrace);
    Out({"FileSimulation", "\\sim.txt", "\\Customer\\ours", "1", "1", "n"});
    const std::string theirs = root_.Path("fs/Customer/fio");
    int status = -1;
    std::string out = Sh(std::string(TEMBRAK_SCRIPTS "/sim-to-fio-iolog ") + root_.Path("fs/sim.txt") +
                             " " + theirs + " > " + root_.Path("replay.log") +
                             " && fio --name=replay --read_iolog=" + root_.Path("replay.log") +
                             " --ioengine=psync --direct=0 --replay_no_stall=1 --output-format=terse",
                         &status);
    ASSERT_EQ(status, 0) << out;
    for (const char* f : {"sim/one.dat", "sim/deep/two.dat"}) {
        SCOPED_TRACE(f);
        uintmax_t ours = fs::file_size(root_.Path(std::string("fs/Customer/ours/") + f));
        EXPECT_EQ(ours, fs::file_size(theirs + "/" + f));
        EXPECT_GT(ours, 0u);
    }
}

// A trace that never closes its files, and one whose id is opened twice:
// the replay closes every handle it made, so the files can be opened
// unshared at once afterwards (in this process, whose sharing is tracked).
TEST_F(ActivityTest, FileSimulationLeavesNoFileOpen) {
    Trace("j 2 o a1 \\open\\a.dat\nj 1 a1 100 0\nj 2 o b2 \\open\\b.dat\nj 2 o a1 "
          "\\open\\c.dat\nj 1 a1 10 0\nj 1 b2 10 0\n");
    ConsoleCapture console;
    EXPECT_EQ(CmdFilterTest(u"\\sim.txt", u"\\Customer", 1, 2, false), 0u) << console.text();
    EXPECT_TRUE(Contains(console.text(), "***********   Finished")) << console.text();
    for (const char16_t* f :
         {u"\\Customer\\open\\a.dat", u"\\Customer\\open\\b.dat", u"\\Customer\\open\\c.dat"}) {
        HANDLE h = CreateFileW(f, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_EQ(FsFile("Customer/open/a.dat").size(), 100u);
    EXPECT_EQ(FsFile("Customer/open/c.dat").size(), 10u);
}

// The file-system activity output, captured from one replay, is a trace that
// replays to the same files.
TEST_F(ActivityTest, ActivityOutputReplaysToTheSameFiles) {
    Trace(kTrace);
    EXPECT_EQ(Out({"FSAccess", "-o", "enable"}), "");
    plat::testing::RunResult r = Tembrak({"FileSimulation", "\\sim.txt", "\\Customer", "1", "1", "n"});
    std::string captured;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("fs ", 0) == 0) captured += line + "\n";
    EXPECT_EQ(Count(captured, "\n"), 10u) << captured;
    EXPECT_TRUE(Contains(captured, " \\sim\\deep\\two.dat\r\n")) << captured;
    EXPECT_EQ(Out({"FSAccess", "-o", "disable"}), "");
    Trace(captured);
    fs::create_directories(root_.Path("fs/Customer/again"));
    Out({"FileSimulation", "\\sim.txt", "\\Customer\\again", "1", "1", "n"});
    for (const char* f : {"sim/one.dat", "sim/deep/two.dat"})
        EXPECT_EQ(FsFile(std::string("Customer/again/") + f), FsFile(std::string("Customer/") + f))
            << f;
    r = Tembrak({"FileSimulation", "\\sim.txt", "\\Customer", "1", "1", "n"});
    EXPECT_FALSE(Contains(r.err, "fs 2 open")) << r.err;
}

// The efivarfs file of FSFilter as "attributes value", or "" when not there.
std::string FsFilter(const plat::testing::TempDeviceRoot& root) {
    std::string d = root.ReadFile("uefi/vars/FSFilter-845e3285-c67c-4f4b-9aa4-0ae91bd35089");
    if (d.size() != 8) return d.empty() ? "" : "bad size";
    uint32_t a, v;
    std::memcpy(&a, d.data(), 4);
    std::memcpy(&v, d.data() + 4, 4);
    return std::to_string(a) + " " + std::to_string(v);
}

TEST_F(ActivityTest, FSAccessSetsTheFilterAndSendsTheOutputRequests) {
    struct Row {
        std::vector<std::string> args;
        std::string filter;   // "attributes value" or "" when not written
        std::string request;  // the output request sent, or ""
        std::string out;
    };
    const std::string on = "ioctl 0x00071FE4", off = "ioctl 0x00072000";
    const std::string badO = "ERROR: use  -o <disable/enable> output to serial port\r\n";
    const std::vector<Row> rows = {
        {{"-e", "-s"}, "7 4", "", ""},
        {{"-E", "-o", "enable"}, "7 2", "", ""},
        {{"-e"}, "7 1", "", ""},
        {{"-d", "-o", "DISABLE"}, "7 0", off, ""},
        {{"-o", "enable"}, "", on, ""},
        {{"-o", "enable", "-e"}, "7 1", on, ""},
        {{"-S"}, "7 4", "", ""},
        {{"-o"}, "", "", badO},
        {{"-e", "-o", "maybe"}, "", "", badO},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {"FSAccess"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(args.back());
        fs::remove(root_.Path("uefi/vars/FSFilter-845e3285-c67c-4f4b-9aa4-0ae91bd35089"));
        EXPECT_EQ(Out(args), r.out);
        EXPECT_EQ(FsFilter(root_), r.filter);
        std::string log = Requests();
        EXPECT_TRUE(Contains(log, "DSK1: ioctl 0x00071FA8") || !r.out.empty()) << log;
        EXPECT_EQ(Contains(log, on), r.request == on) << log;
        EXPECT_EQ(Contains(log, off), r.request == off) << log;
    }
    std::string usage = Out({"FSAccess"});
    EXPECT_EQ(usage.rfind("ShowFSAccess \r\n Enable/Disable file system activity display, fist "
                          "time enable requires a reboot\r\n",
                          0),
              0u);
    EXPECT_TRUE(Contains(usage, "To enable the File system activity filter for simulation "
                                "output:\r\n   ShowFSAccess -s\r\n"));
    EXPECT_EQ(Count(usage, "\r\n"), 15u);
}

TEST_F(ActivityTest, FSAccessFailureLines) {
    struct Row {
        std::string fault;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {Fault("EFI1:", "\"open\"", 2), {"-e"}, "Enable Filtering FAILED\r\n"},
        {Fault("DSK1:", "0x71FE4", 50), {"-o", "enable"},
         "Hard Disk, Dev: DSK1:, doesn't support filtering\r\n"},
        {Fault("DSK1:", "0x72000", 50), {"-o", "disable"},
         "Hard Disk, Dev: DSK1:, couldn't disable filtering\r\n"},
        {Fault("DSK1:", "\"open\"", 5), {"-o", "enable"}, "File Open failed for DSK1:, error: 5\r\n"},
        // A store whose probe fails is passed over.
        {Fault("DSK1:", "0x71FA8", 50), {"-o", "enable"}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        Tables(r.fault);
        Requests();
        std::vector<std::string> args = {"FSAccess"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::string out = Out(args);
        EXPECT_TRUE(Contains(out, r.out)) << out;
        if (r.out.empty()) {
            EXPECT_FALSE(Contains(Requests(), "0x00071FE4 in"));
        }
    }
}

TEST_F(ActivityTest, DiskUsageCountsTheRequestsMade) {
    Trace(kTrace);
    Out({"DiskUsage", "clear"});
    Replay();  // writes of 12, 4096, 1000 and 700 bytes; reads of 4096 and 1000
    Out({"RawRead", "DSK1:", "none", "64", "0"});  // one read of 32 KiB
    std::string out = Out({"DiskUsage", "Get"});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        out, m,
        std::regex("\\*{30}\r\nstore: Hard Disk   Dev: DSK1:\r\n"
                   "QZSATA: lpFrequency: 1000000\r\n"
                   "Number of Reads: 3, Writes: 4\r\n"
                   "                      Reads      Writes\r\n"
                   "512Byte transfers:        0           1\r\n"
                   " <   4K transfers:        1           2\r\n"
                   " <   8K transfers:        1           1\r\n"
                   " <  16K transfers:        0           0\r\n"
                   " <  32K transfers:        0           0\r\n"
                   " <  64K transfers:        1           0\r\n"
                   " < 128K transfers:        0           0\r\n"
                   " > 128K transfers:        0           0\r\n"
                   " Minimum Cmd Time: +(\\d+)us +(\\d+)us\r\n"
                   " Maximum Cmd Time: +(\\d+)us +(\\d+)us\r\n")))
        << out;
    EXPECT_LE(std::stoul(m[1]), std::stoul(m[3]));
    EXPECT_LE(std::stoul(m[2]), std::stoul(m[4]));
    Out({"DiskUsage", "Clear"});
    EXPECT_TRUE(Contains(Out({"DiskUsage", "Get"}), "Number of Reads: 0, Writes: 0\r\n"));
    EXPECT_EQ(Out({"DiskUsage"}),
              "DiskUsage <Get> or <Clear>\r\nGet or Clear the disk usage information\r\n");
}

// The driver's statistics as the profile answers them, to reach the table's
// millisecond unit and the failure lines.
std::string UsageAnswer(const std::string& code, uint32_t minTime, uint32_t maxTime) {
    uint32_t stats[11] = {1, 2, 3, 4, 5, 6, 7, 8, 36, minTime, maxTime};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < sizeof stats; ++i) {
        uint8_t b = reinterpret_cast<const uint8_t*>(stats)[i];
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return "[[answers]]\ndevice = \"DSK1:\"\nrequest = " + code + "\ndata = \"" + hex + "\"\n";
}

TEST_F(ActivityTest, DiskUsageUnitsAndFailures) {
    Tables(UsageAnswer("0x71FD0", 2500, 90000) + UsageAnswer("0x71FD4", 900, 4000));
    std::string out = Out({"DiskUsage", "Get"});
    EXPECT_TRUE(Contains(out, "Number of Reads: 36, Writes: 36\r\n")) << out;
    EXPECT_TRUE(Contains(out, " > 128K transfers:        8           8\r\n")) << out;
    EXPECT_TRUE(Contains(out, " Minimum Cmd Time:        2ms         0ms\r\n"
                              " Maximum Cmd Time:       90ms         4ms\r\n"))
        << out;
    struct Row {
        std::string fault;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Row> rows = {
        {Fault("DSK1:", "0x71FD0", 21), {"Get"}, "Dev: DSK1:, Failed to get Read Usage: 21\r\n"},
        {Fault("DSK1:", "0x71FD4", 21), {"Get"}, "Dev: DSK1:, Failed to get Write Usage: 21\r\n"},
        {Fault("DSK1:", "0x71FD8", 50), {"clear"},
         "Hard Disk, Dev: DSK1:, doesn't support disk monitoring\r\n"},
        {Fault("DSK1:", "\"open\"", 5), {"Get"}, "File Open failed for DSK1:, error: 5\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        Tables(r.fault);
        std::string o = Out({"DiskUsage", r.args[0]});
        EXPECT_TRUE(Contains(o, "store: Hard Disk   Dev: DSK1:\r\n" + r.out)) << o;
        EXPECT_FALSE(Contains(o, "QZSATA")) << o;
    }
}

TEST_F(ActivityTest, DiskStatsAndDiskTimersReachTheDriver) {
    plat::testing::RunResult r = Tembrak({"DiskStats", "DSK1:"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "DSK1: read commands ")) << r.err;
    EXPECT_EQ(Out({"DiskStats", "DSK9:"}), "\r\nCouldn't open the storage device: DSK9:\r\n");
    EXPECT_EQ(Out({"DiskStats"}), "DiskStats <disk name>  \r\nDiskStats DSK1: \r\n");
    Requests();

    struct Row {
        std::vector<std::string> args;
        std::string out;
        std::string logged;  // the value the driver was given, or "" for none
    };
    const std::string usage = "DiskTimers <1W or A1W> <time in seconds>  \r\nDiskTimers 1W 120 \r\n";
    const std::vector<Row> rows = {
        {{"A1W", "120"}, "DiskTimers A1W \r\n", "DSK1: timer 120000 -> 1"},
        {{"1w", "120"}, "DiskTimers 1W  \r\n", "DSK1: timer 120 -> 1"},
        {{"FB", "3", "extra"}, "", "DSK1: timer 3000 -> 1"},
        {{"2W", "120"}, usage, ""},
        {{"A1W"}, usage, ""},
        {{"A1W", "5000000"}, usage, ""},
        {{"1W", "-4"}, usage, ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"DiskTimers"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(Out(args), row.out);
        std::string log = Requests();
        if (row.logged.empty()) {
            EXPECT_FALSE(Contains(log, "timer")) << log;
        } else {
            EXPECT_TRUE(Contains(log, row.logged)) << log;
        }
    }
    // The driver keeps what it was set to.
    r = Tembrak({"DiskStats", "DSK1:"});
    EXPECT_TRUE(Contains(r.err, "DSK1: timers: 1W 120 s, A1W 120000 ms, fb 3000 ms\r\n")) << r.err;
    Tables(Fault("DSK1:", "\"open\"", 5));
    EXPECT_EQ(Out({"DiskTimers", "1W", "60"}),
              "DiskTimers 1W  \r\nCould not open disk DSK1:, error: 5\r\n");
}

TEST_F(ActivityTest, FileInfoPrintsTheCreationTimeAndSize) {
    root_.WriteFile("fs/Customer/info.txt", "hello");
    std::string out = Out({"FileInfo", "\\Customer\\info.txt"});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("\r\n(\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)"
                                            "    5  \\\\Customer\\\\info.txt\r\n")))
        << out;
    // The host's own record of the file's birth (or last change), in UTC.
    std::string host = Sh("f=" + root_.Path("fs/Customer/info.txt") +
                          "; t=$(stat -c %W $f); [ \"$t\" = 0 ] && t=$(stat -c %Y $f); "
                          "date -u -d @$t +%d/%m/%Y' '%H:%M:%S");
    EXPECT_EQ(std::string(m[1]) + "/" + std::string(m[2]) + "/" + std::string(m[3]) + " " +
                  std::string(m[4]) + ":" + std::string(m[5]) + ":" + std::string(m[6]) + "\n",
              host);
    EXPECT_EQ(Out({"FileInfo", "\\Customer\\nope"}), "\\Customer\\nope File does not exist!\r\n");
    EXPECT_EQ(Out({"FileInfo"}),
              "FileInfo <filename with full path>\r\nFileInfo \\Customer\\FileName\r\n");
}

}  // namespace
}  // namespace tembrak_test
