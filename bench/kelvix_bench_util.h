// What the Kelvix benchmarks share: starting programs and watching their output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvix_bench {

inline std::string g_bin = "build/bin", g_targets = "build/tests/targets";

// Starts a program with its output in `out`; with `pipeIn` its input is a
// pipe whose writing end goes to *inFd.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out, bool pipeIn, int* inFd) {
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

inline std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline bool WaitText(const std::string& path, const std::string& text, int ms) {
    for (int i = 0; i < ms / 5; ++i) {
        if (Read(path).find(text) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace kelvix_bench
