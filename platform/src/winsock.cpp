// The device's socket layer over the host's BSD sockets. SOCKET values are the
// layer's own (never 0), mapped to host descriptors through a table; device
// ports are mapped to host ports by the profile, and listeners bind to the
// profile's address in place of "any address".
#include "platform/winsock.h"
#include "platform/winsock_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/root.h"

// The host's byte-order macros would rename ours.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#ifndef WSAEALREADY
// The guard keeps a value an included header already gives; this number and those below fill in
// the error codes that are still undefined.
#define WSAEALREADY 10037
#endif
#ifndef WSAEINPROGRESS
#define WSAEINPROGRESS 10036
#endif
#ifndef WSAENOPROTOOPT
#define WSAENOPROTOOPT 10042
#endif
#ifndef WSAEPROTONOSUPPORT
#define WSAEPROTONOSUPPORT 10043
#endif
#ifndef WSAESOCKTNOSUPPORT
#define WSAESOCKTNOSUPPORT 10044
#endif
#ifndef WSAEOPNOTSUPP
#define WSAEOPNOTSUPP 10045
#endif
#ifndef WSAENOBUFS
#define WSAENOBUFS 10055
#endif
#ifndef WSAEISCONN
#define WSAEISCONN 10056
#endif
#ifndef WSAESHUTDOWN
#define WSAESHUTDOWN 10058
#endif
#ifndef WSAEHOSTUNREACH
#define WSAEHOSTUNREACH 10065
#endif

