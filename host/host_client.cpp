/*
 * Carries framed messages over TCP and Unix-domain stream sockets for a host test client.
 * ConnectTcp makes outgoing connections and LinkServer accepts incoming ones; both hand the
 * descriptor to a Channel, which owns it from then on. Send goes through SendHeader and SendRaw,
 * while Read puts a message together from ReadExact calls under one deadline. The poll waits and
 * retry loops measure against a fixed point on the steady clock, so signals, partial reads and
 * repeated tries do not stretch the timeout.
 */
#include "host_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "svr_ids.h"

namespace hostc {
namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as waiting forever.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timeout, -1 error.
int waitFor(int fd, short events, Clock::time_point deadline) {
    // A signal restarts poll with only the time that is left. Even after the deadline poll runs
    // once with a timeout of 0, so data already queued is still reported as ready.
    for (;;) {
        pollfd p = {fd, events, 0};
        int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        // A hang-up or socket error also counts as ready; the call that follows on the descriptor
        // tells them apart.
        return rc;
    }
}

}  // namespace

// The channel owns fd from here on, so the caller must not close it.
Channel::Channel(int fd) : fd_(fd) {}
Channel::~Channel() { Close(); }

// The -1 makes a second call do nothing and keeps the destructor from closing a descriptor number
// that has been given out again.
void Channel::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::unique_ptr<Channel> Channel::ConnectTcp(const std::string& host, int port, int timeoutMs,
                                             std::string* error) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes only numeric IPv4 addresses, so a host name is refused rather than looked
    // up. The test uses the int port because the cast above would turn 65537 into 1.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        if (error) *error = "bad address " + host + ":" + std::to_string(port);
        return nullptr;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each try gets a new socket, since the state of a socket after a failed connect is not
        // specified.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (error) *error = std::string("socket: ") + std::strerror(errno);
            return nullptr;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            // Header and payload leave in separate sends. Without TCP_NODELAY a small payload
            // could be held back until the header is acknowledged.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            return std::make_unique<Channel>(fd);
        }
        // Saved first, as close may overwrite errno.
        int err = errno;
        ::close(fd);
        // Refused: nobody listens yet. Reset: the connection was queued on a
        // listener that closed before taking it (a server that serves one
        // client at a time closes its listener after each accept).
        if ((err != ECONNREFUSED && err != ECONNRESET && err != EINTR) ||
            remainingMs(deadline) == 0) {
            if (error)
                *error = "connect " + host + ":" + std::to_string(port) + ": " + std::strerror(err);
            return nullptr;
        }
        // A refused connect returns at once, so without the pause this loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Channel::SendRaw(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that ends the process. send may take only part of the data, hence the loop.
        ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Channel::SendHeader(uint32_t id, uint32_t length) {
    uint8_t header[8];
    std::memcpy(header, &id, 4);  // the host is little-endian, as the wire is
    std::memcpy(header + 4, &length, 4);
    return SendRaw(header, sizeof(header));
}

bool Channel::Send(uint32_t id, const void* payload, uint32_t length) {
    if (!SendHeader(id, length)) return false;
    if (payload) return SendRaw(payload, length);
    static const uint8_t zeros[4096] = {};
    // A null payload goes out in blocks of at most 4096 zeros: a length of 10000 becomes 4096,
    // 4096 and 1808.
    while (length > 0) {
        uint32_t chunk = length < sizeof(zeros) ? length : sizeof(zeros);
        if (!SendRaw(zeros, chunk)) return false;
        length -= chunk;
    }
    return true;
}

// Any result but Ok may leave part of the data already taken from the stream, so the next read
// would not start at a message boundary.
ReadResult Channel::ReadExact(void* buffer, size_t size, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char* p = static_cast<char*>(buffer);
    while (size > 0) {
        int ready = waitFor(fd_, POLLIN, deadline);
        if (ready == 0) return ReadResult::Timeout;
        if (ready < 0) return ReadResult::Error;
        ssize_t n = ::recv(fd_, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A TCP peer that closes with unread data can cause a reset instead of an orderly end, so
        // both count as closed.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return ReadResult::Closed;
        if (n < 0) return ReadResult::Error;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return ReadResult::Ok;
}

ReadResult Channel::Read(Message* message, int timeoutMs, uint32_t maxPayload) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t header[8];
    ReadResult r = ReadExact(header, sizeof(header), timeoutMs);
    if (r != ReadResult::Ok) return r;
    uint32_t length;
    std::memcpy(&message->id, header, 4);
    std::memcpy(&length, header + 4, 4);
    // The refused payload stays in the stream, so no further message can be read from this
    // channel.
    if (length > maxPayload) return ReadResult::Error;
    message->payload.resize(length);
    if (length == 0) return ReadResult::Ok;
    // The payload gets only the time the header left over, which keeps the whole message within
    // timeoutMs.
    r = ReadExact(message->payload.data(), length, remainingMs(deadline));
    // A message cut short by the close is an error, not a clean end.
    return r == ReadResult::Closed ? ReadResult::Error : r;
}

bool Channel::WaitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char scratch[4096];
    for (;;) {
        int ready = waitFor(fd_, POLLIN, deadline);
        if (ready <= 0) return false;
        // Queued bytes must be drained first, because recv reports an orderly close only after
        // them.
        ssize_t n = ::recv(fd_, scratch, sizeof(scratch), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

LinkServer::~LinkServer() {
    if (fd_ >= 0) ::close(fd_);
    // path_ is set at the very end of a successful Listen, so only the socket file of a working
    // listener is removed.
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool LinkServer::Listen(const std::string& path, std::string* error) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path that fills it completely is refused.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        if (error) *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::error_code ec;
    // The error is ignored here because a missing directory makes bind fail below. The unlink that
    // follows removes a socket file left at this path, over which bind would fail.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_, 4) != 0) {
        if (error) *error = "listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

std::unique_ptr<Channel> LinkServer::Accept(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitFor(fd_, POLLIN, deadline) <= 0) return nullptr;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return std::make_unique<Channel>(fd);
        // A connection dropped before it was accepted is passed over, and the wait goes on for the
        // next one within the same deadline.
        if (errno != EINTR && errno != ECONNABORTED) return nullptr;
    }
}

int WaitForPortFile(const std::string& path, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Opened anew on each try, as the file may appear or be filled later. Missing or empty
        // content and values such as 0 or 70000 count as not there yet.
        std::ifstream in(path);
        long port = -1;
        if (in >> port && port > 0 && port <= 65535) return static_cast<int>(port);
        if (remainingMs(deadline) == 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string MessageName(uint32_t id) {
    if (const char* name = svrIdName(id)) return name;
    char text[32];
    std::snprintf(text, sizeof(text), "UNKNOWN[0x%.8X]", id);
    return text;
}

}  // namespace hostc
