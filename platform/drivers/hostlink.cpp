// The host-link stream "HTC1:": a byte stream to the host in both directions,
// in order. Here the host end is a Unix-domain stream socket that a host
// program serves (run/htc1.sock unless the profile names another path); each
// open connects to it. The device exists only when the profile turns the host
// link on.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/host_path.h"
#include "platform/kernel.h"
#include "platform/profile.h"
#include "platform/root.h"

namespace {

// The host side may serve the link from anywhere on the host.
plat::ProfileKey kSocketKey("drivers.htc1.socket", plat::KeyType::HostPath);

const char16_t kName[] = u"HTC1:";

std::string socketPath() { return plat::ProfileHostPath("drivers.htc1.socket", "run/htc1.sock"); }

DWORD streamError(int err) {
    switch (err) {
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            return ERROR_BROKEN_PIPE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_IO_DEVICE;
    }
}

class HostLinkOpen : public plat::DeviceOpen {
  public:
    explicit HostLinkOpen(int fd) : fd_(fd) {}
    ~HostLinkOpen() override { Close(); }

    // Blocks until at least one byte arrives; hands back what is there. The
    // end of the stream is an error, never a success that moved nothing.
    BOOL Read(void* buffer, DWORD size, DWORD* read) override {
        if (read) *read = 0;
        if (!read || (!buffer && size)) return fail(ERROR_INVALID_PARAMETER);
        if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
        if (size == 0) return TRUE;
        ssize_t n;
        do {
            n = ::recv(fd_, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        if (n == 0) return fail(ERROR_BROKEN_PIPE);
        if (n < 0) return fail(streamError(errno));
        *read = static_cast<DWORD>(n);
        return TRUE;
    }

    BOOL Write(const void* buffer, DWORD size, DWORD* written) override {
        if (written) *written = 0;
        if (!written || (!buffer && size)) return fail(ERROR_INVALID_PARAMETER);
        if (fd_ < 0) return fail(ERROR_INVALID_HANDLE);
        const char* p = static_cast<const char*>(buffer);
        DWORD done = 0;
        while (done < size) {
            ssize_t n = ::send(fd_, p + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *written = done;
                return fail(n == 0 ? ERROR_BROKEN_PIPE : streamError(errno));
            }
            done += static_cast<DWORD>(n);
        }
        *written = done;
        return TRUE;
    }

    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    static BOOL fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }
    int fd_;
};

class HostLink : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD* error) override {
        if (!plat::HostLinkEnabled()) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        const std::string path = socketPath();
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
            *error = ERROR_BAD_UNIT;
            return nullptr;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = ERROR_TOO_MANY_OPEN_FILES;
            return nullptr;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            // Nobody serves the host end: the link is not connected.
            ::close(fd);
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return nullptr;
        }
        return std::make_shared<HostLinkOpen>(fd);
    }
};

}  // namespace

PLAT_REGISTER_DEVICE(kName, "drivers.htc1", true, HostLink);
