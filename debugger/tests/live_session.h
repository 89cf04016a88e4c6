// A Kelvix run against a real process: its console is a pipe the test types
// into, its output is read as it comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support.h"

// Runs Kelvix and a target program as real processes and gives the tests a grip on both.
// LiveSession starts Kelvix with pipes for its console: Send types into one, while WaitFor and
// Finish read the other into a single growing text. Target starts the program to be debugged,
// waits for its ready line and reads its threads, states and tracer from /proc. Start must come
// before the other session calls, and a test needs Finish to learn the exit code. TracingAllowed
// and Shell support the tests around these two.
extern char** environ;

// Owns the child process and the test's ends of both pipes; -1 marks one that is not held or has
// been given up.
class LiveSession {
public:
    // Kills and reaps a Kelvix that is still there, for instance after a failed assertion, so that
    // it does not outlive the test. After a successful Finish pid_ is -1 and this step is skipped.
    ~LiveSession() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool Start(const std::vector<std::string>& args) {
        int inPipe[2], outPipe[2];
        if (pipe(inPipe) || pipe(outPipe)) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
        // The child keeps just descriptors 0 to 2. If it kept the write end of its own input, it
        // would never see that input end.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<std::string> all{plat::testing::BinDir() + "/Kelvix"};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of `all`, which must stay unchanged until the
        // spawn.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(inPipe[0]);
        // While the test held this write end, reading would never report the end of Kelvix's
        // output.
        close(outPipe[1]);
        in_ = inPipe[1];
        out_ = outPipe[0];
        // Writing to a Kelvix that has ended then fails in Send instead of killing the test
        // program. The setting holds for the whole process.
        signal(SIGPIPE, SIG_IGN);
        return rc == 0;
    }
    // Reads until `text` has appeared (true) or `ms` have passed.
    bool WaitFor(const std::string& text, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Searches everything read so far, so text that arrived before the call counts as well.
        while (output_.find(text) == std::string::npos) {
            // The remaining time is worked out anew each round; a steady trickle of output cannot
            // push the deadline back.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || !ReadSome(left)) return output_.find(text) != std::string::npos;
        }
        return true;
    }
    void Send(const std::string& line) {
        std::string l = line + "\n";
        if (write(in_, l.data(), l.size()) < 0) {
        }
    }
    // Ends the input and waits for Kelvix to end; its exit code, -1 if it did not.
    int Finish(int ms = 20000) {
        if (in_ >= 0) close(in_);
        in_ = -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Stops at the first 100 ms of silence, or when the output ends. The loop below goes on
        // reading, so Kelvix does not block on a full pipe while it is waited for.
        while (std::chrono::steady_clock::now() < deadline && ReadSome(100)) {
        }
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The process is reaped and its id may be given out again, so the destructor must
                // not signal it.
                pid_ = -1;
                while (ReadSome(10)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // pid_ stays set on a time-out, which leaves the killing to the destructor.
            if (std::chrono::steady_clock::now() > deadline) return -1;
            ReadSome(20);
        }
    }
    const std::string& Output() const { return output_; }

private:
    // False at the end of the output or on a time-out.
    bool ReadSome(int ms) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string output_;
};

// A target program started for a test, and facts about it from /proc.
class Target {
public:
    // `program`: another copy of the target program to run (a name of its own).
    explicit Target(const std::vector<std::string>& steps, const std::string& program = "") {
        std::string dir = KELVIX_TARGET_DIR;
        char tmpl[] = "/tmp/kelvix-target-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        outPath_ = tmpl;
        running_.Start(program.empty() ? dir + "/kelvix_target" : program, steps, outPath_);
        // Waits at most 500 times 10 ms, about 5 s. A target that never gets ready is not reported
        // here.
        for (int i = 0; i < 500 && ReadOut().find("ready") == std::string::npos; ++i) usleep(10000);
    }
    ~Target() { unlink(outPath_.c_str()); }
    // Takes the second word of the output as the process id. Without a number there the result is
    // 0, which tests check before they rely on it.
    pid_t Pid() {
        std::istringstream in(ReadOut());
        std::string word;
        int pid = 0;
        in >> word >> pid;
        return pid;
    }
    plat::testing::Background& Process() { return running_; }
    // The main thread has an entry too, so a target started with three extra threads yields four
    // ids.
    std::set<std::string> Threads() {
        std::set<std::string> ids;
        std::string dir = "/proc/" + std::to_string(Pid()) + "/task";
        for (auto& e : std::filesystem::directory_iterator(dir)) ids.insert(e.path().filename());
        return ids;
    }
    std::string StatusField(const std::string& name) {
        std::ifstream in("/proc/" + std::to_string(Pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 2);
        // Reached when no line has that name, or the process is gone.
        return "";
    }
    // The scheduler states of its threads ("t" is a tracing stop).
    std::string ThreadStates() {
        std::string states;
        for (const std::string& tid : Threads()) {
            std::ifstream in("/proc/" + std::to_string(Pid()) + "/task/" + tid + "/stat");
            std::string all((std::istreambuf_iterator<char>(in)), {});
            // The name in parentheses may itself hold blanks or a closing parenthesis, so the last
            // one counts: in "17 (a) b) S 1" the state is the S two places after it.
            size_t close = all.rfind(')');
            if (close != std::string::npos && close + 2 < all.size()) states += all[close + 2];
        }
        return states;
    }

private:
    std::string ReadOut() {
        std::ifstream in(outPath_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string outPath_;
    plat::testing::Background running_;
};

// Whether this machine lets a process trace another.
inline bool TracingAllowed() {
    pid_t child = fork();
    if (child == 0) {
        // The child merely waits to be traced; it must not go on into the test program's code.
        pause();
        _exit(0);
    }
    bool ok = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return ok;
}

// Runs a command line and returns what it printed.
inline std::string Shell(const std::string& command) {
    // Collects standard output alone; a command that should show its errors needs 2>&1. The result
    // is empty if the command could not be started.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}
