// The server program end to end with the host client on an ephemeral port:
// what stops it and what does not, one client after another, the host link,
// and start-up failures.
#include <gtest/gtest.h>

#include <cstring>

#include "spine_util.h"
#include "svr_ids.h"

namespace {

using plat::testing::TempDeviceRoot;
using spine::ServerProcess;

// Upper limit in milliseconds for connecting, reading and waiting for exit, so a server that hangs
// fails the test and does not block it.
constexpr int kWaitMs = 5000;

// The fixture gives each test its own device root. Port 22 is mapped to 0, so the system picks a
// free port and the real number has to be read from run/ports/22. Request tracing is switched on
// because KernelRequests reads the log it produces.
class Serve : public ::testing::Test {
  protected:
    // The extra text lands after the port table, so it must open with a table header of its own; a
    // bare key would become part of network.ports.
    explicit Serve(const std::string& extraProfile = "")
        : root_("trace_requests = true\n[network.ports]\n22 = 0\n" + extraProfile) {}

    // The kernel requests the server made, from the device's request log.
    std::string KernelRequests() {
        std::string all = root_.ReadFile("run/requests.log"), kernel;
        size_t at = 0;
        // The loop steps from newline to newline, so a last line that is still unfinished is left
        // out. Lines that start with "kernel " are kept together with their newline.
        for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            if (all.compare(at, 7, "kernel ") == 0) kernel += all.substr(at, end + 1 - at);
        return kernel;
    }

    // The result is null both when no port file appears and when the connection fails. The error
    // text is dropped, so callers must check the pointer before they use it.
    std::unique_ptr<hostc::Channel> Connect(int timeoutMs = kWaitMs) {
        const int port = hostc::WaitForPortFile(root_.Path("run/ports/22"), kWaitMs);
        if (port <= 0) return nullptr;
        std::string error;
        return hostc::Channel::ConnectTcp("127.0.0.1", port, timeoutMs, &error);
    }