namespace winsock {
namespace {

// network.bind and network.ports.* are the profile's own fixed keys, checked
// (an IPv4 address, ports from 0 to 65535) where they are declared.
plat::ProfileKey kStartupErrorKey("winsock.startup_error", plat::KeyType::Int);
// The fault point's name; the profile's check knows the calls that ask it.
constexpr char16_t kFaultDevice[] = u"winsock";

// Device option names that are not the host's.
constexpr int kSoDebugCe = 0x0001;
// The accept-conn, error and type options can be read through getsockopt, but setsockopt answers
// them with WSAENOPROTOOPT.
constexpr int kSoAcceptConnCe = 0x0002;
constexpr int kSoKeepAliveCe = 0x0008;
constexpr int kSoLingerCe = 0x0080;
constexpr int kSoErrorCe = 0x1007;
constexpr int kSoTypeCe = 0x1008;

struct Entry {
    int fd = -1;
    int type = 0;         // device socket type
    int devicePort = -1;  // the device port it was bound to, when mapped
    uint16_t hostPort = 0;
    DWORD recvTimeoutMs = 0;  // as the device set them
    DWORD sendTimeoutMs = 0;
    bool nonBlocking = false;  // FIONBIO: a call that would block fails with WSAEWOULDBLOCK
};

// Guards s_sockets, s_next and s_ephemeral. It is held for table work and released before any host
// socket call, so a thread blocked in recv or accept does not stop the others.
std::mutex s_mutex;
std::map<SOCKET, std::shared_ptr<Entry>> s_sockets;
// The next handle to give out. Handles rise in steps of 4: 0x64, 0x68, 0x6C and so on.
SOCKET s_next = 0x64;
// The number of WSAStartup calls not yet matched by WSACleanup. Atomic, so the "is it started"
// tests need no lock.
std::atomic<int> s_startups{0};
// A device port mapped to an ephemeral host port keeps the host port it got
// first, so the port stays the same each time a server listens again.
std::map<int, uint16_t> s_ephemeral;

// Lets a caller set the error and return in one statement. Functions that return a SOCKET must
// give INVALID_SOCKET instead, so they set the error themselves.
int fail(int error) {
    SetLastError(static_cast<DWORD>(error));
    return SOCKET_ERROR;
}

// Translates a host errno, and also the pending error that getsockopt reads with SO_ERROR. Several
// host codes can share one device code, and a code without a case comes out as WSAEINVAL.
int errorFromErrno(int err) {
    switch (err) {
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return WSAEACCES;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return WSAEMFILE;
        case EAGAIN:
            return WSAETIMEDOUT;  // only blocking sockets: a time-out ran out
        case EINPROGRESS:
            return WSAEINPROGRESS;
        case EALREADY:
            return WSAEALREADY;
        case ENOTSOCK:
            return WSAENOTSOCK;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case ENOPROTOOPT:
            return WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return WSAEOPNOTSUPP;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return WSAENETDOWN;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ECONNABORTED:
            return WSAECONNABORTED;
        case ECONNRESET:
        // The send calls pass MSG_NOSIGNAL, so writing to a connection the peer has closed arrives
        // here as EPIPE and the device sees a reset.
        case EPIPE:
            return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        case EISCONN:
            return WSAEISCONN;
        case ENOTCONN:
            return WSAENOTCONN;
        case ESHUTDOWN:
            return WSAESHUTDOWN;
        case ETIMEDOUT:
            return WSAETIMEDOUT;
        case ECONNREFUSED:
            return WSAECONNREFUSED;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return WSAEINVAL;
    }
}

// Reads errno, so call it straight after the failing host call, before anything else can change
// errno.
int failErrno() { return fail(errorFromErrno(errno)); }

// The profile's [[faults]] with device "winsock" and the call's name as the
// request: the call fails with the entry's error before the host sees it.
bool injected(const char* call) {
    // Whether the profile names the socket layer at all, kept per profile: a
    // throughput loop asks twice for every buffer it moves.
    static std::atomic<uint64_t> seen{~0ull};
    static std::atomic<bool> any{false};
    const uint64_t generation = plat::ProfileGeneration();
    if (seen.load(std::memory_order_acquire) != generation) {
        any.store(plat::HasFaults(kFaultDevice), std::memory_order_release);
        seen.store(generation, std::memory_order_release);
    }
    DWORD error;
    if (!any.load(std::memory_order_acquire) || !plat::CheckFault(kFaultDevice, call, &error))
        return false;
    SetLastError(error);
    return true;
}

// A send or receive that failed: on a non-blocking socket "would block" is
// its own error, not a time-out.
int failCall(const Entry& entry) {
    if (entry.nonBlocking && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(WSAEWOULDBLOCK);
    return failErrno();
}

// The socket's entry, or null with the error set.
std::shared_ptr<Entry> lookup(SOCKET s) {
    // Tested before the table, so a call made after the last WSACleanup reports WSANOTINITIALISED
    // and not WSAENOTSOCK.
    if (s_startups.load() == 0) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    auto it = s_sockets.find(s);
    if (it == s_sockets.end()) {
        SetLastError(WSAENOTSOCK);
        return nullptr;
    }
    // The copy of the pointer is made under the lock, so the entry stays valid for the caller even
    // if another thread removes it from the table.
    return it->second;
}

SOCKET insert(std::shared_ptr<Entry> entry) {
    std::lock_guard<std::mutex> lock(s_mutex);
    SOCKET s = s_next;
    s_next += 4;
    // Neither 0 nor INVALID_SOCKET may be given out, since callers read the latter as failure. On
    // reaching one of them the counter starts again at 0x64.
    if (s_next == 0 || s_next == INVALID_SOCKET) s_next = 0x64;
    s_sockets[s] = std::move(entry);
    return s;
}

// The host port for a device port: the profile's [network.ports] entry, 2222
// for port 22 when the profile says nothing, else the port itself. -1 when the
// profile's value is no port.
int hostPortFor(int devicePort) {
    // Device port 8080 is looked up as "network.ports.8080" and falls back to 8080, while port 22
    // falls back to 2222.
    const int64_t def = devicePort == 22 ? 2222 : devicePort;
    const int64_t port = plat::ProfileInt("network.ports." + std::to_string(devicePort), def);
    // 0 passes as a valid answer. It means that the host picks the port, and bind and
    // mapDestination each handle it on their own.
    return port < 0 || port > 65535 ? -1 : static_cast<int>(port);
}

bool isLoopback(uint32_t addrNet) { return (ntohl(addrNet) >> 24) == 127; }

// Publishes the mapping as a small file named after the device port: port 22 served on 2222 gives
// run/ports/22 holding "2222" and a newline. Errors are swallowed here, so a failed write does not
// fail the bind or listen that caused it.
void recordPort(int devicePort, uint16_t hostPort) {
    std::error_code ec;
    const std::string dir = plat::RootPath("run/ports");
    std::filesystem::create_directories(dir, ec);
    const std::string text = std::to_string(hostPort) + "\n";
    plat::WriteFileAtomic(dir + "/" + std::to_string(devicePort), text.data(), text.size());
}

bool toHost(const SOCKADDR* addr, int len, sockaddr_in* out, int* error) {
    if (!addr || len < static_cast<int>(sizeof(SOCKADDR_IN))) {
        *error = WSAEFAULT;
        return false;
    }
    SOCKADDR_IN in;
    std::memcpy(&in, addr, sizeof(in));
    if (in.sin_family != AF_INET_CE && in.sin_family != AF_FORMATTER_CE) {
        *error = WSAEAFNOSUPPORT;
        return false;
    }
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
}

// Fills a device address; false (WSAEFAULT) when the caller's room is short.
bool toDevice(const sockaddr_in& host, uint16_t portNet, SOCKADDR* addr, int* len) {
    // A caller that passes no buffer does not want the address, which counts as success.
    if (!addr || !len) return true;
    if (*len < static_cast<int>(sizeof(SOCKADDR_IN))) return false;
    SOCKADDR_IN out = {};
    out.sin_family = AF_INET_CE;
    // The port comes as its own argument so that getsockname can show the device port in place of
    // the host's.
    out.sin_port = portNet;
    out.sin_addr.s_addr = host.sin_addr.s_addr;
    std::memcpy(addr, &out, sizeof(out));
    *len = sizeof(SOCKADDR_IN);
    return true;
}

// Maps a device destination: the device's own loopback ports go to the host
// ports the device's servers really bound.
void mapDestination(sockaddr_in* dest) {
    // Other machines' ports are not ours to map, so their addresses pass unchanged.
    if (!isLoopback(dest->sin_addr.s_addr)) return;
    const int devicePort = ntohs(dest->sin_port);
    if (devicePort == 0) return;
    int host = hostPortFor(devicePort);
    // The profile leaves this port to the host, so the real number is known only from an earlier
    // bind. Without one the device port is kept.
    if (host == 0) {
        std::lock_guard<std::mutex> lock(s_mutex);
        auto it = s_ephemeral.find(devicePort);
        host = it == s_ephemeral.end() ? devicePort : it->second;
    }
    // A profile value that is no port gives -1, and the destination then stays as the device wrote
    // it.
    if (host > 0) dest->sin_port = htons(static_cast<uint16_t>(host));
}

// Reads an int option value without assuming alignment. A longer buffer is accepted and its first
// bytes are used.
bool readInt(const char* value, int len, int* out) {
    if (!value || len < static_cast<int>(sizeof(int))) return false;
    std::memcpy(out, value, sizeof(int));
    return true;
}

// Converts a device time-out to the host's form through RealMicrosFor. A result of 1500000
// microseconds becomes 1 second and 500000 microseconds.
timeval toTimeval(DWORD ms) {
    timeval tv = {};
    if (ms == 0) return tv;  // no time-out
    uint64_t us = plat::RealMicrosFor(ms);
    // A zero timeval means "wait for ever" to the host, so a short time-out that converts to 0 is
    // raised to the smallest real one.
    if (us == 0) us = 1;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// Empties the table in one swap under the lock, then closes the sockets without it. From the swap
// on, the old handles no longer resolve.
void closeAll() {
    std::map<SOCKET, std::shared_ptr<Entry>> sockets;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        sockets.swap(s_sockets);
    }
    // Shutdown comes before close because closing a descriptor does not by itself wake a thread
    // blocked on it in recv or accept.
    for (auto& [s, entry] : sockets) {
        ::shutdown(entry->fd, SHUT_RDWR);
        ::close(entry->fd);
    }
}

}  // namespace

// Errors come back as the return value and not through the last-error slot. The profile's injected
// error is tested first, ahead of the argument checks.
int WSAStartup(WORD version, WSADATA* data) {
    const int64_t injected = plat::ProfileInt("winsock.startup_error", 0);
    if (injected != 0) return static_cast<int>(injected);
    if (!data) return WSAEFAULT;
    const BYTE major = LOBYTE(version), minor = HIBYTE(version);
    // The major version is in the low byte. Versions 0.x and 1.0 are refused; 1.1 is the lowest
    // accepted.
    if (major == 0 || (major == 1 && minor == 0)) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof(*data));
    // A request for 2.2 or above is answered with 2.2, so 3.0 becomes 2.2, while 1.1 and 2.0 are
    // returned as asked.
    data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.2");
    std::strcpy(data->szSystemStatus, "Running");
    // Counted only on success, so a failed start needs no matching WSACleanup.
    ++s_startups;
    return 0;
}

int WSACleanup() {
    int count = s_startups.load();
    // Decrements only while the count is positive. A plain decrement could take it to -1, and the
    // tests for 0 elsewhere would then take the layer as started. A failed exchange reloads count,
    // and the loop tests it again.
    while (count > 0 && !s_startups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) return fail(WSANOTINITIALISED);
    // count still holds the value before the decrement, so 1 means this call ended the last use.
    // Earlier calls leave the sockets open.
    if (count == 1) closeAll();
    return 0;
}

// Shares one slot with GetLastError, so any later call that sets the last error replaces the
// socket error.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int family, int type, int protocol) {
    if (s_startups.load() == 0) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (injected("socket")) return INVALID_SOCKET;
    if (family != AF_INET_CE && family != AF_FORMATTER_CE) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int hostType;
    if (type == SOCK_STREAM_CE)
        hostType = SOCK_STREAM;
    else if (type == SOCK_DGRAM_CE)
        hostType = SOCK_DGRAM;
    else {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP_CE && protocol != IPPROTO_UDP_CE) {
        SetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd = ::socket(AF_INET, hostType | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        failErrno();
        return INVALID_SOCKET;
    }
    auto entry = std::make_shared<Entry>();
    entry->fd = fd;
    entry->type = type;
    return insert(std::move(entry));
}

int bind(SOCKET s, const SOCKADDR* addr, int len) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("bind")) return SOCKET_ERROR;
    sockaddr_in host;
    int error;
    if (!toHost(addr, len, &host, &error)) return fail(error);

    if (host.sin_addr.s_addr == htonl(INADDR_ANY_CE)) {
        const std::string bindAddress = plat::ProfileString("network.bind", "127.0.0.1");
        if (::inet_pton(AF_INET, bindAddress.c_str(), &host.sin_addr) != 1)
            return fail(WSAEADDRNOTAVAIL);
    }
    const int devicePort = ntohs(host.sin_port);
    int hostPort = devicePort == 0 ? 0 : hostPortFor(devicePort);
    if (hostPort < 0) return fail(WSAEADDRNOTAVAIL);
    const bool ephemeral = devicePort != 0 && hostPort == 0;

    // A listener's port sits in TIME_WAIT after each client it served;
    // without this the next listen on it fails.
    if (entry->type == SOCK_STREAM_CE) {
        int on = 1;
        ::setsockopt(entry->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }

    int rc = -1;
    if (ephemeral) {
        uint16_t remembered = 0;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            auto it = s_ephemeral.find(devicePort);
            if (it != s_ephemeral.end()) remembered = it->second;
        }
        if (remembered) {
            host.sin_port = htons(remembered);
            rc = ::bind(entry->fd, reinterpret_cast<sockaddr*>(&host), sizeof(host));
        }
        if (rc != 0) host.sin_port = 0;
    } else {
        host.sin_port = htons(static_cast<uint16_t>(hostPort));
    }
    if (rc != 0 && ::bind(entry->fd, reinterpret_cast<sockaddr*>(&host), sizeof(host)) != 0)
        return failErrno();

    sockaddr_in bound = {};
    socklen_t boundLen = sizeof(bound);
    ::getsockname(entry->fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    entry->hostPort = ntohs(bound.sin_port);
    if (devicePort != 0) {
        entry->devicePort = devicePort;
        if (ephemeral) {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_ephemeral[devicePort] = entry->hostPort;
        }
        // Datagram sockets are ready once bound; stream servers once listening.
        if (entry->type == SOCK_DGRAM_CE) recordPort(devicePort, entry->hostPort);
    }
    return 0;
}

