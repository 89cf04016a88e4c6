// Kelvix against real 32-bit processes of this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "kelvix_fixture.h"
#include "live_session.h"
#include "platform/systrace.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks Kelvix end to end against real processes and compares its reports with those of /proc,
// gdb and addr2line. A typical test starts a Target with a list of steps, starts Kelvix on it
// through LiveSession or RunTool, lets a script or typed commands run, and examines the complete
// output after Finish. Small parsers turn the thread table and the stack listings into ids and
// addresses that can be compared. Comparisons with gdb come after Kelvix has ended, because Linux
// lets a process have one tracer at a time.
class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without tracing rights
        // reports skipped tests and not failed ones.
        if (!TracingAllowed()) GTEST_SKIP() << "this machine does not allow ptrace";
    }
    // The first wait of a session (5 s) and timed breaks run ten times faster.
    plat::testing::TempDeviceRoot root_{"time_scale = 0.1\n"};
};

// At least eight lower-case digits with leading zeros, as the debugger prints ids and bases: 100
// becomes "00000064".
std::string Hex(long v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%08lx", v);
    return buf;
}

// The thread ids of the "~*" table, as decimal text.
std::set<std::string> ListedThreads(const std::string& out) {
    std::set<std::string> ids;
    // Matches the start of a table row such as "001) 0x000001a0 ". That id becomes "416", the form
    // in which /proc names the thread.
    std::regex row(R"(\d{3}\) 0x([0-9a-f]{8}) )");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
        ids.insert(std::to_string(std::stoul((*it)[1], nullptr, 16)));
    return ids;
}

TEST_F(LiveTest, AttachByIdListsTheThreadsAsProcAndGdbAndDetachesCleanly) {
    std::string beat = root_.Path("beat");
    Target target({"threads:3", "wait:" + beat});
    ASSERT_GT(target.Pid(), 0);
    pid_t pid = target.Pid();
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid), "-cmd", "break;~*;state"}));
    // The "state" line comes after the thread table, so once it has appeared the table is
    // complete.
    ASSERT_TRUE(kelvix.WaitFor("State: debugging (broken)...\r\n")) << kelvix.Output();
    // While broken every thread is held in a tracing stop.
    EXPECT_EQ(target.ThreadStates(), "tttt");
    std::set<std::string> listed = ListedThreads(kelvix.Output());
    EXPECT_EQ(listed, target.Threads());
    // The main thread and the three started by the "threads:3" step.
    EXPECT_EQ(listed.size(), 4u);
    // Leaves the break state before the exit, so that this test covers a detach from a running
    // session.
    kelvix.Send("g");
    kelvix.Send("exit");
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();
    // This line prints the id in capitals, unlike the thread table: process 48879 would read
    // 0x0000BEEF (48879).
    EXPECT_THAT(out, HasSubstr("Attached to process 0x" + [&] {
                    std::string h = Hex(pid);
                    for (char& c : h) c = static_cast<char>(toupper(c));
                    return h;
                }() + " (" + std::to_string(pid) + ")!\r\n"));
    EXPECT_THAT(out, HasSubstr("\tkelvix_target\n\r"));
    EXPECT_THAT(out, HasSubstr("\tlibc.so.6\n\r"));
    EXPECT_THAT(out, HasSubstr("Ready!  Type 'break' and hit return to begin\r\n"));
    // Detached: running, untraced, and its heartbeat goes on.
    usleep(100000);
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
    EXPECT_THAT(target.ThreadStates(), Not(HasSubstr("t")));
    // The target keeps rewriting this file. Two readings 200 ms apart must differ, which a stopped
    // process could not achieve.
    std::string before = root_.ReadFile("beat");
    usleep(200000);
    EXPECT_NE(root_.ReadFile("beat"), before);
    // A debugger of this machine attaches afterwards and sees the same threads.
    std::string gdb = Shell("gdb -batch -nx -p " + std::to_string(pid) + " -ex 'info threads' 2>&1");
    // gdb can attach only if Kelvix has really let go. It gives the ids in decimal after "LWP",
    // and the set absorbs an id that is mentioned more than once.
    std::set<std::string> gdbThreads;
    std::regex lwp(R"(LWP (\d+))");
    for (std::sregex_iterator it(gdb.begin(), gdb.end(), lwp), end; it != end; ++it)
        gdbThreads.insert((*it)[1]);
    EXPECT_EQ(gdbThreads, listed) << gdb;
    usleep(100000);
    // gdb must have gone as well, leaving the target as it was found.
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
}