    TempDeviceRoot root_;
};

enum class Act { Send, EndSession, Close };

TEST_F(Serve, WhatEndsTheServerAndWhatDoesNot) {
    // The rows pin down how the switches combine. By default a kill, the server command or an
    // unknown identifier stops the server, while a session end or a closed connection does not.
    // -killOnEndJob makes those two stop it as well, even with the value 0, because the parser
    // skips that value. -ignoreKill wins over everything, including -killOnEndJob.
    struct Case {
        std::vector<std::string> args;
        Act act;
        uint32_t id;  // for Act::Send
        bool stops;
        const char* logLine;  // must appear in the log ("" for none)
    } cases[] = {
        {{},
         Act::Send,
         ID_KILL_SERVER,
         true,
         "svrProcChan(): Received kill command from client.\n"},
        {{},
         Act::Send,
         ID_SERVER_COMMAND,
         true,
         "svrProcChan(): Received CLIENT COMMAND = ID_SERVER_COMMAND\n"},
        {{},
         Act::Send,
         300000,
         true,
         "svrProcChan(): svrProcChan(): Unknown command ID=[0x000493E0].  Killing server.\n"},
        {{},
         Act::Send,
         ID_LOAD_STRIP,
         true,
         "svrProcChan(): Unknown command ID=[0x000003EB].  Killing server.\n"},
        {{}, Act::Send, ID_SESSION_DONE, true, "Unknown command ID=[0x00030D4A]"},
        {{}, Act::EndSession, 0, false, ""},
        {{}, Act::Close, 0, false, "svrProcChan(): svrProcChan(): Client channel shut down\n"},
        {{"-killOnEndJob", "1"}, Act::EndSession, 0, true, ""},
        {{"-killOnEndJob", "0"}, Act::Close, 0, true, "Client channel shut down"},
        {{"-ignoreKill", "1"}, Act::Send, ID_KILL_SERVER, false, "Received kill command"},
        {{"-ignoreKill", "1"}, Act::Send, 300000, false, "Unknown command ID=[0x000493E0]"},
        {{"-ignoreKill", "1"}, Act::Send, ID_SERVER_COMMAND, false, ""},
        {{"-ignoreKill", "1", "-killOnEndJob", "1"}, Act::EndSession, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        what += c.act == Act::Send    ? hostc::MessageName(c.id)
                : c.act == Act::Close ? "close"
                                      : "end";
        // Each row gets a fresh root in place of the fixture's, so the port file of the previous
        // row's server cannot be picked up by mistake.
        TempDeviceRoot root("[network.ports]\n22 = 0\n");
        ServerProcess server(root, c.args);
        ASSERT_TRUE(server.started());
        const int port = hostc::WaitForPortFile(root.Path("run/ports/22"), kWaitMs);
        ASSERT_GT(port, 0) << what;
        std::string error;
        auto client = hostc::Channel::ConnectTcp("127.0.0.1", port, kWaitMs, &error);
        ASSERT_TRUE(client) << what << ": " << error;

        if (c.act == Act::Send) {
            ASSERT_TRUE(client->Send(c.id, nullptr, 0));
        } else if (c.act == Act::EndSession) {
            ASSERT_TRUE(client->Send(ID_END_SESSION, nullptr, 0));
            hostc::Message reply;
            ASSERT_EQ(client->Read(&reply, kWaitMs), hostc::ReadResult::Ok) << what;
            EXPECT_EQ(reply.id, ID_SESSION_DONE) << what;
            EXPECT_TRUE(reply.payload.empty()) << what;
        } else {
            // Only once the server took the connection: a client that goes
            // before it is accepted leaves nothing to notice.
            ASSERT_TRUE(server.WaitForLog("<==tcpListen")) << what;
            client->Close();
        }
        // A client that closed its own end has nothing left to observe. In the other rows the
        // server must drop the connection even where -ignoreKill keeps it running: the session
        // ends, the process does not.
        if (c.act != Act::Close) {
            EXPECT_TRUE(client->WaitClosed(kWaitMs)) << what;
        }

        if (c.stops) {
            // The exit code is 0 even when an unknown identifier caused the stop, so the log is
            // what tells the cases apart.
            EXPECT_EQ(server.WaitExit(kWaitMs), 0) << what;
            EXPECT_NE(server.Log().find("[Orvane] Orvane(): Orvane shutdown normally\n"),
                      std::string::npos)
                << what << "\n"
                << server.Log();
        } else {
            // The server waits for the next client, which it serves.
            auto next = hostc::Channel::ConnectTcp("127.0.0.1", port, kWaitMs, &error);
            ASSERT_TRUE(next) << what << ": " << error;
            ASSERT_TRUE(next->Send(ID_END_SESSION, nullptr, 0));
            hostc::Message reply;
            EXPECT_EQ(next->Read(&reply, kWaitMs), hostc::ReadResult::Ok) << what;
            // Checked after the second client's exchange, so the server has survived the first
            // client and accepted another.
            EXPECT_TRUE(server.Running()) << what;
        }
        const std::string log = server.Log();
        if (*c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << what << "\n" << log;
        }
        // The server command returns the same result as a kill, so the absent log line is the
        // visible difference between them.
        if (c.id == ID_SERVER_COMMAND) {
            EXPECT_EQ(log.find("Received kill command"), std::string::npos) << what;
        }
    }
}

// One server process handles two clients in turn. The first runs a session to its end, the second
// kills the server, and the log and the kernel requests are then checked for the whole run.
TEST_F(Serve, ClientsAreServedOneAfterAnother) {
    ServerProcess server(root_, {"-debug", "1"});
    auto first = Connect();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->Send(ID_START_SESSION, nullptr, 8));
    // A 200001 and an abort are accepted and read nothing.
    ASSERT_TRUE(first->Send(ID_START_JOB, nullptr, 0));
    ASSERT_TRUE(first->Send(ID_ABORT_JOB, nullptr, 0));
    // While one client is served a second one is refused.
    ASSERT_TRUE(server.WaitForLog("Received CLIENT COMMAND = ID_ABORT_JOB"));
    const int port = hostc::WaitForPortFile(root_.Path("run/ports/22"), kWaitMs);
    std::string error;
    // No waiting time is given, as a refusal is the expected outcome.
    EXPECT_FALSE(hostc::Channel::ConnectTcp("127.0.0.1", port, 0, &error));

    ASSERT_TRUE(first->Send(ID_END_SESSION, nullptr, 0));
    // The reply is read as raw bytes to pin the byte order on the wire: 200010 is 0x00030D4A, so
    // the low byte 4A comes first, and the second word is zero.
    uint8_t reply[8];
    ASSERT_EQ(first->ReadExact(reply, 8, kWaitMs), hostc::ReadResult::Ok);
    const uint8_t sessionDone[8] = {0x4A, 0x0D, 0x03, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(reply, sessionDone, 8), 0);
    EXPECT_TRUE(first->WaitClosed(kWaitMs));

    auto second = Connect();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Send(ID_KILL_SERVER, nullptr, 0));
    // Once the process has exited, the log is complete and its lines can be counted.
    EXPECT_EQ(server.WaitExit(kWaitMs), 0);
    const std::string log = server.Log();
    for (const char* name :
         {"ID_START_SESSION", "ID_START_JOB", "ID_ABORT_JOB", "ID_END_SESSION", "ID_KILL_SERVER"})
        EXPECT_NE(log.find(std::string("Received CLIENT COMMAND = ") + name + "\n"),
                  std::string::npos)
            << name;
    // One opening for each client; the kill must not lead to a third.
    EXPECT_EQ(spine::Count(log, " Opening COM Channel...\n"), 2u);
    EXPECT_EQ(log.find("Unknown command"), std::string::npos);
    // Without the host link the flag is asked for (by start-up and by the
    // channel) and never released.
    EXPECT_EQ(spine::Count(KernelRequests(), "word 0 -> 1"), 2u) << KernelRequests();
    EXPECT_EQ(KernelRequests().find("word 1"), std::string::npos);
}

