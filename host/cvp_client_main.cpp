// cvp_client: a host test client of the video server. It connects to the
// server's port (or serves the host link's socket), runs the steps given on
// its command line in order and prints each message it sends and receives.
//
//   cvp_client [--host ADDR] (--port N | --port-file FILE | --serve-link PATH)
//              [--timeout-ms N] STEP...
//
// Steps: start-session, end-job, end-session, kill, server-command,
// send:ID[:LEN] (LEN zero payload bytes), expect:ID, expect-close, reconnect.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_client.h"
#include "svr_ids.h"

namespace {

// parseArgs fills this once and nothing changes it afterwards. Client keeps a reference to it, so
// it must outlive the client. After a successful parse exactly one of port, portFile and linkPath
// is set; 0 and the empty string mean not given.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string portFile;
    std::string linkPath;
    int timeoutMs = 10000;
    std::vector<std::string> steps;
};

void usage() {
    std::fprintf(stderr,
                 "usage: cvp_client [--host ADDR] (--port N | --port-file FILE | --serve-link "
                 "PATH) [--timeout-ms N] STEP...\n"
                 "steps: start-session end-job end-session kill server-command "
                 "send:ID[:LEN] expect:ID expect-close reconnect\n");
}

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal, so "0x10" gives 16 and "010"
// gives 8. Empty text, anything after the digits, an overflow and a value above max are refused,
// and *out is then left as it was.
bool parseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoul does not reset errno on success, so an older error left in it would make a good
    // number fail.
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno || *end || v > max) return false;
    *out = v;
    return true;
}

bool parseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // the value as a step. Fails when the option stands last.
        auto value = [&](unsigned long max, unsigned long* out) {
            return i + 1 < argc && parseNumber(argv[++i], max, out);
        };
        unsigned long v;
        if (a == "--host" && i + 1 < argc) {
            o->host = argv[++i];
        } else if (a == "--port") {
            if (!value(65535, &v)) return false;
            o->port = static_cast<int>(v);
        } else if (a == "--port-file" && i + 1 < argc) {
            o->portFile = argv[++i];
        } else if (a == "--serve-link" && i + 1 < argc) {
            o->linkPath = argv[++i];
        } else if (a == "--timeout-ms") {
            if (!value(3600000, &v)) return false;
            o->timeoutMs = static_cast<int>(v);
        } else if (a.rfind("--", 0) == 0) {
            // Besides unknown options, --host, --port-file and --serve-link end up here when they
            // stand last, because their branches above match only if another argument follows.
            return false;
        } else {
            o->steps.push_back(a);
        }
    }
    // Each term adds 0 or 1, so two transports are refused just as none is. A --port of 0 counts
    // as none.
    int transports = (o->port > 0) + !o->portFile.empty() + !o->linkPath.empty();
    return transports == 1 && !o->steps.empty();
}

// Holds one connection at a time and runs the steps on it. open must have succeeded before run is
// called, because the steps use channel_ without a check. A failing method prints its reason
// through fail and returns false, so the && chains in run stop at the first failure.
class Client {
  public:
    explicit Client(const Options& o) : o_(o) {}

    bool open() {
        std::string error;
        if (!o_.linkPath.empty()) {
            // The listening socket is made on the first open and kept, so a reconnect only accepts
            // the next connection on the same path.
            if (!link_) {
                link_ = std::make_unique<hostc::LinkServer>();
                if (!link_->Listen(o_.linkPath, &error)) return fail(error);
                std::printf("serving the host link at %s\n", o_.linkPath.c_str());
            }
            channel_ = link_->Accept(o_.timeoutMs);
            if (!channel_) return fail("the device did not open the host link");
            std::printf("host link connected\n");
            return true;
        }
        int port = o_.port;
        if (!o_.portFile.empty()) {
            // The file is read again on every open, so a reconnect uses whatever port is recorded
            // by then.
            port = hostc::WaitForPortFile(o_.portFile, o_.timeoutMs);
            if (port < 0) return fail("no port recorded in " + o_.portFile);
        }
        channel_ = hostc::Channel::ConnectTcp(o_.host, port, o_.timeoutMs, &error);
        if (!channel_) return fail(error);
        std::printf("connected to %s:%d\n", o_.host.c_str(), port);
        return true;
    }

