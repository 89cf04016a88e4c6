// Helpers for tests: a fresh simulated device in a temporary folder, and a way
// to run a tool's binary against it and collect what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/profile.h"
#include "platform/root.h"

extern char** environ;

namespace plat::testing {

// A fresh device root for one test: FORMATTER_ROOT points at a new temporary
// folder while the object lives, and the layer's caches are reset.
class TempDeviceRoot {
public:
    explicit TempDeviceRoot(const std::string& profile = "") {
        char tmpl[] = "/tmp/formatter-test-XXXXXX";
        char* dir = mkdtemp(tmpl);
        path_ = dir ? dir : "/tmp/formatter-test-fallback";
        setenv("FORMATTER_ROOT", path_.c_str(), 1);
        if (!profile.empty()) WriteProfile(profile);
        Reset();
        KeepRequestLog(true);  // tests read the requests in process
    }
    ~TempDeviceRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        unsetenv("FORMATTER_ROOT");
        Reset();
    }
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes device.toml and makes the layer read it afresh.
    void WriteProfile(const std::string& text) {
        std::ofstream(path_ + "/device.toml") << text;
        Reset();
    }
    void WriteFile(const std::string& relative, const std::string& content) const {
        std::filesystem::path p(path_ + "/" + relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(path_ + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void Reset() {
        ResetDeviceRoot();
        ResetProfile();
        ResetDevices();
        ClearRequestLog();
    }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;  // -1: did not exit in time (it was killed) or could not start
    std::string out;
    std::string err;
};

// The folder of the suite's binaries (build/bin), from FORMATTER_BIN.
inline std::string BinDir() {
    const char* b = getenv("FORMATTER_BIN");
    return b ? b : "build/bin";
}

// Runs a program with arguments, the current environment (FORMATTER_ROOT
// included), optional standard input, and a time limit in seconds.
inline RunResult Run(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "", int timeoutSeconds = 60) {
    RunResult r;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return r;
    }
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true, killed = false;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
        if (ms <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, static_cast<nfds_t>(n), ms) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inPipe[1]) {
                ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written >= input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == outPipe[0] ? r.out : r.err;
            if (got > 0) {
                dst.append(buf, static_cast<size_t>(got));
            } else {
                if (fds[i].fd == outPipe[0]) outOpen = false;
                else errOpen = false;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!killed && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// A program running in the background for the length of a test (a server a
// test talks to), with standard input from /dev/null and its output in files
// (an empty path: /dev/null). Killed when the object goes if still running.
class Background {
public:
    Background() = default;
    ~Background() { Kill(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outPath = "", const std::string& errPath = "") {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }

    bool Running() { return pid_ > 0 && !Reap(false); }
    pid_t Pid() const { return pid_; }

    // Waits up to `ms` for the program to end: true when it has ended, with its
    // exit code in *code (-1 when a signal ended it).
    bool Wait(int ms, int* code = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0 && !Reap(false)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            usleep(5000);
        }
        if (code) *code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        return ended_;
    }

    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        Reap(true);
    }

private:
    bool Reap(bool block) {
        int status = 0;
        if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
        pid_ = -1;
        status_ = status;
        ended_ = true;
        return true;
    }
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Runs one of the suite's tools from BinDir().
inline RunResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                         const std::string& input = "", int timeoutSeconds = 60) {
    return Run(BinDir() + "/" + tool, args, input, timeoutSeconds);
}

}  // namespace plat::testing