TEST_F(LiveTest, AttachByNameIgnoresCaseAndAMissingNameEndsQuietly) {
    // A copy with a name no other test's process has.
    std::string name = "Named-Target-" + std::to_string(getpid());
    std::string copy = root_.Path(name);
    std::filesystem::copy_file(std::string(KELVIX_TARGET_DIR) + "/kelvix_target", copy);
    Target target({"threads:1", "wait:" + root_.Path("beat")}, copy);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    LiveSession kelvix;
    // The switch and the program name are both in the wrong case, so this covers each of them.
    ASSERT_TRUE(kelvix.Start({"-ATTACH", "-n", upper, "-cmd", "exit"}));
    EXPECT_EQ(kelvix.Finish(), 0);
    EXPECT_THAT(kelvix.Output(), HasSubstr("Creating toolhelp snapshot.\r\n"));
    // The id in the attach line proves that the search by name found this very copy.
    EXPECT_THAT(kelvix.Output(), HasSubstr("(" + std::to_string(target.Pid()) + ")!\r\n"));
    EXPECT_THAT(kelvix.Output(), HasSubstr(">exit\r\n"));

    plat::testing::RunResult missing =
        plat::testing::RunTool("Kelvix", {"-attach", "-n", "no-such-program.exe"});
    EXPECT_EQ(missing.exitCode, 0);
    // Compares the whole output: after the failed search nothing about attaching may follow, and
    // the exit code is still 0.
    EXPECT_EQ(missing.out, "kelvix.exe ver 1.0.0.6\r\nCreating toolhelp snapshot.\r\n"
                           "Could not find process no-such-program.exe.\r\n");
}

TEST_F(LiveTest, ARemovedExecutableKeepsItsNameInTheModuleLists) {
    // Once the file is removed the kernel marks its mappings " (deleted)": the
    // module is still named by the file's base name.
    std::string name = "Removed-Target-" + std::to_string(getpid());
    std::string copy = root_.Path(name);
    std::filesystem::copy_file(std::string(KELVIX_TARGET_DIR) + "/kelvix_target", copy);
    Target target({"threads:1", "wait:" + root_.Path("beat")}, copy);
    // The target must be up before its file goes; removing the file first would leave nothing to
    // start.
    ASSERT_GT(target.Pid(), 0);
    // On Linux a running program survives the removal of its file, so attaching by name has to
    // cope with a process whose executable no longer exists.
    std::filesystem::remove(copy);
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-n", name, "-cmd", "break;lm;lm -v;g;exit"}));
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();
    EXPECT_THAT(out, HasSubstr("(" + std::to_string(target.Pid()) + ")!\r\n"));
    // The same name is expected in three places: the load line of the attach, a row of "lm" with
    // the base, and a row of "lm -v" with base, size and end.
    EXPECT_THAT(out, HasSubstr("\t" + name + "\n\r"));
    EXPECT_TRUE(std::regex_search(out, std::regex("0x[0-9A-F]{8} " + name + "\r\n")));
    EXPECT_TRUE(std::regex_search(out, std::regex("0x[0-9A-F]{8} 0x[0-9A-F]{8} 0x[0-9A-F]{8} " +
                                                  name + "\r\n")))
        << out;
    EXPECT_THAT(out, Not(HasSubstr("(deleted)")));
}

