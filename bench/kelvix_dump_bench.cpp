// Kelvix's thread dumps against one gcore: a 16-thread target dumped by
// "Kelvix -d" (one core of the whole process per thread, each copied into the
// Tarvo folder) and by `gcore` once, in the same run. Prints times and sizes,
// per dump and in all, and their ratios to gcore's.
//   kelvix_dump_bench [threads] [bin dir] [target dir]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "kelvix_bench_util.h"
#include "platform/test_support.h"

using namespace kelvix_bench;

namespace {
double RunTimed(const std::vector<std::string>& args, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    pid_t p = Spawn(args, out, false, nullptr);
    int status = 0;
    waitpid(p, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 16;
    if (argc > 2) g_bin = argv[2];
    if (argc > 3) g_targets = argv[3];
    plat::testing::TempDeviceRoot root;
    // A name of its own, so only this process matches.
    std::string exe = root.Path("kelvix_dump_target");
    std::filesystem::copy_file(g_targets + "/kelvix_target", exe);
    std::string out = root.Path("target");
    pid_t target =
        Spawn({exe, "chains:" + std::to_string(threads - 1) + ":20", "wait:" + root.Path("beat")},
              out, false, nullptr);
    if (!WaitText(out, "ready", 10000)) return 1;

    double kelvix =
        RunTimed({g_bin + "/Kelvix", "-d", "-n", "kelvix_dump_target"}, root.Path("kelvix"));
    uintmax_t kelvixBytes = 0;
    int dumps = 0;
    for (auto& e : std::filesystem::directory_iterator(root.Path("fs/MachineData/Log/Tarvo"))) {
        kelvixBytes += e.file_size();
        ++dumps;
    }
    std::string core = root.Path("gcore");
    double gcore = RunTimed({"gcore", "-o", core, std::to_string(target)}, root.Path("gcore.out"));
    uintmax_t gcoreBytes = 0;
    std::error_code ec;
    gcoreBytes = std::filesystem::file_size(core + "." + std::to_string(target), ec);
    kill(target, SIGKILL);
    waitpid(target, nullptr, 0);
    if (dumps == 0 || gcoreBytes == 0) {
        fprintf(stderr, "no dumps (%d) or no gcore core\n", dumps);
        return 1;
    }
    printf(
        "%d threads: Kelvix -d %.3f s for %d dumps, %ju bytes (%.3f s, %ju bytes each);\n"
        "gcore %.3f s, %ju bytes\n",
        threads, kelvix, dumps, kelvixBytes, kelvix / dumps, kelvixBytes / dumps, gcore,
        gcoreBytes);
    printf(
        "per dump: time Kelvix/gcore %.2f, size Kelvix/gcore %.3f; whole run: time %.2f, "
        "size %.3f\n",
        kelvix / dumps / gcore, static_cast<double>(kelvixBytes) / dumps / gcoreBytes,
        kelvix / gcore, static_cast<double>(kelvixBytes) / gcoreBytes);
    return 0;
}
