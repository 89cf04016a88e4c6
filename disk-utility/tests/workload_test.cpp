// The workload emulations end to end: MonoPrint and DebugTest on a volume
// \Customer, UIPerf on the product files that scripts/ui-files lays out on
// \Core and \DataModel1.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/files.h"
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

namespace fs = std::filesystem;

// The store, with `extra`'s top-level keys before it and its tables after.
std::string WorkloadProfile(const std::string& extra) {
    // A key that follows a table header would belong to that table, so extra is split at its first
    // "[[". With no table in it, find gives npos, min turns that into the full length, and all of
    // extra goes before the store.
    size_t tables = std::min(extra.find("[["), extra.size());
    return extra.substr(0, tables) +
           "[[stores]]\nname = \"DSK1:\"\nsize_mib = 160\nsector_size = 512\n" +
           extra.substr(tables);
}

// Counts matches that do not overlap, as the search resumes behind each one: "aa" is found once in
// "aaa". part must not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

class Workload : public TembrakDevice {
  protected:
    Workload() : TembrakDevice(WorkloadProfile("")) {}
    void SetUp() override {
        // Only the first entry spells out std::pair; the element type is deduced from it and the
        // others are converted. The three volumes take 100 of the store's 160 MB.
        for (auto [name, mb] :
             {std::pair{"Customer", "60"}, {"Core", "20"}, {"DataModel1", "20"}}) {
            Out({"CreatePart", "DSK1:", name, mb});
            Out({"FormatPart", "DSK1:", name, "exfat", "4"});
        }
        Out({"Mount", "DSK1:"});
        // A fatal failure in SetUp keeps the test body from running, so no test works on volumes
        // that did not mount.
        ASSERT_TRUE(fs::is_directory(root_.Path("fs/Core")));
    }
    // Replaces the whole profile but keeps the store in it. The settings stay in force for later
    // commands until the next call.
    void Settings(const std::string& extra) { root_.WriteProfile(WorkloadProfile(extra)); }
    std::string File(const std::string& relative) { return root_.ReadFile("fs/" + relative); }
    // The product files, less the ones named (paths under fs/).
    void LayOutUiFiles(const std::vector<std::string>& without = {}) {
        // TEMBRAK_SCRIPTS is a string literal from the build, joined to "/ui-files" at compile
        // time. The variable in front of the command tells the script which device root to fill.
        std::string cmd = "FORMATTER_ROOT=" + root_.path() + " " TEMBRAK_SCRIPTS "/ui-files";
        for (const std::string& w : without) cmd += " --without " + w;
        int status = -1;
        std::string out = Sh(cmd, &status);
        // ASSERT leaves only this helper: the calling test records the failure but carries on.
        ASSERT_EQ(status, 0) << out;
    }
};

