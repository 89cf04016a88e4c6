// Kelvix's thread dumps of real 32-bit processes: the "-d" road and the
// console's "!dump", read back as ELF core files and by gdb.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/procfs.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "kelvix_fixture.h"
#include "live_session.h"
#include "dumps.h"
#include "platform/registry.h"

using ::testing::HasSubstr;

namespace {

class DumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TracingAllowed()) GTEST_SKIP() << "this machine does not allow ptrace";
    }
    // A copy of the target program under a name no other test's process has.
    std::string Copy(const std::string& folder, const std::string& name) {
        std::filesystem::create_directories(root_.Path(folder));
        std::string copy = root_.Path(folder + "/" + name);
        std::filesystem::copy_file(std::string(KELVIX_TARGET_DIR) + "/kelvix_target", copy);
        return copy;
    }
    std::string Tarvo(const std::string& file = "") {
        return root_.Path("fs/MachineData/Log/Tarvo") + (file.empty() ? "" : "/" + file);
    }
    plat::testing::TempDeviceRoot root_{"time_scale = 0.1\n"};
};

std::string ThreadFile(const std::string& tid) {
    char name[40];
    snprintf(name, sizeof name, "Thread_0x%08lx.kdmp", std::stol(tid));
    return name;
}

struct Core {
    bool ok = false;
    uint16_t type = 0, machine = 0;
    std::vector<pid_t> prstatus;  // the threads of its NT_PRSTATUS notes, in order
};

Core ReadCore(const std::string& path) {
    Core c;
    std::ifstream in(path, std::ios::binary);
    std::string f((std::istreambuf_iterator<char>(in)), {});
    if (f.size() < sizeof(Elf32_Ehdr) || f.compare(0, SELFMAG, ELFMAG) != 0) return c;
    Elf32_Ehdr eh;
    memcpy(&eh, f.data(), sizeof eh);
    c.type = eh.e_type;
    c.machine = eh.e_machine;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        size_t at = eh.e_phoff + i * sizeof ph;
        if (at + sizeof ph > f.size()) return c;
        memcpy(&ph, f.data() + at, sizeof ph);
        if (ph.p_type != PT_NOTE || ph.p_offset + ph.p_filesz > f.size()) continue;
        for (size_t n = ph.p_offset; n + 12 <= ph.p_offset + ph.p_filesz;) {
            uint32_t head[3];
            memcpy(head, f.data() + n, 12);
            size_t desc = n + 12 + ((head[0] + 3) & ~3u);
            if (head[2] == NT_PRSTATUS && desc + sizeof(elf_prstatus) <= f.size()) {
                elf_prstatus s;
                memcpy(&s, f.data() + desc, sizeof s);
                c.prstatus.push_back(s.pr_pid);
            }
            n = desc + ((head[1] + 3) & ~3u);
        }
    }
    c.ok = true;
    return c;
}

// The LWP ids gdb lists for a core file.
std::set<std::string> GdbThreads(const std::string& exe, const std::string& core) {
    std::string out =
        Shell("gdb -batch -nx -c '" + core + "' '" + exe + "' -ex 'info threads' 2>/dev/null");
    std::set<std::string> ids;
    std::regex lwp(R"(LWP (\d+))");
    for (std::sregex_iterator it(out.begin(), out.end(), lwp), end; it != end; ++it)
        ids.insert((*it)[1]);
    return ids;
}