TEST_F(LiveTest, EventsOfThreadsModulesStringsAndTheExitAreReported) {
    // The first sleep leaves room for the attach: the initial wait of 5 s shrinks to 0.5 s, so the
    // threads start about a second after it and count as new. The later sleeps space out the
    // events, and the exit code 3 is checked at the end.
    Target target({"sleep:1500", "threads:2", "stop", "dlopen:libz.so.1", "sleep:1500", "dlclose",
                   "astring:narrow hello", "string:wide hello", "sleep:1500", "exit:3"});
    pid_t pid = target.Pid();
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid)}));
    ASSERT_TRUE(kelvix.WaitFor("Process exiting...\r\n", 15000)) << kelvix.Output();
    kelvix.Send("exit");
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();
    std::regex started(R"(Thread ([0-9a-f]+) started\.\.\.\r\n)");
    std::set<std::string> startedIds;
    for (std::sregex_iterator it(out.begin(), out.end(), started), end; it != end; ++it)
        startedIds.insert((*it)[1]);
    // The main thread was there at the attach and prints no "started..." line, which leaves the
    // two threads of the "threads:2" step.
    EXPECT_EQ(startedIds.size(), 2u) << out;
    // The id is reused as printed, without leading zeros, to match the exit line of the same
    // thread.
    for (const std::string& id : startedIds)
        EXPECT_THAT(out, HasSubstr("Thread 0x" + id + " exiting...\r\n"));
    EXPECT_THAT(out, HasSubstr("\tlibz.so.1"));
    // On Linux the main thread's id equals the process id, and it is the main thread that sends
    // both strings.
    std::string tid = Hex(pid);
    EXPECT_THAT(out, HasSubstr("PID=0x" + Hex(pid) + " TID=0x" + tid + " : narrow hello\n"));
    EXPECT_THAT(out, HasSubstr("PID=0x" + Hex(pid) + " TID=0x" + tid + " : wide hello\n"));
    int code = 0;
    // The target must end with its own code; the debugger may not change how it ends.
    EXPECT_TRUE(target.Process().Wait(5000, &code));
    EXPECT_EQ(code, 3);
}

TEST_F(LiveTest, ALibraryLoadedAfterTheAttachGivesItsLoadLine) {
    // A fresh directory, so that the trigger file cannot exist before the test writes it.
    char tmpl[] = "/tmp/kelvix-trigger-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string trigger = std::string(tmpl) + "/go";
    const std::string plugin = std::string(KELVIX_TARGET_DIR) + "/libkelvix_plugin.so";
    Target target({"trigger:" + trigger, "dlopen:" + plugin, "sleep:1500", "exit:0"});
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(target.Pid())}));
    // "Ready!" marks the end of the initial phase. Until the trigger appears the target has not
    // loaded the plugin, so the load line seen later cannot stem from the attach burst.
    ASSERT_TRUE(kelvix.WaitFor("Ready!", 15000)) << kelvix.Output();
    EXPECT_THAT(kelvix.Output(), Not(HasSubstr("libkelvix_plugin.so")));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // wait begins.
    std::ofstream(trigger) << "go";
    EXPECT_TRUE(kelvix.WaitFor("libkelvix_plugin.so\n\r", 10000)) << kelvix.Output();
    ASSERT_TRUE(kelvix.WaitFor("Process exiting...\r\n", 15000)) << kelvix.Output();
    kelvix.Send("exit");
    EXPECT_EQ(kelvix.Finish(), 0);
    std::filesystem::remove_all(tmpl);
}

TEST_F(LiveTest, ACrashIsAnExceptionAtTheFaultingInstructionAndThenKillsTheProcess) {
    // The sleep gives Kelvix time to attach; a crash before that would end the target with no
    // debugger watching.
    Target target({"sleep:1500", "crash"});
    pid_t pid = target.Pid();
    std::string exe = std::string(KELVIX_TARGET_DIR) + "/kelvix_target";
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid)}));
    ASSERT_TRUE(kelvix.WaitFor("Process exiting...\r\n", 15000)) << kelvix.Output();
    kelvix.Send("exit");
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();
    std::smatch m;
    // The matches point into the session's output text, which no longer changes once Finish has
    // returned.
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex(R"(First-Chance Exception 0xc0000005 on thread 0x([0-9a-f]+) at 0x([0-9a-f]+)\r\n)")))
        << out;
    // The crash happens on the main thread, whose id is the process id.
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), static_cast<unsigned long>(pid));
    unsigned long address = std::stoul(m[2], nullptr, 16);
    std::smatch base;
    ASSERT_TRUE(std::regex_search(out, base, std::regex(R"(([0-9a-f]{8})\tkelvix_target\n\r)")));
    // Turns the address in memory into one within the file, because the program is loaded at a
    // base chosen at run time. With a base of 0x56555000, a fault at 0x5655a1c0 would give 0x51c0.
    unsigned long offset = address - std::stoul(base[1], nullptr, 16);
    // With -f addr2line names the function at that offset. Finding "Crash" there shows that the
    // reported address is that of the faulting code, not of the data it touched.
    std::string where = Shell("addr2line -f -C -e " + exe + " 0x" + Hex(static_cast<long>(offset)));
    EXPECT_THAT(where, HasSubstr("Crash")) << where;
    int code = 0;
    EXPECT_TRUE(target.Process().Wait(5000, &code));
    EXPECT_EQ(code, -1);  // ended by its signal
}