int listen(SOCKET s, int backlog) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("listen")) return SOCKET_ERROR;
    if (entry->type != SOCK_STREAM_CE) return fail(WSAEOPNOTSUPP);
    if (::listen(entry->fd, backlog < 0 ? 0 : backlog) != 0) return failErrno();
    if (entry->devicePort > 0) recordPort(entry->devicePort, entry->hostPort);
    return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* addr, int* len) {
    auto entry = lookup(s);
    if (!entry) return INVALID_SOCKET;
    if (injected("accept")) return INVALID_SOCKET;
    if (addr && (!len || *len < static_cast<int>(sizeof(SOCKADDR_IN)))) {
        SetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    sockaddr_in peer = {};
    socklen_t peerLen = sizeof(peer);
    int fd;
    do {
        fd = ::accept4(entry->fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failErrno();
        return INVALID_SOCKET;
    }
    toDevice(peer, peer.sin_port, addr, len);
    auto accepted = std::make_shared<Entry>();
    accepted->fd = fd;
    accepted->type = entry->type;
    accepted->devicePort = entry->devicePort;
    accepted->hostPort = entry->hostPort;
    return insert(std::move(accepted));
}

int connect(SOCKET s, const SOCKADDR* addr, int len) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("connect")) return SOCKET_ERROR;
    sockaddr_in dest;
    int error;
    if (!toHost(addr, len, &dest, &error)) return fail(error);
    mapDestination(&dest);
    if (::connect(entry->fd, reinterpret_cast<sockaddr*>(&dest), sizeof(dest)) != 0)
        return failErrno();
    return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("send")) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    ssize_t n;
    do {
        n = ::send(entry->fd, buf, static_cast<size_t>(len),
                   (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failCall(*entry);
    return static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("recv")) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    ssize_t n;
    do {
        n = ::recv(entry->fd, buf, static_cast<size_t>(len), flags & (MSG_OOB | MSG_PEEK));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failCall(*entry);
    return static_cast<int>(n);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("sendto")) return SOCKET_ERROR;
    if (!to) return send(s, buf, len, flags);
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    sockaddr_in dest;
    int error;
    if (!toHost(to, tolen, &dest, &error)) return fail(error);
    mapDestination(&dest);
    ssize_t n;
    do {
        n = ::sendto(entry->fd, buf, static_cast<size_t>(len),
                     (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&dest), sizeof(dest));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failErrno();
    return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromlen) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("recvfrom")) return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
    if (from && (!fromlen || *fromlen < static_cast<int>(sizeof(SOCKADDR_IN))))
        return fail(WSAEFAULT);
    sockaddr_in peer = {};
    socklen_t peerLen = sizeof(peer);
    ssize_t n;
    do {
        n = ::recvfrom(entry->fd, buf, static_cast<size_t>(len), flags & (MSG_OOB | MSG_PEEK),
                       reinterpret_cast<sockaddr*>(&peer), &peerLen);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failErrno();
    toDevice(peer, peer.sin_port, from, fromlen);
    return static_cast<int>(n);
}

// The socket-level integer options that both set and get pass to the host.
static bool hostIntOption(int name, int* hostName) {
    // False means that the option is not passed through, which both callers turn into
    // WSAENOPROTOOPT. A case added here takes effect for set and get alike.
    switch (name) {
        case SO_REUSEADDR_CE:
            *hostName = SO_REUSEADDR;
            return true;
        case SO_RCVBUF_CE:
            *hostName = SO_RCVBUF;
            return true;
        case SO_SNDBUF_CE:
            *hostName = SO_SNDBUF;
            return true;
        case SO_BROADCAST_CE:
            *hostName = SO_BROADCAST;
            return true;
        case kSoKeepAliveCe:
            *hostName = SO_KEEPALIVE;
            return true;
        default:
            return false;
    }
}

int setsockopt(SOCKET s, int level, int name, const char* value, int len) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("setsockopt")) return SOCKET_ERROR;
    int v = 0;
    if (level == IPPROTO_TCP_CE) {
        if (name != TCP_NODELAY_CE) return fail(WSAENOPROTOOPT);
        if (!readInt(value, len, &v)) return fail(WSAEFAULT);
        v = v != 0;
        if (::setsockopt(entry->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) != 0)
            return failErrno();
        return 0;
    }
    if (level != SOL_SOCKET_CE) return fail(WSAENOPROTOOPT);

    if (name == SO_RCVTIMEO_CE || name == SO_SNDTIMEO_CE) {
        if (!readInt(value, len, &v)) return fail(WSAEFAULT);
        const DWORD ms = static_cast<DWORD>(v);
        timeval tv = toTimeval(ms);
        const int hostName = name == SO_RCVTIMEO_CE ? SO_RCVTIMEO : SO_SNDTIMEO;
        if (::setsockopt(entry->fd, SOL_SOCKET, hostName, &tv, sizeof(tv)) != 0) return failErrno();
        (name == SO_RCVTIMEO_CE ? entry->recvTimeoutMs : entry->sendTimeoutMs) = ms;
        return 0;
    }
    if (name == kSoLingerCe) {
        // The device's linger record is two 16-bit words.
        if (!value || len < 4) return fail(WSAEFAULT);
        uint16_t words[2];
        std::memcpy(words, value, sizeof(words));
        linger l = {words[0] != 0, words[1]};
        if (::setsockopt(entry->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) != 0) return failErrno();
        return 0;
    }
    if (name == kSoDebugCe) return 0;  // accepted and ignored, as a stack without tracing does
    int hostName;
    if (!hostIntOption(name, &hostName)) return fail(WSAENOPROTOOPT);
    if (!readInt(value, len, &v)) return fail(WSAEFAULT);
    if (::setsockopt(entry->fd, SOL_SOCKET, hostName, &v, sizeof(v)) != 0) return failErrno();
    return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* len) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("getsockopt")) return SOCKET_ERROR;
    if (!value || !len || *len < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
    int v = 0;
    socklen_t vlen = sizeof(v);
    int hostLevel = SOL_SOCKET, hostName;
    if (level == IPPROTO_TCP_CE) {
        if (name != TCP_NODELAY_CE) return fail(WSAENOPROTOOPT);
        hostLevel = IPPROTO_TCP;
        hostName = TCP_NODELAY;
    } else if (level != SOL_SOCKET_CE) {
        return fail(WSAENOPROTOOPT);
    } else {
        switch (name) {
            case SO_RCVTIMEO_CE:
                v = static_cast<int>(entry->recvTimeoutMs);
                goto out;
            case SO_SNDTIMEO_CE:
                v = static_cast<int>(entry->sendTimeoutMs);
                goto out;
            case kSoTypeCe:
                v = entry->type;
                goto out;
            case kSoErrorCe:
                if (::getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &v, &vlen) != 0)
                    return failErrno();
                v = v ? errorFromErrno(v) : 0;
                goto out;
            case kSoAcceptConnCe:
                hostName = SO_ACCEPTCONN;
                break;
            default:
                if (!hostIntOption(name, &hostName)) return fail(WSAENOPROTOOPT);
                break;
        }
    }
    if (::getsockopt(entry->fd, hostLevel, hostName, &v, &vlen) != 0) return failErrno();
