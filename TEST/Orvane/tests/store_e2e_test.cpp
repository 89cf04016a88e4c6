// The server program against a client whose sizes, beam numbers and order are
// wrong: every command is answered or logged, the stream stays framed and the
// server ends normally on the kill.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host_client.h"
#include "platform/test_support.h"
#include "svr_state.h"

namespace {

std::vector<uint8_t> wordsOf(std::initializer_list<std::pair<int, uint32_t>> set, size_t bytes) {
    std::vector<uint32_t> w(bytes / 4);
    for (auto [i, v] : set) w[i] = v;
    std::vector<uint8_t> b(bytes);
    memcpy(b.data(), w.data(), bytes);
    return b;
}

TEST(StoreEndToEnd, HostileSizesNeitherCrashNorDesync) {
    plat::testing::TempDeviceRoot root("[network.ports]\n22 = 0\n");
    plat::testing::RunResult result;
    std::thread server([&] {
        result = plat::testing::RunTool("Orvane", {"-dummyDriver", "-debug", "1"}, "", 30);
    });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{server};

    int port = hostc::WaitForPortFile(root.Path("run/ports/22"), 10000);
    ASSERT_GT(port, 0);
    std::string err;
    auto ch = hostc::Channel::ConnectTcp("127.0.0.1", port, 10000, &err);
    ASSERT_TRUE(ch) << err;
    auto send = [&](uint32_t id, const std::vector<uint8_t>& p) {
        ASSERT_TRUE(ch->Send(id, p.data(), static_cast<uint32_t>(p.size())));
    };
    auto expect = [&](uint32_t id) {
        hostc::Message m;
        ASSERT_EQ(ch->Read(&m, 10000), hostc::ReadResult::Ok);
        EXPECT_EQ(m.id, id);
        EXPECT_TRUE(m.payload.empty());
    };

    send(200000, std::vector<uint8_t>(8));
    send(1001, wordsOf({{0, 1}}, 4));
    ClientPageRecord rec{};
    rec.pageWidth = 64;
    rec.pageHeight = 64;
    rec.colorMode = 1;
    rec.imgSize = 0xFFFFFF00;  // far beyond the contiguous area
    rec.maskSize = 1536;
    std::vector<uint8_t> recBytes(sizeof rec);
    memcpy(recBytes.data(), &rec, sizeof rec);
    send(1002, recBytes);
    send(1004, std::vector<uint8_t>(100, 0xEE));              // the image that cannot be stored
    send(1042, wordsOf({{3, 0x7FFFFFFF}}, 16));               // TRAP with an absurd table size
    send(1043, std::vector<uint8_t>(50, 1));                  // ... and its table set
    send(1068, wordsOf({{1, 9}, {34, 0xFF}, {32, 1}}, 216));  // VIDEO: 9 beams per channel
    send(1038, wordsOf({{1, 1}}, 40));                        // TAC magenta before cyan
    send(1028, wordsOf({{3, 24}}, 132));                      // ED cyan, 24-byte table
    send(1032, wordsOf({{4, 0x7FFFFFF0}, {5, 15}}, 24));      // its table: mode word far outside
    send(1008, std::vector<uint8_t>(1536, 0x5A));
    send(200006, {});
    expect(200006);
    send(200006, {});  // no job any more
    expect(200006);
    send(1002, recBytes);  // no job: read and dropped
    send(200007, {});
    expect(200010);
    ASSERT_TRUE(ch->WaitClosed(10000));

    ch = hostc::Channel::ConnectTcp("127.0.0.1", port, 10000, &err);
    ASSERT_TRUE(ch) << err;
    send(200009, {});
    ASSERT_TRUE(ch->WaitClosed(10000));
    server.join();

    EXPECT_EQ(result.exitCode, 0);
    for (const char* line :
         {"Payload of 4294967040 bytes does not fit into contiguous memory",
          "Failed to allocate space for trap table set \n",
          "Plane 0 asks for 9 beams per channel; at most 4 exist. Plane skipped\n",
          "No TAC table for plane 1", "lies outside the 24-byte table",
          "No job: ID_START_SESSION must come first\n", "Orvane shutdown normally\n"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line;
    EXPECT_EQ(result.err.find("Unknown command ID"), std::string::npos);
}

}  // namespace
