// cvp_job: runs a whole multi-page job against the video server and checks
// every reply.
//
//   cvp_job [--host ADDR] (--port N | --port-file FILE) [--pages N] [--mono]
//           [--block] [--width W] [--height H] [--tile-bytes N] [--no-tier3]
//           [--dummy] [--timeout-ms N]
//
// Prints one line per reply and "job: OK" when every check passed (exit 0),
// else the failed check (exit 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "job_run.h"

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", portFile;
    int port = 0;
    hostjob::JobDesc job;
    hostjob::PageDesc page;
    int pages = 2;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](uint32_t* out) {
            const char* v = next();
            if (!v) return false;
            char* end;
            unsigned long n = std::strtoul(v, &end, 0);
            if (*end || n > 0xFFFFFFFFul) return false;
            *out = static_cast<uint32_t>(n);
            return true;
        };
        uint32_t n;
        bool ok = true;
        if (a == "--host" && i + 1 < argc)
            host = argv[++i];
        else if (a == "--port" && (ok = number(&n)))
            port = static_cast<int>(n);
        else if (a == "--port-file" && i + 1 < argc)
            portFile = argv[++i];
        else if (a == "--pages" && (ok = number(&n)))
            pages = static_cast<int>(n);
        else if (a == "--width")
            ok = number(&page.width);
        else if (a == "--height")
            ok = number(&page.height);
        else if (a == "--tile-bytes")
            ok = number(&page.tileBytes);
        else if (a == "--timeout-ms" && (ok = number(&n)))
            job.timeoutMs = static_cast<int>(n);
        else if (a == "--mono")
            page.mono = true;
        else if (a == "--block")
            page.blockMode = true;
        else if (a == "--no-tier3")
            page.tier3 = false;
        else if (a == "--dummy")
            job.driver = hostjob::Driver::Dummy;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "cvp_job: bad argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!portFile.empty()) port = hostc::WaitForPortFile(portFile, job.timeoutMs);
    if (port <= 0) {
        std::fprintf(stderr, "cvp_job: no server port\n");
        return 2;
    }
    for (int i = 0; i < pages; i++) {
        page.seed = static_cast<uint32_t>(i + 1);
        job.pages.push_back(page);
    }
    std::string error;
    auto channel = hostc::Channel::ConnectTcp(host, port, job.timeoutMs, &error);
    if (!channel) {
        std::fprintf(stderr, "cvp_job: %s\n", error.c_str());
        return 1;
    }
    std::printf("-> job of %d %s page(s), %ux%u, %s\n", pages, page.mono ? "mono" : "colour",
                page.width, page.height, page.blockMode ? "block mode" : "tiled");
    hostjob::JobResult r = hostjob::RunJob(*channel, job);
    for (const std::string& line : r.lines) std::printf("%s\n", line.c_str());
    std::printf("job: %s\n", r.ok ? "OK" : "FAILED");
    return r.ok ? 0 : 1;
}
