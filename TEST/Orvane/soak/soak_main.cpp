// orvane_soak: runs one video server on a fresh device root and feeds it a
// fixed number of two-page jobs on the simulated "CVD1:", one session each,
// as the host job client does. The server's resident memory is read after a
// few jobs and again after the last; a server that keeps something per job
// grows in a straight line and fails the run.
//
//   orvane_soak [--jobs N] [--warmup N] [--limit-kib K]
//
// Exit 0 when every job checked out and the growth stayed within the limit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "job_run.h"
#include "road_server_util.h"

namespace {

// The resident set of a process in KiB, from /proc; 0 when it cannot be read.
long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

bool Number(const char* text, long* out) {
    char* end;
    long n = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || n < 0) return false;
    *out = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long jobs = 300, warmup = 20, limitKib = 256;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        long* target = a == "--jobs" ? &jobs : a == "--warmup" ? &warmup
                                           : a == "--limit-kib" ? &limitKib : nullptr;
        if (target == nullptr || i + 1 >= argc || !Number(argv[++i], target)) {
            std::fprintf(stderr, "orvane_soak: bad argument %s\n", a.c_str());
            return 2;
        }
    }
    if (warmup >= jobs) {
        std::fprintf(stderr, "orvane_soak: --warmup must be below --jobs\n");
        return 2;
    }
    roadtest::ServerRun server;
    if (!server.Start({})) {
        std::fprintf(stderr, "orvane_soak: the server did not start\n");
        return 1;
    }
    hostjob::JobDesc job;
    job.pages.resize(2);
    job.pages[1].seed = 2;
    long start = 0;
    for (long n = 0; n < jobs; n++) {
        if (n == warmup) start = ResidentKib(server.Pid());
        auto channel = server.Connect();
        hostjob::JobResult r;
        if (channel) r = hostjob::RunJob(*channel, job);
        if (!channel || !r.ok) {
            std::fprintf(stderr, "orvane_soak: job %ld failed: %s\n", n + 1,
                         channel ? r.failure.c_str() : "no connection");
            return 1;
        }
    }
    const long end = ResidentKib(server.Pid());
    std::printf("orvane_soak: %ld jobs on CVD1:, resident %ld KiB after %ld jobs, %ld KiB at the end\n",
                jobs, start, warmup, end);
    if (start == 0 || end == 0) {
        std::fprintf(stderr, "orvane_soak: the server's resident memory could not be read\n");
        return 1;
    }
    if (end - start > limitKib) {
        std::fprintf(stderr, "orvane_soak: the server grew by %ld KiB over %ld jobs (limit %ld)\n",
                     end - start, jobs - warmup, limitKib);
        return 1;
    }
    return 0;
}
