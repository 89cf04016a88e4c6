// Host-side hooks of the socket layer, for tests in process only: a connected
// host socket (a socketpair end, say) wrapped as a device SOCKET, so code that
// speaks through the socket layer can be fed without a listener.
#pragma once

#include "platform/winsock.h"

namespace winsock {
// Takes ownership of `fd` (closed by closesocket). The socket layer must be
// started. INVALID_SOCKET with WSANOTINITIALISED otherwise.
SOCKET AdoptHostSocket(int fd, int type = SOCK_STREAM_CE);
}  // namespace winsock
