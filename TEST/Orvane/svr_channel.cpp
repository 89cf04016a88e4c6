// The command channel over TCP (the platform's socket layer) or over the
// host-link stream driver. One connection at a time: the listening socket
// lives only inside tcpListen.
#include "svr_channel.h"

#include "platform/ce.h"
#include "platform/winsock.h"
#include "platform/winsock_host.h"
#include <cstdarg>

namespace {

// Carries framed commands between the server and one client, over either a TCP socket or a
// host-link stream. tcpInit picks the transport once and leaves the choice in s_hostLink, which
// the listen, close, read and write calls then branch on. tcpListen fills s_stream or s_client, so
// it has to succeed before data moves, and tcpClose empties the same handle again. The command and
// discard functions sit on tcpRead and tcpWrite, which loop until the full count has moved and so
// hide partial transfers from their callers.
uint32_t s_hostLink;       // the channel's own copy of the platform flag
HANDLE s_stream;           // "HTC1:" while the host link is open, else 0
winsock::SOCKET s_client;  // the accepted connection, else 0

void debugLine(const WCHAR* text) { OutputDebugStringW(text); }

// A level-0 line in the linking server's voice.
void chanLog(const char* function, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof(text), format, args);  // cut at 255, always terminated
    va_end(args);
    g_channelStyle.log(function, text);
}

// Progress lines that only one of the servers writes.
#define CHAN_PROGRESS(...)                                       \
    do {                                                         \
        if (g_channelStyle.listenProgress) chanLog(__VA_ARGS__); \
    } while (0)

// A debug-output trace that only one of the servers writes.
void streamTrace(const WCHAR* text) {
    if (g_channelStyle.streamTraces) debugLine(text);
}

// Turns off Nagle batching, so a small write such as an 8-byte header is not held back waiting for
// an earlier one to be acknowledged.
bool setNoDelay(winsock::SOCKET s) {
    int on = 1;
    return winsock::setsockopt(s, IPPROTO_TCP_CE, TCP_NODELAY_CE,
                               reinterpret_cast<const char*>(&on), sizeof(on)) != SOCKET_ERROR;
}

int listenHostLink() {
    debugLine(u"Opening server socket via HTCP \r\n");
    HANDLE h =
        CreateFileW(u"HTC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    WCHAR line[128];
    swprintf(line, 128, u"Opened htcp GetLastError = %d\r\n", (int)GetLastError());
    debugLine(line);
    if (h == INVALID_HANDLE_VALUE) {
        debugLine(u"ERROR: Failed to open driver HTC\r\n");
        s_stream = nullptr;
        return 0;
    }
    s_stream = h;
    swprintf(line, 128, u"Opened htcp driver HTC, fd = %d\r\n", (int)(intptr_t)h);
    debugLine(line);
    debugLine(u"<==tcpListen \r\n");
    chanLog("tcpListen", "<==tcpListen");
    return 1;
}

int listenTcp(int port) {
    const char* fn = "tcpListen";
    debugLine(u"==>tcpListen \r\n");
    chanLog(fn, g_channelStyle.listenProgress ? "==>tcpListen\r\n" : "==>tcpListen");
    CHAN_PROGRESS(fn, "==>tcpListen 2\r\n");
    winsock::SOCKET listener = winsock::socket(AF_INET_CE, SOCK_STREAM_CE, 0);
    CHAN_PROGRESS(fn, "==>tcpListen 2.5\r\n");
    if (listener == INVALID_SOCKET) {
        CHAN_PROGRESS(fn, "==>tcpListen 2.6\r\n");
        chanLog(fn, g_channelStyle.socketFailure, (int)GetLastError());
        return 0;
    }

    CHAN_PROGRESS(fn, "==>tcpListen 3\r\n");
    winsock::SOCKADDR_IN address = {};
    address.sin_family = AF_INET_CE;
    address.sin_addr.s_addr = winsock::htonl(INADDR_ANY_CE);
    address.sin_port = winsock::htons(static_cast<uint16_t>(port));
    CHAN_PROGRESS(fn, "==>tcpListen 4 %d\r\n", port);
    CHAN_PROGRESS(fn, "==>tcpListen 6 %d\r\n", port);
    if (winsock::bind(listener, reinterpret_cast<winsock::SOCKADDR*>(&address), sizeof(address)) ==
        SOCKET_ERROR) {
        chanLog(fn, "tcpListen: bind() call failed!");
        winsock::closesocket(listener);
        return 0;
    }

    CHAN_PROGRESS(fn, "==>tcpListen Create queue for client connection requests\r\n");
    if (winsock::listen(listener, 0) == SOCKET_ERROR) {
        chanLog(fn, "tcpListen: listen() call failed!");
        winsock::closesocket(listener);
        return 0;
    }

    CHAN_PROGRESS(fn, "==>tcpListen Turn on TCP_NODELAY\r\n");
    if (!setNoDelay(listener)) {
        chanLog(fn, "tcpListen: setsockopt() call failed!");
        winsock::closesocket(listener);
        return 0;
    }

    CHAN_PROGRESS(fn, "==>tcpListen Wait for a connection request\r\n");
    winsock::SOCKADDR_IN peer = {};
    int peerLen = sizeof(peer);
    winsock::SOCKET client =
        winsock::accept(listener, reinterpret_cast<winsock::SOCKADDR*>(&peer), &peerLen);
    if (client == INVALID_SOCKET) {
        chanLog(fn, g_channelStyle.acceptFailure, winsock::WSAGetLastError());
        winsock::closesocket(listener);
        return 0;
    }

    // No listener while a client is served: a second client is refused.
    winsock::closesocket(listener);
    if (!setNoDelay(client)) {
        chanLog(fn, "tcpListen: setsockopt() call failed!");
        winsock::closesocket(client);
        return 0;
    }
    s_client = client;
    CHAN_PROGRESS(fn, "<==tcpListen");
    return 1;
}

}  // namespace