std::string Beat(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(DumpTest, TheDumpRoadKeepsACoreOfEveryThreadOfEveryMatchingProcess) {
    std::string name = "Dump-Target-" + std::to_string(getpid());
    std::string exe1 = Copy("a", name), exe2 = Copy("b", name);
    Target first({"chains:2:5", "wait:" + root_.Path("beat1")}, exe1);
    Target second({"threads:1", "wait:" + root_.Path("beat2")}, exe2);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_GT(second.Pid(), 0);
    // An old dump in the folder goes; the run's own stay.
    root_.WriteFile("fs/MachineData/Log/Tarvo/old/Thread_0x00000001.kdmp", "old");
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(c));

    plat::testing::RunResult r = plat::testing::RunTool("Kelvix", {"-d", "-n", upper});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("kelvix.exe ver 1.0.0.6\r\nCreating toolhelp snapshot.\r\n"
                                 "Toolhelp snapshot was created.\r\n"));
    for (Target* t : {&first, &second}) {
        std::string line = "PID: " + std::to_string(t->Pid()) +
                           ", Threads: " + std::to_string(t->Threads().size()) + " Exe: " + name +
                           "\r\n";
        EXPECT_THAT(r.out, HasSubstr(line + "Trying to dump " + name + "...\r\n" + line));
        for (const std::string& tid : t->Threads()) {
            char dumping[96];
            snprintf(dumping, sizeof dumping, "Dumping thread %d, %s (0x%08lx)...\r\n", t->Pid(),
                     tid.c_str(), std::stol(tid));
            EXPECT_THAT(r.out, HasSubstr(dumping));
        }
    }
    EXPECT_THAT(r.out, HasSubstr("Dumped 3 threads, failed to dump 0 threads, total = 3\r\n"));
    EXPECT_THAT(r.out, HasSubstr("Dumped 2 threads, failed to dump 0 threads, total = 2\r\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("ERROR")));

    // Both processes run on, untraced.
    std::string beats = Beat(root_.Path("beat1")) + Beat(root_.Path("beat2"));
    for (Target* t : {&first, &second}) {
        EXPECT_EQ(t->StatusField("TracerPid"), "0");
        EXPECT_EQ(t->ThreadStates().find('t'), std::string::npos);
    }
    // Their heartbeats go on (given time on a loaded machine).
    bool beating = false;
    for (int i = 0; i < 500 && !beating; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        beating = Beat(root_.Path("beat1")) + Beat(root_.Path("beat2")) != beats;
    }
    EXPECT_TRUE(beating);

    // One core per thread, the owner's alone, that thread's registers first.
    struct stat sb;
    ASSERT_EQ(stat(Tarvo().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(Tarvo())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 5u);
    for (Target* t : {&first, &second}) {
        for (const std::string& tid : t->Threads()) {
            std::string path = Tarvo(ThreadFile(tid));
            ASSERT_EQ(stat(path.c_str(), &sb), 0) << path;
            EXPECT_EQ(sb.st_mode & 0777, 0600u);
            EXPECT_LE(sb.st_size, 0x4000000);
            Core core = ReadCore(path);
            ASSERT_TRUE(core.ok) << path;
            EXPECT_EQ(core.type, ET_CORE);
            EXPECT_EQ(core.machine, EM_386);
            ASSERT_EQ(core.prstatus.size(), t->Threads().size());
            EXPECT_EQ(std::to_string(core.prstatus[0]), tid);
        }
    }
    // gdb reads a core with the process's threads, the asked one current and
    // in its call chain.
    std::string chainTid;
    for (const std::string& tid : first.Threads())
        if (tid != std::to_string(first.Pid())) chainTid = tid;
    std::string core = Tarvo(ThreadFile(chainTid));
    EXPECT_EQ(GdbThreads(exe1, core), first.Threads());
    std::string bt = Shell("gdb -batch -nx -c '" + core + "' '" + exe1 + "' -ex bt 2>/dev/null");
    EXPECT_THAT(bt, HasSubstr("kelvix_chain (n=5)"));
    EXPECT_THAT(bt, HasSubstr("kelvix_chain (n=0)"));

    // The platform's folders and list are empty again; the settings stay.
    EXPECT_TRUE(std::filesystem::is_empty(root_.Path("fs/MachineData/Log/DumpFiles")));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\ErrorReporting\\DumpFiles", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    WCHAR valueName[MAX_PATH];
    DWORD chars = MAX_PATH;
    EXPECT_EQ(RegEnumValueW(key, 0, valueName, &chars, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\ErrorReporting\\DumpSettings", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    BYTE folder[128];
    DWORD type = 0, size = sizeof folder;
    ASSERT_EQ(RegQueryValueExW(key, u"DumpDirectory", nullptr, &type, folder, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(folder), size / 2),
              u"\\MachineData\\Log\\DumpFiles");
    RegCloseKey(key);
    for (auto [k, n, v] : {std::tuple{u"DumpSettings", u"DumpEnabled", 1u},
                           {u"DumpSettings", u"MaxDiskUsage", 0x4000000u},
                           {u"DumpSettings", u"MaxDumpSize", 0x4000000u},
                           {u"DumpSettings", u"MaxLogFileSize", 0x4000000u},
                           {u"DumpSettings", u"DumpType", 1u},
                           {u"UploadSettings", u"DontUpload", 1u},
                           {u"UploadSettings", u"NoConsentRequired", 1u}}) {
        DWORD value = 0;
        EXPECT_TRUE(
            plat::RegistryReadDword(std::u16string(u"System\\ErrorReporting\\") + k, n, &value));
        EXPECT_EQ(value, v);
    }
}

TEST_F(DumpTest, FailedAndUnlistedCapturesAreCountedAndTheWaitEnds) {
    std::string name = "Fail-Target-" + std::to_string(getpid());
    std::string exe = Copy("a", name);
    Target target({"threads:1", "wait:" + root_.Path("beat")}, exe);
    ASSERT_GT(target.Pid(), 0);
    // A larger registry value than the minimum stays; one of the wrong type
    // is written afresh.
    root_.WriteFile("registry",
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\ErrorReporting\\DumpSettings]\n"
                    "\"MaxDiskUsage\"=dword:08000000\n\"MaxDumpSize\"=hex:01,02\n");
    root_.WriteProfile(
        "time_scale = 0.01\n"
        "[[faults]]\ndevice = \"ErrorReporting\"\nrequest = \"capture\"\n"
        "error = 5\ncall = 1\n"
        "[[faults]]\ndevice = \"ErrorReporting\"\nrequest = \"list\"\n"
        "error = 0\ncall = 1\n");
    plat::testing::RunResult r = plat::testing::RunTool("Kelvix", {"-d", "-n", name});
    EXPECT_THAT(r.out, HasSubstr("Dump attempt returned 0x5 (5)...\r\n"));
    EXPECT_THAT(r.out, HasSubstr(std::string(30, '.') + "\r\nNo dump file was listed for thread"));
    // The capture that was never listed left no .kdmp: it failed too.
    EXPECT_THAT(r.out, HasSubstr("Dumped 0 threads, failed to dump 2 threads, total = 2\r\n"));
    EXPECT_TRUE(std::filesystem::is_empty(Tarvo()));
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
    DWORD value = 0;
    EXPECT_TRUE(
        plat::RegistryReadDword(u"System\\ErrorReporting\\DumpSettings", u"MaxDiskUsage", &value));
    EXPECT_EQ(value, 0x8000000u);
    EXPECT_TRUE(
        plat::RegistryReadDword(u"System\\ErrorReporting\\DumpSettings", u"MaxDumpSize", &value));
    EXPECT_EQ(value, 0x4000000u);

    // No process to dump: none of that name, no snapshot, no thread walk.
    const std::string none =
        "ERROR: Failed to create kdmps, could not find a matching "
        "process!  Were your command line arguments correct?\r\n";
    struct Case {
        std::string profile, name, line;
    } cases[] = {
        {"", "no-such-program.exe", "Toolhelp snapshot was created.\r\n"},
        {"[[faults]]\ndevice = \"toolhelp\"\nrequest = \"snapshot\"\nerror = 8\n", name,
         "Creating toolhelp snapshot.\r\nfailed to create toolhelp snapshot.\r\n" + none},
        {"[[faults]]\ndevice = \"toolhelp\"\nrequest = \"threads\"\nerror = 31\n", name,
         "Trying to dump " + name + "...\r\n"},
    };
    for (const Case& c : cases) {
        root_.WriteProfile(c.profile);
        r = plat::testing::RunTool("Kelvix", {"-d", "-n", c.name});
        EXPECT_THAT(r.out, HasSubstr(c.line)) << c.profile;
        EXPECT_THAT(r.out, HasSubstr(none)) << c.profile;
        EXPECT_THAT(r.out, Not(HasSubstr("Dumping thread"))) << c.profile;
    }
    EXPECT_THAT(r.out, HasSubstr("Failed to get the thread information 31 (1f)\r\n"));
}

TEST_F(DumpTest, TheConsoleDumpsStoppedThreadsWithinTheMaximumDumpSize) {
    Target target({"chains:1:6", "wait:" + root_.Path("beat")});
    pid_t pid = target.Pid();
    ASSERT_GT(pid, 0);
    // Not configured by the console road: the registry's bound holds.
    root_.WriteFile("registry",
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\ErrorReporting\\DumpSettings]\n"
                    "\"MaxDumpSize\"=dword:00020000\n");
    LiveSession kelvix;
    ASSERT_TRUE(kelvix.Start(
        {"-attach", "-pid", std::to_string(pid), "-cmd", "break;!dump;~*e!dump;g;exit"}));
    EXPECT_EQ(kelvix.Finish(), 0);
    const std::string& out = kelvix.Output();
    EXPECT_THAT(out, HasSubstr(">!dump\r\nDumpfile created...\r\n"));
    for (const std::string& tid : target.Threads()) {
        char line[64];
        snprintf(line, sizeof line, "Dumpfile of thread 0x%08lx created.\r\n", std::stol(tid));
        EXPECT_THAT(out, HasSubstr(line));
        std::string path = Tarvo(ThreadFile(tid));
        struct stat sb;
        ASSERT_EQ(stat(path.c_str(), &sb), 0) << out;
        EXPECT_LE(sb.st_size, 0x20000);
        Core core = ReadCore(path);
        ASSERT_EQ(core.prstatus.size(), 2u);
        EXPECT_EQ(std::to_string(core.prstatus[0]), tid);
    }
    // Within the bound the stacks in use come first: the chain is still there.
    std::string chainTid;
    for (const std::string& tid : target.Threads())
        if (tid != std::to_string(pid)) chainTid = tid;
    std::string bt = Shell("gdb -batch -nx -c '" + Tarvo(ThreadFile(chainTid)) + "' '" +
                           KELVIX_TARGET_DIR + "/kelvix_target' -ex bt 2>/dev/null");
    EXPECT_THAT(bt, HasSubstr("kelvix_chain (n=6)"));
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
}

TEST_F(DumpTest, ACrashHeldByItsHandlerIsDumpedWhereItFaulted) {
    std::string name = "Crash-Target-" + std::to_string(getpid());
    std::string exe = Copy("a", name);
    Target target({"crashheld"}, exe);
    ASSERT_GT(target.Pid(), 0);
    plat::testing::RunResult r = plat::testing::RunTool("Kelvix", {"-d", "-n", name});
    EXPECT_THAT(r.out, HasSubstr("Dumped 1 threads, failed to dump 0 threads, total = 1\r\n"));
    std::string core = Tarvo(ThreadFile(std::to_string(target.Pid())));
    std::string bt = Shell("gdb -batch -nx -c '" + core + "' '" + exe + "' -ex bt 2>/dev/null");
    EXPECT_THAT(bt, HasSubstr("<signal handler called>"));
    EXPECT_THAT(bt, HasSubstr("Crash ()"));
    EXPECT_EQ(target.StatusField("TracerPid"), "0");
}

}  // namespace

TEST(DeleteDirectoryContentsTest, FilesAndFoldersGoLinksGoAndWhatTheyPointToStays) {
    plat::testing::TempDeviceRoot root;
    const std::string tarvo = "fs/MachineData/Log/Tarvo/";
    root.WriteFile(tarvo + "Thread_0x00000001.kdmp", "old");
    root.WriteFile(tarvo + "old/Thread_0x00000002.kdmp", "old");
    std::filesystem::create_directories(root.Path(tarvo + "empty"));
    root.WriteFile("fs/MachineData/Log/inroot/keep.txt", "keep");
    std::filesystem::create_directory_symlink("../inroot", root.Path(tarvo + "linkin"));
    std::filesystem::create_symlink("../inroot/keep.txt", root.Path(tarvo + "filelink"));
    std::filesystem::create_directory_symlink("../../inroot", root.Path(tarvo + "old/linkin"));
    DeleteDirectoryContents(u"\\MachineData\\Log\\Tarvo");
    std::set<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(root.Path(tarvo)))
        left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{"empty"});
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/inroot/keep.txt"), "keep");
}
