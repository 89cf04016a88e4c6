// Quorbin's TCP throughput tests on loopback, sender and receiver, against a
// plain C program running the same loop on the same buffers and against
// iperf3, and its file hex dump against od; interleaved rounds in one run.
//
// Every stream uses 256 KiB socket buffers at both ends, as the console sets
// them (iperf3 gets -w 256K on both sides):
//   sender:   Quorbin's sender, and the plain sender (one non-blocking send of
//             the buffer, a clock reading, then select for writable, until the
//             time is up), each into the same sink of ours (recv of 256 KiB);
//   receiver: Quorbin's receiver, and the plain receiver (one non-blocking
//             receive of the buffer size, a clock reading, then select for
//             readable), each fed by the same source of ours (blocking sends
//             of 256 KiB);
//   iperf3:   client against server with the same buffer length (-l), both
//             with -w 256K.
// Ratios are Quorbin's rate over the peer's, per round; the summary gives
// their min, median and max. Without iperf3 or the Quorbin binary the
// benchmark stops with a message and exit code 2.
//
// A test time below 5 s makes the console print a progress dot after every
// call, which the plain loops do not: runs are 5 s or longer.
//
// Usage: quorbin_network_bench [seconds per run] [rounds] [bin folder]
//        (defaults: 5, 5, build/bin or $FORMATTER_BIN)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Run;

constexpr int kSocketBuffer = 0x40000;
constexpr size_t kPeerChunk = 256 * 1024;

double Match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return 0;
    return std::stod(m[1].str());
}

// The rate the console printed: bytes over its own elapsed time.
double ConsoleRate(const std::string& out) {
    const double bytes = Match(out, R"( Transferred (\d+) bytes)");
    const double took = Match(out, R"(bytes in ([0-9.]+) seconds)");
    return took > 0 ? bytes / took : 0;
}

void RaiseBuffers(int fd) {
    for (int option : {SO_SNDBUF, SO_RCVBUF}) {
        int value = 0;
        socklen_t len = sizeof value;
        getsockopt(fd, SOL_SOCKET, option, &value, &len);
        if (value < kSocketBuffer) value = kSocketBuffer;
        setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
    }
}

// A loopback listener on an ephemeral port. Every end raises its buffers once
// it is connected, as the console does (raising them twice would double the
// kernel's doubled value again).
int Listener(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        perror("quorbin_network_bench: listener");
        exit(1);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The sink of the sender runs: accepts one connection and reads it to its end.
pid_t StartSink(int listener) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int c = accept(listener, nullptr, nullptr);
    if (c >= 0) RaiseBuffers(c);
    std::vector<char> buf(kPeerChunk);
    while (c >= 0 && recv(c, buf.data(), buf.size(), 0) > 0) {
    }
    _exit(0);
}

// The source of the receiver runs: connects and sends until the receiver
// closes the connection.
pid_t StartSource(int port) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = -1;
    for (int i = 0; i < 500 && (fd = Connect(port)) < 0; ++i) usleep(10000);
    if (fd >= 0) RaiseBuffers(fd);
    std::vector<char> buf(kPeerChunk, 'x');
    while (fd >= 0 && send(fd, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {
    }
    _exit(0);
}

double Now(timeval* tv) {
    gettimeofday(tv, nullptr);
    return static_cast<double>(tv->tv_sec) + tv->tv_usec / 1e6;
}

// The console's loop in plain C on a connected socket: one call of the whole
// buffer, a clock reading, a select bounded by the time left; bytes per second.
double PlainLoop(int fd, int size, int seconds, bool sending) {
    RaiseBuffers(fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> buf(static_cast<size_t>(size), 'a');
    timeval tv;
    const double start = Now(&tv);
    const time_t end = tv.tv_sec + seconds;
    double total = 0, now = start;
    for (;;) {
        const ssize_t n = sending ? send(fd, buf.data(), buf.size(), MSG_NOSIGNAL)
                                  : recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) total += static_cast<double>(n);
        now = Now(&tv);
        if (tv.tv_sec >= end || (!sending && n == 0)) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        const double left = static_cast<double>(end) - now;
        timeval bound{static_cast<time_t>(left),
                      static_cast<suseconds_t>((left - static_cast<time_t>(left)) * 1e6)};
        if (select(fd + 1, sending ? nullptr : &set, sending ? &set : nullptr, nullptr, &bound) < 0)
            break;
    }
    close(fd);
    return now > start ? total / (now - start) : 0;
}

struct Bench {
    std::string bin, root;
    int seconds;

    std::string Script(const std::string& script) const {
        return bin + "/Quorbin '-i8$" + script + "$99$99' </dev/null";
    }

    double QuorbinSender(int size) const {
        int port;
        const int listener = Listener(&port);
        const pid_t sink = StartSink(listener);
        close(listener);
        const std::string out = Run(Script("1$127.0.0.1$" + std::to_string(port) + "$" +
                                           std::to_string(seconds) + "$" + std::to_string(size)));
        waitpid(sink, nullptr, 0);
        return ConsoleRate(out);
    }

    double PlainSender(int size) const {
        int port;
        const int listener = Listener(&port);
        const pid_t sink = StartSink(listener);
        close(listener);
        const double rate = PlainLoop(Connect(port), size, seconds, true);
        waitpid(sink, nullptr, 0);
        return rate;
    }

    double QuorbinReceiver(int size) const {
        int port;
        close(Listener(&port));  // a port that was free a moment ago
        const std::string recorded = root + "/run/ports/" + std::to_string(port);
        unlink(recorded.c_str());
        FILE* q = popen((Script("2$" + std::to_string(port) + "$" + std::to_string(seconds) + "$" +
                                std::to_string(size)) +
                         " 2>&1")
                            .c_str(),
                        "r");
        struct stat sb;
        for (int i = 0; i < 1000 && stat(recorded.c_str(), &sb) != 0; ++i) usleep(5000);
        const pid_t source = StartSource(port);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, q)) > 0) out.append(buf, n);
        pclose(q);
        waitpid(source, nullptr, 0);
        return ConsoleRate(out);
    }

    double PlainReceiver(int size) const {
        int port;
        const int listener = Listener(&port);
        const pid_t source = StartSource(port);
        const int c = accept(listener, nullptr, nullptr);
        close(listener);
        const double rate = PlainLoop(c, size, seconds, false);
        waitpid(source, nullptr, 0);
        return rate;
    }

    double Iperf(int size) const {
        int port;
        close(Listener(&port));
        const std::string p = std::to_string(port);
        const std::string out =
            Run("iperf3 -s -1 -B 127.0.0.1 -p " + p +
                " >/dev/null & sleep 0.3; iperf3 -c 127.0.0.1 -p " + p + " -t " +
                std::to_string(seconds) + " -l " + std::to_string(size) + " -w 256K -J; wait");
        std::smatch m;
        const std::regex received(R"("sum_received":\s*\{[^}]*"bits_per_second":\s*([0-9.e+]+))");
        return std::regex_search(out, m, received) ? std::stod(m[1].str()) / 8 : 0;
    }
};

