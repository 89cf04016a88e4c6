// The command channel in process: exact reads over TCP and the host link, the
// length-mismatch lines, a peer that goes away, one client at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "spine_util.h"
#include "svr_channel.h"
#include "svr_options.h"

namespace {

using plat::testing::TempDeviceRoot;

// Runs the server's command channel inside the test process and puts a host client on the other
// end, over TCP or over the host link. The order is that of the server: tcpInit, tcpListen until a
// client is there, headers and data, then tcpClose. Tests compare the bytes on the wire and the
// captured debug text, often in full, so an additional log line counts as a failure. The device
// root is declared first and so outlives the log capture and the client.
class ChannelTest : public ::testing::Test {
  protected:
    explicit ChannelTest(const std::string& profile = "[network.ports]\n22 = 0\n")
        : root_(profile) {}

    // Starts the channel layer and serves one client, as the serve loop does.
    void Connect() {
        ASSERT_EQ(tcpInit(0), 0);
        // tcpListen returns only once a client has connected, so it runs on a second thread while
        // this one plays the client.
        auto listening = std::async(std::launch::async, [] { return tcpListen(22); });
        // Port 22 is mapped to 0, which means a free host port; its number is known only from the
        // file written when listening starts.
        const int port = hostc::WaitForPortFile(root_.Path("run/ports/22"), 5000);
        ASSERT_GT(port, 0);
        std::string error;
        client_ = hostc::Channel::ConnectTcp("127.0.0.1", port, 5000, &error);
        ASSERT_TRUE(client_) << error;
        // Joins the listening thread, so from here on the channel is used from the test's thread.
        ASSERT_EQ(listening.get(), 1);
        port_ = port;
    }

