// The shared command channel in the accelerator server's voice: its log
// lines and traces over TCP and over the host link, and a socket layer that
// does not start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "gastrel_util.h"

namespace {

using namespace hwa_wire;
using gastrel_test::Count;
using gastrel_test::kWaitMs;
using gastrel_test::Server;

TEST(GastrelChannel, TcpLinesAreTheServersOwn) {
    Server server("");
    auto c = server.Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Send(ID_END_SESSION, nullptr, 0));
    hostc::Message reply;
    ASSERT_EQ(c->Read(&reply, kWaitMs), hostc::ReadResult::Ok);
    EXPECT_EQ(reply.id, ID_SESSION_DONE);
    ASSERT_TRUE(c->WaitClosed(kWaitMs));
    c = server.Connect();
    ASSERT_TRUE(c && c->Send(ID_KILL_SERVER, nullptr, 0) && c->WaitClosed(kWaitMs));
    ASSERT_EQ(server.WaitExit(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("<tcpInit>:tcpInit\n"), std::string::npos);
    EXPECT_NE(log.find("==>tcpListen \r\n<tcpListen>:==>tcpListentcpListen Return \n\r "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("==>tcpListen 2"), std::string::npos);
    EXPECT_EQ(log.find("<==tcpListen"), std::string::npos);
    EXPECT_EQ(Count(log, "<tcpClose>:tcpClose<svrHWA>"), 1u);
    EXPECT_EQ(Count(log, "tcpRecvCommandHdr: tcpRecvCommandHdr  \r\n"), 2u);
    EXPECT_EQ(Count(log, "tcpRecvCommandHdr: after tcpRecvCommandHdr  \r\n"), 2u);
    EXPECT_EQ(Count(log, "tcpSendCommand \r\n"), 1u);
    EXPECT_EQ(log.find("tcpWrite \r\n"), std::string::npos);  // host link only
    EXPECT_NE(log.find("<svrRxEndSession>:svrRxEndSession(): Received ID_END_SESSION\n"),
              std::string::npos);
}

TEST(GastrelChannel, HostLinkCarriesARoundTripWithItsTraces) {
    char dir[] = "/tmp/gastrel-link-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string socket = std::string(dir) + "/htc1.sock";
    hostc::LinkServer link;
    std::string error;
    ASSERT_TRUE(link.Listen(socket, &error)) << error;
    {
        Server server(
            "trace_requests = true\n[host_link]\nenabled = true\n[drivers.htc1]\nsocket = \"" +
            socket + "\"\n");
        auto c = link.Accept(kWaitMs);
        ASSERT_TRUE(c) << server.Log();
        hostc::HwaPage page;
        page.height = page.width = 32;
        hostc::HwaRoundTrip result;
        ASSERT_TRUE(hostc::RunHwaRoundTrip(*c, page, kWaitMs, &result)) << result.error;
        EXPECT_TRUE(result.identical);
        c = link.Accept(kWaitMs);  // the next session opens the link again
        ASSERT_TRUE(c && c->Send(ID_KILL_SERVER, nullptr, 0) && c->WaitClosed(kWaitMs));
        ASSERT_EQ(server.WaitExit(), 0);
        const std::string log = server.Log();
        EXPECT_NE(log.find("Opening server socket via HTCP \r\n"), std::string::npos);
        EXPECT_NE(log.find("<tcpListen>:<==tcpListen"), std::string::npos);
        EXPECT_NE(log.find("tcpWrite \r\ntcpWrite \r\ntcpWrite \r\n"), std::string::npos);
        EXPECT_NE(log.find("tcpRead \r\n readLen: 00000001, dwBytesRead: 00000008\r\n"),
                  std::string::npos);
        EXPECT_EQ(log.find("dataLen"), std::string::npos);
        EXPECT_NE(log.find("HTCP socket closed\n"), std::string::npos);
        // The host link is released once, at the end.
        const std::string requests = server.root().ReadFile("run/requests.log");
        EXPECT_EQ(Count(requests, "kernel ioctl 0x0101205C"), 2u) << requests;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(GastrelChannel, ASocketLayerThatDoesNotStartEndsTheServer) {
    Server server("[winsock]\nstartup_error = 10091\n");
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(server.Console(), "ERROR init-ing WinCE socket layer!\n");
    const std::string log = server.Log();
    EXPECT_NE(log.find("ERROR init-ing WinCE socket layer!\n"), std::string::npos);
    EXPECT_EQ(log.find("WSAStartup failed"), std::string::npos);
    EXPECT_EQ(log.find("allocBuffers"), std::string::npos);
}

}  // namespace