int tcpInit(int serverMode) {
    if (g_channelStyle.initLine) chanLog("tcpInit", "%s", g_channelStyle.initLine);
    if (serverMode) {
        chanLog("tcpInit", "droskServerMode Active ");
        s_hostLink = 0;
    } else {
        DWORD query = 0;
        s_hostLink = 0;
        KernelIoControl(IOCTL_HAL_HOST_LINK, &query, 0, &s_hostLink, sizeof(s_hostLink), nullptr);
        if (s_hostLink) return 0;
    }
    winsock::WSADATA data;
    int result = winsock::WSAStartup(0x0202, &data);
    if (result != 0) {
        if (g_channelStyle.logStartupFailure)
            chanLog("tcpInit", "WSAStartup failed with error: %d\n", result);
        return -1;
    }
    return 0;
}

int tcpCleanup() {
    winsock::WSACleanup();
    return 0;
}

bool tcpUsesHostLink() { return s_hostLink != 0; }

int tcpListen(int port) { return s_hostLink ? listenHostLink() : listenTcp(port); }

void tcpClose() {
    if (s_hostLink) {
        debugLine(u"Closing socket session\n\r");
        if (s_stream) CloseHandle(s_stream);
        s_stream = nullptr;
        debugLine(u"HTCP socket closed\n");
        return;
    }
    chanLog("tcpClose", "%s", g_channelStyle.closeLine);
    if (!g_channelStyle.checkedClose) {
        Sleep(1);
        winsock::closesocket(s_client);
    } else {
        if (winsock::closesocket(s_client) == SOCKET_ERROR) {
            chanLog("tcpClose", "closeslocke error \n\r");
            chanLog("tcpClose", "closeslocke error : %d \n\r", (int)GetLastError());
        }
        Sleep(1);
    }
    s_client = 0;
}

int tcpWrite(const void* data, int count) {
    const char* p = static_cast<const char*>(data);
    if (s_hostLink)
        for (int i = 0; i < 3; i++) streamTrace(u"tcpWrite \r\n");
    while (count > 0) {
        int moved;
        if (s_hostLink) {
            DWORD written = 0;
            if (!WriteFile(s_stream, p, static_cast<DWORD>(count), &written, nullptr) ||
                written == 0) {
                debugLine(u"FATAL ERROR (tcpWrite): wrote 0 bytes\r\n");
                return 0;
            }
            moved = static_cast<int>(written);
        } else {
            moved = winsock::send(s_client, p, count, 0);
            if (moved <= 0) return 0;
        }
        p += moved;
        count -= moved;
    }
    return 1;
}

