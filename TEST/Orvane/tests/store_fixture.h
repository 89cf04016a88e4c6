// In-process fixture for the session store and block receivers: a fresh device
// with the host link on, the server's channel open over it, the memory pool
// set up, and the debug output captured. Tests write a payload to the host end
// and then call the handler with its header, as the dispatcher would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_client.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_channel.h"
#include "svr_handlers.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_state.h"

class StoreTest : public ::testing::Test {
  protected:
    plat::testing::TempDeviceRoot root_{"[host_link]\nenabled = true\n"};
    hostc::LinkServer link_;
    std::unique_ptr<hostc::Channel> host_;
    std::string log_;

    void SetUp() override {
        plat::SetDebugSink([this](std::string_view s) { log_.append(s); });
        svrResetOptions();
        g_dummyDriverMode = 1;
        g_debugMsgLevel = 4;
        std::string err;
        std::filesystem::create_directories(root_.Path("run"));
        ASSERT_TRUE(link_.Listen(root_.Path("run/htc1.sock"), &err)) << err;
        ASSERT_EQ(tcpInit(0), 0);
        ASSERT_EQ(tcpListen(22), 1);
        host_ = link_.Accept(2000);
        ASSERT_TRUE(host_);
        ASSERT_EQ(svrGenConfigMemory(), 0);
        svrClearSessionState();
        log_.clear();
    }

    void TearDown() override {
        if (g_svrState.currentJob) run(svrRxEndJob, 200006, {});
        tcpClose();
        host_.reset();
        plat::SetDebugSink(nullptr);
        svrResetOptions();
    }

    // Sends `payload` from the host and runs the handler with a header that
    // announces `announced` bytes (by default the payload's size).
    template <class... Extra>
    void run(void (*handler)(CommandHeader*, Extra...), uint32_t id,
             const std::vector<uint8_t>& payload, Extra... extra) {
        runAnnounced(handler, id, payload, static_cast<uint32_t>(payload.size()), extra...);
    }
    template <class... Extra>
    void runAnnounced(void (*handler)(CommandHeader*, Extra...), uint32_t id,
                      const std::vector<uint8_t>& payload, uint32_t announced, Extra... extra) {
        if (!payload.empty()) {
            ASSERT_TRUE(host_->SendRaw(payload.data(), payload.size()));
        }
        CommandHeader hdr{id, announced};
        handler(&hdr, extra...);
    }

    // The words of a block as a payload.
    static std::vector<uint8_t> words(const std::vector<uint32_t>& w) {
        std::vector<uint8_t> b(w.size() * 4);
        if (!w.empty()) memcpy(b.data(), w.data(), b.size());
        return b;
    }
    template <class T>
    static std::vector<uint8_t> bytesOf(const T& t) {
        std::vector<uint8_t> b(sizeof t);
        memcpy(b.data(), &t, sizeof t);
        return b;
    }

    // A session with one job of `pages` pages and its first page described.
    void startJob(uint32_t pages, const ClientPageRecord& rec) {
        run(svrRxStartSession, 200000, std::vector<uint8_t>(8));
        run(svrRxLoadJob, 1001, words({pages}));
        run(svrRxLoadPage, 1002, bytesOf(rec));
    }

    SvrPage* page() { return g_svrState.currentJob ? g_svrState.currentJob->currentPage : nullptr; }

    bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }
};
