// The command channel: framed messages between the server and its one host
// client, over a TCP connection or over the host-link stream "HTC1:". Every
// message is a CommandHeader followed by `length` payload bytes.
#pragma once

#include <cstdint>

// The wire header of every message in both directions, little-endian.
struct CommandHeader {
    uint32_t id;
    uint32_t length;
};
static_assert(sizeof(CommandHeader) == 8);

// What one server's channel says, and the few ways it acts differently from
// the other's; the transport is the same. Each program that links the channel
// defines g_channelStyle once, beside its own log function.
struct ChannelStyle {
    // A level-0 line of the channel (already formatted, cut at 255), named by
    // the function that wrote it.
    void (*log)(const char* function, const char* text);
    const char* initLine;       // logged first by tcpInit, or null
    bool logStartupFailure;     // "WSAStartup failed with error: %d\n"
    bool listenProgress;        // the numbered progress lines of a TCP listen
    const char* socketFailure;  // format; argument: the last-error value
    const char* acceptFailure;  // format; argument: the socket layer's last error
    const char* closeLine;      // logged by a TCP close
    bool checkedClose;          // log a failed close (else wait first, then close)
    bool streamTraces;          // debug-output lines around every call of the channel
};
extern const ChannelStyle g_channelStyle;

// Starts the channel layer. With `serverMode` set the host link is not asked
// for. Returns 0, or -1 when the socket layer cannot be started.
int tcpInit(int serverMode);
// Shuts the socket layer down. Returns 0.
int tcpCleanup();
// Opens the channel for one client and waits for it: 1 when a client is
// connected (or the stream is open), 0 when the channel could not be opened.
int tcpListen(int port);
// Closes the current connection or stream.
void tcpClose();
// Move exactly `count` bytes: 1 on success, 0 on failure (peer closed, error).
int tcpWrite(const void* data, int count);
int tcpRead(void* buffer, int count);
// Sends {id, length} and then, when `payload` is not null, `length` bytes.
int tcpSendCommand(uint32_t id, const void* payload, int length);
int tcpRecvCommandHdr(CommandHeader* header);
// Reads exactly `size` bytes (what the handler expects); the header's length
// is only compared with it and a mismatch is logged.
int tcpRecvCommandData(const CommandHeader* header, void* buffer, int size);

// Reads and throws away `bytes` payload bytes in bounded chunks, so a handler
// that cannot store a payload keeps the stream framed. 1 on success.
int tcpDiscardData(uint32_t bytes);

// True while the channel runs over the host link (for tests and replies).
bool tcpUsesHostLink();

// Test seam: makes the connected host socket `fd` (a socketpair end) the
// client connection, as if tcpListen had accepted it, starting the socket
// layer if need be; the channel owns fd from then on. -1 closes and detaches
// the attached connection.
void tcpAttachStreamForTest(int fd);
