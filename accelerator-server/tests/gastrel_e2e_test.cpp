// The accelerator test server end to end: the real program against a test
// device, driven by the host client.
#include <gtest/gtest.h>

#include "gastrel_util.h"

namespace {

using namespace hwa_wire;
using gastrel_test::Count;
using gastrel_test::kWaitMs;
using gastrel_test::Server;
using gastrel_test::Word;

// Ends the server with a kill on the client's connection (a fresh one when
// there is none); true when it exited 0.
bool Kill(Server& server, std::unique_ptr<hostc::Channel> c = nullptr) {
    if (!c) c = server.Connect();
    return c && c->Send(ID_KILL_SERVER, nullptr, 0) && c->WaitClosed(kWaitMs) &&
           server.WaitExit() == 0;
}

TEST(GastrelRoundTrip, PlanesComeBackByteForByteInEachLayout) {
    struct Case {
        uint32_t planes;
        bool planar;
        uint32_t layout, control;
        uint32_t firstReply;
    } cases[] = {
        {4, true, hwa::kLayoutPlanar4, 0x01040015u, ID_RSP_PLANE0},
        {3, true, hwa::kLayoutPlanar3, 0x01040010u, ID_RSP_PLANE0},
        {1, true, hwa::kLayoutSingle, 0x0104000Cu, ID_RSP_PLANE3},
        {4, false, hwa::kLayoutInterleaved4, 0x01040015u, ID_RSP_CMYK_IMG},
    };
    Server server("");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes, planar " << c.planar);
        auto channel = server.Connect();
        ASSERT_TRUE(channel);
        hostc::HwaPage page;
        page.planes = c.planes;
        page.planar = c.planar;
        page.height = 200;
        page.width = 320;
        hostc::HwaRoundTrip result;
        ASSERT_TRUE(hostc::RunHwaRoundTrip(*channel, page, kWaitMs, &result)) << result.error;
        EXPECT_TRUE(result.identical);
        ASSERT_EQ(result.compression.size(), 2u);
        EXPECT_EQ(result.compression[0].id, ID_RSP_COMP_IMG);
        EXPECT_EQ(result.compression[1].id, ID_RSP_COMP_DONE);
        EXPECT_EQ(result.decompression.front().id, c.firstReply);
        EXPECT_EQ(result.decompression.back().id, ID_RSP_DECOMP_DONE);

        // The blocks as the accelerator received them.
        auto requests = server.Requests();
        ASSERT_GE(requests.size(), 2u);
        const auto& comp = requests[requests.size() - 2];
        const auto& decomp = requests.back();
        ASSERT_EQ(comp.code, hwa::kIoctlCompress);
        ASSERT_EQ(decomp.code, hwa::kIoctlDecompress);
        EXPECT_EQ(comp.w[0], 200u);
        EXPECT_EQ(comp.w[1], 320u);
        EXPECT_EQ(comp.w[47], c.layout);
        EXPECT_EQ(comp.w[68], c.control);
        EXPECT_EQ(comp.w[54], 200u * 320u);
        EXPECT_EQ(comp.w[64], 200u * 320u * 8);
        EXPECT_EQ(comp.w[28], 1u);
        EXPECT_EQ(comp.w[74], 128u);
        EXPECT_EQ(comp.w[67], 64u);  // block size code 4
        EXPECT_EQ(comp.w[75], 0u);
        EXPECT_EQ(comp.w[116], 2u);
        EXPECT_EQ(comp.w[118], 0u);
        // Inputs: src0Ptr..src3Ptr are consecutive 3 MiB buffers, src3Ptr
        // alone for one plane or an interleaved page; the output is dstCPtr,
        // three buffers after src3Ptr (src4Ptr, dstTPtr, dstCPtr).
        const uint32_t src3 = c.planar && c.planes > 1 ? comp.w[50] + 3 * 0x300000 : comp.w[50];
        if (c.planar && c.planes > 1) {
            for (uint32_t i = 1; i < c.planes; i++)
                EXPECT_EQ(comp.w[50 + i], comp.w[50] + i * 0x300000) << i;
        }
        EXPECT_EQ(comp.w[60], src3 + 3 * 0x300000);
        // The decompression reads what the compression wrote and writes dst0..
        EXPECT_EQ(decomp.w[75], 1u);
        EXPECT_EQ(decomp.w[50], comp.w[60]);
        EXPECT_EQ(decomp.w[54], result.compression[0].payload.size());
        EXPECT_EQ(decomp.w[57], c.layout);
        EXPECT_EQ(decomp.w[64], c.planar ? 200u * 320u : 4 * 200u * 320u);
        EXPECT_EQ(decomp.w[68], 0u);
        const uint32_t dst0 = comp.w[60] + 6 * 0x300000;  // dstC, cds, srcT, vdpT, srcC, vdpC
        EXPECT_EQ(decomp.w[60], c.planes == 1 ? dst0 + 3 * 0x300000 : dst0);
    }
    EXPECT_TRUE(Kill(server));
}