TEST_F(Workload, MonoPrintRunsUpToTenEmulationsOneAfterAnother) {
    EXPECT_EQ(Out({"MonoPrint", "Customer", "TestFile"}),
              "MonoPrint <Partition Name> <File name> <number of files to use>\r\n\texample: "
              "MonoPrint Customer TestFile 5\r\nThis would run 5 mono print file emulations "
              "verifing data\r\n");
    // A count of zero is accepted and prints nothing, not even the usage.
    EXPECT_EQ(Out({"MonoPrint", "Customer", "TestFile", "0"}), "");

    std::string out = Out({"MonoPrint", "Customer", "TestFile", "25"});
    // 25 were asked for and ten are run: the count is capped, not refused.
    EXPECT_EQ(Count(out, "SimulateMonoPrintFile: file: "), 10u) << out.substr(0, 2000);
    size_t last = 0;
    for (int i = 0; i < 10; ++i) {
        std::string f = "Customer\\TestFile" + std::to_string(i);
        // Each emulation works on two files, its own and one with _NonRandom added. The search
        // takes in the line end, so the whole line has to match.
        size_t at =
            out.find("SimulateMonoPrintFile: file: " + f + ", file: " + f + "_NonRandom\r\n");
        ASSERT_NE(at, std::string::npos) << f;
        EXPECT_GE(at, last) << "in order";
        last = at;
        EXPECT_TRUE(Contains(out, "SUCCESS: (" + f + ")  Read buffer MATCHES write buffer\r\n"));
    }
    EXPECT_FALSE(Contains(out, "ERROR")) << out.substr(0, 2000);
    // The emulations delete both of their files when they are done.
    EXPECT_TRUE(fs::is_empty(root_.Path("fs/Customer")));

    // A failed emulation prints its line; the next one still runs.
    Settings("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"write\"\nerror = 31\ncall = 1\n");
    // The fault hits only the first write on the volume. The line names Job0_NonRandom, so that
    // file is written before Job0 itself, and Job1 then runs undisturbed.
    out = Out({"MonoPrint", "Customer", "Job", "2"});
    EXPECT_TRUE(
        Contains(out, "Customer\\Job0_NonRandom: Write Failed 1, buffSize: 4096, error: 31\r\n"))
        << out;
    EXPECT_TRUE(Contains(out, "SUCCESS: (Customer\\Job1)  Read buffer MATCHES write buffer\r\n"));
    // The name may not lead out of the partition; it is turned down before any emulation starts.
    EXPECT_EQ(Out({"MonoPrint", "Customer", "..\\x", "1"}),
              "..\\x is not a file name: it must name a file in Customer\r\n");
}

TEST_F(Workload, MonoCopyTimesPagesOfBothStripSizes) {
    EXPECT_EQ(Out({"MonoCopy"}),
              "MonoCopy <Partition Name> \r\n\texample: MonoCopy Customer\r\n"
              "This would run the mono copy performance test\r\n");
    // 60 MB less what exFAT keeps: three pages of the small strips, one of the large.
    std::string out = Out({"MonoCopy", "Customer"});
    // A page is 50 strips: 50 x 319488 = 15974400 bytes, and 50 x 638976 = 31948800. Four small
    // pages or two large ones would need 63897600 bytes, more than the 62914560 of 60 MiB. The
    // speeds vary from run to run, so they only have to be above zero.
    const std::regex report(
        "Starting Mono copy page performance test\r\n"
        "-->  Mono copy case, 50 strips, strip size: 319488 bytes, 3 pages\r\n"
        "    Average Write BPS per page: [1-9][0-9]*\r\n    Average Read  BPS per page: "
        "[1-9][0-9]*\r\n"
        "-->  Mono copy case, 50 strips, strip size: 638976 bytes, 1 pages\r\n"
        "    Average Write BPS per page: [1-9][0-9]*\r\n    Average Read  BPS per page: "
        "[1-9][0-9]*\r\n");
    // regex_match has to cover the whole output, so an extra line anywhere fails the test.
    EXPECT_TRUE(std::regex_match(out, report)) << out;
    EXPECT_TRUE(fs::is_empty(root_.Path("fs/Customer")));
    // Strips are written one request each and numbered from 0, so the third write is strip 2. The
    // failure ends the command, without averages and without the second case.
    Settings("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"write\"\nerror = 29\ncall = 3\n");
    EXPECT_EQ(Out({"MonoCopy", "Customer"}),
              "Starting Mono copy page performance test\r\n"
              "-->  Mono copy case, 50 strips, strip size: 319488 bytes, 3 pages\r\n"
              "Write Failed 1, file: Customer\\MonoCopyPageNum_0, Strip: 2, error: 29\r\n");
    // The page file is removed after a failed write as well.
    EXPECT_TRUE(fs::is_empty(root_.Path("fs/Customer")));
}

