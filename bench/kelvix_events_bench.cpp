// The cost of following a busy debuggee: a target starts and joins 20,000
// threads alone, with Kelvix attached and with `strace -f` attached, in the
// same run. Prints both slow-down factors and their ratio (Kelvix no slower
// than strace: ratio at most 1.0).
//   kelvix_events_bench [threads] [bin dir] [target dir]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kelvix_bench_util.h"
#include "platform/test_support.h"

using namespace kelvix_bench;

namespace {

// One run of the target; `peer` is "", "kelvix" or "strace". Milliseconds of churn.
long RunOnce(const std::string& dir, int threads, const std::string& peer) {
    std::string trigger = dir + "/go-" + peer, out = dir + "/target-" + peer;
    unlink(trigger.c_str());
    pid_t target = Spawn({g_targets + "/kelvix_target", "trigger:" + trigger,
                          "churn:" + std::to_string(threads)},
                         out, false, nullptr);
    if (!WaitText(out, "ready", 5000)) return -1;
    pid_t watcher = -1;
    int in = -1;
    std::string watcherOut = dir + "/peer-" + peer;
    if (peer == "kelvix") {
        watcher = Spawn({g_bin + "/Kelvix", "-attach", "-pid", std::to_string(target)}, watcherOut,
                        true, &in);
        WaitText(watcherOut, "Ready!", 20000);
    } else if (peer == "strace") {
        watcher = Spawn({"strace", "-f", "-qq", "-e", "trace=none", "-p", std::to_string(target)},
                        watcherOut, false, nullptr);
        usleep(500000);
    }
    std::ofstream(trigger) << "go";
    int status = 0;
    waitpid(target, &status, 0);
    long ms = -1;
    std::string text = Read(out);
    size_t at = text.find("churn ");
    if (at != std::string::npos) ms = atol(text.c_str() + at + 6);
    if (in >= 0) {
        if (write(in, "exit\n", 5) < 0) {
        }
        close(in);
    }
    if (watcher > 0) {
        for (int i = 0; i < 400 && waitpid(watcher, &status, WNOHANG) == 0; ++i) usleep(10000);
        kill(watcher, SIGKILL);
        waitpid(watcher, &status, 0);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 20000;
    if (argc > 2) g_bin = argv[2];
    if (argc > 3) g_targets = argv[3];
    plat::testing::TempDeviceRoot root;
    long alone = RunOnce(root.path(), threads, "");
    long kelvix = RunOnce(root.path(), threads, "kelvix");
    long strace = RunOnce(root.path(), threads, "strace");
    if (alone <= 0 || kelvix <= 0 || strace <= 0) {
        printf("a run failed: alone %ld ms, kelvix %ld ms, strace %ld ms\n", alone, kelvix, strace);
        return 1;
    }
    double fk = static_cast<double>(kelvix) / alone, fs = static_cast<double>(strace) / alone;
    printf("%d threads started and joined: alone %ld ms, under Kelvix %ld ms, under strace -f %ld ms\n",
           threads, alone, kelvix, strace);
    printf("slow-down: Kelvix %.2fx, strace %.2fx; Kelvix/strace %.2f (target: at most 1.0)\n", fk,
           fs, fk / fs);
    return 0;
}