TEST_F(Serve, SocketLayerThatCannotStart) {
    // The profile has to be written before the process starts. No port entry is needed, because
    // the server never gets as far as listening.
    root_.WriteProfile("[winsock]\nstartup_error = 10091\n");
    ServerProcess server(root_, {});
    // A failed start still exits with 0, and only the log shows the error.
    EXPECT_EQ(server.WaitExit(kWaitMs), 0);
    const std::string log = server.Log();
    // The last entry joins two identical lines into one string, so they must follow each other
    // directly with nothing in between.
    const char* lines[] = {
        "[Orvane] tcpInit(): WSAStartup failed with error: 10091\n",
        "[Orvane] Orvane(): Inside tcpInit\n\n",
        "[Orvane] Orvane(): ERROR init-ing WinCE socket layer!\n"
        "[Orvane] Orvane(): ERROR init-ing WinCE socket layer!\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("svrCvp"), log.find("svrCvp\n\n"));  // the serve loop never ran
    EXPECT_EQ(log.find("Pennifax"), std::string::npos);
}

// Losing the memory pool is logged as an error but is not fatal: the server still listens, takes a
// command and reports a normal shutdown.
TEST_F(Serve, StartsWithoutThePoolAndStillServes) {
    // The port entry is repeated because Connect depends on the port file that comes with it.
    root_.WriteProfile(
        "[network.ports]\n22 = 0\n[[faults]]\ndevice = \"MEM1:\"\nrequest = \"open\"\n");
    ServerProcess server(root_, {});
    auto client = Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(ID_KILL_SERVER, nullptr, 0));
    EXPECT_EQ(server.WaitExit(kWaitMs), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("svrMallocTable(): CreateFile for membroker failed\n"), std::string::npos);
    EXPECT_NE(log.find("[Orvane] Orvane(): ERROR allocating test buffers!\n"), std::string::npos);
    EXPECT_NE(log.find("Orvane shutdown normally\n"), std::string::npos);
}

// The same fixture with the host link enabled, so the server reaches its client through that link
// and not through a TCP port.
class ServeHostLink : public Serve {
  protected:
    ServeHostLink() : Serve("[host_link]\nenabled = true\n") {}
};

// The roles are turned round here: the test listens on a local socket in the device root, and the
// server opens the stream to it once for each session.
TEST_F(ServeHostLink, SessionsOverTheHostLink) {
    hostc::LinkServer host;
    std::string error;
    // Listening has to begin before the server starts, since a server that finds nobody on the
    // link gives up, as the next test shows.
    ASSERT_TRUE(host.Listen(root_.Path("run/htc1.sock"), &error)) << error;
    ServerProcess server(root_, {});
    auto link = host.Accept(kWaitMs);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->Send(ID_START_SESSION, nullptr, 8));
    ASSERT_TRUE(link->Send(ID_END_SESSION, nullptr, 0));
    hostc::Message reply;
    ASSERT_EQ(link->Read(&reply, kWaitMs), hostc::ReadResult::Ok);
    EXPECT_EQ(reply.id, ID_SESSION_DONE);
    EXPECT_TRUE(link->WaitClosed(kWaitMs));

    // The server opens the stream again for the next client.
    auto next = host.Accept(kWaitMs);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->Send(ID_KILL_SERVER, nullptr, 0));
    EXPECT_EQ(server.WaitExit(kWaitMs), 0);
    const std::string log = server.Log();
    EXPECT_EQ(spine::Count(log, "Opening server socket via HTCP \r\n"), 2u);
    EXPECT_NE(log.find("Orvane shutdown normally\n"), std::string::npos);
    // Over the host link the socket layer is not started at all, so its start-up call must not
    // appear in the log.
    EXPECT_EQ(log.find("WSAStartup"), std::string::npos);
    // The host link is released once, at the end.
    const std::string kernel = KernelRequests();
    EXPECT_EQ(spine::Count(kernel, "word 1 -> 1"), 1u) << kernel;
    // The last "word 1" is also the last "word" of any kind, so no flag request follows the
    // release.
    EXPECT_EQ(kernel.rfind("word 1"), kernel.rfind("word"));
}

// Nothing listens on the link here, so opening the channel fails and the serve loop ends without a
// client.
TEST_F(ServeHostLink, UnservedHostLinkEndsTheServeLoop) {
    ServerProcess server(root_, {});
    // The exit code is 0 here too; the shutdown line in the log is what separates this from a
    // normal end.
    EXPECT_EQ(server.WaitExit(kWaitMs), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("ERROR: Failed to open driver HTC\r\n"), std::string::npos);
    EXPECT_NE(log.find("[Orvane] svrCvp(): svrCvp(): Failed to open the communication channel!"),
              std::string::npos);
    EXPECT_NE(log.find("[Orvane] Orvane(): Orvane shutdown due to error\n"), std::string::npos);
}

}  // namespace