    TempDeviceRoot root_;
    spine::DebugCapture log_;
    std::unique_ptr<hostc::Channel> client_;
    int port_ = 0;
};

TEST_F(ChannelTest, ReadsExactlyTheCountAcrossPartialSends) {
    Connect();
    std::string data(100000, '\0');
    // The pattern repeats every 256 bytes and 30000 is no multiple of that, so a lost or repeated
    // piece shifts the data and shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    auto sender = std::async(std::launch::async, [&] {
        // Sends 30000, 30000, 30000 and 10000 bytes with pauses between them, so a single receive
        // is unlikely to deliver the full count and tcpRead has to keep collecting.
        for (size_t at = 0; at < data.size(); at += 30000) {
            client_->SendRaw(data.data() + at, std::min<size_t>(30000, data.size() - at));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string got(data.size(), '\0');
    EXPECT_EQ(tcpRead(got.data(), static_cast<int>(got.size())), 1);
    sender.get();
    EXPECT_EQ(got, data);
    // A count of zero or less succeeds at once, and the null buffer is not touched.
    EXPECT_EQ(tcpRead(nullptr, 0), 1);
    EXPECT_EQ(tcpRead(nullptr, -5), 1);
    tcpClose();
}

TEST_F(ChannelTest, LengthMismatchIsLoggedAndTheStreamIsNotResynchronised) {
    Connect();
    log_.Clear();
    // ID_LOAD_JOB announcing 8 bytes where 4 are expected, then 4 more bytes.
    const uint32_t words[] = {1001, 8, 3, 200000, 0};
    ASSERT_TRUE(client_->SendRaw(words, sizeof(words)));
    CommandHeader header;
    ASSERT_EQ(tcpRecvCommandHdr(&header), 1);
    EXPECT_EQ(header.id, 1001u);
    uint32_t numPages = 0;
    // Succeeds in spite of the mismatch, because the expected 4 bytes are read and not the 8
    // announced.
    EXPECT_EQ(tcpRecvCommandData(&header, &numPages, 4), 1);
    EXPECT_EQ(numPages, 3u);
    EXPECT_EQ(log_.Text(),
              "[Orvane] tcpRecvCommandData(): ERROR: Incorrect amount of data indicated!"
              "[Orvane] tcpRecvCommandData(): ERROR: Received 8 bytes, expected 4 bytes."
              "[Orvane] tcpRecvCommandData(): ERROR: Are your pagefeeder and vardle_server in "
              "synch?");
    // The 4 surplus bytes are the first half of the next header.
    ASSERT_EQ(tcpRecvCommandHdr(&header), 1);
    EXPECT_EQ(header.id, 200000u);
    EXPECT_EQ(header.length, 0u);

    log_.Clear();
    // All five earlier words have been consumed, two headers and one value, so the stream is at a
    // header boundary again. A matching length must log nothing.
    const uint32_t exact[] = {1001, 4, 9};
    ASSERT_TRUE(client_->SendRaw(exact, sizeof(exact)));
    ASSERT_EQ(tcpRecvCommandHdr(&header), 1);
    EXPECT_EQ(tcpRecvCommandData(&header, &numPages, 4), 1);
    EXPECT_EQ(numPages, 9u);
    EXPECT_EQ(log_.Text(), "");
    tcpClose();
}

TEST_F(ChannelTest, OneClientAtATimeAndAReplyWithoutPayloadIsEightBytes) {
    Connect();
    std::string error;
    // The first client is still being served, so a second connection to the same port must fail.
    EXPECT_FALSE(hostc::Channel::ConnectTcp("127.0.0.1", port_, 0, &error));

    ASSERT_EQ(tcpSendCommand(200010, nullptr, 0), 1);
    // Closes before the client reads: the eight bytes already sent must still arrive, followed by
    // the end of the stream.
    tcpClose();
    // Room for a ninth byte, which must never come.
    uint8_t bytes[9];
    ASSERT_EQ(client_->ReadExact(bytes, 8, 2000), hostc::ReadResult::Ok);
    // 200010 is 0x00030D4A, sent with the low byte first, followed by a length of zero.
    const uint8_t expected[8] = {0x4A, 0x0D, 0x03, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    EXPECT_EQ(client_->ReadExact(bytes + 8, 1, 2000), hostc::ReadResult::Closed);
    EXPECT_NE(log_.Text().find("[Orvane] tcpClose(): tcpClose\n\r"), std::string::npos);
}

TEST_F(ChannelTest, APeerThatGoesAwayFailsReadsAndWrites) {
    Connect();
    client_->Close();
    CommandHeader header;
    EXPECT_EQ(tcpRecvCommandHdr(&header), 0);
    // Writing to the closed connection fails instead of killing the process.
    std::string big(1 << 20, 'x');
    int result = 1;
    // The first writes may still succeed while the socket buffers take the data, so up to eight
    // blocks of 1 MiB are sent until one fails.
    for (int i = 0; i < 8 && result; ++i)
        result = tcpWrite(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(result, 0);
    tcpClose();
}

TEST(ChannelStart, SocketLayerFailureAndServerMode) {
    {
        // The inner scope removes this root and its log capture before the second pair is created.
        TempDeviceRoot root("[winsock]\nstartup_error = 10091\n");
        spine::DebugCapture log;
        EXPECT_EQ(tcpInit(0), -1);
        EXPECT_EQ(log.Text(), "[Orvane] tcpInit(): WSAStartup failed with error: 10091\n");
    }
    // Server mode does not ask for the host link: the channel stays on TCP.
    TempDeviceRoot root("[host_link]\nenabled = true\n");
    spine::DebugCapture log;
    EXPECT_EQ(tcpInit(1), 0);
    EXPECT_FALSE(tcpUsesHostLink());
    EXPECT_EQ(log.Text(), "[Orvane] tcpInit(): droskServerMode Active ");
    tcpCleanup();
}

class HostLinkChannel : public ChannelTest {
  protected:
    // Replaces the port map with a profile that turns the host link on. These tests do not use
    // Connect(), because tcpListen opens the link itself.
    HostLinkChannel() : ChannelTest("[host_link]\nenabled = true\n") {}
};

TEST_F(HostLinkChannel, CarriesTheChannelOverTheStream) {
    hostc::LinkServer host;
    std::string error;
    // The host end has to be listening before tcpListen, which opens the link and does not wait
    // for a peer to appear. That is also why tcpListen can run on this thread, ahead of Accept.
    ASSERT_TRUE(host.Listen(root_.Path("run/htc1.sock"), &error)) << error;
    ASSERT_EQ(tcpInit(0), 0);
    EXPECT_TRUE(tcpUsesHostLink());
    ASSERT_EQ(tcpListen(22), 1);
    auto link = host.Accept(2000);
    ASSERT_TRUE(link);

    // The header arrives in two pieces: one ReadFile per piece, each traced.
    const uint32_t words[] = {200000, 8};
    // Three bytes cut the header in the middle of its id; the other five follow after a pause that
    // keeps the pieces apart.
    ASSERT_TRUE(link->SendRaw(words, 3));
    auto rest = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return link->SendRaw(reinterpret_cast<const char*>(words) + 3, 5);
    });
    CommandHeader header;
    ASSERT_EQ(tcpRecvCommandHdr(&header), 1);
    ASSERT_TRUE(rest.get());
    EXPECT_EQ(header.id, 200000u);
    EXPECT_EQ(header.length, 8u);
    const std::string text = log_.Text();
    EXPECT_NE(text.find("Opening server socket via HTCP \r\n"), std::string::npos);
    EXPECT_NE(text.find("Opened htcp driver HTC, fd = "), std::string::npos);
    EXPECT_NE(text.find("[Orvane] tcpListen(): <==tcpListen"), std::string::npos);
    // dataLen is what is still missing before each read: 8 with 3 delivered, then 5 with 5
    // delivered.
    EXPECT_NE(text.find(" dataLen: 00000008, readLen: 00000001, dwBytesRead: 00000003\r\n"),
              std::string::npos);
    EXPECT_NE(text.find(" dataLen: 00000005, readLen: 00000001, dwBytesRead: 00000005\r\n"),
              std::string::npos);

    ASSERT_EQ(tcpSendCommand(200010, nullptr, 0), 1);
    hostc::Message reply;
    ASSERT_EQ(link->Read(&reply, 2000), hostc::ReadResult::Ok);
    EXPECT_EQ(reply.id, 200010u);
    EXPECT_TRUE(reply.payload.empty());

    // The host end goes away: the read fails once, it does not spin.
    link->Close();
    log_.Clear();
    EXPECT_EQ(tcpRecvCommandHdr(&header), 0);
    // The full text is compared, so a second attempt after the empty read would add another trace
    // line and fail.
    EXPECT_EQ(log_.Text(),
              " dataLen: 00000008, readLen: 00000000, dwBytesRead: 00000000\r\n"
              "FATAL ERROR (tcpRead): read 0 bytes\r\n");
    tcpClose();
    EXPECT_NE(log_.Text().find("Closing socket session\n\rHTCP socket closed\n"),
              std::string::npos);
}

TEST_F(HostLinkChannel, UnservedLinkCannotBeOpened) {
    // Nobody listens on the host side here. tcpInit still succeeds, and the missing peer shows
    // only when tcpListen tries to open the link.
    ASSERT_EQ(tcpInit(0), 0);
    EXPECT_EQ(tcpListen(22), 0);
    EXPECT_NE(log_.Text().find("ERROR: Failed to open driver HTC\r\n"), std::string::npos);
}

}  // namespace
