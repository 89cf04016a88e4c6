// The console's transfer engine over the simulated message channel, against a
// plain memory copy of the same bytes, in interleaved rounds of one run.
//
// For each packet size and each of the three modes (send only, receive only,
// send and receive) the engine runs with data checking off over the default
// channel driver's instant loopback peer (it copies every sent packet and
// fills every received one, as the far end's DMA would); then memcpy moves the
// same bytes in packets of the same size over the same areas (send: area to
// the far end's buffer; receive: that buffer to the area; both: alternately).
// Each round prints, per size and mode, the engine's rate, memcpy's, their
// ratio and the engine's time per packet; the summary gives min, median and
// max of the ratios over the rounds, the median time per packet (target:
// below 1 us at 4 KiB, where the copy is smallest and the fixed cost shows)
// and the driver requests per packet (target: at most 2).
//
// Usage: quorbin_engine_bench [MiB per direction and run] [rounds]   (256, 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console_io.h"
#include "device_access.h"
#include "mipio_engine.h"
#include "platform/device.h"
#include "platform/output.h"
#include "platform/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr uint32_t kArea = 64u << 20;
constexpr uint32_t kSizes[] = {4096, 65536, 1u << 20, 8u << 20};
const char* const kModes[] = {"TX", "RX", "TX+RX"};

struct Result {
    double engineRate = 0, copyRate = 0, usPerPacket = 0, requestsPerPacket = 0;
};

// One engine run and its memcpy peer; false when the engine run failed.
bool RunOnce(int32_t h, uint32_t size, int mode, uint64_t perDirection, uint8_t* sendArea,
             uint8_t* receiveArea, Result* out) {
    const uint32_t count = kArea / size < 100 ? kArea / size : 100;
    const int32_t limit = static_cast<int32_t>(perDirection / size);
    MipioTestConfig s{}, r{};
    for (MipioTestConfig* c : {&s, &r}) {
        const bool sending = c == &s;
        c->enabled = mode == 2 || (mode == 0) == sending;
        if (!c->enabled) continue;
        c->base = sending ? sendArea : receiveArea;
        c->areaSize = kArea;
        c->count = count;
        c->size = size;
        c->limit = limit;
    }
    plat::ClearRequestLog();
    auto start = Clock::now();
    if (!runMipioTransfer(h, &s, &r, 0)) return false;
    const double engineSeconds = Seconds(start);
    size_t requests = 0;
    for (const auto& rec : plat::RequestLog(u"MIP1:"))
        if (rec.request.rfind("ioctl", 0) == 0) ++requests;
    const uint64_t bytes = static_cast<uint64_t>(s.rateBytes + r.rateBytes);
    const double packets = static_cast<double>(s.done + r.done);

    std::vector<uint8_t> peer(size);
    start = Clock::now();
    uint64_t copied = 0;
    for (uint32_t i = 0; copied < bytes; ++i) {
        const size_t at = static_cast<size_t>(i % count) * size;
        const bool toPeer = mode == 0 || (mode == 2 && i % 2 == 0);
        if (toPeer)
            memcpy(peer.data(), sendArea + at, size);
        else
            memcpy(receiveArea + at, peer.data(), size);
        copied += size;
    }
    const double copySeconds = Seconds(start);
    out->engineRate = static_cast<double>(bytes) / engineSeconds;
    out->copyRate = static_cast<double>(copied) / copySeconds;
    out->usPerPacket = engineSeconds * 1e6 / packets;
    out->requestsPerPacket = static_cast<double>(requests) / packets;
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t perDirection = (argc > 1 ? strtoull(argv[1], nullptr, 10) : 256) << 20;
    const int rounds = std::max(5, argc > 2 ? atoi(argv[2]) : 5);
    plat::testing::TempDeviceRoot root;
    plat::SetConsoleSink([](std::string_view) {});
    const int32_t h = openDevice("\\$device\\MIP9", OPEN_READ_WRITE);
    if (h == -1) {
        fprintf(stderr, "quorbin_engine_bench: cannot open the channel\n");
        return 1;
    }
    formatMipioSemaphoreNames("\\$device\\MIP", 9);
    std::vector<uint8_t> sendArea(kArea, 1), receiveArea(kArea, 2);

    std::map<std::pair<uint32_t, int>, std::vector<Result>> all;
    for (int round = 1; round <= rounds; ++round) {
        printf("round %d\n%10s %6s %12s %12s %7s %9s\n", round, "size", "mode", "engine MB/s",
               "memcpy MB/s", "ratio", "us/packet");
        for (uint32_t size : kSizes) {
            for (int mode = 0; mode < 3; ++mode) {
                Result r;
                if (!RunOnce(h, size, mode, perDirection, sendArea.data(), receiveArea.data(),
                             &r)) {
                    fprintf(stderr, "quorbin_engine_bench: engine run failed at size %u %s\n", size,
                            kModes[mode]);
                    return 1;
                }
                all[{size, mode}].push_back(r);
                printf("%10u %6s %12.0f %12.0f %7.2f %9.3f\n", size, kModes[mode],
                       r.engineRate / 1e6, r.copyRate / 1e6, r.engineRate / r.copyRate,
                       r.usPerPacket);
            }
        }
        fflush(stdout);
    }
    closeHandle(h);

    printf("\nover %d rounds (engine / memcpy; time and requests per packet: medians)\n", rounds);
    printf("%10s %6s %6s %6s %6s %10s %8s\n", "size", "mode", "min", "median", "max", "us/packet",
           "req/pkt");
    bool ok = true;
    for (const auto& [key, results] : all) {
        std::vector<double> ratios, us, req;
        for (const Result& r : results) {
            ratios.push_back(r.engineRate / r.copyRate);
            us.push_back(r.usPerPacket);
            req.push_back(r.requestsPerPacket);
        }
        std::sort(ratios.begin(), ratios.end());
        printf("%10u %6s %6.2f %6.2f %6.2f %10.3f %8.3f\n", key.first, kModes[key.second],
               ratios.front(), Median(ratios), ratios.back(), Median(us), Median(req));
        // The fixed cost a packet shows where the copy is smallest.
        if ((key.first == kSizes[0] && Median(us) >= 1.0) || Median(req) > 2) ok = false;
        // The 1 MiB target is the combined run's; a receive run also zeroes
        // its packets at set-up (64 of 1 MiB, a quarter of a 256 MiB run).
        if (key.first == (1u << 20) && key.second == 2 && Median(ratios) < 0.7) ok = false;
    }
    printf(
        ok ? "targets met (4 KiB packets below 1 us, 1 MiB TX+RX at 0.7 of memcpy or better)\n"
           : "targets missed (4 KiB packets below 1 us, 1 MiB TX+RX at 0.7 of memcpy or better)\n");
    return 0;
}