out:
    std::memcpy(value, &v, sizeof(v));
    *len = sizeof(v);
    return 0;
}

int getsockname(SOCKET s, SOCKADDR* addr, int* len) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (!addr || !len) return fail(WSAEFAULT);
    sockaddr_in host = {};
    socklen_t hostLen = sizeof(host);
    if (::getsockname(entry->fd, reinterpret_cast<sockaddr*>(&host), &hostLen) != 0)
        return failErrno();
    // The device sees the port it asked for, not the host port behind it.
    const uint16_t port =
        entry->devicePort > 0 ? htons(static_cast<uint16_t>(entry->devicePort)) : host.sin_port;
    // The length was not checked earlier, so here toDevice's result decides whether the call
    // fails.
    if (!toDevice(host, port, addr, len)) return fail(WSAEFAULT);
    return 0;
}

// Ends one or both directions but keeps the handle and the descriptor, so closesocket is still
// needed.
int shutdown(SOCKET s, int how) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    int hostHow;
    switch (how) {
        case SD_RECEIVE_CE:
            hostHow = SHUT_RD;
            break;
        case SD_SEND_CE:
            hostHow = SHUT_WR;
            break;
        case SD_BOTH_CE:
            hostHow = SHUT_RDWR;
            break;
        default:
            return fail(WSAEINVAL);
    }
    if (::shutdown(entry->fd, hostHow) != 0) return failErrno();
    return 0;
}

