// The host side of the servers' command channel: what a host test client
// speaks to a server on the device (a TCP connection to the server's port,
// or the host end of the host link), with bounded waits everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hostc {

struct Message {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

enum class ReadResult { Ok, Closed, Timeout, Error };

// One connection, either way round. Every message is an 8-byte header {id,
// length} (little-endian) and `length` payload bytes.
class Channel {
  public:
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Connects to host:port, retrying while nobody listens, up to timeoutMs.
    static std::unique_ptr<Channel> ConnectTcp(const std::string& host, int port, int timeoutMs,
                                               std::string* error);

    // Header {id, length} then the payload (length bytes, or zeros when null).
    bool Send(uint32_t id, const void* payload, uint32_t length);
    // A header whose announced length need not match what follows.
    bool SendHeader(uint32_t id, uint32_t length);
    bool SendRaw(const void* data, size_t size);

    // Reads one message. A payload announced above maxPayload is an Error
    // (nothing is allocated for it).
    ReadResult Read(Message* message, int timeoutMs, uint32_t maxPayload = 64u << 20);
    // Reads exactly `size` bytes into `buffer`.
    ReadResult ReadExact(void* buffer, size_t size, int timeoutMs);
    // True when the peer closes the connection within timeoutMs (bytes that
    // arrive meanwhile are dropped).
    bool WaitClosed(int timeoutMs);

    void Close();
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The host end of the host link: a Unix-domain stream socket the device's
// "HTC1:" driver connects to.
class LinkServer {
  public:
    LinkServer() = default;
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    bool Listen(const std::string& path, std::string* error);
    // The next connection of the driver, or null after timeoutMs.
    std::unique_ptr<Channel> Accept(int timeoutMs);

  private:
    int fd_ = -1;
    std::string path_;
};

// The host port a device server recorded in `path` (run/ports/<device port>),
// waiting up to timeoutMs for the file; -1 when it did not appear.
int WaitForPortFile(const std::string& path, int timeoutMs);

// The video server's name of a message identifier, or "UNKNOWN[0x........]".
std::string MessageName(uint32_t id);

}  // namespace hostc
