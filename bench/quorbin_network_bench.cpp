// Quorbin's TCP throughput test on loopback against iperf3 with the same
// buffer size and duration, and its file hex dump of a 64 MiB file against
// od, each pair in one run.
//
// The console's sender runs against a socat sink; iperf3 runs client against
// server with the same buffer (-l) and the console's 256 KB socket buffers
// (-w). The ratio is console / iperf3 (target: 0.8 or better). The hex dump
// writes to a file in both cases; its ratio is od's time / the console's.
//
// Usage: quorbin_network_bench [seconds] [buffer bytes] [bin folder]
//        (defaults: 5, 65536, build/bin or $FORMATTER_BIN)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "bench_util.h"

namespace {

using bench::Run;

double Match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return 0;
    return std::stod(m[1].str());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 5;
    const int buffer = argc > 2 ? atoi(argv[2]) : 65536;
    const char* env = getenv("FORMATTER_BIN");
    const std::string bin = argc > 3 ? argv[3] : env ? env : "build/bin";
    char root[] = "/tmp/quorbin-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("FORMATTER_ROOT", root, 1);
    const std::string r = root;
    const int port = 30000 + getpid() % 20000;

    // The console's sender into a socat sink.
    const std::string sink = "socat -b 1048576 -u TCP-LISTEN:" + std::to_string(port) +
                             ",reuseaddr,bind=127.0.0.1 OPEN:/dev/null & sleep 0.5; ";
    const std::string console =
        Run(sink + bin + "/Quorbin '-i8$1$127.0.0.1$" + std::to_string(port) + "$" +
            std::to_string(seconds) + "$" + std::to_string(buffer) + "$99$99' </dev/null; wait");
    const double bytes = Match(console, R"( Transferred (\d+) bytes)");
    const double took = Match(console, R"(bytes in ([0-9.]+) seconds)");
    const double consoleRate = took > 0 ? bytes / took : 0;

    // iperf3 with the same buffer, duration and socket buffers.
    const std::string iperf =
        Run("iperf3 -s -1 -p " + std::to_string(port + 1) + " >/dev/null & sleep 0.5; iperf3 -c "
            "127.0.0.1 -p " + std::to_string(port + 1) + " -t " + std::to_string(seconds) +
            " -l " + std::to_string(buffer) + " -w 256K -J; wait");
    std::smatch m;
    double iperfRate = 0;
    const std::regex sent(R"("sum_sent":\s*\{[^}]*"bits_per_second":\s*([0-9.e+]+))");
    if (std::regex_search(iperf, m, sent)) iperfRate = std::stod(m[1].str()) / 8;
    printf("TCP %d s, %d-byte buffers: Quorbin %.1f MB/s, iperf3 %.1f MB/s, ratio %.2f "
           "(target 0.8)\n",
           seconds, buffer, consoleRate / 1e6, iperfRate / 1e6,
           iperfRate > 0 ? consoleRate / iperfRate : 0);

    // The hex dump of a 64 MiB file, to a file, against od.
    Run("mkdir -p " + r + "/fs && head -c 67108864 /dev/urandom > " + r + "/fs/big.bin");
    double dumpSeconds = 0, odSeconds = 0;
    Run(bin + "/Quorbin '-i7$1$\\big.bin$99$99' </dev/null >" + r + "/dump.txt", &dumpSeconds);
    Run("od -A x -t x1 -v " + r + "/fs/big.bin >" + r + "/od.txt", &odSeconds);
    printf("hex dump of 64 MiB: Quorbin %.2f s, od %.2f s, ratio od/Quorbin %.2f\n", dumpSeconds,
           odSeconds, dumpSeconds > 0 ? odSeconds / dumpSeconds : 0);
    Run("rm -rf " + r);
    return 0;
}