TEST_F(Workload, DebugTestLeavesItsTwoFilesAndComparesThemWithWhatWasWritten) {
    EXPECT_EQ(Out({"DebugTest"}),
              "SUCCESS:   NonRandom Full Buffer read compare\r\n"
              "SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n"
              "SUCCESS: Write buffer MATCHES original buffer !!!!!\r\n"
              "SUCCESS: Read buffer MATCHES write buffer\r\n"
              "SUCCESS:   Entire Buffer compare to write buffer compare!!!!\r\n"
              "SUCCESS:   Full Buffer read compare\r\n");
    // Every piece of the sequential file came from the same source range;
    // the job's pieces from overlapping ranges, one after another.
    std::string seq = File("Customer/NonRandom.txt"), job = File("Customer/random.txt");
    ASSERT_EQ(seq.size(), 487424u);
    ASSERT_EQ(job.size(), 487424u);
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both blocks of raw bytes
    // on a failure.
    EXPECT_TRUE(seq.substr(0, 4096) == seq.substr(4096, 4096));
    EXPECT_TRUE(seq.substr(0, 4096) == seq.substr(8192, 4096));
    // The second piece starts 512 bytes further into the source than the first, so its first 4096
    // - 512 = 3584 bytes repeat the first piece from offset 512 on.
    EXPECT_TRUE(job.substr(4096, 3584) == job.substr(512, 3584));  // pieces at 0 and 512
    EXPECT_FALSE(seq.substr(0, 4096) == job.substr(0, 4096));

    struct Row {
        // The rest of a [[faults]] table; the loop below puts the header and the device in front.
        std::string fault;
        std::string out;
    };
    // call picks the nth request of its kind, which decides how far the run gets. Open 3 creates
    // the second file, and write 52 already belongs to it. Read 1 takes the whole first file, read
    // 3 a piece of the second, and read 52 the second file as a whole.
    const std::vector<Row> rows = {
        {"request = \"open\"\nerror = 5\ncall = 1\n", "File Create NonRandom failed::error: 5\r\n"},
        {"request = \"write\"\nerror = 31\ncall = 1\n",
         "Write Failed 1, buffSize: 4096, error: 31\r\n"},
        {"request = \"read\"\nerror = 30\ncall = 1\n",
         "Read NonRandom full buffer Failed 1, buffSize: 487424, error: 30\r\n"},
        {"request = \"open\"\nerror = 5\ncall = 3\n",
         "SUCCESS:   NonRandom Full Buffer read compare\r\nFile Create failed::error: 5\r\n"},
        {"request = \"write\"\nerror = 112\ncall = 52\n",
         "SUCCESS:   NonRandom Full Buffer read compare\r\n"
         "Write Failed 1, buffSize: 4096, error: 112\r\n"},
        {"request = \"read\"\nerror = 30\ncall = 3\n",
         "SUCCESS:   NonRandom Full Buffer read compare\r\n"
         "SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n"
         "Read Failed 1, buffSize: 4096, error: 30\r\n"},
        {"request = \"read\"\nerror = 30\ncall = 52\n",
         "SUCCESS:   NonRandom Full Buffer read compare\r\n"
         "SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n"
         "SUCCESS: Write buffer MATCHES original buffer !!!!!\r\n"
         "SUCCESS: Read buffer MATCHES write buffer\r\n"
         "SUCCESS:   Entire Buffer compare to write buffer compare!!!!\r\n"
         "Read full buffer Failed 1, buffSize: 487424, error: 30\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        Settings("[[faults]]\ndevice = \"\\\\Customer\"\n" + r.fault);
        // The comparison is exact, so each row also shows that nothing is printed after the
        // failure line.
        EXPECT_EQ(Out({"DebugTest"}), r.out);
    }
}

// An array rather than a pointer, so that sizeof kUiHeader - 1 gives the length of the text
// without its final zero.
const char kUiHeader[] =
    "        UI Entry file access timing\r\n"
    "Stage 1 | Stage 2 | Stage 3 | Stage 4 | Stage 5 | Stage 6 | Stage 7 | Stage 8 | Total \r\n";