TEST_F(LiveTest, WithNoInputTheSessionWatchesUntilTheTargetEnds) {
    // Started from a script with nothing on its input: the console stops
    // reading, the session still sees the crash that comes later, and ends
    // once the target has ended.
    Target target({"sleep:2500", "crash"});
    pid_t pid = target.Pid();
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid)}));
    // Closes the input at once, with no command sent. The session has to last past the 2.5 s sleep
    // by itself, and the limit of 20 s leaves ample time for that.
    EXPECT_EQ(kelvix.Finish(20000), 0);
    const std::string& out = kelvix.Output();
    EXPECT_THAT(out, HasSubstr("Ready!  Type 'break' and hit return to begin\r\n"));
    // The exception line gives the thread id without leading zeros, so they are cut off:
    // "00001a2b" becomes "1a2b".
    EXPECT_THAT(out, HasSubstr("First-Chance Exception 0xc0000005 on thread 0x" + Hex(pid).substr(
                                   Hex(pid).find_first_not_of('0'))));
    EXPECT_THAT(out, HasSubstr("Process exiting...\r\n"));
    // The end of the input must not act like a typed "exit", which would detach before the crash.
    EXPECT_THAT(out, Not(HasSubstr(">exit")));
    int code = 0;
    EXPECT_TRUE(target.Process().Wait(5000, &code));
    EXPECT_EQ(code, -1);  // ended by its signal, never detached from
}

TEST_F(LiveTest, ModulesOfATargetThatHasEndedAreNotListed) {
    Target target({"sleep:1500", "exit:0"});
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(target.Pid())}));
    ASSERT_TRUE(kelvix.WaitFor("Process exiting...\r\n", 15000)) << kelvix.Output();
    EXPECT_THAT(kelvix.Output(), HasSubstr("\tlibc.so.6\n\r"));  // loaded while it ran
    // "lm" is refused outside the break state, so the break comes first, even though the target
    // has already ended.
    kelvix.Send("break");
    kelvix.Send("lm");
    kelvix.Send("exit");
    EXPECT_EQ(kelvix.Finish(), 0);
    // The header, an empty line and the next prompt follow one another directly, which leaves no
    // room for a module row.
    EXPECT_THAT(kelvix.Output(), HasSubstr(">lm\r\nBaseAddr   Module\r\n\r\ndbg:> "));
}

TEST_F(LiveTest, ATargetTracedByAnotherDebuggerIsRefused) {
    Target target({"wait:" + root_.Path("beat")});
    pid_t pid = target.Pid();
    // The test itself becomes the tracer, so the kernel turns down Kelvix's own attempt.
    // PTRACE_SEIZE attaches without stopping the target.
    ASSERT_EQ(ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0);
    plat::testing::RunResult r =
        plat::testing::RunTool("Kelvix", {"-attach", "-pid", std::to_string(pid)});
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    // A refused attach is reported in the text alone; the exit code stays 0.
    EXPECT_EQ(r.exitCode, 0);
    char hex[16];
    snprintf(hex, sizeof hex, "%x", pid);
    EXPECT_THAT(r.out, HasSubstr("ERROR!  DebugActiveProcess " + std::string(hex) +
                                 " failed! err = 5\r\n"));

    // 4194305 is 0x400001, one more than the highest limit Linux allows for process ids, so no
    // process can have it.
    plat::testing::RunResult none = plat::testing::RunTool("Kelvix", {"-attach", "-pid", "4194305"});
    EXPECT_THAT(none.out, HasSubstr("ERROR!  DebugActiveProcess 400001 failed! err = 57\r\n"));
}

