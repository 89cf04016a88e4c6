// The command channel receiving one 64 MiB payload from the host client over
// loopback, against a plain socket reader receiving the same bytes in the same
// run. Prints both rates and their ratio (channel / plain).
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
#include "platform/entry.h"
#include "platform/output.h"
#include "svr_channel.h"

namespace {

using Clock = std::chrono::steady_clock;
// 64 << 20 is 67,108,864 bytes, which fits the 32-bit length field of a message.
constexpr uint32_t kPayload = 64u << 20;
constexpr int kRounds = 5;

// Gives the time from a to b as a fraction of a second, so the earlier point goes first.
double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One message from the host client into the server's channel.
double ChannelRound(const std::string& portFile, const std::vector<uint8_t>& data,
                    std::vector<uint8_t>& sink) {
    // Listening waits for a client, so it runs on a second thread while this one waits for the
    // port file and connects.
    auto served = std::async(std::launch::async, [] { return tcpListen(22); });
    const int port = hostc::WaitForPortFile(portFile, 5000);
    std::string error;
    auto client = hostc::Channel::ConnectTcp("127.0.0.1", port, 5000, &error);
    if (!client || served.get() != 1) {
        std::fprintf(stderr, "channel_bench: %s\n", error.c_str());
        std::exit(1);
    }
    // The clock starts once the connection stands, so listening and connecting are not measured.
    const auto start = Clock::now();
    // The sender needs its own thread: 64 MiB is more than the socket buffers usually take, and a
    // send from this thread would block before the first read.
    auto sent =
        std::async(std::launch::async, [&] { return client->Send(1015, data.data(), kPayload); });
    CommandHeader header;
    bool ok = tcpRecvCommandHdr(&header) && tcpRecvCommandData(&header, sink.data(), kPayload);
    const auto end = Clock::now();
    // sent.get() comes first so that it runs even when receiving failed, and the sender is done
    // before the channel is closed.
    ok = sent.get() && ok;
    tcpClose();
    if (!ok) std::exit(1);
    return Seconds(start, end);
}

// The same bytes into a plain blocking recv loop on a host socket.
double PlainRound(const std::vector<uint8_t>& data, std::vector<uint8_t>& sink) {
    std::unique_ptr<hostc::Channel> client;
    int fd = bench::ConnectLoopbackPair(&client);
    const auto start = Clock::now();
    auto sent =
        std::async(std::launch::async, [&] { return client->Send(1015, data.data(), kPayload); });
    uint8_t header[8];
    size_t got = 0;
    bool ok = true;
    while (ok && got < sizeof(header)) {
        ssize_t n = recv(fd, header + got, sizeof(header) - got, 0);
        ok = n > 0;
        got += ok ? static_cast<size_t>(n) : 0;
    }
    for (got = 0; ok && got < kPayload;) {
        ssize_t n = recv(fd, sink.data() + got, kPayload - got, 0);
        ok = n > 0;
        got += ok ? static_cast<size_t>(n) : 0;
    }
    const auto end = Clock::now();
    ok = sent.get() && ok;
    close(fd);
    if (!ok) std::exit(1);
    return Seconds(start, end);
}

int Bench(int, WCHAR**) {
    plat::SetDebugSink([](std::string_view) {});  // the channel's listen trace is not measured
    // main sets FORMATTER_ROOT before this runs; the port file lies below that directory.
    const std::string portFile = std::string(std::getenv("FORMATTER_ROOT")) + "/run/ports/22";
    if (tcpInit(0) != 0) return 1;
    std::vector<uint8_t> data(kPayload), sink(kPayload);
    // 131 is odd, so the low byte takes all 256 values before the pattern repeats.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);

    // Starts far above the length of a real round, so the first result replaces it.
    double channel = 1e9, plain = 1e9;
    for (int r = 0; r < kRounds; ++r) {  // interleaved, best of each
        channel = std::min(channel, ChannelRound(portFile, data, sink));
        plain = std::min(plain, PlainRound(data, sink));
    }
    if (sink != data) {
        std::fprintf(stderr, "channel_bench: payload corrupted\n");
        return 1;
    }
    const double mib = kPayload / 1048576.0;
    std::printf("64 MiB over loopback, best of %d\n", kRounds);
    std::printf("  command channel : %8.1f MiB/s\n", mib / channel);
    std::printf("  plain recv loop : %8.1f MiB/s\n", mib / plain);
    // These are times, so the rate ratio is turned round: 0.04 s plain and 0.05 s through the
    // channel give 0.80.
    std::printf("  ratio           : %8.2f (target >= 0.80)\n", plain / channel);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A device of its own: the server's port takes an ephemeral host port.
    char dir[] = "/tmp/channel-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    setenv("FORMATTER_ROOT", dir, 1);
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the program starts.
    std::ofstream(std::string(dir) + "/device.toml") << "[network.ports]\n22 = 0\n";
    int rc = plat::RunProgram(argc, argv, Bench);
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up leaves the result as it is.
    std::filesystem::remove_all(dir, ec);
    return rc;
}
