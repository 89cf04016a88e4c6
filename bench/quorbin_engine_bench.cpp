// The console's transfer engine over the simulated message channel, against a
// plain memory copy of the same bytes, in one run.
//
// For each packet size the engine runs a send-and-receive test with data
// checking off over the default channel driver's instant loopback peer (it
// copies every sent packet and fills every received one, as the far end's
// DMA would), and then memcpy moves the same number of bytes in packets of
// the same size over the same areas. Each line prints both rates, the ratio
// engine / memcpy (target: 0.5 or better) and the driver requests per packet
// (target: at most 2).
//
// Usage: quorbin_engine_bench [MiB per direction and size]   (default 512)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_io.h"
#include "device_access.h"
#include "mipio_engine.h"
#include "platform/device.h"
#include "platform/output.h"
#include "platform/test_support.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t perDirection = (argc > 1 ? strtoull(argv[1], nullptr, 10) : 512) << 20;
    plat::testing::TempDeviceRoot root;
    plat::SetConsoleSink([](std::string_view) {});
    const int32_t h = openDevice("\\$device\\MIP9", OPEN_READ_WRITE);
    if (h == -1) {
        fprintf(stderr, "cannot open the channel\n");
        return 1;
    }
    formatMipioSemaphoreNames("\\$device\\MIP", 9);
    constexpr uint32_t kArea = 64u << 20;
    std::vector<uint8_t> sendArea(kArea), receiveArea(kArea);
    printf("%10s %14s %14s %8s %14s\n", "size", "engine MB/s", "memcpy MB/s", "ratio",
           "requests/pkt");
    bool ok = true;
    for (uint32_t size = 4096; size <= (8u << 20); size *= 2) {
        const uint32_t count = kArea / size < 100 ? kArea / size : 100;
        // At most 20000 packets a direction, so the request log holds them all.
        const uint64_t packets = perDirection / size < 20000 ? perDirection / size : 20000;
        const int32_t limit = static_cast<int32_t>(packets);
        MipioTestConfig s{}, r{};
        for (MipioTestConfig* c : {&s, &r}) {
            c->enabled = 1;
            c->base = c == &s ? sendArea.data() : receiveArea.data();
            c->areaSize = kArea;
            c->count = count;
            c->size = size;
            c->limit = limit;
        }
        plat::ClearRequestLog();
        auto start = std::chrono::steady_clock::now();
        if (!runMipioTransfer(h, &s, &r, 0)) {
            fprintf(stderr, "engine run failed at size %u\n", size);
            return 1;
        }
        const double engineSeconds = Seconds(start);
        size_t requests = 0;
        for (const auto& rec : plat::RequestLog(u"MIP1:"))
            if (rec.request.rfind("ioctl", 0) == 0) ++requests;
        const uint64_t bytes = static_cast<uint64_t>(s.rateBytes + r.rateBytes);
        const double done = static_cast<double>(s.done + r.done);

        start = std::chrono::steady_clock::now();
        uint64_t copied = 0;
        std::vector<uint8_t> peer(size);
        for (uint32_t i = 0; copied < bytes; ++i) {
            const size_t at = static_cast<size_t>(i % count) * size;
            // One direction's packet to the far end, the other's back.
            if (i % 2 == 0)
                memcpy(peer.data(), sendArea.data() + at, size);
            else
                memcpy(receiveArea.data() + at, peer.data(), size);
            copied += size;
        }
        const double copySeconds = Seconds(start);
        const double engineRate = static_cast<double>(bytes) / engineSeconds / 1e6;
        const double copyRate = static_cast<double>(copied) / copySeconds / 1e6;
        const double ratio = engineRate / copyRate;
        const double perPacket = static_cast<double>(requests) / done;
        printf("%10u %14.1f %14.1f %8.2f %14.2f\n", size, engineRate, copyRate, ratio, perPacket);
        if (ratio < 0.5 || perPacket > 2) ok = false;
    }
    closeHandle(h);
    printf(ok ? "targets met\n" : "targets missed\n");
    return 0;
}