TEST_F(LiveTest, TheHangScriptBreaksThreeTimesIntoItsLogAndDetaches) {
    Target target({"threads:2", "wait:" + root_.Path("beat")});
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-hang", "-attach", "-pid", std::to_string(target.Pid())}));
    // The script waits through timed breaks. One of 30000 ms takes about 3 s at this time scale,
    // hence the longer limit.
    EXPECT_EQ(kelvix.Finish(30000), 0);
    const std::string& out = kelvix.Output();
    EXPECT_THAT(out, HasSubstr("Command line script input:\r\n 0) break\r\n 1) lm -v\r\n"));
    EXPECT_THAT(out, HasSubstr(">break 30000\r\nWaiting 30000 ms\r\n"));
    // The script names the log in lower case with backslashes, yet it lands in the existing folder
    // MachineData/Log below the device root.
    std::string log = root_.ReadFile("fs/MachineData/Log/hang_analysis.log");
    EXPECT_THAT(log, HasSubstr("Opened log '\\machinedata\\log\\hang_analysis.log'\r\n"));
    size_t lists = 0;
    for (size_t at = log.find("Thread List"); at != std::string::npos;
         at = log.find("Thread List", at + 1))
        ++lists;
    // One thread list for each of the three breaks. The search resumes one character after the
    // last hit, so none is counted twice.
    EXPECT_EQ(lists, 3u);
    EXPECT_THAT(log, HasSubstr(">.logclose\r\n"));
    EXPECT_THAT(out, HasSubstr(">exit\r\n"));
    usleep(100000);
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
    EXPECT_THAT(target.ThreadStates(), Not(HasSubstr("t")));
}

}  // namespace

namespace {

// gdb's frames per thread id: the addresses it prints and the function names.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> GdbStacks(pid_t pid) {
    // gdb's messages on standard error are dropped so that they cannot mix with the frames being
    // parsed.
    std::string bt = Shell("gdb -batch -nx -p " + std::to_string(pid) +
                           " -ex 'thread apply all bt' 2>/dev/null");
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> stacks;
    std::string current;
    std::istringstream in(bt);
    std::string line;
    std::regex thread(R"(^Thread \d+ \(Thread 0x[0-9a-f]+ \(LWP (\d+)\))");
    // Matches frames printed with an address, such as "#1  0x56555abc in name (". A frame at the
    // start of a source line has none and is passed over.
    std::regex frame(R"(^#\d+ +(0x[0-9a-f]+) in (.+?) \()");
    std::regex signal(R"(^#\d+ +<signal handler called>)");
    while (std::getline(in, line)) {
        std::smatch m;
        // A thread header applies to the frame lines after it until the next header. A signal
        // frame is kept with an empty address, so that callers can find its place in the stack.
        if (std::regex_search(line, m, thread)) current = m[1];
        else if (std::regex_search(line, m, frame)) stacks[current].push_back({m[1], m[2]});
        else if (std::regex_search(line, m, signal)) stacks[current].push_back({"", "<signal>"});
    }
    return stacks;
}

// Kelvix's frame addresses per thread id from "~* kb" (the thread ids from "~*"
// come in the same ascending order as the stacks). Every line between the
// header and the end is a frame of six words and a bare line feed.
std::map<std::string, std::vector<std::string>> KelvixStacks(const std::string& out) {
    // Kept as a list, not a set: the order of the ids in the table is what ties each stack below
    // to its thread.
    std::vector<std::string> ids;
    std::regex row(R"(\d{3}\) 0x([0-9a-f]{8}) )");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
        ids.push_back(std::to_string(std::stoul((*it)[1], nullptr, 16)));
    std::map<std::string, std::vector<std::string>> stacks;
    const std::string head = "  FramePtr RetAddr    Arg1       Arg2       Arg3       Arg4\r\n";
    // Starts at the echo of the stack command, past the thread table that was printed before it.
    size_t at = out.find(">~* kb");
    std::regex frame(R"(0x[0-9a-f]{8} (0x[0-9a-f]{8})(?: 0x[0-9a-f]{8}){4})");
    for (const std::string& id : ids) {
        // Looks for the column header after the begin mark, so the text between the two is not
        // taken for a frame.
        size_t begin = out.find(head, out.find("BEGIN NATIVE CALLSTACK", at));
        size_t end = out.find("END NATIVE CALLSTACK", begin);
        // Stops at the first incomplete stack. The remaining threads are then absent from the
        // result, which callers notice when they look them up.
        if (begin == std::string::npos || end == std::string::npos) break;
        std::istringstream in(out.substr(begin + head.size(), end - begin - head.size()));
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            // The whole line has to match, so a stray word or a carriage return fails the test.
            // The captured second word, the RetAddr column, is the one compared with gdb.
            EXPECT_TRUE(std::regex_match(line, m, frame)) << "thread " << id << ": " << line;
            if (!m.empty()) stacks[id].push_back(m[1]);
        }
        // The next thread's search begins behind this stack, otherwise it would find the same one
        // again.
        at = end;
    }
    return stacks;
}

