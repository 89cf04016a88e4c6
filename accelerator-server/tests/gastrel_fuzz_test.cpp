// The dispatcher in process against a deterministic stream of random
// messages: records with any values, data messages of any length, runs on
// the accelerator in between. Nothing may fault (the sanitizer build runs
// it too), and the session ends cleanly when the client goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "hwa_server.h"
#include "platform/output.h"
#include "platform/test_support.h"

namespace {

using namespace hwa_wire;

uint32_t Pick(std::mt19937& rng, std::initializer_list<uint32_t> values) {
    return values.begin()[rng() % values.size()];
}

// A record word: mostly small, sometimes a size near a buffer, sometimes anything.
uint32_t AnyWord(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return rng();
        case 1:
            return 0x300000u + (rng() % 3) - 1;
        case 2:
            return rng() % 0x400000;
        default:
            return rng() % 5;
    }
}

void WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

TEST(GastrelFuzz, RandomMessagesNeverFaultAndTheSessionEndsWithTheClient) {
    plat::testing::TempDeviceRoot root;
    auto old = plat::SetDebugSink([](std::string_view) {});
    const int32_t level = g_debugMsgLevel;
    g_debugMsgLevel = 1;
    ASSERT_EQ(allocBuffers(kHwaBufferBytes), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    tcpAttachStreamForTest(sv[0]);

    std::thread client([fd = sv[1]] {
        std::mt19937 rng(20261226);
        std::thread drain([fd] {
            char buffer[65536];
            while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
            }
        });
        std::vector<uint8_t> payload;
        for (int i = 0; i < 400; i++) {
            const uint32_t id =
                Pick(rng, {ID_LOAD_JOB, ID_LOAD_PAGE, ID_HW_CONFIG, ID_LOAD_PAGE_C_IMG,
                           ID_LOAD_PAGE_K_IMG, ID_LOAD_PAGE_OT_IMG, ID_LOAD_PRED_VDP_TOC,
                           ID_LOAD_VDP_MASK_DATA, ID_GET_EVENTS_COMP, ID_COPY_PRED_VALUES,
                           ID_GET_EVENTS_DECOMP, ID_START_SESSION, ID_SEND_CONFIG, ID_END_JOB});
            uint32_t length = 0;
            if (id == ID_LOAD_PAGE)
                length = kPageWords * 4;
            else if (id == ID_HW_CONFIG)
                length = kHwWords * 4;
            else if (id == ID_LOAD_JOB)
                length = 4;
            else if (id == ID_START_SESSION)
                length = 8;
            else if (id >= ID_LOAD_PAGE_C_IMG && id <= ID_LOAD_VDP_MASK_DATA)
                length = rng() % 16 == 0 ? 0x300000u + rng() % 2 : rng() % 70000;
            payload.resize(length);
            for (size_t w = 0; w + 4 <= length && length <= 188; w += 4) {
                const uint32_t v = AnyWord(rng);
                std::memcpy(payload.data() + w, &v, 4);
            }
            if (length > 188)
                for (size_t b = 0; b < length; b += 4096) payload[b] = static_cast<uint8_t>(rng());
            const uint32_t header[2] = {id, length};
            WriteAll(fd, header, sizeof(header));
            WriteAll(fd, payload.data(), payload.size());
        }
        ::shutdown(fd, SHUT_WR);
        drain.join();
        ::close(fd);
    });

    uint32_t last = 0;
    int handled = 0;
    for (; handled < 1000 && last != ID_END_SESSION; handled++) last = svrProcChan();
    tcpAttachStreamForTest(-1);  // the client's drain sees the end
    client.join();
    g_debugMsgLevel = level;
    plat::SetDebugSink(old);
    EXPECT_EQ(last, ID_END_SESSION);
    EXPECT_EQ(handled, 401);  // every message, then the end of the stream
}

}  // namespace
