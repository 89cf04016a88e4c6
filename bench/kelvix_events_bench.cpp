// The cost of following a busy debuggee: a target starts and joins 20,000
// threads alone, with Kelvix attached and with `strace -f` attached, in the
// same run. Prints both slow-down factors and their ratio (Kelvix no slower
// than strace: ratio at most 1.0).
//   kelvix_events_bench [threads] [bin dir] [target dir]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_support.h"

extern char** environ;

namespace {

std::string g_bin = "build/bin", g_targets = "build/tests/targets";

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, bool pipeIn, int* inFd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int p[2] = {-1, -1};
    if (pipeIn && pipe(p) == 0) {
        posix_spawn_file_actions_adddup2(&fa, p[0], 0);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addclose(&fa, p[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (p[0] >= 0) close(p[0]);
    if (inFd) *inFd = p[1];
    return pid;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool WaitText(const std::string& path, const std::string& text, int ms) {
    for (int i = 0; i < ms / 5; ++i) {
        if (Read(path).find(text) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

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
