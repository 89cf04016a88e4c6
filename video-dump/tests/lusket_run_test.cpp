// The dump tool run as a program against test devices: its command line, the
// drivers present, absent and failing, the console text and the log files.
#include <gtest/gtest.h>

#include <string>

#include "platform/test_support.h"

namespace {

using plat::testing::RunTool;
using plat::testing::TempDeviceRoot;

// The hwa1 section has to stay first: two tests replace the first 30 characters with their own,
// which are the header (14), its newline (1) and "present = false" (15).
const char kAllAbsent[] =
    "[drivers.hwa1]\npresent = false\n[drivers.mrc1]\npresent = false\n"
    "[drivers.cvd1]\npresent = false\n[drivers.mvd1]\npresent = false\n"
    "[drivers.pwa1]\npresent = false\n[drivers.vkd1]\npresent = false\n";

const char kUsage[] =
    "\r\nUsage: Lusket [OPTION]\r\n"
    "Retrieves debug information from the Color\\Mono Video Driver.\r\n"
    "Example: Lusket > \\MachineData\\Log\\Lusket.log\r\n"
    "\r\nOptions:\r\n"
    "  -?, --help     this help message\r\n"
    "  -e, --extra    dump additional info to \\MachineData\\Log\\VideoDebug.log\r\n"
    "  -v, --verbose  enable extra debug information\r\n"
    "\r\nExit status is 0 if ok and -1 if a problem was encountered.\r\n";

TEST(LusketCommandLine, HelpInvalidOptionsAndParseResults) {
    // Tracing is switched on so that the empty requests.log below says something: a run that
    // reached a driver would have left lines in it.
    TempDeviceRoot root("trace_requests = true\n");
    auto r = RunTool("Lusket", {"-?"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(root.ReadFile("run/requests.log"), "");  // no driver opened

    // Options match without regard to case, and help does not cut the parse short: -E comes after
    // --HELP and still gives extra_ = TRUE.
    r = RunTool("Lusket", {"-v", "--HELP", "-E"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string(kUsage) +
                         "Command line parsed with the following results:\r\n"
                         "  name_    = Lusket\r\n  exit_    = TRUE\r\n  extra_   = TRUE\r\n"
                         "  verbose_ = TRUE\r\n");

    // The bad option wins over both neighbours: neither the results table for -v nor the usage for
    // -? is printed. An exit value of -1 reaches the caller as its low eight bits, 255.
    r = RunTool("Lusket", {"-v", "-x", "-?"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out,
              "Lusket: invalid option -- -x\r\nTry 'Lusket --help' for more information.\r\n");
}

TEST(LusketDump, NoDriverPresent) {
    TempDeviceRoot root(kAllAbsent);
    auto r = RunTool("Lusket", {});
    EXPECT_EQ(r.exitCode, 0);
    // Without -v the other four drivers are passed over silently. The space before the line end
    // belongs to this message; the twin that -v adds has none.
    EXPECT_EQ(r.out,
              "Opening HWA driver...\r\nOpening HWA DroskMarnu driver...\r\n"
              "Unable to open hwa drosk marnu driver. \r\n");
    r = RunTool("Lusket", {"--verbose"});
    EXPECT_EQ(r.exitCode, 0);
    // A substring search, because -v prints the parse results as well. The two accelerator stages
    // show their Opening line twice, once regardless of -v and once for it. The unbroken string
    // also fixes the order of the six drivers.
    EXPECT_NE(
        r.out.find("Opening HWA driver...\r\nOpening HWA driver...\r\nUnable to open hwa "
                   "driver.\r\nOpening HWA DroskMarnu driver...\r\nOpening HWA DroskMarnu "
                   "driver...\r\nUnable to open hwa drosk marnu driver.\r\nUnable to open hwa "
                   "drosk marnu driver. \r\nOpening color driver...\r\nUnable to open color "
                   "driver.\r\nOpening mono driver...\r\nUnable to open mono driver.\r\n"
                   "Opening pwa driver...\r\nUnable to open pwa driver.\r\nOpening vekmar "
                   "driver...\r\nUnable to open vekmar driver.\r\n"),
        std::string::npos)
        << r.out;
}

TEST(LusketDump, EveryDriverWithItsOwnTextsOnConsoleAndInTheLogFiles) {
    // Longer than the 199 characters of one slice, so it leaves as 199 + 199 + 52 and must come
    // back joined with no gap.
    const std::string longText(450, 'L');
    // The percent sign in the history text has to come out unchanged, so driver text may not be
    // used as a format string. No section names mvd1: it is present by default, and its successful
    // dump prints nothing without -v.
    TempDeviceRoot root("trace_requests = true\n[drivers.hwa1]\nerror_log = \"" + longText +
                        "\"\nhistory = \"h 100% \\\\ \\\"q\\\"\\r\\n\"\nstate = \"s1\"\n"
                        "[drivers.mrc1]\nerror_log = \"m1\"\nhistory = \"m2\"\nstate = \"m3\"\n"
                        "[drivers.cvd1]\nerror_log = \"ce\"\nevent_log = \"cv\"\n"
                        "[drivers.pwa1]\nerror_log = \"pe\"\nevent_log = \"pv\"\n"
                        "[drivers.vkd1]\nerror_log = \"ve\"\nevent_log = \"vv\"\n");
    root.WriteFile("fs/MachineData/Log/.keep", "");
    root.WriteFile("fs/MachineData/Log/VHWADebug.log", "an earlier run\n");
    auto r = RunTool("Lusket", {});
    EXPECT_EQ(r.exitCode, 0);
    // The file gets titles and texts back to back, without the Grabbing lines of the console.
    const std::string hwa = "HWA Error Log:" + longText + "HWA History Buffer:h 100% \\ \"q\"\r\n" +
                            "HWA Drosk State:s1";
    const std::string marnu =
        "HWA Drosk Marnu Error Log:\r\nm1HWA Drosk Marnu History Buffer:\r\nm2"
        "HWA Drosk Marnu State:\r\nm3";
    const std::string grab = "Grabbing error log...HWA_IOCTL_DUMP_";
    const std::string video =
        "Grabbing error log...\r\nError Log from driver:\r\n%s\r\nGrabbing event log...\r\n"
        "Event Log from driver:\r\n%s\r\nTelling driver to write debug file.\r\n";
    // Fills the first %s, then searches again from the start for the second, so the error text
    // passed in must not itself contain %s.
    auto videoFor = [&](const char* e, const char* v) {
        std::string t = video;
        t.replace(t.find("%s"), 2, e);
        t.replace(t.find("%s"), 2, v);
        return t;
    };
    // The vekmar part at the end differs from the color and pwa parts: bare LF line ends and no
    // "Telling driver" step. Its texts also go to VideoDebug.log, even without --extra.
    EXPECT_EQ(r.out, "Opening HWA driver...\r\n" + grab + "ERROR_LOG\r\nHWA Error Log:" + longText +
                         grab + "HISTORY\r\nHWA History Buffer:h 100% \\ \"q\"\r\n" + grab +
                         "DROSK\r\nHWA Drosk State:s1" + "Opening HWA DroskMarnu driver...\r\n" +
                         grab + "ERROR_LOG\r\nHWA Drosk Marnu Error Log:\r\nm1" + grab +
                         "HISTORY\r\nHWA Drosk Marnu History Buffer:\r\nm2" + grab +
                         "DROSK\r\nHWA Drosk Marnu State:\r\nm3" + videoFor("ce", "cv") +
                         videoFor("pe", "pv") +
                         "Grabbing error log...\nError Log from driver:\nve\nGrabbing event "
                         "log...\nEvent Log from driver:\nvv");
    // The accelerator logs are started afresh on every run.
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWADebug.log"), hwa);
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWAMarnuDebug.log"), marnu);
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VideoDebug.log"),
              "Error Log from driver:\nveEvent Log from driver:\nvv");
    EXPECT_EQ(root.ReadFile("fs/VHWADebug.log"), "");
    // The colour video driver's three copies go by the dump tool's own code.
    const std::string requests = root.ReadFile("run/requests.log");
    // The first search demands the full trace line, the later ones just device and code; at + 1
    // keeps the loop from finding the same place again. The three copies are the error log, the
    // event log and the request to write the debug file.
    size_t copies = 0;
    for (size_t at = requests.find("CVD1: ioctl 0x12052908 in 4 out 0 -> 1\n");
         at != std::string::npos; at = requests.find("CVD1: ioctl 0x12052908", at + 1))
        copies++;
    EXPECT_EQ(copies, 3u) << requests;
    EXPECT_EQ(requests.find("0x12056B08"), std::string::npos) << requests;
    // The mono driver's dump, with the verbose flag when verbose.
    r = RunTool("Lusket", {"-v"});
    // Read after both runs, so the file has to keep the quiet run's entry, flags 0, beside the
    // verbose one, where -v sets 0x4.
    EXPECT_NE(root.ReadFile("run/mvd1/dump.log").find("flags 0x00000000"), std::string::npos);
    EXPECT_NE(root.ReadFile("run/mvd1/dump.log").find("flags 0x00000004"), std::string::npos);
}

TEST(LusketDump, LogFilesFallBackToTheRootWhenTheLogFolderIsMissing) {
    TempDeviceRoot root(std::string(kAllAbsent).replace(0, 30, "[drivers.hwa1]\nstate = \"s\"\n"));
    auto r = RunTool("Lusket", {});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match at index 0 alone, so this is a prefix test: the fallback
    // notice must come before the first request.
    EXPECT_EQ(r.out.rfind("Opening HWA driver...\r\nCan't open MachineData/Log, open at root\n"
                          "Grabbing error log...HWA_IOCTL_DUMP_ERROR_LOG\r\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(root.ReadFile("fs/VHWADebug.log").substr(0, 14), "HWA Error Log:");
    EXPECT_NE(root.ReadFile("fs/VHWADebug.log").find("HWA Drosk State:s"), std::string::npos);
}

TEST(LusketDump, FailingDriversAreReportedAndTheRestIsDumped) {
    // HWA1 fails its ioctls, MRC1 its history request, CVD1 the second use of its copy code, which
    // is the event log, MVD1 its dump, PWA1 the open and VKD1 the error log copy.
    TempDeviceRoot root(
        "[[faults]]\ndevice = \"HWA1:\"\nrequest = \"ioctl\"\nerror = 31\n"
        "[[faults]]\ndevice = \"MRC1:\"\nrequest = 0x1E0040\nerror = 31\n"
        "[[faults]]\ndevice = \"CVD1:\"\nrequest = 0x12052908\nerror = 21\ncall = 2\n"
        "[[faults]]\ndevice = \"MVD1:\"\nrequest = 0x10110305\nerror = 50\n"
        "[[faults]]\ndevice = \"PWA1:\"\nrequest = \"open\"\nerror = 2\n"
        "[[faults]]\ndevice = \"VKD1:\"\nrequest = 0x12071005\nerror = 6\n"
        "[drivers.mrc1]\nerror_log = \"m1\"\nstate = \"m3\"\n"
        "[drivers.cvd1]\nerror_log = \"ce\"\n");
    root.WriteFile("fs/MachineData/Log/.keep", "");
    auto r = RunTool("Lusket", {});
    EXPECT_EQ(r.exitCode, 0);
    const std::string grab = "Grabbing error log...HWA_IOCTL_DUMP_";
    // An accelerator dump goes on after a failed request, and MRC1, with two of three answered,
    // gets no "Unable" line. The color and vekmar dumps stop at their first failure. PWA1 does not
    // show up, since its failed open is reported with -v alone.
    EXPECT_EQ(r.out,
              "Opening HWA driver...\r\n" + grab + "ERROR_LOG\r\n" + grab + "HISTORY\r\n" + grab +
                  "DROSK\r\nUnable to dump logs.\r\n"
                  "Opening HWA DroskMarnu driver...\r\n" +
                  grab + "ERROR_LOG\r\nHWA Drosk Marnu Error Log:\r\nm1" + grab + "HISTORY\r\n" +
                  grab + "DROSK\r\nHWA Drosk Marnu State:\r\nm3" +
                  "Grabbing error log...\r\nError Log from driver:\r\nce\r\nGrabbing event "
                  "log...\r\nCopyDebugInfo Ioctl failed (21) on event log retrival.\r\nUnable to "
                  "dump logs.\r\n"
                  "eVideoIoctlDump failed. errno=50\nUnable to dump logs.\r\n"
                  "Grabbing error log...\nCopyDebugInfo Ioctl failed (6) on error log "
                  "retrival.\nUnable to dump logs.\r\n");
    // A title is written after its request has succeeded, so three failures leave no content.
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWADebug.log"), "");
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWAMarnuDebug.log"),
              "HWA Drosk Marnu Error Log:\r\nm1HWA Drosk Marnu State:\r\nm3");
}

// Leaves hwa1 and mrc1 unnamed, hence present.
const char kVideoAbsent[] =
    "[drivers.cvd1]\npresent = false\n[drivers.mvd1]\npresent = false\n"
    "[drivers.pwa1]\npresent = false\n[drivers.vkd1]\npresent = false\n";

// The accelerator dumps share one buffer: a request that succeeds without
// writing shows the text before it again. A dump none of whose requests was
// answered is reported as failed: nothing else says that nothing was dumped.
TEST(LusketDump, AcceleratorDumpsKeepTheirBufferAndReportWhenNothingWasDumped) {
    const std::string others = kVideoAbsent;
    // Empty data makes the history request succeed with no bytes written. The buffer then holds
    // e1, still e1, then s1, which is why e1 follows the history title below.
    TempDeviceRoot root(others + "[drivers.hwa1]\nerror_log = \"e1\"\nstate = \"s1\"\n" +
                        "[[answers]]\ndevice = \"HWA1:\"\nrequest = 0x1E0040\ndata = \"\"\n" +
                        "[[faults]]\ndevice = \"MRC1:\"\nrequest = \"ioctl\"\nerror = 31\n");
    root.WriteFile("fs/MachineData/Log/.keep", "");
    auto r = RunTool("Lusket", {"-v"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string grab = "Grabbing error log...HWA_IOCTL_DUMP_";
    EXPECT_NE(
        r.out.find("Driver opened.  Dumping logs...\r\n" + grab + "ERROR_LOG\r\nHWA Error Log:e1" +
                   grab + "HISTORY\r\nHWA History Buffer:e1" + grab +
                   "DROSK\r\nHWA Drosk State:s1Log dump complete.\r\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWADebug.log"),
              "HWA Error Log:e1HWA History Buffer:e1HWA Drosk State:s1");
    EXPECT_NE(r.out.find("Driver opened.  Dumping logs...\r\n" + grab + "ERROR_LOG\r\n" + grab +
                         "HISTORY\r\n" + grab + "DROSK\r\nUnable to dump logs.\r\n"),
              std::string::npos)
        << r.out;
}

// Neither the log folder nor the root takes the log file: nothing is dumped,
// and the dump is reported as failed.
TEST(LusketDump, AnAcceleratorDumpWithoutALogFileIsAFailure) {
    TempDeviceRoot root(std::string(kVideoAbsent) + "[drivers.mrc1]\npresent = false\n");
    // Creating a file below it turns VHWADebug.log into a folder, so the root fallback cannot open
    // that name as a file.
    root.WriteFile("fs/VHWADebug.log/.keep", "");
    auto r = RunTool("Lusket", {"-v"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Driver opened.  Dumping logs...\r\nCan't open MachineData/Log, open at "
                         "root\nCan't open file, quit\nUnable to dump logs.\r\n"),
              std::string::npos)
        << r.out;
    // The log file is opened before the first request, so its failure leaves no Grabbing line.
    EXPECT_EQ(r.out.find("HWA_IOCTL"), std::string::npos) << r.out;
}

TEST(LusketDump, DriverTextWithoutATerminatorIsCutAtTheBuffer) {
    TempDeviceRoot root(
        std::string(kAllAbsent).replace(0, 30, "[drivers.hwa1]\nunterminated = true\n"));
    root.WriteFile("fs/MachineData/Log/.keep", "");
    auto r = RunTool("Lusket", {});
    EXPECT_EQ(r.exitCode, 0);
    size_t n = 0;
    for (size_t at = r.out.find("Driver text is not terminated; cut at 40000 bytes.\r\n");
         at != std::string::npos; at = r.out.find("Driver text is not terminated", at + 1))
        n++;
    EXPECT_EQ(n, 3u);
    // The titles take 14 + 19 + 16 = 49 bytes, so the expected size is 120049. The cut notices go
    // to the console and must not add to it.
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWADebug.log").size(),
              3 * 40000 + std::string("HWA Error Log:HWA History Buffer:HWA Drosk State:").size());
}

}  // namespace
