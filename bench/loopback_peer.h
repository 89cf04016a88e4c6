// The plain peer of the channel benchmarks: a host client connected to a
// plain host socket over loopback, both ends returned.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host_client.h"

namespace bench {

// Connects a host client to a fresh loopback listener and accepts it: the
// accepted socket, with the client in *client. Exits the program on failure.
inline int ConnectLoopbackPair(std::unique_ptr<hostc::Channel>* client) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::exit(1);
    std::string error;
    *client = hostc::Channel::ConnectTcp("127.0.0.1", ntohs(addr.sin_port), 5000, &error);
    int fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (!*client || fd < 0) std::exit(1);
    return fd;
}

}  // namespace bench
