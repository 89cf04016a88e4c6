// Runs the real video server in the background on a fresh device root, with
// its port 22 on an ephemeral host port, for tests that talk to it as a host
// client does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_client.h"
#include "platform/test_support.h"
#include "svr_ids.h"

namespace roadtest {

class ServerRun {
  public:
    // `profile` is added to device.toml after the port map.
    explicit ServerRun(const std::string& profile = "")
        : root_("time_scale = 0.01\n" + profile + "\n[network.ports]\n22 = 0\n") {}
    ~ServerRun() { Stop(); }

    // Starts Orvane with `args`; false when it did not record its port.
    bool Start(const std::vector<std::string>& args) {
        std::string program = plat::testing::BinDir() + "/Orvane";
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, root_.Path("orvane.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, root_.Path("orvane.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        port_ = hostc::WaitForPortFile(root_.Path("run/ports/22"), 10000);
        return port_ > 0;
    }

    std::unique_ptr<hostc::Channel> Connect() {
        std::string error;
        return hostc::Channel::ConnectTcp("127.0.0.1", port_, 10000, &error);
    }

    // True when the server exits by itself within `ms`; its exit code in *code.
    bool Exited(int ms, int* code = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                exitStatus_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (code) *code = WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1;
        return true;
    }

    // Sends a kill and waits for the server to end; kills it if it does not.
    void Stop() {
        if (pid_ <= 0) return;
        if (auto ch = Connect()) ch->Send(ID_KILL_SERVER, nullptr, 0);
        if (!Exited(5000)) {
            kill(pid_, SIGKILL);
            Exited(5000);
        }
    }

    // The server's debug output and console so far.
    std::string Log() const { return root_.ReadFile("orvane.log"); }
    std::string Console() const { return root_.ReadFile("orvane.out"); }
    plat::testing::TempDeviceRoot& root() { return root_; }
    bool ExitedCleanly() const { return WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0; }

  private:
    plat::testing::TempDeviceRoot root_;
    pid_t pid_ = -1;
    int port_ = -1;
    int exitStatus_ = 0;
};

}  // namespace roadtest
