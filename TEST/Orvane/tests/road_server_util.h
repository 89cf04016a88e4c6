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
        if (!proc_.Start(plat::testing::BinDir() + "/Orvane", args, root_.Path("orvane.out"),
                         root_.Path("orvane.log")))
            return false;
        port_ = hostc::WaitForPortFile(root_.Path("run/ports/22"), 10000);
        return port_ > 0;
    }

    std::unique_ptr<hostc::Channel> Connect() {
        std::string error;
        return hostc::Channel::ConnectTcp("127.0.0.1", port_, 10000, &error);
    }

    // True when the server exits by itself within `ms`; its exit code in *code.
    bool Exited(int ms, int* code = nullptr) {
        int c = -1;
        if (!proc_.Wait(ms, &c)) return false;
        exitCode_ = c;
        if (code) *code = c;
        return true;
    }

    // Sends a kill and waits for the server to end; kills it if it does not.
    void Stop() {
        if (!proc_.Running()) return;
        if (auto ch = Connect()) ch->Send(ID_KILL_SERVER, nullptr, 0);
        if (!Exited(5000)) proc_.Kill();
    }

    // The server's debug output and console so far.
    std::string Log() const { return root_.ReadFile("orvane.log"); }
    std::string Console() const { return root_.ReadFile("orvane.out"); }
    plat::testing::TempDeviceRoot& root() { return root_; }
    pid_t Pid() const { return proc_.Pid(); }
    bool ExitedCleanly() const { return exitCode_ == 0; }

  private:
    plat::testing::TempDeviceRoot root_;
    plat::testing::Background proc_;
    int port_ = -1;
    int exitCode_ = -1;
};

}  // namespace roadtest