// The entry is erased under the lock before the descriptor is closed. When two threads close the
// same handle, the second finds nothing and gets WSAENOTSOCK, so the descriptor is not closed
// twice.
int closesocket(SOCKET s) {
    if (s_startups.load() == 0) return fail(WSANOTINITIALISED);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        auto it = s_sockets.find(s);
        if (it == s_sockets.end()) return fail(WSAENOTSOCK);
        entry = it->second;
        s_sockets.erase(it);
    }
    if (::close(entry->fd) != 0) return failErrno();
    return 0;
}

// Puts an existing host descriptor into the table. On success the layer owns fd, and closesocket
// or the last WSACleanup closes it; on INVALID_SOCKET it still belongs to the caller. type must be
// a device constant, and with no device port set getsockname reports the host's.
SOCKET AdoptHostSocket(int fd, int type) {
    if (s_startups.load() == 0) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    auto entry = std::make_shared<Entry>();
    entry->fd = fd;
    entry->type = type;
    return insert(std::move(entry));
}

// Swapping is its own inverse, so both directions use the same code: 22 is 0x0016 and becomes
// 0x1600.
uint16_t htons(uint16_t v) { return __builtin_bswap16(v); }
uint16_t ntohs(uint16_t v) { return __builtin_bswap16(v); }
uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }
uint32_t ntohl(uint32_t v) { return __builtin_bswap32(v); }

