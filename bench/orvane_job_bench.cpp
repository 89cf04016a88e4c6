// Whole jobs of large compressed pages through the video server (dummy
// driver, -debug 0) against a plain socket reader that receives the same
// bytes in the same writes, in one run. A job takes a few milliseconds, so
// each round runs many of them, one job through the server and then the same
// bytes through the reader, in turn. A job's ratio is the reader's time for
// its bytes over the server's time for the job (the server's share of what
// the loopback can carry); each round prints pages per second, both byte rates
// and the median of its jobs' ratios, and the summary the min, median and max
// of the rounds' figures.
//
//   orvane_job_bench [jobs per round] [pages per job] [rounds]   (100, 4, 5)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "job_run.h"
#include "road_server_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The bytes a job puts on the wire, message by message.
std::vector<std::vector<uint8_t>> JobMessages(const std::vector<hostjob::PageDesc>& pages) {
    std::vector<std::vector<uint8_t>> out;
    auto msg = [&](uint32_t id, const void* data, size_t size) {
        std::vector<uint8_t> m(8 + size);
        uint32_t h[2] = {id, static_cast<uint32_t>(size)};
        std::memcpy(m.data(), h, 8);
        if (size) std::memcpy(m.data() + 8, data, size);
        out.push_back(std::move(m));
    };
    uint32_t zeros[2] = {0, 0}, n = static_cast<uint32_t>(pages.size());
    msg(ID_START_SESSION, zeros, 8);
    msg(ID_LOAD_JOB, &n, 4);
    for (size_t i = 0; i < pages.size(); i++) {
        hostjob::BuiltPage p = hostjob::BuildPage(pages[i], static_cast<uint32_t>(i));
        msg(ID_LOAD_PAGE, p.client, sizeof(p.client));
        msg(ID_LOAD_PAGE_IMG, p.image.data(), p.image.size());
        msg(ID_LOAD_PAGE_TOC, p.tocs.data(), p.tocs.size());
        msg(ID_BM, p.bm, sizeof(p.bm));
        msg(ID_VIDEO, p.video, sizeof(p.video));
        msg(ID_END_PAGE_CONFIG, nullptr, 0);
        msg(ID_QUEUE_PAGE, nullptr, 0);
    }
    msg(ID_GET_EVENTS, nullptr, 0);
    return out;
}

// The peer: accepts one connection, reads `total` bytes, answers 8 bytes.
double PeerSeconds(const std::vector<std::vector<uint8_t>>& messages, size_t total) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 lets the kernel choose a free port; getsockname puts it into the address that the
    // connect below uses.
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof(a)) || listen(ls, 1) ||
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len)) {
        std::perror("peer");
        std::exit(1);
    }
    // The reader has a thread of its own, so sending and receiving overlap. With one thread, the
    // sends would block once the socket buffers are full.
    std::thread sink([ls, total] {
        int c = accept(ls, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<uint8_t> buf(1 << 20);
        size_t got = 0;
        // Counts up to the known total, since the sender does not close its side to mark the end.
        // A closed connection or an error also ends the loop.
        while (got < total) {
            ssize_t n = recv(c, buf.data(), std::min(buf.size(), total - got), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        uint32_t ack[2] = {200010, 0};
        send(c, ack, sizeof(ack), MSG_NOSIGNAL);
        close(c);
    });
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Without this, small messages such as the 8-byte ones could be held back until earlier data
    // is acknowledged, which would distort the time.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    auto start = Clock::now();
    for (const auto& m : messages) {
        size_t done = 0;
        while (done < m.size()) {
            // Starts a new send for each message, so the division into writes is kept; the inner
            // loop merely finishes a send that took part of the data.
            ssize_t n = send(s, m.data() + done, m.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    uint32_t ack[2];
    // Waits for the full 8-byte answer, which is sent after the last byte was read. Without it,
    // the clock would stop while data still sat in the socket buffers.
    recv(s, ack, sizeof(ack), MSG_WAITALL);
    auto end = Clock::now();
    sink.join();
    close(s);
    close(ls);
    return Seconds(start, end);
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int perJob = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const int rounds = std::max(5, argc > 3 ? std::atoi(argv[3]) : 5);
    // Letter-size pages at 600 dpi, 64-pixel tiles of about 256 bytes each.
    hostjob::PageDesc page;
    page.width = 4736;
    page.height = 6080;
    page.tileBytes = 256;

    roadtest::ServerRun server;
    if (!server.Start({"-dummyDriver", "-debug", "0"})) {
        std::fprintf(stderr, "bench: the server did not start\n");
        return 1;
    }
    hostjob::JobDesc job;
    job.driver = hostjob::Driver::Dummy;
    job.timeoutMs = 60000;
    for (int i = 0; i < perJob; i++) {
        job.pages.push_back(page);
        job.pages.back().seed = static_cast<uint32_t>(i + 1);
    }
    for (size_t i = 0; i < job.pages.size(); i++) {
        job.built.push_back(hostjob::BuildPage(job.pages[i], static_cast<uint32_t>(i)));
    }
    auto messages = JobMessages(job.pages);
    size_t bytes = 0;
    for (const auto& m : messages) bytes += m.size();

    std::printf("jobs %d x %d pages of %ux%u, %.1f MB per job, %d rounds\n", jobs, perJob,
                page.width, page.height, bytes / 1e6, rounds);
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; round++) {
        double serverTime = 0, peerTime = 0;
        // Each job's ratio against the reader's run just after it, so a load
        // that comes and goes on the machine touches both sides of a pair.
        std::vector<double> pairs;
        for (int j = 0; j < jobs; j++) {
            auto ch = server.Connect();
            auto start = Clock::now();
            hostjob::JobResult r = hostjob::RunJob(*ch, job);
            const double jobSeconds = Seconds(start, Clock::now());
            if (!r.ok) {
                std::fprintf(stderr, "bench: job failed: %s\n", r.failure.c_str());
                return 1;
            }
            const double peerSeconds = PeerSeconds(messages, bytes);
            serverTime += jobSeconds;
            peerTime += peerSeconds;
            pairs.push_back(peerSeconds / jobSeconds);
        }
        std::sort(pairs.begin(), pairs.end());
        const double pages = static_cast<double>(jobs) * perJob;
        const double serverRate = bytes * jobs / serverTime, peerRate = bytes * jobs / peerTime;
        ratios.push_back(pairs[pairs.size() / 2]);
        std::printf(
            "round %d: server %.1f pages/s %.1f MB/s, plain reader %.1f MB/s, median job "
            "ratio %.2f\n",
            round, pages / serverTime, serverRate / 1e6, peerRate / 1e6, ratios.back());
        std::fflush(stdout);
    }
    server.Stop();
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "median job ratio server/reader over %d rounds: min %.2f median %.2f max %.2f (target >= "
        "0.7)\n",
        rounds, ratios.front(), ratios[ratios.size() / 2], ratios.back());
    return 0;
}
