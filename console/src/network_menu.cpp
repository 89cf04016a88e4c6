// The network tests: stream throughput as sender or receiver for a given
// time, and single fixed-size datagrams, over the platform's socket layer
// with the formatter's own socket family.
#include <cstdlib>
#include <cstring>

#include "console_io.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/winsock.h"

using namespace winsock;

namespace {

constexpr int kSocketBuffer = 0x40000;
constexpr int kMessage = 100;

struct Network {
    int32_t port = 0, seconds = 0, size = 0;
    char host[220] = {};
    char message[kMessage] = {};
    char nextLetter = 'a';
};

void raiseSocketBuffers(SOCKET s, int sendMinimum, int receiveMinimum) {
    for (auto [option, minimum] : {std::pair{SO_SNDBUF_CE, sendMinimum},
                                   std::pair{SO_RCVBUF_CE, receiveMinimum}}) {
        int value = 0, len = sizeof value;
        getsockopt(s, SOL_SOCKET_CE, option, reinterpret_cast<char*>(&value), &len);
        if (value < minimum) value = minimum;
        setsockopt(s, SOL_SOCKET_CE, option, reinterpret_cast<const char*>(&value), sizeof value);
    }
}

bool resolve(const char* host, uint32_t* address) {
    *address = inet_addr(host);
    if (*address != 0xFFFFFFFFu) return true;
    hostent_ce* h = gethostbyname(host);
    if (!h || !h->h_addr_list || !h->h_addr_list[0]) return false;
    // Never more than the four bytes of the address field.
    *address = 0;
    std::memcpy(address, h->h_addr_list[0], h->h_length < 4 ? static_cast<size_t>(h->h_length) : 4);
    return true;
}

SOCKADDR_IN addressOf(uint32_t address, int32_t port) {
    SOCKADDR_IN a = {};
    a.sin_family = AF_FORMATTER_CE;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address;
    return a;
}

const SOCKADDR* raw(const SOCKADDR_IN& a) { return reinterpret_cast<const SOCKADDR*>(&a); }

// The time left of a test, as the bound of one readiness wait: the peer may
// be silent, and the test still ends on time.
timeval_ce timeLeft(uint64_t now, uint64_t end) {
    const uint64_t left = end > now ? end - now : 0;
    return {static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
}

// Sends or receives until the time is up (or, receiving, the peer closes).
uint64_t throughputLoop(SOCKET s, char* buffer, int32_t size, int32_t seconds, bool sending,
                        uint64_t* start) {
    *start = mipioMicros();
    const uint32_t startSec = static_cast<uint32_t>(*start / 1000000);
    const uint32_t step = static_cast<uint32_t>(seconds / 5);
    uint32_t mark = startSec + step;
    const uint64_t end = *start + static_cast<uint64_t>(seconds) * 1000000;
    uint64_t total = 0;
    for (;;) {
        const int n = sending ? send(s, buffer, size, 0) : recv(s, buffer, size, 0);
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            consolePrint(sending ? "write failed, errno=%d!\n" : "read failed, errno=%d!\n",
                         WSAGetLastError());
            break;
        }
        if (n > 0) total += static_cast<uint64_t>(n);
        const uint64_t now = mipioMicros();
        const uint32_t sec = static_cast<uint32_t>(now / 1000000);
        if (sec >= mark) {
            consolePrint(".");
            mark += step;
        }
        if (sec >= startSec + static_cast<uint32_t>(seconds) || (!sending && n == 0)) break;
        fd_set_ce set = {1, {s}};
        const timeval_ce bound = timeLeft(now, end);
        if (select(0, sending ? nullptr : &set, sending ? &set : nullptr, nullptr, &bound) < 0) {
            consolePrint("select() errored out.  exiting!\n");
            break;
        }
    }
    return total;
}

// One timed stream test on a connected socket, non-blocking with large
// buffers, and its report; the socket is shut down after.
void timedStream(SOCKET s, const Network& n, char* buffer, bool sending) {
    raiseSocketBuffers(s, kSocketBuffer, kSocketBuffer);
    unsigned long on = 1;
    ioctlsocket(s, FIONBIO_CE, &on);
    consolePrint(sending ? "sending" : "receiving");
    uint64_t start;
    const uint64_t total = throughputLoop(s, buffer, n.size, n.seconds, sending, &start);
    consolePrint("done\n");
    reportTransfer(total, start, mipioMicros());
    shutdown(s, SD_BOTH_CE);
}

// The port, time and buffer size of a stream test, and its buffer (freed by
// the caller), or nullptr when there is none.
char* promptStream(Network& n) {
    promptDecimal("Enter port # -> ", &n.port);
    promptDecimal("Enter test time (in seconds) -> ", &n.seconds);
    promptDecimal("Enter buffer size -> ", &n.size);
    char* buffer = n.size > 0 ? static_cast<char*>(malloc(static_cast<size_t>(n.size))) : nullptr;
    if (!buffer) consolePrint("could not malloc %d bytes\n", n.size);
    return buffer;
}

void sender(Network& n) {
    promptText("Enter hostname or IP address -> ", n.host, sizeof n.host);
    char* buffer = promptStream(n);
    if (!buffer) return;
    for (int32_t i = 0; i < n.size; ++i) {
        buffer[i] = n.nextLetter;
        n.nextLetter = n.nextLetter == 'z' ? 'a' : static_cast<char>(n.nextLetter + 1);
    }
    SOCKET s = socket(AF_FORMATTER_CE, SOCK_STREAM_CE, 0);
    uint32_t address;
    if (s == INVALID_SOCKET) {
        consolePrint("socket() call failed!\n");
    } else if (!resolve(n.host, &address)) {
        consolePrint("Error : Invalid tcp/ip hostname or IP address %s", n.host);
        closesocket(s);
    } else {
        consolePrint("connecting.....");
        const SOCKADDR_IN to = addressOf(address, n.port);
        if (connect(s, raw(to), sizeof to) != 0) {
            consolePrint("failed to connect - errno=%d\n", WSAGetLastError());
        } else {
            timedStream(s, n, buffer, true);
        }
        closesocket(s);
    }
    free(buffer);
}

void receiver(Network& n) {
    char* buffer = promptStream(n);
    if (!buffer) return;
    SOCKET listener = socket(AF_FORMATTER_CE, SOCK_STREAM_CE, 0);
    if (listener == INVALID_SOCKET) {
        consolePrint("listen socket() failed!\n");
        free(buffer);
        return;
    }
    const SOCKADDR_IN any = addressOf(INADDR_ANY_CE, n.port);
    SOCKET s = INVALID_SOCKET;
    if (bind(listener, raw(any), sizeof any) != 0) {
        consolePrint("failed to bind - errno=%d\n", WSAGetLastError());
    } else {
        consolePrint("listening.....");
        if (listen(listener, 0) != 0)
            consolePrint("listen() failed: ");
        else if ((s = accept(listener, nullptr, nullptr)) == INVALID_SOCKET)
            consolePrint("accept failed - errno=%d\n", WSAGetLastError());
    }
    if (s != INVALID_SOCKET) {
        timedStream(s, n, buffer, false);
        closesocket(s);
        shutdown(listener, SD_BOTH_CE);
    }
    closesocket(listener);
    free(buffer);
}

// A datagram socket bound to the port on any local address, or INVALID_SOCKET.
SOCKET datagramSocket(int32_t port) {
    SOCKET s = socket(AF_FORMATTER_CE, SOCK_DGRAM_CE, 0);
    if (s == INVALID_SOCKET) {
        consolePrint("socket() call failed!\n");
        return s;
    }
    const SOCKADDR_IN any = addressOf(INADDR_ANY_CE, port);
    if (bind(s, raw(any), sizeof any) != 0) {
        consolePrint("failed to bind - errno=%d\n", WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void sendDatagram(Network& n) {
    promptText("Enter hostname or IP address -> ", n.host, sizeof n.host);
    promptDecimal("Enter port # -> ", &n.port);
    std::memset(n.message, 0, sizeof n.message);
    promptText("Enter message to send -> ", n.message, sizeof n.message);
    uint32_t address;
    if (!resolve(n.host, &address)) {
        consolePrint("Error : Invalid hostname or IP address %s", n.host);
        return;
    }
    SOCKET s = datagramSocket(n.port);
    if (s == INVALID_SOCKET) return;
    consolePrint("sending...");
    const SOCKADDR_IN to = addressOf(address, n.port);
    if (sendto(s, n.message, kMessage, 0, raw(to), sizeof to) != kMessage)
        consolePrint("sendto() failed - errno=%d\n", WSAGetLastError());
    closesocket(s);
}

void receiveDatagram(Network& n) {
    promptDecimal("Enter port # -> ", &n.port);
    std::memset(n.message, 0, sizeof n.message);
    SOCKET s = datagramSocket(n.port);
    if (s == INVALID_SOCKET) return;
    consolePrint("receiving...");
    SOCKADDR_IN from;
    int fromLen = sizeof from;
    if (recvfrom(s, n.message, kMessage, 0, reinterpret_cast<SOCKADDR*>(&from), &fromLen) < 0) {
        consolePrint("recvfrom() failed - errno=%d\n", WSAGetLastError());
    } else {
        n.message[kMessage - 1] = '\0';
        consolePrint("message: %s\n", n.message);
    }
    closesocket(s);
}

}  // namespace

int networkMenu() {
    // The platform's socket layer counts its users; the console is one.
    WSADATA data;
    const bool started = WSAStartup(0x0202, &data) == 0;
    Network n;
    int32_t choice = 0;
    while (choice != 99) {
        consolePrint(
            "\nNetwork Operations Menu:\n 1 - throughput tests (sender) \n 2 - throughput tests "
            "(receiver)\n 3 - send udp packet\n 4 - receive udp packet\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 1:
                sender(n);
                break;
            case 2:
                receiver(n);
                break;
            case 3:
                sendDatagram(n);
                break;
            case 4:
                receiveDatagram(n);
                break;
            case 99:
                break;
            default:
                consolePrint("invalid value\n");
        }
    }
    if (started) WSACleanup();
    return 1;
}
