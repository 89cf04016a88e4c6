// The host-link stream: present only with the host link on, a byte stream to
// the Unix socket the host serves, partial reads, and the end of the stream.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/ce.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

// The host end: a listening Unix socket.
class HostEnd {
  public:
    explicit HostEnd(const std::string& path) : path_(path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ok_ = listener_ >= 0 &&
              bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              listen(listener_, 1) == 0;
    }
    ~HostEnd() {
        if (peer_ >= 0) close(peer_);
        if (listener_ >= 0) close(listener_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // The driver connected during its open, so this does not block.
    int Peer() {
        if (peer_ < 0) {
            peer_ = accept(listener_, nullptr, nullptr);
            timeval limit = {5, 0};  // a broken driver fails the test, never hangs it
            setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        }
        return peer_;
    }
    void ClosePeer() {
        close(peer_);
        peer_ = -1;
    }

  private:
    std::string path_;
    int listener_ = -1;
    int peer_ = -1;
    bool ok_ = false;
};

HANDLE OpenLink() {
    return CreateFileW(u"HTC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

TEST(HostLink, AbsentUnlessTheHostLinkIsOn) {
    TempDeviceRoot root;
    EXPECT_EQ(OpenLink(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostLink, OpenFailsWhenNobodyServesTheHostEnd) {
    TempDeviceRoot root("[host_link]\nenabled = true\n");
    EXPECT_EQ(OpenLink(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(HostLink, MovesBytesBothWaysAndEndsWithBrokenPipe) {
    TempDeviceRoot root("[host_link]\nenabled = true\n");
    HostEnd host(root.Path("run/htc1.sock"));
    ASSERT_TRUE(host.ok());
    HANDLE h = OpenLink();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int peer = host.Peer();
    ASSERT_GE(peer, 0);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "device", 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    char got[16] = {};
    ASSERT_EQ(recv(peer, got, 6, MSG_WAITALL), 6);
    EXPECT_EQ(std::string(got, 6), "device");

    // A read takes what has arrived: fewer bytes than asked is a success.
    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    char buf[64];
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // The end of the stream is a failure each time, never an empty success.
    host.ClosePeer();
    for (int i = 0; i < 2; ++i) {
        n = 77;
        EXPECT_FALSE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(HostLink, SocketPathFromTheProfile) {
    char dir[] = "/tmp/htc-path-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/link";
    TempDeviceRoot root("[host_link]\nenabled = true\n[drivers.htc1]\nsocket = \"" + path + "\"\n");
    {
        HostEnd host(path);
        ASSERT_TRUE(host.ok());
        HANDLE h = OpenLink();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_GE(host.Peer(), 0);
        CloseHandle(h);
    }
    rmdir(dir);
}

}  // namespace
