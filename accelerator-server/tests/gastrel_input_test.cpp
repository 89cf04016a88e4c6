// The accelerator test server against bad input and clients that misbehave:
// what stops it, payloads longer than their buffers, clients that go away,
// a pool the broker does not give, the VDP masks' bounds.
#include <gtest/gtest.h>

#include "gastrel_util.h"

namespace {

using namespace hwa_wire;
using gastrel_test::Count;
using gastrel_test::kWaitMs;
using gastrel_test::Server;

// The session goes on: an end of job is echoed.
bool Echoes(hostc::Channel& c) {
    // ReadUntil hands back everything up to and including the ID_END_JOB echo, so a size of one
    // also proves that no stray reply was queued ahead of it.
    std::vector<hostc::Message> replies;
    std::string error;
    return c.Send(ID_END_JOB, nullptr, 0) &&
           hostc::ReadUntil(c, ID_END_JOB, kWaitMs, &replies, &error) && replies.size() == 1;
}

// Opens a connection of its own and runs a whole job, so callers first see to it that the earlier
// client's session has ended. A failed connection counts as a failed round trip.
bool RoundTrip(Server& server) {
    auto c = server.Connect();
    hostc::HwaRoundTrip result;
    hostc::HwaPage page;
    page.height = page.width = 64;
    return c && hostc::RunHwaRoundTrip(*c, page, kWaitMs, &result) && result.identical;
}

// Each case sends one bare header and expects the same ending: the connection closes, the process
// exits with 0, and the log shows the killed session and a normal shutdown. An unknown ID is no
// exception; 200001 is the 0x00030D41 in its log line.
TEST(GastrelServe, WhatStopsTheServer) {
    struct Case {
        uint32_t id;
        const char* logLine;
    } cases[] = {
        {ID_KILL_SERVER, "<svrProcChan>:svrProcChan(): Received kill command from client.\n"},
        {ID_SERVER_COMMAND, ""},
        {200001, "svrProcChan(): Unknown command ID=[0x00030D41].  Killing server.\n"},
        {ID_SESSION_DONE, "svrProcChan(): Unknown command ID=[0x00030D4A].  Killing server.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Every case ends the process, so each needs a server of its own.
        Server server("");
        auto channel = server.Connect();
        ASSERT_TRUE(channel);
        ASSERT_TRUE(channel->Send(c.id, nullptr, 0));
        // The log is read only after the close and the exit, so the shutdown lines are already in
        // it.
        EXPECT_TRUE(channel->WaitClosed(kWaitMs));
        EXPECT_EQ(server.WaitExit(), 0);
        const std::string log = server.Log();
        if (*c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        }
        // This command stops the server as the kill command does, but must not be logged as one.
        if (c.id == ID_SERVER_COMMAND) {
            EXPECT_EQ(log.find("Received kill command"), std::string::npos);
        }
        EXPECT_NE(log.find("\n\n ID_KILL_SESSION \r\n"), std::string::npos);
        EXPECT_NE(log.find("<_tmain>:Gastrel shutdown normally\n"), std::string::npos);
    }
}

// One server process lives through three departures at different points of a session. Its log
// grows across all of them, so each wait looks for a line that only its own kind of departure is
// expected to write.
TEST(GastrelServe, ClientsThatGoAwayLeaveTheServerServing) {
    Server server("");
    {
        // Between messages: the session ends (the reply to a gone client is harmless).
        auto c = server.Connect();
        ASSERT_TRUE(c && server.WaitForLog("<tcpListen>:==>tcpListen"));
        c->Close();
    }
    ASSERT_TRUE(server.WaitForLog("svrProcChan(): Client channel shut down\n"));
    {
        // In the middle of a payload.
        auto c = server.Connect();
        ASSERT_TRUE(c);
        // The header announces 1 MiB but only 1000 bytes follow before the channel goes out of
        // scope, which leaves the server waiting inside the payload.
        ASSERT_TRUE(c->SendHeader(ID_LOAD_PAGE_C_IMG, 1u << 20));
        std::vector<uint8_t> part(1000, 7);
        ASSERT_TRUE(c->SendRaw(part.data(), part.size()));
    }
    ASSERT_TRUE(server.WaitForLog("svrRxLoadPageData(): ERROR receiving PAGE DATA!\n"));
    {
        // Before the results of a compression are read.
        auto c = server.Connect();
        ASSERT_TRUE(c);
        hostc::HwaPage page;
        const uint32_t zero[2] = {0, 0};
        auto info = hostc::HwaPageInfo(page);
        ASSERT_TRUE(c->Send(ID_START_SESSION, zero, 8));
        ASSERT_TRUE(c->Send(ID_LOAD_PAGE, info.data(), 76));
        ASSERT_TRUE(c->Send(ID_GET_EVENTS_COMP, nullptr, 0));
    }
    // Each of the three ended its session, and the next client is served.
    for (int i = 0; i < 500 && Count(server.Log(), "\n\n ID_END_SESSION \r\n") < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // WaitForLog only tells whether a text is present, so the loop above polls the count instead,
    // sleeping 10 ms up to 500 times. The count is checked before RoundTrip, whose session would
    // add to it.
    EXPECT_EQ(Count(server.Log(), "\n\n ID_END_SESSION \r\n"), 3u);
    EXPECT_TRUE(RoundTrip(server));
    EXPECT_TRUE(server.Running());
}

TEST(GastrelServe, APayloadLongerThanItsBufferIsDrainedAndTheSessionGoesOn) {
    Server server("");
    auto c = server.Connect();
    ASSERT_TRUE(c);
    const uint32_t zero[2] = {0, 0};
    ASSERT_TRUE(c->Send(ID_START_SESSION, zero, 8));
    // One byte too many: 0x300001 is 3145729, against a buffer of 3145728. The refused bytes must
    // still be read off the stream, or the next header would be taken from the middle of the
    // payload and the echo would never come.
    ASSERT_TRUE(c->Send(ID_LOAD_PAGE_K_IMG, nullptr, 0x300001));
    ASSERT_TRUE(Echoes(*c));
    ASSERT_TRUE(c->Send(ID_LOAD_VDP_MASK_DATA, nullptr, 0x300000));  // exactly fits
    ASSERT_TRUE(Echoes(*c));
    ASSERT_TRUE(c->Send(ID_END_SESSION, nullptr, 0));
    // Waiting for the close lets the session finish before the log is read, and frees the server
    // for RoundTrip.
    EXPECT_TRUE(c->WaitClosed(kWaitMs));
    const std::string log = server.Log();
    EXPECT_EQ(Count(log,
                    "svrRxLoadPageData(): ERROR: 3145729 bytes do not fit the 3145728 bytes left "
                    "in the buffer; discarded\n"),
              1u)
        << log;
    // Two payloads were sent but only the one that fits is reported as loaded. The log was copied
    // before RoundTrip, so its pages are not counted.
    EXPECT_EQ(Count(log, "svrRxLoadPageData(): Done Loading page\n"), 1u);
    EXPECT_TRUE(RoundTrip(server));
}

TEST(GastrelServe, NoPoolFromTheBrokerRefusesDataAndRunsWithoutAFault) {
    // The profile makes request 2 on MEM1: fail with error 8, the code that the log line checked
    // below repeats.
    Server server("[[faults]]\ndevice = \"MEM1:\"\nrequest = 2\nerror = 8\n");
    auto c = server.Connect();
    ASSERT_TRUE(c);
    hostc::HwaPage page;
    page.height = page.width = 64;
    hostc::HwaRoundTrip result;
    // The exchange itself must complete: every expected message arrives, although without a pool
    // there is no data to put in them.
    ASSERT_TRUE(hostc::RunHwaRoundTrip(*c, page, kWaitMs, &result)) << result.error;
    EXPECT_FALSE(result.identical);
    for (const auto& m : result.decompression) EXPECT_TRUE(m.payload.empty()) << m.id;
    const std::string log = server.Log();
    EXPECT_NE(log.find("Error: Not able to allocate memory with MemoryBroker, error code = 8\n"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR allocating test buffers!\n"), std::string::npos);
    // The 4096 bytes are the 64 x 64 page; with no pool the room left is 0, so even this small
    // payload is discarded.
    EXPECT_NE(log.find("svrRxLoadPageData(): ERROR: 4096 bytes do not fit the 0 bytes left in the "
                       "buffer; discarded\n"),
              std::string::npos);
    EXPECT_NE(log.find("svrRxGetEventsComp(): Compression Arguments Error.\n"), std::string::npos);
    EXPECT_TRUE(server.Running());
}

TEST(GastrelOptions, DebugLevelAndAMissingLevel) {
    {
        // The option comes last with no value after it, so the default level of 4 stays.
        Server server("", {"-debug"});
        ASSERT_TRUE(server.WaitForLog("<mainParseCommandLine>:g_debugMsgLevel   = 4\n"));
        EXPECT_NE(server.Log().find("-debug needs a level; keeping 4\n"), std::string::npos);
    }
    {
        // The upper-case spelling is accepted too, and the level 0 that follows it is taken as its
        // value.
        Server server("", {"-DEBUG", "0", "-dummyDriver", "-drosk", "x"});
        ASSERT_TRUE(server.WaitForLog("<mainParseCommandLine>:g_debugMsgLevel   = 0\n"));
        EXPECT_TRUE(server.WaitForLog("g_dummyDriverMode = 1\n"));
        // The socket set-up logs after the options, so a loaded machine may not be there yet.
        EXPECT_TRUE(server.WaitForLog("<tcpInit>:droskServerMode Active "));
        auto c = server.Connect();
        ASSERT_TRUE(c && c->Send(ID_KILL_SERVER, nullptr, 0) && c->WaitClosed(kWaitMs));
        // The missing lines below mean something only once the program has ended and can log no
        // more.
        EXPECT_EQ(server.WaitExit(), 0);
        // Level 1 and 2 lines are filtered out at level 0.
        EXPECT_EQ(server.Log().find("allocBuffers(): Allocated"), std::string::npos);
        EXPECT_EQ(server.Log().find("Received kill command"), std::string::npos);
    }
}

TEST(GastrelPage, BypassModesAndTheAddressesAPageIsAnsweredWith) {
    Server server("");
    auto c = server.Connect();
    ASSERT_TRUE(c);
    hostc::HwaPage page;
    page.tile = true;
    auto info = hostc::HwaPageInfo(page);
    auto hw = hostc::HwaHwConfig(page);
    // Three pages follow on one connection, each after a new configuration, so the replies show
    // which settings get an answer.
    hw[kHwCompBypass] = hw[kHwDecompBypass] = 1;
    ASSERT_TRUE(c->Send(ID_HW_CONFIG, hw.data(), 188));
    ASSERT_TRUE(c->Send(ID_LOAD_PAGE, info.data(), 76));  // both bypassed: mode 0, answered
    hw[kHwCompBypass] = 0;
    ASSERT_TRUE(c->Send(ID_HW_CONFIG, hw.data(), 188));
    ASSERT_TRUE(c->Send(ID_LOAD_PAGE, info.data(), 76));  // decompression bypassed: no answer
    hw[kHwDecompBypass] = 0;
    hw[kHwVdp] = 1;
    ASSERT_TRUE(c->Send(ID_HW_CONFIG, hw.data(), 188));
    ASSERT_TRUE(c->Send(ID_LOAD_PAGE, info.data(), 76));  // VDP: 1021 and 1022
    std::vector<hostc::Message> replies;
    std::string error;
    // The echo marks the end of the replies to all three pages, so a page that was not answered
    // shows up as a gap in the list instead of a timeout.
    ASSERT_TRUE(c->Send(ID_END_JOB, nullptr, 0));
    ASSERT_TRUE(hostc::ReadUntil(*c, ID_END_JOB, kWaitMs, &replies, &error)) << error;
    std::vector<uint32_t> ids;
    for (const auto& m : replies) {
        ids.push_back(m.id);
        if (m.id != ID_END_JOB) {
            EXPECT_EQ(m.payload.size(), 4u);
        }
    }
    // The first pair answers the first page and the second pair the third; nothing stands between
    // them for the second page.
    EXPECT_EQ(ids, (std::vector<uint32_t>{ID_RSP_COMP_ADDR, ID_RSP_TOC_ADDR, ID_RSP_VDP_COMP_ADDR,
                                          ID_RSP_VDP_TOC_ADDR, ID_END_JOB}));
    EXPECT_EQ(
        Count(server.Log(), "svrRxHwConfig(): ERROR: You can't bypass both comp & decomp!!!\n"),
        1u);
}

TEST(GastrelPage, VdpMaskTablesStayInsideTheirBuffersAndStartAgainEachSession) {
    Server server("", {"-debug", "1"});
    // Two pages of 2 MiB of masks each, in one session, then a new session.
    hostc::HwaPage page;
    page.height = page.width = 16;
    auto info = hostc::HwaPageInfo(page);
    // At 512 bytes a mask, 2 MiB is 4096 masks. Two such pages ask for 4 MiB of a 3 MiB buffer, so
    // the second has room for 1 MiB, or 2048 masks.
    info[kPageVdpMaskSize] = 2u << 20;
    info[kPageVdpTocSize] = 64;
    auto hw = hostc::HwaHwConfig(page);
    hw[kHwVdp] = 1;
    hw[kHwNoDecompReplies] = 1;
    const uint32_t zero[2] = {0, 0};
    // Both sessions use the same process, so a table position that survived a session would show
    // in the second one.
    for (int session = 0; session < 2; session++) {
        auto c = server.Connect();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->Send(ID_START_SESSION, zero, 8));
        ASSERT_TRUE(c->Send(ID_HW_CONFIG, hw.data(), 188));
        for (int p = 0; p < 2; p++) {
            std::vector<hostc::Message> replies;
            std::string error;
            ASSERT_TRUE(c->Send(ID_LOAD_PAGE, info.data(), 76));
            ASSERT_TRUE(c->Send(ID_GET_EVENTS_DECOMP, nullptr, 0));
            // Waiting for the end message before the next page keeps the requests in page order.
            ASSERT_TRUE(hostc::ReadUntil(*c, ID_RSP_DECOMP_DONE, kWaitMs, &replies, &error))
                << error;
            EXPECT_EQ(replies.size(), 1u);  // only the end message
        }
        ASSERT_TRUE(c->Send(ID_END_SESSION, nullptr, 0));
        ASSERT_TRUE(c->WaitClosed(kWaitMs));
    }
    auto requests = server.Requests();
    // Two sessions of two pages, each with one decompression and no compression: indexes 0 and 2
    // are the first pages, 1 and 3 the second ones.
    ASSERT_EQ(requests.size(), 4u);
    const uint32_t first = requests[0].w[99];
    const uint32_t masks = (2u << 20) / 512;
    for (int i : {0, 2}) {
        EXPECT_EQ(requests[i].w[99], first) << i;  // each session starts at the front
        EXPECT_EQ(requests[i].w[102], masks) << i;
        EXPECT_EQ(requests[i + 1].w[99], first + (2u << 20)) << i;
        EXPECT_EQ(requests[i + 1].w[102], (1u << 20) / 512) << i;  // what is left of 3 MiB
    }
    // The second page overflows once in each session, hence two lines.
    EXPECT_EQ(Count(server.Log(),
                    "configureDriverDecode(): ERROR: 4096 masks, room for 2048; the "
                    "rest are left out\n"),
              2u);
}

}  // namespace