std::string Repeat(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

TEST_F(Workload, UIPerfOnAFastSystemRunsAHundredPasses) {
    EXPECT_EQ(Out({"UIPerf", "x"}), "\r\nUIPerf \r\n");
    LayOutUiFiles();
    // A device clock a thousand times slower than real time: no stage is slow.
    Settings("time_scale = 1000\ntrace_requests = true\n");
    std::string out = Out({"UIPerf"});
    ASSERT_EQ(out.substr(0, sizeof kUiHeader - 1), kUiHeader) << out.substr(0, 500);
    // Nine columns: eight numbers of width 7, each followed by " | ", make 80 characters, and the
    // last number with a space and the line end makes 10 more. That is the 90 used in the size
    // checks.
    const std::regex row("( {0,6}\\d{1,7} \\| ){8} {0,6}\\d{1,7} \r\n");
    std::string rows = out.substr(sizeof kUiHeader - 1);
    int n = 0;
    // The iterator skips over text that is no row, so the count alone would not notice stray
    // lines; the size check after it does.
    for (std::sregex_iterator it(rows.begin(), rows.end(), row), end; it != end; ++it) ++n;
    EXPECT_EQ(n, 100) << rows.substr(0, 500);
    EXPECT_EQ(rows.size(), 100u * 90) << "nothing but the rows";
    // Each pass marks its measured part on the store, and grows the journal
    // in use to its last end.
    std::string log = root_.ReadFile("run/requests.log");
    // Exactly one mark of each kind for each of the hundred passes.
    EXPECT_EQ(Count(log, "DSK1: ioctl 0xDEAD1111 mark at "), 100u);
    EXPECT_EQ(Count(log, "DSK1: ioctl 0xDEAD2222 mark at "), 100u);
    EXPECT_EQ(fs::file_size(root_.Path("fs/DataModel1/DataModel1.jrn")), 43553u);
    // Journal 0 keeps the size it was laid out with: it is used only when journal 1 is absent.
    EXPECT_EQ(fs::file_size(root_.Path("fs/DataModel1/DataModel0.jrn")), 42496u);
}

TEST_F(Workload, UIPerfReportsASlowSystemAfterItsFirstRow) {
    LayOutUiFiles();
    // A device clock so fast that every stage takes longer than its limit.
    Settings("time_scale = 0.00001\n");
    std::string out = Out({"UIPerf"});
    std::smatch m;
    // The repeated group for the stages is capture 1, so the readings start at capture 2.
    // Interval[1] is fixed at 0 and not captured, which leaves six readings in captures 2 to 7.
    // Only one row is allowed before the report.
    const std::regex slow(
        "        UI Entry file access timing\r\nStage 1 .* Total \r\n"
        "( *\\d+ \\| ){8} *\\d+ \r\n  >>> slow respond\r\n"
        "Interval\\[0\\]: (\\d+) \r\nInterval\\[1\\]: 0 \r\nInterval\\[2\\]: (\\d+) \r\n"
        "Interval\\[3\\]: (\\d+) \r\nInterval\\[4\\]: (\\d+) \r\nInterval\\[5\\]: (\\d+) \r\n"
        "Interval\\[6\\]: (\\d+) \r\n");
    ASSERT_TRUE(std::regex_match(out, m, slow)) << out;
    // Raw tick readings, in the order they were taken.
    for (int i = 2; i < 7; ++i) EXPECT_LE(std::stoull(m[i].str()), std::stoull(m[i + 1].str()));
    // The readings never fall, so a first one above zero means that all six are.
    EXPECT_GT(std::stoull(m[2].str()), 0u);

    // A pass that fails after its slow stages ends the command, unreported.
    LayOutUiFiles({"Core/Panel/Layouts/JobBuildView.meta"});
    // The first layout put this file on the volume, and leaving it out of the second need not
    // delete it. Removing a file that is already gone does no harm.
    fs::remove(root_.Path("fs/Core/Panel/Layouts/JobBuildView.meta"));
    // The fast clock is still set. In contrast to the failures on a fast system below, which
    // repeat for a hundred passes, the message comes once, with no row and no slow report.
    EXPECT_EQ(Out({"UIPerf"}),
              std::string(kUiHeader) +
                  "Open for read failed for \\Core\\Panel\\Layouts\\JobBuildView.meta, "
                  "error: 2\r\n");
}

TEST_F(Workload, UIPerfFailures) {
    LayOutUiFiles();
    // Keeps every stage under its limit, so that failures are not mixed with the slow report.
    const std::string fast = "time_scale = 1000\n";
    struct Row {
        std::string settings;
        std::vector<std::string> removed;  // under fs/
        std::string out;
    };
    const std::string layoutMissing =
        "Open for read failed for \\Core\\Panel\\Layouts\\JobBuildDialog.bin, error: 2\r\n";
    // A fault without call hits every pass, hence a hundred equal lines; one with call = 1 hits
    // only the first. Rows that fail before the passes begin have no header. The first and last
    // rows are treated specially in the loop, so their places and contents matter.
    const std::vector<Row> rows = {
        // The journal held open by the product: nothing else is touched.
        {"[[faults]]\ndevice = \"\\\\DataModel1\"\nrequest = \"open\"\nerror = 32\ncall = 1\n",
         {},
         "Reboot and set FOSKBOOT to 3 to use jrn files\r\n"},
        {"[[faults]]\ndevice = \"DSK1:\"\nrequest = \"OpenStore\"\nerror = 2\n",
         {},
         "Unable to open store DSK1:\r\n"},
        {"",
         {"Core/Panel/PanelFramework.dll", "Core/Panel/Update/PanelFramework.dll"},
         "Open for read failed for \\Core\\Panel\\PanelFramework.dll, error: 2\r\n"
         "Please copy \\Core\\Panel\\PanelFramework.dll\r\n to "
         "\\Core\\Panel\\Update\\PanelFramework.dll\r\n before continuing\r\n"},
        // A failure in every pass ends that pass only: a hundred of them.
        {"", {"Core/Panel/Layouts/JobBuildDialog.bin"}, kUiHeader + Repeat(layoutMissing, 100)},
        {"[[faults]]\ndevice = \"\\\\DataModel1\"\nrequest = \"SetEndOfFile\"\nerror = 112\n",
         {},
         kUiHeader + Repeat("duSetFileEndofFile: SetEndOfFile at 42503 failed for "
                            "\\DataModel1\\DataModel1.jrn, error: 112\r\n",
                            100)},
        {"[[faults]]\ndevice = \"\\\\Core\"\nrequest = \"read\"\nerror = 30\n",
         {},
         kUiHeader +
             Repeat("READ Failed of \\Core\\Panel\\Sounds\\MenuSelect.wav, error: 30\r\n", 100)},
        {"[[faults]]\ndevice = \"\\\\DataModel1\"\nrequest = \"SetFilePointer\"\nerror = 131\n",
         {},
         kUiHeader + Repeat("duSetFileEndofFile: SetFilePointer to 42503 failed for "
                            "\\DataModel1\\DataModel1.jrn, error: 131\r\n",
                            100)},
        {"[[faults]]\ndevice = \"\\\\Core\"\nrequest = \"SetFilePointer\"\nerror = 131\n",
         {},
         kUiHeader +
             Repeat("READ Failed of \\Core\\Panel\\Fonts\\PanelSans.ttf, error: 131\r\n", 100)},
        {"[[faults]]\ndevice = \"\\\\Core\"\nrequest = \"GetFileAttributes\"\nerror = 5\n",
         {},
         kUiHeader +
             Repeat("GetFileAttributes FAILED for \\Core\\Panel\\PanelFramework.dll\r\n", 100)},
        {"[[faults]]\ndevice = \"\\\\Core\"\nrequest = \"GetFileInformationByHandle\"\nerror = "
         "31\n",
         {},
         kUiHeader +
             Repeat("GetFileInformationByHandle failed for \\Core\\Panel\\PanelFramework.dll, "
                    "error: 31\r\n",
                    100)},
        // Journal 1 missing: journal 0 is used.
        {"[[faults]]\ndevice = \"\\\\DataModel1\"\nrequest = \"SetEndOfFile\"\nerror = 5\ncall = "
         "1\n",
         {"DataModel1/DataModel1.jrn"},
         std::string(kUiHeader) + "duSetFileEndofFile: SetEndOfFile at 42503 failed for "
                                  "\\DataModel1\\DataModel0.jrn, error: 5\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.settings + (r.removed.empty() ? "" : r.removed[0]));
        // Puts back the files that the previous row removed and returns the journals to their
        // laid-out size, on which the first row's check relies.
        LayOutUiFiles();
        for (const std::string& f : r.removed) fs::remove(root_.Path("fs/" + f));
        // The order matters: both top-level keys come first, as r.settings may begin with a table.
        Settings(fast + "trace_requests = true\n" + r.settings);
        // The log then holds the requests of this row's command alone.
        fs::remove(root_.Path("run/requests.log"));
        std::string out = Out({"UIPerf"});
        // Compares addresses, which works because r is a reference into rows; with a copy the test
        // would never hold.
        if (&r == &rows[0]) {
            EXPECT_EQ(fs::file_size(root_.Path("fs/DataModel1/DataModel1.jrn")), 42496u);
            std::string log = root_.ReadFile("run/requests.log");
            EXPECT_FALSE(Contains(log, "OpenStore")) << log;
            EXPECT_FALSE(Contains(log, "0xDEAD")) << log;
        }
        // Only the first pass fails here. The other 99 print rows whose timings differ from run to
        // run, so the start is compared as text and the rest by its length alone.
        if (r.removed == std::vector<std::string>{"DataModel1/DataModel1.jrn"}) {
            // The later passes run whole.
            EXPECT_EQ(out.substr(0, r.out.size()), r.out);
            EXPECT_EQ(out.size(), r.out.size() + 99u * 90);
        } else {
            EXPECT_EQ(out, r.out);
        }
    }

    // The journal held open, without sharing, by another program of the
    // device (here this test's process): the reboot hint, nothing touched.
    LayOutUiFiles();
    Settings(fast + "trace_requests = true\n");
    {
        const uintmax_t before = fs::file_size(root_.Path("fs/DataModel1/DataModel1.jrn"));
        // A share mode of 0 shuts out every other open of the file until the handle is closed.
        HANDLE journal = CreateFileW(u"\\DataModel1\\DataModel1.jrn",
                                     GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(journal, INVALID_HANDLE_VALUE);
        fs::remove(root_.Path("run/requests.log"));
        // The checks up to CloseHandle are EXPECT, not ASSERT, so a failed one does not leave the
        // journal locked.
        EXPECT_EQ(Out({"UIPerf"}), "Reboot and set FOSKBOOT to 3 to use jrn files\r\n");
        EXPECT_FALSE(Contains(root_.ReadFile("run/requests.log"), "DSK1:"));
        EXPECT_EQ(fs::file_size(root_.Path("fs/DataModel1/DataModel1.jrn")), before);
        CloseHandle(journal);
        // Closed, it is the product's no longer: the passes run.
        Settings(fast);
        EXPECT_TRUE(Contains(Out({"UIPerf"}), kUiHeader));
    }

    // The library missing: its updated copy is used.
    LayOutUiFiles();
    // Only the main copy is removed. With the one in Update gone as well, as in the table above,
    // the command gives up before the header.
    fs::remove(root_.Path("fs/Core/Panel/PanelFramework.dll"));
    Settings(fast);
    std::string out = Out({"UIPerf"});
    const std::string first =
        "Open for read failed for \\Core\\Panel\\PanelFramework.dll, error: 2\r\n";
    EXPECT_EQ(out.substr(0, first.size()), first);
    // The open failure is printed once, ahead of the header, and all hundred passes then run
    // whole.
    EXPECT_EQ(out.size(), first.size() + sizeof kUiHeader - 1 + 100u * 90) << out.substr(0, 600);
}

}  // namespace
}  // namespace tembrak_test