    bool run(const std::string& step) {
        // The 8 payload bytes are zeros, as send passes a null payload. No reply is awaited here.
        if (step == "start-session") return send(ID_START_SESSION, 8);
        if (step == "end-job") return send(ID_END_JOB, 0) && expect(ID_END_JOB);
        if (step == "end-session")
            return send(ID_END_SESSION, 0) && expect(ID_SESSION_DONE) && expectClose();
        if (step == "kill") return send(ID_KILL_SERVER, 0) && expectClose();
        if (step == "server-command") return send(ID_SERVER_COMMAND, 0) && expectClose();
        if (step == "expect-close") return expectClose();
        if (step == "reconnect") {
            // The old connection is closed before the next is opened; a server that serves one
            // client at a time might otherwise never take the new one.
            channel_.reset();
            return open();
        }
        unsigned long id, len = 0;
        if (step.rfind("send:", 0) == 0) {
            std::string rest = step.substr(5);
            size_t colon = rest.find(':');
            // "send:5:16" leaves "5:16", which gives id 5 and 16 payload bytes. Without a second
            // colon, substr takes the whole rest as the id and len stays 0. The length may be at
            // most 64 MiB.
            if (!parseNumber(rest.substr(0, colon), 0xFFFFFFFFul, &id) ||
                (colon != std::string::npos &&
                 !parseNumber(rest.substr(colon + 1), 64ul << 20, &len)))
                return fail("bad step " + step);
            return send(static_cast<uint32_t>(id), static_cast<uint32_t>(len));
        }
        if (step.rfind("expect:", 0) == 0) {
            if (!parseNumber(step.substr(7), 0xFFFFFFFFul, &id)) return fail("bad step " + step);
            return expect(static_cast<uint32_t>(id));
        }
        return fail("unknown step " + step);
    }

  private:
    bool send(uint32_t id, uint32_t length) {
        if (!channel_->Send(id, nullptr, length)) return fail("send failed");
        std::printf("-> %u %s len=%u\n", id, hostc::MessageName(id).c_str(), length);
        return true;
    }

    // Reads exactly one message and does not skip others: a different identifier fails the step.
    // The message is printed before the comparison, so the log shows what came instead.
    bool expect(uint32_t id) {
        hostc::Message m;
        switch (channel_->Read(&m, o_.timeoutMs)) {
            case hostc::ReadResult::Ok:
                break;
            case hostc::ReadResult::Closed:
                return fail("connection closed by server");
            case hostc::ReadResult::Timeout:
                return fail("no reply in time");
            case hostc::ReadResult::Error:
                return fail("bad reply");
        }
        std::printf("<- %u %s len=%zu\n", m.id, hostc::MessageName(m.id).c_str(), m.payload.size());
        if (m.id != id) return fail("expected " + hostc::MessageName(id));
        return true;
    }

    bool expectClose() {
        if (!channel_->WaitClosed(o_.timeoutMs)) return fail("the server kept the connection");
        std::printf("connection closed by server\n");
        return true;
    }

    bool fail(const std::string& why) {
        std::fprintf(stderr, "cvp_client: %s\n", why.c_str());
        return false;
    }

    const Options& o_;
    std::unique_ptr<hostc::LinkServer> link_;
    std::unique_ptr<hostc::Channel> channel_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Exit status 2 stands for a bad command line, 1 for a failed connection or step.
    if (!parseArgs(argc, argv, &o)) {
        usage();
        return 2;
    }
    // With line buffering each message line comes out at once even into a pipe or file, so another
    // process can follow the steps.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Client client(o);
    if (!client.open()) return 1;
    // Steps build on the connection state left by the ones before, so the first failure ends the
    // run.
    for (const std::string& step : o.steps)
        if (!client.run(step)) return 1;
    return 0;
}
