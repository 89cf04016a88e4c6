// The socket layer (Winsock 2.2) over BSD sockets. It lives in the namespace
// `winsock` because its names are those of the host's C library. The profile
// maps device ports to host ports ([network.ports], default 22 = 2222) and
// names the address listeners bind to ([network] bind, default 127.0.0.1); a
// host port 0 takes an ephemeral one. A bound port is recorded in
// run/ports/<device port>.
#pragma once

#include "platform/types.h"

namespace winsock {

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((::winsock::SOCKET)(~0u))
#define SOCKET_ERROR (-1)

#define AF_INET_CE 2
// The formatter's own socket family (the console's network tests create
// every socket with it); the layer carries it over IPv4.
#define AF_FORMATTER_CE 202
#define SOCK_STREAM_CE 1
#define SOCK_DGRAM_CE 2
#define IPPROTO_TCP_CE 6
#define IPPROTO_UDP_CE 17
#define SOL_SOCKET_CE 0xFFFF
#define SO_REUSEADDR_CE 0x0004
#define SO_RCVBUF_CE 0x1002
#define SO_SNDBUF_CE 0x1001
#define SO_RCVTIMEO_CE 0x1006
#define SO_SNDTIMEO_CE 0x1005
#define SO_BROADCAST_CE 0x0020
#define TCP_NODELAY_CE 0x0001
#define INADDR_ANY_CE 0u
#define SD_RECEIVE_CE 0
#define SD_SEND_CE 1
#define SD_BOTH_CE 2

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEMSGSIZE 10040
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAHOST_NOT_FOUND 11001
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

struct in_addr_ce {
    uint32_t s_addr;  // network byte order
};
struct SOCKADDR {
    uint16_t sa_family;
    char sa_data[14];
};
struct SOCKADDR_IN {
    int16_t sin_family;
    uint16_t sin_port;  // network byte order
    in_addr_ce sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

struct timeval_ce {
    long tv_sec;
    long tv_usec;
};

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const SOCKADDR* addr, int len);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* addr, int* len);
int connect(SOCKET s, const SOCKADDR* addr, int len);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen);
int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromlen);
int setsockopt(SOCKET s, int level, int name, const char* value, int len);
int getsockopt(SOCKET s, int level, int name, char* value, int* len);
int getsockname(SOCKET s, SOCKADDR* addr, int* len);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
uint16_t htons(uint16_t v);
uint16_t ntohs(uint16_t v);
uint32_t htonl(uint32_t v);
uint32_t ntohl(uint32_t v);
uint32_t inet_addr(const char* text);

// Non-blocking mode: ioctlsocket(s, FIONBIO_CE, &one).
#define FIONBIO_CE 0x8004667Eu
int ioctlsocket(SOCKET s, long cmd, unsigned long* arg);

// The socket layer's descriptor sets: a count and up to 64 sockets.
#define FD_SETSIZE_CE 64
struct fd_set_ce {
    unsigned fd_count;
    SOCKET fd_array[FD_SETSIZE_CE];
};
// Waits until a socket of the sets is ready (null timeout: no limit); the sets
// are rewritten to hold the ready sockets. The first argument is not used.
int select(int nfds, fd_set_ce* readSet, fd_set_ce* writeSet, fd_set_ce* exceptSet,
           const timeval_ce* timeout);

struct hostent_ce {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
// The IPv4 addresses of a host name (the calling thread's record), or null.
hostent_ce* gethostbyname(const char* name);

}  // namespace winsock