uint32_t inet_addr(const char* text) {
    in_addr a;
    // The result is in network order and can go into sin_addr as it is. Null or unreadable text
    // gives 0xFFFFFFFF.
    if (!text || ::inet_aton(text, &a) == 0) return 0xFFFFFFFFu;
    return a.s_addr;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* arg) {
    auto entry = lookup(s);
    if (!entry) return SOCKET_ERROR;
    if (injected("ioctlsocket")) return SOCKET_ERROR;
    if (static_cast<unsigned long>(cmd) != FIONBIO_CE || !arg) return fail(WSAEINVAL);
    int on = *arg ? 1 : 0;
    if (::ioctl(entry->fd, FIONBIO, &on) != 0) return failErrno();
    entry->nonBlocking = on != 0;
    return 0;
}

int select(int, fd_set_ce* readSet, fd_set_ce* writeSet, fd_set_ce* exceptSet,
           const timeval_ce* timeout) {
    // A throughput loop selects after every send or receive: the sets are
    // looked up under one lock into arrays on the stack, nothing allocated.
    constexpr unsigned kMax = 3 * FD_SETSIZE_CE;
    pollfd fds[kMax];
    fd_set_ce* owner[kMax];
    SOCKET socketOf[kMax];
    unsigned count = 0;
    if (s_startups.load() == 0) return fail(WSANOTINITIALISED);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        const std::pair<fd_set_ce*, short> sets[] = {
            {readSet, POLLIN}, {writeSet, POLLOUT}, {exceptSet, POLLPRI}};
        for (auto [set, events] : sets) {
            if (!set) continue;
            if (set->fd_count > FD_SETSIZE_CE) return fail(WSAEINVAL);
            for (unsigned i = 0; i < set->fd_count; ++i) {
                auto it = s_sockets.find(set->fd_array[i]);
                if (it == s_sockets.end()) return fail(WSAENOTSOCK);
                fds[count] = {it->second->fd, events, 0};
                owner[count] = set;
                socketOf[count] = set->fd_array[i];
                ++count;
            }
        }
    }
    if (count == 0) return fail(WSAEINVAL);
    if (injected("select")) return SOCKET_ERROR;
    int ms = -1;
    if (timeout) {
        const int64_t us = static_cast<int64_t>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
        ms = static_cast<int>(plat::RealMicrosFor(static_cast<DWORD>(us / 1000)) / 1000);
    }
    int n;
    do {
        n = ::poll(fds, count, ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failErrno();
    for (fd_set_ce* set : {readSet, writeSet, exceptSet})
        if (set) set->fd_count = 0;
    int ready = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A closed or failed connection counts as ready: the next call reports it.
        const short want = fds[i].events | POLLERR | POLLHUP;
        if (!(fds[i].revents & want)) continue;
        owner[i]->fd_array[owner[i]->fd_count++] = socketOf[i];
        ++ready;
    }
    return ready;
}

hostent_ce* gethostbyname(const char* name) {
    struct Record {
        hostent_ce entry;
        std::string name;
        std::vector<uint32_t> addresses;
        std::vector<char*> list;
        char* aliases[1] = {nullptr};
    };
    thread_local Record r;
    if (injected("gethostbyname")) return nullptr;
    if (!name) {
        fail(WSAEFAULT);
        return nullptr;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        fail(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    r.name = name;
    r.addresses.clear();
    for (addrinfo* a = found; a; a = a->ai_next)
        r.addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    r.list.clear();
    for (uint32_t& a : r.addresses) r.list.push_back(reinterpret_cast<char*>(&a));
    r.list.push_back(nullptr);
    r.entry = {r.name.data(), r.aliases, AF_INET_CE, 4, r.list.data()};
    return &r.entry;
}

}  // namespace winsock