struct Spread {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    std::string Text() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        char line[96];
        snprintf(line, sizeof line, "min %.2f median %.2f max %.2f", v.front(), v[v.size() / 2],
                 v.back());
        return line;
    }
};

bool Has(const std::string& command) {
    return system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(5, atoi(argv[2])) : 5;
    const char* env = getenv("FORMATTER_BIN");
    const std::string bin = argc > 3 ? argv[3] : env ? env : "build/bin";
    if (!Has("iperf3")) {
        fprintf(stderr,
                "quorbin_network_bench: iperf3 is not installed (scripts/setup lists it)\n");
        return 2;
    }
    if (access((bin + "/Quorbin").c_str(), X_OK) != 0) {
        fprintf(stderr, "quorbin_network_bench: no %s/Quorbin (make build)\n", bin.c_str());
        return 2;
    }
    char root[] = "/tmp/quorbin-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("FORMATTER_ROOT", root, 1);
    Bench b{bin, root, seconds};

    // The hex dump's file: 16 MiB of random bytes on the device.
    Run("mkdir -p " + b.root + "/fs && head -c 16777216 /dev/urandom > " + b.root + "/fs/big.bin");

    std::map<std::string, Spread> spreads;
    bool failed = false;
    for (int round = 1; round <= rounds; ++round) {
        const double qs = b.QuorbinSender(65536), ps = b.PlainSender(65536), i64 = b.Iperf(65536);
        const double qr8 = b.QuorbinReceiver(8192), pr8 = b.PlainReceiver(8192), i8 = b.Iperf(8192);
        const double qr64 = b.QuorbinReceiver(65536), pr64 = b.PlainReceiver(65536);
        double dumpSeconds = 0, odSeconds = 0;
        Run(bin + "/Quorbin '-i7$1$\\big.bin$99$99' </dev/null >" + b.root + "/dump.txt",
            &dumpSeconds);
        Run("od -A x -t x1 -v " + b.root + "/fs/big.bin >" + b.root + "/od.txt", &odSeconds);
        printf(
            "round %d (MB/s): sender 64K Quorbin %.0f plain %.0f iperf3 %.0f | receiver 8K "
            "Quorbin %.0f plain %.0f iperf3 %.0f | receiver 64K Quorbin %.0f plain %.0f | hex "
            "dump Quorbin %.2f s od %.2f s\n",
            round, qs / 1e6, ps / 1e6, i64 / 1e6, qr8 / 1e6, pr8 / 1e6, i8 / 1e6, qr64 / 1e6,
            pr64 / 1e6, dumpSeconds, odSeconds);
        fflush(stdout);
        for (double v : {qs, ps, i64, qr8, pr8, i8, qr64, pr64})
            if (v <= 0) failed = true;
        if (failed) break;
        spreads["sender 64K, Quorbin / plain loop (target 0.95)"].Add(qs / ps);
        spreads["sender 64K, Quorbin / iperf3"].Add(qs / i64);
        spreads["receiver 8K, Quorbin / plain loop (target 0.9)"].Add(qr8 / pr8);
        spreads["receiver 8K, Quorbin / iperf3"].Add(qr8 / i8);
        spreads["receiver 64K, Quorbin / plain loop"].Add(qr64 / pr64);
        spreads["receiver 64K, Quorbin / iperf3"].Add(qr64 / i64);
        spreads["hex dump 16 MiB, od time / Quorbin time"].Add(odSeconds / dumpSeconds);
    }
    Run("rm -rf " + b.root);
    if (failed) {
        fprintf(stderr, "quorbin_network_bench: a run moved no bytes (see the round's line)\n");
        return 1;
    }
    printf("over %d rounds of %d s runs, 256 KiB socket buffers at every end:\n", rounds, seconds);
    for (const auto& [name, spread] : spreads)
        printf("  %-44s %s\n", name.c_str(), spread.Text().c_str());
    return 0;
}
