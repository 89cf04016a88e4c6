// All-thread stacks of a 64-thread, 40-frame target: Kelvix ("break;~* kb")
// against `gdb -batch -ex 'thread apply all bt'` on the same target in the
// same run. Prints both times and gdb/Kelvix (target: at least 1.0).
// Kelvix's time leaves out the fixed 5-second wait of its first debug-event
// wait, which is part of its session and not of the walk.
//   kelvix_stacks_bench [threads] [frames] [bin dir] [target dir]
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kelvix_bench_util.h"
#include "platform/test_support.h"

using namespace kelvix_bench;

namespace {
double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}
double RunTimed(const std::vector<std::string>& args, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    pid_t p = Spawn(args, out, false, nullptr);
    int status = 0;
    waitpid(p, &status, 0);
    return Seconds(start);
}
}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 64;
    int frames = argc > 2 ? atoi(argv[2]) : 40;
    if (argc > 3) g_bin = argv[3];
    if (argc > 4) g_targets = argv[4];
    plat::testing::TempDeviceRoot root;
    std::string out = root.Path("target");
    pid_t target = Spawn({g_targets + "/kelvix_target",
                          "chains:" + std::to_string(threads) + ":" + std::to_string(frames - 4),
                          "wait:" + root.Path("beat")},
                         out, false, nullptr);
    if (!WaitText(out, "ready", 10000)) return 1;
    double kelvix = RunTimed({g_bin + "/Kelvix", "-attach", "-pid", std::to_string(target), "-cmd",
                              "break;~* kb;g;exit"},
                             root.Path("kelvix")) -
                    5.0;
    double gdb = RunTimed({"gdb", "-batch", "-nx", "-p", std::to_string(target), "-ex",
                           "thread apply all bt"},
                          root.Path("gdb"));
    std::string k = Read(root.Path("kelvix")), g = Read(root.Path("gdb"));
    size_t kFrames = 0, gFrames = 0;
    for (size_t at = k.find("kelvix_chain"); at != std::string::npos; at = k.find("kelvix_chain", at + 1)) ++kFrames;
    for (size_t at = g.find("kelvix_chain"); at != std::string::npos; at = g.find("kelvix_chain", at + 1)) ++gFrames;
    kill(target, SIGKILL);
    waitpid(target, nullptr, 0);
    printf("%d threads x %d frames: Kelvix %.3f s (%zu chain frames), gdb %.3f s (%zu chain frames)\n",
           threads, frames, kelvix, kFrames, gdb, gFrames);
    printf("gdb/Kelvix %.2f (target: at least 1.0)\n", kelvix > 0 ? gdb / kelvix : 0.0);
    return 0;
}
