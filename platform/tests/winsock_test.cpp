// The socket layer: start-up, the port map and bind address, the bound port
// record, stream traffic, option and error mapping.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ce.h"
#include "platform/test_support.h"

// The host's byte-order macros would otherwise rewrite the layer's names.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl
#include "platform/winsock.h"
#include "platform/winsock_host.h"

namespace {

using plat::testing::TempDeviceRoot;
namespace ws = winsock;

// Runs the device-side socket layer against real host sockets on the loopback address. The fixture
// starts the layer before each test and cleans it up afterwards, under a profile that maps device
// port 22. Listen opens a server through the layer, RecordedPort reads which host port it was
// given from a file in the device root, and HostConnect reaches that port with plain host calls.
// Names with the ws prefix belong to the layer and unprefixed ones to the host, so the two kinds
// of handle must not be mixed.
class WinsockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ws::WSADATA data;
        ASSERT_EQ(ws::WSAStartup(0x0202, &data), 0);
        EXPECT_EQ(data.wVersion, 0x0202);
    }
    void TearDown() override { ws::WSACleanup(); }

    // A listener on a device port, as a server makes one.
    ws::SOCKET Listen(uint16_t devicePort) {
        ws::SOCKET s = ws::socket(AF_INET_CE, SOCK_STREAM_CE, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        ws::SOCKADDR_IN a = {};
        a.sin_family = AF_INET_CE;
        a.sin_port = ws::htons(devicePort);
        // The server asks for any address, yet the socket ends up on the profile's bind address,
        // as the getsockname check in a later test shows.
        a.sin_addr.s_addr = ws::htonl(INADDR_ANY_CE);
        EXPECT_EQ(ws::bind(s, reinterpret_cast<ws::SOCKADDR*>(&a), sizeof(a)), 0)
            << ws::WSAGetLastError();
        EXPECT_EQ(ws::listen(s, 0), 0);
        return s;
    }

    int RecordedPort(uint16_t devicePort) {
        std::ifstream in(root_.Path("run/ports/" + std::to_string(devicePort)));
        // Stays -1 if there is no record, which no check for a usable port accepts.
        int port = -1;
        in >> port;
        return port;
    }

    // A host client of the host port.
    static int HostConnect(int hostPort) {
        // The descriptor belongs to the caller, who closes it with the host's close. A refused
        // connection closes it here and gives -1.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(hostPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Host port 0 lets the host choose a free port, so the tests need neither port 22 nor the
    // right to bind it.
    TempDeviceRoot root_{"[network.ports]\n22 = 0\n"};
};

TEST(WinsockStartup, FailsFromTheProfileAndGuardsEveryCall) {
    {
        // 10091 is the value of WSASYSNOTREADY, so start-up hands back the profile's number as it
        // is. The layer then counts as not started, and even the clean-up call fails.
        TempDeviceRoot root("[winsock]\nstartup_error = 10091\n");
        ws::WSADATA data;
        EXPECT_EQ(ws::WSAStartup(0x0202, &data), WSASYSNOTREADY);
        EXPECT_EQ(ws::socket(AF_INET_CE, SOCK_STREAM_CE, 0), INVALID_SOCKET);
        EXPECT_EQ(ws::WSAGetLastError(), WSANOTINITIALISED);
        EXPECT_EQ(ws::WSACleanup(), SOCKET_ERROR);
        EXPECT_EQ(ws::WSAGetLastError(), WSANOTINITIALISED);
    }
    // The first root has gone out of scope, so this one's default profile applies and start-up can
    // succeed.
    TempDeviceRoot root;
    ws::WSADATA data;
    EXPECT_EQ(ws::WSAStartup(0x0001, &data), WSAVERNOTSUPPORTED);
    // An older version is granted as asked, 1.1, while wHighVersion still names 2.2 as the highest
    // on offer.
    EXPECT_EQ(ws::WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_EQ(ws::WSACleanup(), 0);
}

TEST_F(WinsockTest, MappedPortIsRecordedAndServesAHostClient) {
    ws::SOCKET listener = Listen(22);
    const int hostPort = RecordedPort(22);
    ASSERT_GT(hostPort, 0);
    ASSERT_NE(hostPort, 22);

    // The device still sees the port it asked for, on the profile's address.
    ws::SOCKADDR_IN name = {};
    // Goes in as the buffer's size and comes back as the address length, so it has to be set
    // before the call.
    int len = sizeof(name);
    ASSERT_EQ(ws::getsockname(listener, reinterpret_cast<ws::SOCKADDR*>(&name), &len), 0);
    EXPECT_EQ(ws::ntohs(name.sin_port), 22);
    EXPECT_EQ(name.sin_addr.s_addr, ws::inet_addr("127.0.0.1"));

    int host = HostConnect(hostPort);
    ASSERT_GE(host, 0);
    ws::SOCKADDR_IN peer = {};
    int peerLen = sizeof(peer);
    ws::SOCKET client = ws::accept(listener, reinterpret_cast<ws::SOCKADDR*>(&peer), &peerLen);
    ASSERT_NE(client, INVALID_SOCKET);
    EXPECT_NE(client, 0u);
    EXPECT_NE(client, listener);
    EXPECT_EQ(peer.sin_family, AF_INET_CE);
    EXPECT_EQ(peerLen, 16);

    ASSERT_EQ(write(host, "ping", 4), 4);
    char buf[8] = {};
    EXPECT_EQ(ws::recv(client, buf, sizeof(buf), 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(ws::send(client, "pong", 4, 0), 4);
    EXPECT_EQ(read(host, buf, sizeof(buf)), 4);

    // A peer that went away: send fails, the process lives on (no SIGPIPE).
    close(host);
    // 0 means the peer closed in good order, which is not an error. Only sending shows that nobody
    // is there.
    EXPECT_EQ(ws::recv(client, buf, sizeof(buf), 0), 0);
    int rc = 0;
    // The first send can still succeed, because the host learns of the closed peer only when the
    // reset comes back. Repeating it up to ten times gives the reset time to arrive.
    for (int i = 0; i < 10 && rc != SOCKET_ERROR; ++i) rc = ws::send(client, "x", 1, 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAECONNRESET);

    EXPECT_EQ(ws::closesocket(client), 0);
    // A closed handle must be forgotten by the layer and not passed on to the host, where its
    // number may already belong to something else.
    EXPECT_EQ(ws::closesocket(client), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
    ws::closesocket(listener);
}

TEST_F(WinsockTest, EphemeralPortIsKeptWhenTheServerListensAgain) {
    ws::SOCKET first = Listen(22);
    const int hostPort = RecordedPort(22);
    int host = HostConnect(hostPort);
    ws::SOCKET client = ws::accept(first, nullptr, nullptr);
    ASSERT_NE(client, INVALID_SOCKET);
    // One client at a time: with the listener closed a second one is refused.
    ws::closesocket(first);
    EXPECT_LT(HostConnect(hostPort), 0);
    // The server closes first, leaving the port in TIME_WAIT.
    ws::closesocket(client);
    close(host);

    // The profile still says 0, so the layer has to remember its earlier choice. The host also
    // refuses to bind a port with a connection in TIME_WAIT unless address reuse is on.
    ws::SOCKET second = Listen(22);
    EXPECT_EQ(RecordedPort(22), hostPort);
    // The connection succeeds without an accept, since the host completes it in the listener's
    // queue.
    host = HostConnect(hostPort);
    EXPECT_GE(host, 0);
    close(host);
    ws::closesocket(second);
}

TEST_F(WinsockTest, UnmappedPortsAreTheirOwnHostPorts) {
    // A free host port, asked for as a device port that the profile leaves alone.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the host picks one and getsockname reads it back. The probe
    // has to be closed before Listen can bind the same number.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t alen = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &alen);
    const uint16_t port = ntohs(a.sin_port);
    close(probe);

    ws::SOCKET s = Listen(port);
    EXPECT_EQ(RecordedPort(port), port);
    int host = HostConnect(port);
    EXPECT_GE(host, 0);
    close(host);
    ws::closesocket(s);
}

TEST_F(WinsockTest, OptionsAndTimeouts) {
    ws::SOCKET listener = Listen(22);
    int host = HostConnect(RecordedPort(22));
    ws::SOCKET s = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);

    int on = 1, value = 0, len = sizeof(value);
    EXPECT_EQ(
        ws::setsockopt(s, IPPROTO_TCP_CE, TCP_NODELAY_CE, reinterpret_cast<char*>(&on), sizeof(on)),
        0);
    EXPECT_EQ(
        ws::getsockopt(s, IPPROTO_TCP_CE, TCP_NODELAY_CE, reinterpret_cast<char*>(&value), &len),
        0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ws::setsockopt(s, SOL_SOCKET_CE, 0x7777, reinterpret_cast<char*>(&on), sizeof(on)),
              SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), 10042);  // no such option
    // The option is an int, so a length of 2 is too short to hold it and is refused before the
    // value is used.
    EXPECT_EQ(ws::setsockopt(s, IPPROTO_TCP_CE, TCP_NODELAY_CE, reinterpret_cast<char*>(&on), 2),
              SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEFAULT);

    // A receive time-out in device milliseconds ends a wait with WSAETIMEDOUT.
    DWORD ms = 50;
    // The device passes a DWORD of milliseconds where the host's option takes a timeval, so 50 has
    // to become 0 seconds and 50000 microseconds.
    ASSERT_EQ(
        ws::setsockopt(s, SOL_SOCKET_CE, SO_RCVTIMEO_CE, reinterpret_cast<char*>(&ms), sizeof(ms)),
        0);
    char buf[4];
    // The host client has sent nothing, so this waits out the time limit. The host reports that as
    // EAGAIN, which must not reach the caller as a would-block error.
    EXPECT_EQ(ws::recv(s, buf, sizeof(buf), 0), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAETIMEDOUT);

    EXPECT_EQ(ws::recv(0x12345, buf, sizeof(buf), 0), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(ws::socket(17, SOCK_STREAM_CE, 0), INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEAFNOSUPPORT);
    close(host);
    ws::closesocket(s);
    ws::closesocket(listener);
}

TEST(WinsockBind, BadBindAddressIsRefusedWhenTheProfileLoads) {
    // Named at the start, not found out at the first bind.
    TempDeviceRoot root("[network]\nbind = \"not-an-address\"\n[network.ports]\n22 = 0\n");
    std::string error;
    EXPECT_FALSE(plat::LoadProfile(&error));
    EXPECT_EQ(error,
              "device.toml: key 'network.bind' must be an IPv4 address, not \"not-an-address\"");
}

TEST(WinsockFaults, TheNthCallFailsWithTheProfilesError) {
    TempDeviceRoot root(
        "[[faults]]\ndevice = \"winsock\"\nrequest = \"send\"\nerror = 10055\ncall = 2\n"
        "[[faults]]\ndevice = \"WinSock\"\nrequest = \"select\"\nerror = 10022\ncall = 3\n");
    ws::WSADATA data;
    ASSERT_EQ(ws::WSAStartup(0x0202, &data), 0);
    int fds[2][2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds[0]), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds[1]), 0);
    const ws::SOCKET a = ws::AdoptHostSocket(fds[0][0]), b = ws::AdoptHostSocket(fds[1][0]);
    EXPECT_EQ(ws::send(a, "x", 1, 0), 1);
    EXPECT_EQ(ws::send(a, "y", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), 10055);
    EXPECT_EQ(ws::send(a, "z", 1, 0), 1);
    char got[4] = {};
    EXPECT_EQ(read(fds[0][1], got, sizeof got), 2);
    EXPECT_STREQ(got, "xz") << "the failed send reached nothing";

    // The sets are rewritten to the ready sockets: b is readable, both writable.
    ASSERT_EQ(write(fds[1][1], "r", 1), 1);
    const ws::timeval_ce none = {0, 0};
    for (int call = 1; call <= 3; ++call) {
        ws::fd_set_ce readers = {2, {a, b}}, writers = {2, {a, b}};
        const int n = ws::select(0, &readers, &writers, nullptr, &none);
        if (call == 3) {
            EXPECT_EQ(n, SOCKET_ERROR);
            EXPECT_EQ(ws::WSAGetLastError(), 10022);
            EXPECT_EQ(readers.fd_count, 2u) << "a failed select leaves the sets alone";
            continue;
        }
        EXPECT_EQ(n, 3);
        ASSERT_EQ(readers.fd_count, 1u);
        EXPECT_EQ(readers.fd_array[0], b);
        ASSERT_EQ(writers.fd_count, 2u);
        EXPECT_EQ(writers.fd_array[0], a);
        EXPECT_EQ(writers.fd_array[1], b);
    }
    ws::fd_set_ce stale = {1, {0x12345}};
    EXPECT_EQ(ws::select(0, &stale, nullptr, nullptr, &none), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
    ws::closesocket(a);
    ws::closesocket(b);
    close(fds[0][1]);
    close(fds[1][1]);
    ws::WSACleanup();
}

}  // namespace