// Every address gdb prints for a thread is one of ours, in the same order
// (gdb leaves out the address of a frame that starts a source line).
void ExpectGdbFramesAmongOurs(const std::vector<std::pair<std::string, std::string>>& gdb,
                              const std::vector<std::string>& ours, const std::string& tid) {
    // Walks both lists once in step and never goes back: gdb's A, C is found in A, B, C, but C, A
    // is not.
    size_t j = 0;
    for (const auto& [address, name] : gdb) {
        if (address.empty()) continue;  // gdb's signal frame line has no address
        while (j < ours.size() && ours[j] != address) ++j;
        // Ends this function only; the calling test carries on with its next thread.
        ASSERT_LT(j, ours.size()) << "thread " << tid << ": gdb's frame " << address << " "
                                  << name << " is not ours";
    }
}

}  // namespace

TEST_F(LiveTest, StacksModulesAndMemoryAgreeWithGdbAndProc) {
    // Three threads, each standing in a chain of nested calls. Their stacks do not move, so the
    // listings of Kelvix and gdb, taken at different moments, can be compared.
    Target target({"chains:3:7", "wait:" + root_.Path("beat")});
    pid_t pid = target.Pid();
    // The module list of /proc/PID/maps: lowest start and highest end per file.
    std::map<std::string, std::pair<unsigned long, unsigned long>> maps;
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(in, line)) {
            size_t slash = line.find('/');
            // Lines without a path, such as those of the stack and other anonymous memory, belong
            // to no module.
            if (slash == std::string::npos) continue;
            std::string path = line.substr(slash);
            // The targets are 32-bit, so a line starts with two eight-digit addresses: in
            // "56555000-56556000" the second begins at index 9.
            unsigned long s = std::stoul(line.substr(0, 8), nullptr, 16);
            unsigned long e = std::stoul(line.substr(9, 8), nullptr, 16);
            auto& r = maps[path.substr(path.rfind('/') + 1)];
            // A start of 0 marks an entry just created by the map, which takes the first address
            // as it is; otherwise min would keep the 0.
            r.first = r.first ? std::min(r.first, s) : s;
            r.second = std::max(r.second, e);
        }
    }
    unsigned long exeBase = maps["kelvix_target"].first;
    char ddArg[16];
    // Written without 0x, the form in which "dd" gets its argument in this test.
    snprintf(ddArg, sizeof ddArg, "%lx", exeBase + 0x40);
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid), "-cmd",
                              std::string("break;~*;~* kb;lm -v;dd ") + ddArg + ";g;exit"}));
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();

    // The thread table comes first in the script because KelvixStacks takes its ids from there.
    auto ours = KelvixStacks(out);
    auto gdb = GdbStacks(pid);
    ASSERT_EQ(ours.size(), 4u) << out;
    size_t chains = 0;
    for (auto& [tid, frames] : gdb) {
        ASSERT_TRUE(ours.count(tid)) << tid;
        // The main thread goes round its heartbeat loop; the chains stand still.
        if (tid == std::to_string(pid)) continue;
        ExpectGdbFramesAmongOurs(frames, ours[tid], tid);
        chains += std::count_if(frames.begin(), frames.end(),
                                [](auto& f) { return f.second == "kelvix_chain"; });
    }
    // Three threads with eight "kelvix_chain" frames each, one more than the 7 passed to the
    // target. This guards against a gdb listing that holds too few frames to prove anything.
    EXPECT_EQ(chains, 3u * 8u);

    // "lm -v" is /proc/PID/maps.
    for (auto& [name, range] : maps) {
        // The columns are start, size and end in capitals: a file mapped from 56555000 to 5655B000
        // gives a size of 0x00006000.
        char row[160];
        snprintf(row, sizeof row, "0x%08lX 0x%08lX 0x%08lX %s\r\n", range.first,
                 range.second - range.first, range.second, name.c_str());
        EXPECT_THAT(out, HasSubstr(row));
    }
    // "dd" shows the words gdb reads there.
    std::string x = Shell("gdb -batch -nx -p " + std::to_string(pid) + " -ex 'x/32xw 0x" + ddArg +
                          "' 2>/dev/null");
    std::regex word(R"(0x[0-9a-f]{8})");
    std::vector<std::string> gdbWords;
    std::istringstream xin(x);
    std::string line;
    while (std::getline(xin, line)) {
        size_t colon = line.find(":");
        // Data lines begin with their address and a colon. Other lines are skipped, and cutting at
        // the colon keeps the address itself from being counted as a word.
        if (line.rfind("0x", 0) != 0 || colon == std::string::npos) continue;
        std::string rest = line.substr(colon + 1);
        for (std::sregex_iterator it(rest.begin(), rest.end(), word), end; it != end; ++it)
            gdbWords.push_back((*it)[0]);
    }
    // Checked before the comparison, since an empty list from a failed gdb run would let the loop
    // below pass without testing anything.
    ASSERT_EQ(gdbWords.size(), 32u) << x;
    std::string dd = Between(out, std::string(">dd ") + ddArg, ">g");
    // The blank after the word ties the match to the column of hexadecimal words.
    for (const std::string& w : gdbWords) EXPECT_THAT(dd, HasSubstr(w + " "));
}

