// All-thread stacks of a 64-thread, 40-frame target: Kelvix ("break;~* kb")
// against gdb's `thread apply all bt` on the same stopped target, in
// interleaved rounds of one run.
//
// The figure compared is the walk alone. Kelvix's walk runs from the moment
// its first "BEGIN NATIVE CALLSTACK" line reaches the terminal to the moment
// its last "END NATIVE CALLSTACK" line does (its output is a terminal, so
// every line goes out as it is written). gdb's walk is its own clock around
// `thread apply all bt`, after the attach has read the symbols; gdb writes to
// a terminal too. Kelvix's walk with its set-up (from the echo of "~* kb":
// the modules reported to libdwfl and the first thread's walk, done before the
// first stack is printed) is printed beside. The whole sessions (Kelvix's holds the fixed 5-second
// first wait and the 250 ms console waits of its event loop) are printed beside.
//   kelvix_stacks_bench [threads] [frames] [rounds] [bin dir] [target dir]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "kelvix_bench_util.h"
#include "platform/test_support.h"

using namespace kelvix_bench;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One program run with its output on a terminal of its own, read as it comes.
struct TerminalRun {
    std::string output;
    double session = 0;                    // start to end, seconds
    double command = -1;                   // when the "~* kb" echo arrived
    double firstBegin = -1, lastEnd = -1;  // when those lines arrived
};

TerminalRun RunOnTerminal(const std::vector<std::string>& args, size_t ends) {
    TerminalRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master)) return run;
    std::string slave = ptsname(master);
    termios raw{};
    int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(s, &raw);
    cfmakeraw(&raw);
    tcsetattr(s, TCSANOW, &raw);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, s, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, s);
    posix_spawn_file_actions_addclose(&fa, master);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(s);
    char buf[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the terminal closes when the program ends
        auto now = Clock::now();
        size_t tail = run.output.size() > 64 ? run.output.size() - 64 : 0;
        run.output.append(buf, static_cast<size_t>(n));
        if (run.command < 0 && run.output.find(">~* kb", tail) != std::string::npos)
            run.command = Since(start, now);
        if (run.firstBegin < 0 &&
            run.output.find("BEGIN NATIVE CALLSTACK", tail) != std::string::npos)
            run.firstBegin = Since(start, now);
        if (run.lastEnd < 0 && ends && Count(run.output, "END NATIVE CALLSTACK") >= ends)
            run.lastEnd = Since(start, now);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.session = Since(start, Clock::now());
    close(master);
    return run;
}

struct Side {
    std::vector<double> walk, setup, session;
};

void Summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    printf("%-28s min %.3f  median %.3f  max %.3f\n", what, v.front(), v[v.size() / 2], v.back());
}

}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 64;
    int frames = argc > 2 ? atoi(argv[2]) : 40;
    int rounds = std::max(5, argc > 3 ? atoi(argv[3]) : 5);
    if (argc > 4) g_bin = argv[4];
    if (argc > 5) g_targets = argv[5];
    plat::testing::TempDeviceRoot root;
    std::string out = root.Path("target");
    pid_t target = Spawn({g_targets + "/kelvix_target",
                          "chains:" + std::to_string(threads) + ":" + std::to_string(frames - 4),
                          "wait:" + root.Path("beat")},
                         out, false, nullptr);
    if (!WaitText(out, "ready", 10000)) return 1;
    const size_t stacks = static_cast<size_t>(threads) + 1;
    const std::regex ourFrame(R"(\n0x[0-9a-f]{8}(?: 0x[0-9a-f]{8}){5}[^\n]*\n)");
    const std::regex gdbFrame(R"(\n#\d+ )");
    const std::regex gdbWalk(R"(walk ([0-9.]+))");
    Side kelvix, gdb;
    std::vector<double> ratios;
    printf("%d threads x %d frames, %d rounds, each side's walk and whole session in seconds\n",
           threads + 1, frames, rounds);
    for (int round = 1; round <= rounds; ++round) {
        double k = 0, kc = 0, ks = 0, g = 0, gs = 0;
        size_t kFrames = 0, gFrames = 0;
        auto runKelvix = [&] {
            TerminalRun r = RunOnTerminal({g_bin + "/Kelvix", "-attach", "-pid",
                                           std::to_string(target), "-cmd", "break;~* kb;g;exit"},
                                          stacks);
            k = r.lastEnd - r.firstBegin;
            kc = r.lastEnd - r.command;
            ks = r.session;
            std::string text = r.output;
            // A frame line ends where the next begins: count them one by one.
            for (size_t at = 0; (at = text.find("\n0x", at)) != std::string::npos; ++at) {
                size_t end = text.find('\n', at + 1);
                if (end == std::string::npos) break;
                std::string line = text.substr(at, end - at + 1);
                if (std::regex_match(line, ourFrame)) ++kFrames;
            }
        };
        auto runGdb = [&] {
            TerminalRun r = RunOnTerminal(
                {"gdb", "-batch", "-nx", "-p", std::to_string(target), "-ex",
                 "set style enabled off", "-ex", "python import time; t0 = time.perf_counter()",
                 "-ex", "thread apply all bt", "-ex",
                 "python print('walk %.6f' % (time.perf_counter() - t0))"},
                0);
            std::smatch m;
            if (std::regex_search(r.output, m, gdbWalk)) g = std::stod(m[1]);
            gs = r.session;
            for (std::sregex_iterator it(r.output.begin(), r.output.end(), gdbFrame), e; it != e;
                 ++it)
                ++gFrames;
        };
        // Who goes first changes from round to round.
        if (round % 2) {
            runKelvix();
            runGdb();
        } else {
            runGdb();
            runKelvix();
        }
        kelvix.walk.push_back(k);
        kelvix.setup.push_back(kc);
        kelvix.session.push_back(ks);
        gdb.walk.push_back(g);
        gdb.session.push_back(gs);
        double ratio = k > 0 ? g / k : 0;
        ratios.push_back(ratio);
        printf(
            "round %d: walk Kelvix %.3f (%zu frames)  gdb %.3f (%zu frames)  gdb/Kelvix %.2f"
            "   Kelvix with set-up %.3f   sessions Kelvix %.3f  gdb %.3f\n",
            round, k, kFrames, g, gFrames, ratio, kc, ks, gs);
        fflush(stdout);
    }
    kill(target, SIGKILL);
    waitpid(target, nullptr, 0);
    Summary("walk Kelvix", kelvix.walk);
    Summary("walk gdb", gdb.walk);
    Summary("walk Kelvix with set-up", kelvix.setup);
    Summary("walk gdb/Kelvix", ratios);
    Summary("session Kelvix", kelvix.session);
    Summary("session gdb", gdb.session);
    printf("gdb/Kelvix walk ratio, median of %d rounds: %.2f (at least 1.0: Kelvix as fast)\n",
           rounds, [&] {
               std::vector<double> r = ratios;
               std::sort(r.begin(), r.end());
               return r[r.size() / 2];
           }());
    return 0;
}
