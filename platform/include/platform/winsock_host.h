// Host-side hooks of the socket layer: for tests in process, a connected host
// socket (a socketpair end, say) wrapped as a device SOCKET, so code that
// speaks through the socket layer can be fed without a listener; for the
// profile's checks, the socket calls a [[faults]] entry of device "winsock"
// can name.
#pragma once

#include <string_view>

#include "platform/winsock.h"

namespace winsock {
// Takes ownership of `fd` (closed by closesocket). The socket layer must be
// started. INVALID_SOCKET with WSANOTINITIALISED otherwise.
SOCKET AdoptHostSocket(int fd, int type = SOCK_STREAM_CE);
// The device name of the socket layer's faults.
inline constexpr char16_t kSocketFaultDevice[] = u"winsock";
// Whether `request` is a socket call a fault entry of device "winsock" can
// fail ("socket", "bind", "recv", ...).
bool IsSocketFaultRequest(std::string_view request);
}  // namespace winsock
