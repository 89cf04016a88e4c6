// gastrel_client: a host test client of the accelerator test server. It runs
// one compression and decompression round trip of generated planes, prints
// every message, and exits 0 when the planes came back byte for byte.
//
//   gastrel_client [--host ADDR] (--port N | --port-file FILE | --serve-link PATH)
//                  [--planes 4|3|1] [--interleaved] [--width N] [--height N]
//                  [--tile] [--scaler] [--kill] [--timeout-ms N]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host_client.h"
#include "hwa_job.h"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string portFile, linkPath;
    int timeoutMs = 20000;
    bool kill = false;
    hostc::HwaPage page;
};

bool number(const char* text, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (errno || !*text || *end || v > max) return false;
    *out = v;
    return true;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        unsigned long v = 0;
        auto value = [&](unsigned long max) { return i + 1 < argc && number(argv[++i], max, &v); };
        if (a == "--host" && i + 1 < argc)
            o->host = argv[++i];
        else if (a == "--port-file" && i + 1 < argc)
            o->portFile = argv[++i];
        else if (a == "--serve-link" && i + 1 < argc)
            o->linkPath = argv[++i];
        else if (a == "--port" && value(65535))
            o->port = static_cast<int>(v);
        else if (a == "--timeout-ms" && value(3600000))
            o->timeoutMs = static_cast<int>(v);
        else if (a == "--width" && value(4096))
            o->page.width = static_cast<uint32_t>(v);
        else if (a == "--height" && value(4096))
            o->page.height = static_cast<uint32_t>(v);
        else if (a == "--planes" && value(4) && (v == 1 || v == 3 || v == 4))
            o->page.planes = static_cast<uint32_t>(v);
        else if (a == "--interleaved")
            o->page.planar = false;
        else if (a == "--tile")
            o->page.tile = true;
        else if (a == "--scaler")
            o->page.scaler = true;
        else if (a == "--kill")
            o->kill = true;
        else
            return false;
    }
    return (o->port > 0) + !o->portFile.empty() + !o->linkPath.empty() == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: gastrel_client [--host ADDR] (--port N | --port-file FILE | "
                     "--serve-link PATH) [--planes 4|3|1] [--interleaved] [--width N] "
                     "[--height N] [--tile] [--scaler] [--kill] [--timeout-ms N]\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<hostc::LinkServer> link;
    std::unique_ptr<hostc::Channel> channel;
    if (!o.linkPath.empty()) {
        link = std::make_unique<hostc::LinkServer>();
        if (link->Listen(o.linkPath, &error)) channel = link->Accept(o.timeoutMs);
        if (!channel && error.empty()) error = "the device did not open the host link";
    } else {
        int port = o.port;
        if (!o.portFile.empty()) port = hostc::WaitForPortFile(o.portFile, o.timeoutMs);
        if (port > 0)
            channel = hostc::Channel::ConnectTcp(o.host, port, o.timeoutMs, &error);
        else
            error = "no port recorded in " + o.portFile;
    }
    if (!channel) {
        std::fprintf(stderr, "gastrel_client: %s\n", error.c_str());
        return 1;
    }
    hostc::HwaRoundTrip result;
    std::string log;
    const bool ran = hostc::RunHwaRoundTrip(*channel, o.page, o.timeoutMs, &result, &log);
    std::fputs(log.c_str(), stdout);
    if (!ran) {
        std::fprintf(stderr, "gastrel_client: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("round trip: %u plane(s) of %ux%u %s\n", o.page.planes, o.page.width, o.page.height,
                result.identical ? "byte-equal" : "DIFFER");
    if (o.kill) {
        channel.reset();
        if (link)
            channel = link->Accept(o.timeoutMs);
        else if (o.port > 0 || !o.portFile.empty()) {
            int port = o.port > 0 ? o.port : hostc::WaitForPortFile(o.portFile, o.timeoutMs);
            channel = hostc::Channel::ConnectTcp(o.host, port, o.timeoutMs, &error);
        }
        if (!channel || !channel->Send(hwa_wire::ID_KILL_SERVER, nullptr, 0) ||
            !channel->WaitClosed(o.timeoutMs)) {
            std::fprintf(stderr, "gastrel_client: the server did not take the kill\n");
            return 1;
        }
        std::printf("-> %u ID_KILL_SERVER len=0\nconnection closed by server\n",
                    hwa_wire::ID_KILL_SERVER);
    }
    return result.identical ? 0 : 1;
}
