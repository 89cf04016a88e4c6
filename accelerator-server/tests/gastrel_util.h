// Helpers of the accelerator server's tests: the program against a test
// device with its debug output and console in files, a client connection,
// and the accelerator's request log as the driver saw it.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_client.h"
#include "hwa_job.h"
#include "platform/hwa.h"
#include "platform/test_support.h"

namespace gastrel_test {

constexpr int kWaitMs = 10000;

class Server {
  public:
    Server(const std::string& profile, const std::vector<std::string>& args = {})
        : root_(profile + "\n[network.ports]\n22 = 0\n") {
        proc_.Start(plat::testing::BinDir() + "/Gastrel", args, root_.Path("console.txt"),
                    root_.Path("debug.txt"));
    }

    std::unique_ptr<hostc::Channel> Connect() {
        const int port = hostc::WaitForPortFile(root_.Path("run/ports/22"), kWaitMs);
        if (port <= 0) return nullptr;
        std::string error;
        return hostc::Channel::ConnectTcp("127.0.0.1", port, kWaitMs, &error);
    }

    // The exit code once the program ended within the wait, else -1.
    int WaitExit() {
        int code = -1;
        return proc_.Wait(kWaitMs, &code) ? code : -1;
    }
    bool Running() { return proc_.Running(); }

    std::string Log() const { return root_.ReadFile("debug.txt"); }
    std::string Console() const { return root_.ReadFile("console.txt"); }
    bool WaitForLog(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    struct Request {
        uint32_t code;
        uint32_t w[hwa::kArgWords];
    };
    // The compress and decompress requests the accelerator carried out.
    std::vector<Request> Requests() const {
        const std::string bytes = root_.ReadFile("run/hwa1/requests.bin");
        std::vector<Request> out;
        for (size_t at = 0; at + 4 + hwa::kArgBytes <= bytes.size(); at += 4 + hwa::kArgBytes) {
            Request r;
            std::memcpy(&r.code, bytes.data() + at, 4);
            std::memcpy(r.w, bytes.data() + at + 4, hwa::kArgBytes);
            out.push_back(r);
        }
        return out;
    }

    plat::testing::TempDeviceRoot& root() { return root_; }

  private:
    plat::testing::TempDeviceRoot root_;
    plat::testing::Background proc_;
};

inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

inline uint32_t Word(const hostc::Message& m) {
    uint32_t v = 0;
    if (m.payload.size() >= 4) std::memcpy(&v, m.payload.data(), 4);
    return v;
}

}  // namespace gastrel_test
