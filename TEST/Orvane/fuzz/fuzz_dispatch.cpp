// Fuzz target: an arbitrary byte stream from the client, fed to the server's
// dispatcher in process over the host link, with the built-in dummy driver.
// Every message a client could send reaches its handler; whatever the bytes,
// the server must neither crash nor write out of bounds nor hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "host_client.h"
#include "platform/output.h"
#include "platform/test_support.h"
#include "svr_channel.h"
#include "svr_events.h"
#include "svr_handlers.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_state.h"

namespace {

struct Device {
    plat::testing::TempDeviceRoot root{"[host_link]\nenabled = true\n"};
    hostc::LinkServer link;
    bool ready = false;

    Device() {
        // ORVANE_FUZZ_LOG=1 keeps the server's output, to follow a reproduction.
        const bool verbose = std::getenv("ORVANE_FUZZ_LOG") != nullptr;
        if (!verbose) {
            plat::SetDebugSink([](std::string_view) {});
            plat::SetConsoleSink([](std::string_view) {});
        }
        svrResetOptions();
        g_dummyDriverMode = 1;
        g_debugMsgLevel = verbose ? 4 : -1;
        std::string err;
        std::filesystem::create_directories(root.Path("run"));
        ready = link.Listen(root.Path("run/htc1.sock"), &err) && tcpInit(0) == 0 &&
                svrGenConfigMemory() == 0;
    }
};

Device& TheDevice() {
    static Device device;
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Device& device = TheDevice();
    if (!device.ready || tcpListen(22) != 1) return 0;
    std::unique_ptr<hostc::Channel> host = device.link.Accept(2000);
    if (!host) {
        tcpClose();
        return 0;
    }
    const int fd = host->fd();
    // The client writes its bytes and closes its side; whatever the server
    // answers is drained so that it never blocks on a full stream.
    std::thread writer([fd, data, size] {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::thread reader([fd] {
        char sink[4096];
        while (::recv(fd, sink, sizeof(sink), 0) > 0) {
        }
    });
    for (;;) {
        uint32_t id = svrProcChan();
        if (id == ID_END_SESSION || id == ID_KILL_SERVER || id == ID_SERVER_COMMAND) break;
    }
    // The session's job ends as the client would end it.
    if (g_svrState.currentJob) {
        CommandHeader end{ID_END_JOB, 0};
        svrRxEndJob(&end);
    }
    tcpClose();
    writer.join();
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    host.reset();
    svrClearSessionState();
    svrResetEventState();
    g_getEventsStatus = 1;
    return 0;
}
