// What the debugger's tests share: console capture and an engine run against
// the scripted debug backend.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debugger.h"
#include "platform/console_input.h"
#include "platform/debug_scripted.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "platform/wstr.h"

// Collects the console while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        old_ = plat::SetConsoleSink([this](std::string_view text) {
            std::lock_guard<std::mutex> g(lock_);
            text_.append(text);
        });
    }
    ~ConsoleCapture() { plat::SetConsoleSink(old_); }
    std::string Text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }

private:
    plat::OutputSink old_;
    std::mutex lock_;
    std::string text_;
};

// One session of the engine against a scripted process 100 with threads
// 0x1a0 and 0x1b0. Console lines come from `input`.
class EngineTest : public ::testing::Test {
protected:
    static constexpr DWORD kPid = 100;
    void SetUp() override {
        backend_ = std::make_shared<plat::ScriptedDebugBackend>();
        backend_->SetProcess(kPid);
        plat::SetDebugBackend(backend_);
    }
    void TearDown() override {
        plat::SetDebugBackend(nullptr);
        plat::SetConsoleInput(nullptr);
    }
    // The usual start: two threads and one module, as on attach.
    void AddAttachBurst() {
        backend_->AddCreateThread(kPid, 0x1a0, 0x5000);
        backend_->AddCreateThread(kPid, 0x1b0, 0x6000);
        backend_->SetWideString(0x9000, u"app.exe");
        backend_->AddLoadDll(kPid, 0x1a0, 0x10000, 0x9000);
    }
    // Runs the session to its end; returns the console text. After `input` the
    // engineer types "exit"; without `typeExit` the input just ends, and the
    // process ends with it.
    std::string Run(const std::string& script, std::vector<std::string> input = {},
                    bool typeExit = true) {
        if (typeExit) input.push_back("exit");
        auto lines = std::make_shared<std::vector<std::string>>(std::move(input));
        auto next = std::make_shared<size_t>(0);
        auto backend = backend_;
        plat::SetConsoleInput([lines, next, backend, typeExit](std::string* line) {
            usleep(50000);  // the events of the script come first
            if (*next >= lines->size()) {
                if (!typeExit && (*next)++ == lines->size()) {
                    DEBUG_EVENT gone{};
                    gone.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
                    gone.dwProcessId = kPid;
                    backend->AddEvent(gone);
                }
                return false;
            }
            *line = (*lines)[(*next)++];
            return true;
        });
        ConsoleCapture capture;
        {
            std::unique_ptr<CDebugger> debugger(CreateDebugger());
            debugger->QueueScript(plat::ToUtf16(script));
            debugger->Attach(kPid, 0);
        }
        return capture.Text();
    }
    plat::testing::TempDeviceRoot root_{"time_scale = 0.001\n"};
    std::shared_ptr<plat::ScriptedDebugBackend> backend_;
};

// The text between the first occurrence of `from` and the next of `to`.
inline std::string Between(const std::string& text, const std::string& from,
                           const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "";
    size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}
