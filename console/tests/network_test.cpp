// The network tests against peers that are not ours: a few lines of Python
// as sender and receiver, over loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "quorbin_fixture.h"

using namespace quorbin_test;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A port of its own for each test process.
int FreePort(int n) { return 20000 + (getpid() * 7 + n * 131) % 30000; }

// Waits until a file holds a line end (a server's ready line).
bool WaitForLine(const std::string& path, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (Slurp(path).find('\n') != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

// Accepts `runs` connections on the port and prints, for each, the bytes read
// and whether they follow the letters a to z from the given start letter.
const char kSink[] = R"(
import socket, sys
port, runs, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port)); s.listen(4); print('ready', flush=True)
for _ in range(runs):
    c, _ = s.accept(); data = b''
    while True:
        b = c.recv(1 << 20)
        if not b: break
        data += b
    first = data[:1].decode()
    # The one buffer, filled with the letters in turn, is sent again and again.
    ok = all(data[i] == ord('a') + (data[0] - ord('a') + i % size) % 26 for i in range(min(len(data), 100000)))
    print(len(data), first, 'cycle' if ok else 'broken', flush=True)
    c.close()
)";

}  // namespace

TEST_F(QuorbinTest, SenderAgainstAPythonSink) {
    const int port = FreePort(1);
    plat::testing::Background sink;
    const std::string out = root_.Path("sink.txt");
    ASSERT_TRUE(sink.Start("/usr/bin/python3", {"-c", kSink, std::to_string(port), "2", "27"}, out));
    ASSERT_TRUE(WaitForLine(out));
    const std::string p = std::to_string(port);
    auto r = Script("8$1$127.0.0.1$" + p + "$1$27$1$127.0.0.1$" + p + "$1$27$99$99");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(sink.Wait(10000));
    const std::string peer = Slurp(out);
    // Each run's byte count as the console and the peer saw it; the second run
    // starts with the letter after the first run's last one.
    size_t at = 0;
    std::vector<std::string> counts;
    while ((at = r.out.find(" Transferred ", at)) != std::string::npos) {
        at += 13;
        counts.push_back(r.out.substr(at, r.out.find(' ', at) - at));
    }
    ASSERT_EQ(counts.size(), 2u) << r.out;
    EXPECT_TRUE(Has(peer, "\n" + counts[0] + " a cycle\n")) << peer << r.out;
    EXPECT_TRUE(Has(peer, "\n" + counts[1] + " b cycle\n")) << peer << r.out;
    EXPECT_TRUE(Has(r.out, "Enter buffer size -> \nconnecting.....sending")) << r.out;
    EXPECT_TRUE(Has(r.out, "done\n Transferred ")) << r.out;
}

TEST_F(QuorbinTest, ReceiverStopsWhenThePeerCloses) {
    const int port = FreePort(2);
    plat::testing::Background q;
    const std::string out = root_.Path("q.txt");
    ASSERT_TRUE(q.Start(plat::testing::BinDir() + "/Quorbin",
                        {"-i8$2$" + std::to_string(port) + "$30$65536$99$99"}, out));
    // The listener is up once its port is recorded.
    for (int i = 0; i < 500 && root_.ReadFile("run/ports/" + std::to_string(port)).empty(); ++i)
        usleep(20000);
    auto peer = plat::testing::Run(
        "/usr/bin/python3",
        {"-c",
         "import socket,sys; s=socket.create_connection(('127.0.0.1',int(sys.argv[1]))); "
         "s.sendall(b'x'*10000000); s.close()",
         std::to_string(port)});
    EXPECT_EQ(peer.exitCode, 0) << peer.err;
    int code = -1;
    EXPECT_TRUE(q.Wait(20000, &code));
    const std::string text = Slurp(out);
    EXPECT_TRUE(Has(text, "listening.....receiving")) << text;
    EXPECT_TRUE(Has(text, "done\n Transferred 10000000 bytes in ")) << text;
}