int tcpRead(void* buffer, int count) {
    char* p = static_cast<char*>(buffer);
    if (s_hostLink) streamTrace(u"tcpRead \r\n");
    while (count > 0) {
        int moved;
        if (s_hostLink) {
            DWORD got = 0;
            BOOL ok = ReadFile(s_stream, p, static_cast<DWORD>(count), &got, nullptr);
            WCHAR line[96];
            if (g_channelStyle.streamTraces)
                swprintf(line, 96, u" readLen: %08x, dwBytesRead: %08x\r\n", ok, got);
            else
                swprintf(line, 96, u" dataLen: %08x, readLen: %08x, dwBytesRead: %08x\r\n", count,
                         ok, got);
            debugLine(line);
            // A success that moved nothing is the end of the stream, not a
            // reason to ask again forever.
            if (!ok || got == 0) {
                debugLine(u"FATAL ERROR (tcpRead): read 0 bytes\r\n");
                return 0;
            }
            moved = static_cast<int>(got);
        } else {
            moved = winsock::recv(s_client, p, count, 0);
            if (moved <= 0) return 0;
        }
        p += moved;
        count -= moved;
    }
    return 1;
}

int tcpSendCommand(uint32_t id, const void* payload, int length) {
    streamTrace(u"tcpSendCommand \r\n");
    CommandHeader header = {id, static_cast<uint32_t>(length)};
    if (!tcpWrite(&header, sizeof(header))) return 0;
    if (payload && !tcpWrite(payload, length)) return 0;
    return 1;
}

int tcpRecvCommandHdr(CommandHeader* header) {
    streamTrace(u"tcpRecvCommandHdr: tcpRecvCommandHdr  \r\n");
    int result = tcpRead(header, sizeof(*header));
    streamTrace(u"tcpRecvCommandHdr: after tcpRecvCommandHdr  \r\n");
    return result;
}

int tcpRecvCommandData(const CommandHeader* header, void* buffer, int size) {
    streamTrace(u"tcpRecvCommandData \r\n");
    if (static_cast<int>(header->length) != size) {
        const char* fn = "tcpRecvCommandData";
        chanLog(fn, "ERROR: Incorrect amount of data indicated!");
        chanLog(fn, "ERROR: Received %d bytes, expected %d bytes.", (int)header->length, size);
        chanLog(fn, "ERROR: Are your pagefeeder and vardle_server in synch?");
    }
    return tcpRead(buffer, size);
}

void tcpAttachStreamForTest(int fd) {
    static bool started = false;
    // The old connection is dropped first, whatever fd is, so attaching a new one does not leak it
    // and -1 needs nothing further.
    if (s_client) winsock::closesocket(s_client);
    s_client = 0;
    if (fd < 0) return;
    if (!started) {
        winsock::WSADATA data;
        // Stays false when startup fails, so the next attach tries again; after a success it is
        // not repeated.
        started = winsock::WSAStartup(0x0202, &data) == 0;
    }
    // Forces the socket branch in tcpRead and tcpWrite, even if an earlier tcpInit had selected
    // the host link.
    s_hostLink = 0;
    winsock::SOCKET s = winsock::AdoptHostSocket(fd);
    // A failed adoption becomes 0, the value this file uses for no connection.
    s_client = s == INVALID_SOCKET ? 0 : s;
}

int tcpDiscardData(uint32_t bytes) {
    char scratch[16384];
    while (bytes > 0) {
        // Limits each read to the scratch buffer: 40000 bytes go as 16384, 16384 and 7232. This
        // also keeps the chunk well inside the int that tcpRead takes.
        uint32_t chunk = bytes < sizeof(scratch) ? bytes : sizeof(scratch);
        if (!tcpRead(scratch, static_cast<int>(chunk))) return 0;
        bytes -= chunk;
    }
    return 1;
}