TEST(GastrelRoundTrip, TileModeScalerAndBlockSizeCodes) {
    Server server("");
    auto channel = server.Connect();
    ASSERT_TRUE(channel);
    hostc::HwaPage page;
    page.tile = true;
    page.scaler = true;
    page.blockSizeCode = 5;
    hostc::HwaRoundTrip result;
    std::string log;
    ASSERT_TRUE(hostc::RunHwaRoundTrip(*channel, page, kWaitMs, &result, &log)) << result.error;
    EXPECT_TRUE(result.identical);
    // After the page: the buffer addresses (1019, 1020) as 4-byte payloads.
    EXPECT_NE(log.find("<- 1019 compressed-data address len=4\n<- 1020 table-of-contents address "
                       "len=4\n-> 1004"),
              std::string::npos)
        << log;
    std::vector<uint32_t> ids;
    for (const auto& m : result.compression) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{ID_RSP_COMP_IMG, ID_RSP_COMP_ADDR, ID_RSP_TOC_ADDR,
                                          ID_RSP_TOC, ID_RSP_CDS_IMG, ID_RSP_COMP_DONE}));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& comp = requests[0];
    EXPECT_EQ(comp.w[67], 4080u);  // an unknown block-size code
    EXPECT_EQ(comp.w[26], 1u);     // tile mode with TOC version 2
    EXPECT_NE(comp.w[40], 0u);
    EXPECT_EQ(comp.w[44], 256u);
    EXPECT_NE(comp.w[19], 0u);
    EXPECT_EQ(comp.w[23], 256u * 256u);
    // After the compression the addresses sent are the physical ones.
    EXPECT_NE(Word(result.compression[1]), comp.w[60]);
    EXPECT_EQ(result.compression[3].payload.size(), 256u);         // the TOC
    EXPECT_EQ(result.compression[4].payload.size(), 128u * 128u);  // 2:1 scaled plane 0
    EXPECT_TRUE(Kill(server));
}

TEST(GastrelDriver, FailurePathsAreReportedAndTheSessionGoesOn) {
    struct Case {
        const char* what;
        std::string profile;
        uint32_t height;
        const char* console;  // "" for none
        std::vector<const char*> logLines;
        bool decompReplies;
    } cases[] = {
        {"compress fails",
         "[[faults]]\ndevice = \"HWA1:\"\nrequest = 0x1E0010\nerror = 31\n",
         64,
         "Error Compression , error code = 0x0000001f\n",
         {"svrRxGetEventsComp(): ERROR: Compression Error Detected.\n",
          "svrRxGetEventsComp(): Error During Compression.\n"},
         true},
        {"decompress fails",
         "[[faults]]\ndevice = \"HWA1:\"\nrequest = 0x1E0014\nerror = 31\n",
         64,
         "Error Compression , error code = 0x0000001f\n",
         {"ERROR: Decompression Error Detected.\n", "Error During Compression.\n"},
         true},
        {"driver absent",
         "[drivers.hwa1]\npresent = false\n",
         64,
         "Error Compression , error code = 0x00000006\n",
         {"svrRxGetEventsComp(): Driver open problem\n", "<svrRxGetEventsDecomp>:Received",
          "Driver open problem\n"},
         false},
        {"planes beyond a buffer",
         "",
         4096,  // 4096 x 1024: a 4 MiB plane
         "",
         {"svrRxGetEventsComp(): Compression Arguments Error.\n"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(c.profile);
        auto channel = server.Connect();
        ASSERT_TRUE(channel);
        hostc::HwaPage page;
        page.height = c.height;
        page.width = c.height == 4096 ? 1024 : 64;
        const uint32_t zero[2] = {0, 0}, one = 1;
        auto pageInfo = hostc::HwaPageInfo(page);
        auto hw = hostc::HwaHwConfig(page);
        ASSERT_TRUE(channel->Send(ID_START_SESSION, zero, 8));
        ASSERT_TRUE(channel->Send(ID_HW_CONFIG, hw.data(), 188));
        ASSERT_TRUE(channel->Send(ID_LOAD_JOB, &one, 4));
        ASSERT_TRUE(channel->Send(ID_LOAD_PAGE, pageInfo.data(), 76));
        ASSERT_TRUE(channel->Send(ID_GET_EVENTS_COMP, nullptr, 0));
        std::vector<hostc::Message> replies;
        std::string error;
        ASSERT_TRUE(hostc::ReadUntil(*channel, ID_RSP_COMP_DONE, kWaitMs, &replies, &error))
            << error;
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0].id, ID_RSP_COMP_IMG);
        if (std::string(c.what) != "decompress fails") {
            EXPECT_TRUE(replies[0].payload.empty());
        }
        ASSERT_TRUE(channel->Send(ID_GET_EVENTS_DECOMP, nullptr, 0));
        ASSERT_TRUE(channel->Send(ID_END_JOB, nullptr, 0));
        replies.clear();
        ASSERT_TRUE(hostc::ReadUntil(*channel, ID_END_JOB, kWaitMs, &replies, &error)) << error;
        EXPECT_EQ(replies.size() > 1, c.decompReplies);
        EXPECT_TRUE(Kill(server, std::move(channel)));
        EXPECT_EQ(server.Console(), c.console);
        const std::string log = server.Log();
        for (const char* line : c.logLines)
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

}  // namespace