TEST_F(QuorbinTest, NetworkFailureLines) {
    // Nobody listens on this port.
    const std::string closed = std::to_string(FreePort(3));
    auto r = Script("8$1$127.0.0.1$" + closed + "$1$100$1$127.0.0.1$" + closed + "$1$0$5$99$99");
    EXPECT_TRUE(Has(r.out, "connecting.....failed to connect - errno=10061\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "could not malloc 0 bytes\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\nEnter choice -> \ninvalid value\n")) << r.out;
    // A port another socket holds cannot be bound.
    const int port = FreePort(4);
    plat::testing::Background holder;
    const std::string out = root_.Path("holder.txt");
    ASSERT_TRUE(holder.Start("/usr/bin/python3",
                             {"-c",
                              "import socket,sys,time; s=socket.socket(); "
                              "s.bind(('127.0.0.1',int(sys.argv[1]))); s.listen(1); "
                              "print('ready',flush=True); time.sleep(30)",
                              std::to_string(port)},
                             out));
    ASSERT_TRUE(WaitForLine(out));
    r = Script("8$2$" + std::to_string(port) + "$1$100$99$99");
    EXPECT_TRUE(Has(r.out, "failed to bind - errno=10048\n")) << r.out;
}

TEST_F(QuorbinTest, DatagramsBothWays) {
    // The console binds its datagram socket to the address of the device
    // (127.0.0.2 here), so a peer on 127.0.0.1 can hold the same port.
    root_.WriteProfile("[network]\nbind = \"127.0.0.2\"\n");
    const int port = FreePort(5);
    plat::testing::Background peer;
    const std::string out = root_.Path("udp.txt");
    ASSERT_TRUE(peer.Start("/usr/bin/python3",
                           {"-c",
                            "import socket,sys; s=socket.socket(2,2); "
                            "s.bind(('127.0.0.1',int(sys.argv[1]))); print('ready',flush=True); "
                            "d,a=s.recvfrom(1000); print(len(d), a[1], repr(d.rstrip(b'\\0')), "
                            "d[11:]==bytes(89), flush=True)",
                            std::to_string(port)},
                           out));
    ASSERT_TRUE(WaitForLine(out));
    auto r = Script("8$3$127.0.0.1$" + std::to_string(port) + "$hello world$99$99");
    EXPECT_TRUE(Has(r.out, "Enter message to send -> \nsending...")) << r.out;
    EXPECT_TRUE(peer.Wait(10000));
    EXPECT_TRUE(Has(Slurp(out), "100 " + std::to_string(port) + " b'hello world' True\n"))
        << Slurp(out);

    plat::testing::Background q;
    const std::string qout = root_.Path("q.txt");
    const int port2 = FreePort(6);
    ASSERT_TRUE(q.Start(plat::testing::BinDir() + "/Quorbin",
                        {"-i8$4$" + std::to_string(port2) + "$99$99"}, qout));
    for (int i = 0; i < 500 && root_.ReadFile("run/ports/" + std::to_string(port2)).empty(); ++i)
        usleep(20000);
    auto send = plat::testing::Run(
        "/usr/bin/python3",
        {"-c",
         "import socket,sys; socket.socket(2,2).sendto(b'y'*120, ('127.0.0.2', int(sys.argv[1])))",
         std::to_string(port2)});
    EXPECT_EQ(send.exitCode, 0) << send.err;
    EXPECT_TRUE(q.Wait(10000));
    // A datagram of 100 bytes or more is shown without its last byte.
    EXPECT_TRUE(Has(Slurp(qout), "receiving...message: " + std::string(99, 'y') + "\n"))
        << Slurp(qout);
}

namespace {

// Who is at the other end of a row of the socket-fault table.
enum class Peer { None, Listener, Client };

// A host listener on the port that never accepts: the kernel completes the
// console's connection, and its first sends fit the socket buffers.
int HostListener(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int HostConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Every failure line of the network menu, each reached by failing one socket
// call from the profile ([[faults]] with device "winsock").
TEST_F(QuorbinTest, SocketFaultsReachEveryFailureLine) {
    struct Row {
        const char* request;
        int error;
        Peer peer;
        std::string script;  // after "8$"; PORT is the row's port
        std::string expected;
    };
    const std::string menu = "\nNetwork Operations Menu:\n";
    const Row rows[] = {
        {"socket", 10024, Peer::None, "1$127.0.0.1$PORT$1$100$99$99",
         "Enter buffer size -> \nsocket() call failed!\n" + menu},
        {"socket", 10024, Peer::None, "2$PORT$1$100$99$99",
         "Enter buffer size -> \nlisten socket() failed!\n" + menu},
        {"socket", 10024, Peer::None, "3$127.0.0.1$PORT$hi$99$99",
         "Enter message to send -> \nsocket() call failed!\n" + menu},
        {"bind", 10013, Peer::None, "4$PORT$99$99",
         "Enter port # -> \nfailed to bind - errno=10013\n" + menu},
        {"listen", 10055, Peer::None, "2$PORT$1$100$99$99",
         "Enter buffer size -> \nlistening.....listen() failed: " + menu},
        {"accept", 10024, Peer::None, "2$PORT$1$100$99$99",
         "Enter buffer size -> \nlistening.....accept failed - errno=10024\n" + menu},
        {"recvfrom", 10054, Peer::None, "4$PORT$99$99",
         "Enter port # -> \nreceiving...recvfrom() failed - errno=10054\n" + menu},
        {"sendto", 10051, Peer::None, "3$127.0.0.1$PORT$hi$99$99",
         "Enter message to send -> \nsending...sendto() failed - errno=10051\n" + menu},
        // A test time of 1 s gives a progress dot after every send.
        {"select", 10022, Peer::Listener, "1$127.0.0.1$PORT$1$100$99$99",
         "connecting.....sending.select() errored out.  exiting!\ndone\n Transferred 100 bytes "
         "in "},
        {"send", 10054, Peer::Listener, "1$127.0.0.1$PORT$1$100$99$99",
         "connecting.....sendingwrite failed, errno=10054!\ndone\n Transferred 0 bytes in "},
        {"recv", 10053, Peer::Client, "2$PORT$1$100$99$99",
         "listening.....receivingread failed, errno=10053!\ndone\n Transferred 0 bytes in "},
    };
    int n = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.request) + " " + row.script);
        const int port = FreePort(n++);
        root_.WriteProfile("[[faults]]\ndevice = \"winsock\"\nrequest = \"" +
                           std::string(row.request) + "\"\nerror = " + std::to_string(row.error) +
                           "\n");
        std::string script = "8$" + row.script;
        script.replace(script.find("PORT"), 4, std::to_string(port));
        std::string out;
        if (row.peer == Peer::Client) {
            plat::testing::Background q;
            const std::string path = root_.Path("q.txt");
            ASSERT_TRUE(q.Start(plat::testing::BinDir() + "/Quorbin", {"-i" + script}, path));
            const std::string recorded = "run/ports/" + std::to_string(port);
            for (int i = 0; i < 500 && root_.ReadFile(recorded).empty(); ++i) usleep(20000);
            const int fd = HostConnect(port);
            EXPECT_GE(fd, 0);
            EXPECT_TRUE(q.Wait(20000));
            if (fd >= 0) ::close(fd);
            out = Slurp(path);
        } else {
            const int listener = row.peer == Peer::Listener ? HostListener(port) : -1;
            if (row.peer == Peer::Listener) {
                ASSERT_GE(listener, 0);
            }
            out = Script(script).out;
            if (listener >= 0) ::close(listener);
        }
        EXPECT_TRUE(Has(out, row.expected)) << out;
    }
}