TEST_F(LiveTest, RingBuffersComeFromTheDebugOutputHistoryThroughEitherLibrary) {
    root_.WriteFile("ringbuffers/ringbuffers.bin", "ring bytes");
    // With -ringdump the ring buffers go to the path given here, while the system trace goes to
    // its fixed place in the log folder.
    plat::testing::RunResult r =
        plat::testing::RunTool("Kelvix", {"-ringdump", root_.Path("rb.log")});
    EXPECT_EQ(r.out, "kelvix.exe ver 1.0.0.6\r\nDumpRingBuffers returned 0\r\nDumpSysTrace returned 0\r\n");
    EXPECT_EQ(root_.ReadFile("rb.log"), "ring bytes");
    EXPECT_EQ(root_.ReadFile("fs/MachineData/Log/SysTrace.bin"), "");  // no trace kept yet

    // Takes one of the two libraries away, so the dump has to succeed through the other one.
    root_.WriteProfile("time_scale = 0.1\n[libraries.\"QZ.Common.System.OS.dll\"]\npresent = false\n");
    root_.WriteFile("ringbuffers/systrace.bin", "trace");
    r = plat::testing::RunTool("Kelvix", {"-hang"});
    EXPECT_THAT(r.out, HasSubstr("DumpRingBuffers returned 0\r\nDumpSysTrace returned 0\r\n"));
    // Without a path the ring buffers go to a default file beside the system trace.
    EXPECT_EQ(root_.ReadFile("fs/MachineData/Log/ringbuffer_wtf.log"), "ring bytes");
    EXPECT_EQ(root_.ReadFile("fs/MachineData/Log/SysTrace.bin"), "trace");

    // With both libraries absent the run ends after the version line, with no result lines and no
    // error.
    root_.WriteProfile("[libraries.\"QZ.Common.System.OS.dll\"]\npresent = false\n"
                       "[libraries.\"QZ.Platform.OS.dll\"]\npresent = false\n");
    r = plat::testing::RunTool("Kelvix", {"-ringdump", root_.Path("rb2.log")});
    EXPECT_EQ(r.out, "kelvix.exe ver 1.0.0.6\r\n");  // no library: nothing to say

    // A program of the device's kernel debug output lands in the history.
    Target target({"astring:into the history", "exit:0"});
    // Waits for the program to end, so that its line is in the history before the file is read.
    target.Process().Wait(5000);
    EXPECT_THAT(root_.ReadFile("ringbuffers/ringbuffers.bin"), HasSubstr("into the history\n"));
}

