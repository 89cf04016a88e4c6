// Gastrel receiving 64 payloads of 3 MiB (ID_LOAD_PAGE_C_IMG) from the host
// client over loopback, against a plain socket reader receiving the same
// bytes in the same run. Each round ends when the receiver has answered an
// end of job sent behind the payloads. Prints both rates and their ratio.
//
//   gastrel_ingest_bench [bin dir]   (default build/bin)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "host_client.h"
#include "loopback_peer.h"
#include "hwa_wire.h"
#include "platform/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPayload = 3u << 20;
constexpr int kPayloads = 64;
constexpr int kRounds = 5;

// The client's side of one round: the payloads, an end of job, its echo.
bool SendRound(hostc::Channel& c, const std::vector<uint8_t>& data) {
    for (int i = 0; i < kPayloads; i++)
        if (!c.Send(hwa_wire::ID_LOAD_PAGE_C_IMG, data.data(), kPayload)) return false;
    hostc::Message echo;
    return c.Send(hwa_wire::ID_END_JOB, nullptr, 0) &&
           c.Read(&echo, 30000) == hostc::ReadResult::Ok && echo.id == hwa_wire::ID_END_JOB;
}

double GastrelRound(const std::string& portFile, const std::vector<uint8_t>& data) {
    std::string error;
    auto c = hostc::Channel::ConnectTcp("127.0.0.1", hostc::WaitForPortFile(portFile, 10000), 10000,
                                        &error);
    if (!c) {
        std::fprintf(stderr, "gastrel_ingest_bench: %s\n", error.c_str());
        std::exit(1);
    }
    const auto start = Clock::now();
    const bool ok = SendRound(*c, data);
    const auto end = Clock::now();
    if (!ok || !c->Send(hwa_wire::ID_END_SESSION, nullptr, 0) || !c->WaitClosed(10000))
        std::exit(1);
    return std::chrono::duration<double>(end - start).count();
}

// Reads exactly `size` bytes.
bool RecvAll(int fd, uint8_t* p, size_t size) {
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

double PlainRound(const std::vector<uint8_t>& data, std::vector<uint8_t>& sink) {
    std::unique_ptr<hostc::Channel> c;
    int fd = bench::ConnectLoopbackPair(&c);
    // The reader: every header and payload into one 3 MiB buffer, then the echo.
    auto reader = std::async(std::launch::async, [&] {
        uint8_t header[8];
        for (int i = 0; i < kPayloads; i++)
            if (!RecvAll(fd, header, 8) || !RecvAll(fd, sink.data(), kPayload)) return false;
        const uint32_t echo[2] = {hwa_wire::ID_END_JOB, 0};
        return RecvAll(fd, header, 8) && send(fd, echo, 8, MSG_NOSIGNAL) == 8;
    });
    const auto start = Clock::now();
    const bool ok = SendRound(*c, data);
    const auto end = Clock::now();
    if (!reader.get() || !ok) std::exit(1);
    close(fd);
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string bin = argc > 1 ? argv[1] : "build/bin";
    plat::testing::TempDeviceRoot root(
        "[network.ports]\n22 = 0\n[debug]\noutput = \"run/debug.log\"\n");
    plat::testing::Background server;
    if (!server.Start(bin + "/Gastrel", {"-debug", "1"})) {
        std::fprintf(stderr, "gastrel_ingest_bench: cannot start %s/Gastrel\n", bin.c_str());
        return 1;
    }
    std::vector<uint8_t> data(kPayload), sink(kPayload);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);

    double gastrel = 1e9, plain = 1e9;
    for (int r = 0; r < kRounds; ++r) {  // interleaved, best of each
        gastrel = std::min(gastrel, GastrelRound(root.Path("run/ports/22"), data));
        plain = std::min(plain, PlainRound(data, sink));
    }
    std::string error;
    auto c = hostc::Channel::ConnectTcp(
        "127.0.0.1", hostc::WaitForPortFile(root.Path("run/ports/22"), 5000), 5000, &error);
    if (c) c->Send(hwa_wire::ID_KILL_SERVER, nullptr, 0);
    server.Wait(5000);
    const double mib = double(kPayload) * kPayloads / 1048576.0;
    std::printf("%d payloads of 3 MiB over loopback, best of %d\n", kPayloads, kRounds);
    std::printf("  Gastrel         : %8.1f MiB/s\n", mib / gastrel);
    std::printf("  plain recv loop : %8.1f MiB/s\n", mib / plain);
    std::printf("  ratio           : %8.2f (target >= 0.80)\n", plain / gastrel);
    return 0;
}
