// Helpers of the server's tests: the kernel debug output captured in
// process, the server program run against a test device, argument vectors.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_client.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "platform/wstr.h"

namespace spine {

// Collects what the process writes to the kernel debug output.
class DebugCapture {
  public:
    DebugCapture() {
        old_ = plat::SetDebugSink([this](std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(text);
        });
    }
    ~DebugCapture() { plat::SetDebugSink(old_); }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

  private:
    plat::OutputSink old_;
    std::mutex mutex_;
    std::string text_;
};

// A wide argument vector with the program's name first.
class Args {
  public:
    explicit Args(std::initializer_list<const char*> args) {
        strings_.push_back(u"Orvane");
        for (const char* a : args) strings_.push_back(plat::ToUtf16(a));
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    Args(const Args&) = delete;  // the pointers point into this object
    Args& operator=(const Args&) = delete;
    int argc() const { return static_cast<int>(strings_.size()); }
    WCHAR** argv() { return pointers_.data(); }

  private:
    std::vector<std::u16string> strings_;
    std::vector<WCHAR*> pointers_;
};

// The server program running against the test device; its debug output goes
// to a file in the device root. Killed if still running at the end.
class ServerProcess {
  public:
    ServerProcess(const plat::testing::TempDeviceRoot& root, const std::vector<std::string>& args)
        : logPath_(root.Path("orvane.err")) {
        proc_.Start(plat::testing::BinDir() + "/Orvane", args, "", logPath_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() { return proc_.Running() || ended_; }

    // Waits up to timeoutMs for the program to end; its exit code, or -1.
    int WaitExit(int timeoutMs) {
        int code = -1;
        if (!proc_.Wait(timeoutMs, &code)) return -1;
        ended_ = true;
        return code;
    }
    bool Running() { return proc_.Running(); }

    // Waits up to timeoutMs until `text` is in the log; false when it is not.
    bool WaitForLog(const std::string& text, int timeoutMs = 5000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string Log() const {
        std::ifstream in(logPath_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string logPath_;
    plat::testing::Background proc_;
    bool ended_ = false;
};

// How many times `needle` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace spine