TEST_F(LiveTest, StacksGoOnThroughSignalFramesAsGdbShowsThem) {
    // One situation to test: a label for failure messages, the steps for the target, and the
    // function in which the signal struck.
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        const char* interrupted;  // a function gdb shows below the signal frame
    };
    const std::string beat = root_.Path("beat");
    const Case cases[] = {
        {"a crash held by its handler", {"crashheld"}, "Crash"},
        {"a handler whose trampoline has no unwind information", {"crashraw"}, "Crash"},
        {"threads parked in a siginfo handler", {"parked:2:3", "wait:" + beat}, "kelvix_chain"},
    };
    for (const Case& c : cases) {
        // Adds the label to failures inside the loop, which would otherwise look alike for the
        // three cases.
        SCOPED_TRACE(c.what);
        Target target(c.steps);
        pid_t pid = target.Pid();
        ASSERT_GT(pid, 0);
        LiveSession kelvix;
        ASSERT_TRUE(kelvix.Start({"-attach", "-pid", std::to_string(pid), "-cmd",
                                  "break;~*;~* kb;g;exit"}));
        EXPECT_EQ(kelvix.Finish(), 0);
        // Both listings show the same frames although gdb comes later, because the threads under
        // test stay inside their handlers.
        auto ours = KelvixStacks(kelvix.Output());
        auto gdb = GdbStacks(pid);
        size_t signalFrames = 0;
        for (auto& [tid, frames] : gdb) {
            auto sig = std::find_if(frames.begin(), frames.end(),
                                    [](auto& f) { return f.second == "<signal>"; });
            // Threads that are not in a signal handler are left to the other stack test.
            if (sig == frames.end()) continue;
            ++signalFrames;
            // Below the signal frame: the interrupted function and its callers.
            ASSERT_GT(frames.end() - sig, 2) << tid;
            // Finding the interrupted function beyond the marker shows that gdb itself got through
            // the signal frame; a shorter listing would make a poor yardstick for ours.
            EXPECT_TRUE(std::any_of(sig, frames.end(), [&](auto& f) {
                return f.second.find(c.interrupted) != std::string::npos;
            })) << tid;
            ASSERT_TRUE(ours.count(tid)) << tid;
            ExpectGdbFramesAmongOurs(frames, ours[tid], tid);
            // The signal frame is a line of its own, as gdb's is.
            EXPECT_GE(ours[tid].size(), frames.size()) << tid;
        }
        // The two crash cases have a single step and one thread in a handler. The parked case has
        // two steps and two such threads, as "parked:2:3" asks.
        EXPECT_EQ(signalFrames, c.steps.size() == 1 ? 1u : 2u) << kelvix.Output();
    }
}

TEST_F(LiveTest, TheSystemTraceHoldsTheDriverRequestsAndThreadsOfThePrograms) {
    // Lusket's driver requests, then a session's debugger thread.
    plat::testing::RunResult lusket = plat::testing::RunTool("Lusket", {});
    Target target({"wait:" + root_.Path("beat")});
    plat::testing::RunResult attach =
        plat::testing::RunTool("Kelvix", {"-attach", "-pid", std::to_string(target.Pid()), "-cmd", "exit"});
    // Dumps last, after Lusket and the session have both ended, so that their records are in the
    // trace.
    plat::testing::RunResult dump =
        plat::testing::RunTool("Kelvix", {"-ringdump", root_.Path("rb.log")});
    EXPECT_THAT(dump.out, HasSubstr("DumpSysTrace returned 0\r\n"));
    std::string trace = root_.ReadFile("fs/MachineData/Log/SysTrace.bin");
    // The file is a plain run of fixed-size records. A remainder would mean a torn record or
    // another layout, and the copy below would be meaningless.
    ASSERT_EQ(trace.size() % sizeof(plat::SysTraceRecord), 0u);
    std::vector<plat::SysTraceRecord> records(trace.size() / sizeof(plat::SysTraceRecord));
    memcpy(records.data(), trace.data(), trace.size());
    auto has = [&](auto what) { return std::any_of(records.begin(), records.end(), what); };
    EXPECT_TRUE(has([](const plat::SysTraceRecord& r) {
        return r.kind == plat::kSysTraceRequest && std::string(r.device) == "HWA1:" &&
               std::string(r.request) == "open" && r.result == 1;
    }));
    EXPECT_TRUE(has([](const plat::SysTraceRecord& r) {
        // The prefix is enough here: the codes of the requests vary, and one request of this kind
        // proves that they are recorded.
        return r.kind == plat::kSysTraceRequest && std::string(r.request).rfind("ioctl 0x", 0) == 0;
    }));
    // The session's threads started (one still running when its program
    // ends has no end); every end follows its start.
    EXPECT_TRUE(has([](const plat::SysTraceRecord& r) { return r.kind == plat::kSysTraceThreadStart; }));
    // Goes from the ends to the starts and not the other way round, since a start without an end
    // is allowed.
    for (const plat::SysTraceRecord& end : records) {
        if (end.kind != plat::kSysTraceThreadEnd) continue;
        EXPECT_TRUE(has([&](const plat::SysTraceRecord& r) {
            // Process and thread id must both agree, and the times may be equal for a thread that
            // ended within one tick of the clock.
            return r.kind == plat::kSysTraceThreadStart && r.tid == end.tid && r.pid == end.pid &&
                   r.time <= end.time;
        })) << end.tid;
    }
}
