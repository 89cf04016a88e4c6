// The dispatcher: every identifier's name and what svrProcChan returns for
// it, fed through the channel's test seam.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/format.h"
#include "spine_util.h"
#include "svr_channel.h"
#include "svr_handlers.h"
#include "svr_ids.h"
#include "svr_options.h"

namespace {

using plat::testing::TempDeviceRoot;

// Known identifiers are paired with the exact text svrCommandName must write. 999, 1082 and 199999
// sit just outside the named ranges and must fall through to the unknown form, which is eight
// upper-case hex digits padded with zeros: 999 is 0x3E7, so the name is UNKNOWN[0x000003E7].
TEST(Dispatcher, CommandNames) {
    struct Case {
        uint32_t id;
        const char* name;
    } cases[] = {
        {1000, "ID_CVP"},
        {1001, "ID_LOAD_JOB"},
        {1036, "ID_ED_XY_TABLE"},
        {1055, "ID_AHT_C_TB_LS0"},
        {1066, "ID_AHT_K_TB_LS2"},
        {1067, "ID_AHT_CMYK_TB_HIT"},
        {1075, "ID_CVP_PIPE_DONE2"},
        {1081, "ID_THIS_IS_LAST_CMD"},
        {200000, "ID_START_SESSION"},
        {200008, "ID_SERVER_COMMAND"},
        {200010, "ID_SESSION_DONE"},
        {999, "UNKNOWN[0x000003E7]"},
        {1082, "UNKNOWN[0x0000043A]"},
        {199999, "UNKNOWN[0x00030D3F]"},
        {300000, "UNKNOWN[0x000493E0]"},
        {0xFFFFFFFF, "UNKNOWN[0xFFFFFFFF]"},
    };
    for (const Case& c : cases) {
        char name[64];
        svrCommandName(c.id, name);
        EXPECT_STREQ(name, c.name);
    }
}

// One command through svrProcChan; the peer then stops writing, so a
// handler that wants more payload fails its read instead of waiting.
uint32_t Dispatch(uint32_t id, int* peerOut = nullptr) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // svrProcChan reads from whatever stream is attached, so this has to come before the call.
    tcpAttachStreamForTest(pair[0]);
    // The header is two 32-bit words with the identifier first. The second word stays zero for
    // each command sent here and no payload follows.
    const uint32_t header[2] = {id, 0};
    EXPECT_EQ(write(pair[1], header, sizeof(header)), 8);
    // Only the writing direction is shut, so the server can still send a reply for the caller to
    // read from the peer.
    shutdown(pair[1], SHUT_WR);
    uint32_t result = svrProcChan();
    tcpAttachStreamForTest(-1);
    // A caller that passes peerOut takes over the descriptor and has to close it.
    if (peerOut)
        *peerOut = pair[1];
    else
        close(pair[1]);
    return result;
}

TEST(Dispatcher, EveryIdentifiersRow) {
    TempDeviceRoot root;
    spine::DebugCapture log;
    // Having a name does not make an identifier a command: 1000, 1075, 1081 and 200010 have names
    // in the table above, yet the dispatcher must reject them here.
    const uint32_t unknown[] = {0,    999,  1000,   1003,   1012,   1069,   1070,   1071,
                                1072, 1073, 1074,   1075,   1076,   1077,   1078,   1079,
                                1081, 1082, 199999, 200004, 200005, 200010, 200011, 300000};
    for (uint32_t id : unknown) {
        log.Clear();
        EXPECT_EQ(Dispatch(id), ID_KILL_SERVER) << id;
        char name[64];
        svrCommandName(id, name);
        // The whole log is compared, not searched, so a rejected command may write these two lines
        // and nothing else.
        EXPECT_EQ(log.Text(),
                  std::string("[Orvane] svrProcChan(): Received CLIENT COMMAND = ") + name + "\n" +
                      plat::FormatA("[Orvane] svrProcChan(): svrProcChan(): Unknown command "
                                    "ID=[0x%08X].  Killing server.\n",
                                    id));
    }
    // Every other identifier is handled and returned as it came, except the
    // server command, which stops the server like a kill but says nothing.
    std::vector<uint32_t> handled;
    // This is the complement of the unknown list inside 1001 to 1080. The gap 1069 to 1079 is left
    // out but 1080 is kept, so 67 identifiers come from here and the next loop adds seven.
    for (uint32_t id = 1001; id <= 1080; ++id)
        if (id != 1003 && id != 1012 && (id < 1069 || id > 1079)) handled.push_back(id);
    for (uint32_t id : {200000u, 200001u, 200002u, 200003u, 200006u, 200007u, 200009u})
        handled.push_back(id);
    for (uint32_t id : handled) {
        log.Clear();
        EXPECT_EQ(Dispatch(id), id) << id;
        EXPECT_EQ(log.Text().find("Unknown command"), std::string::npos) << id;
        // Comparing the two positions ties the name to the first such line in the log, while a
        // handler stays free to write further lines of its own.
        EXPECT_EQ(log.Text().find("Received CLIENT COMMAND = " + hostc::MessageName(id) + "\n"),
                  log.Text().find("Received CLIENT COMMAND = "))
            << id;
    }
    log.Clear();
    EXPECT_EQ(Dispatch(ID_SERVER_COMMAND), ID_KILL_SERVER);
    EXPECT_EQ(log.Text(), "[Orvane] svrProcChan(): Received CLIENT COMMAND = ID_SERVER_COMMAND\n");
    log.Clear();
    EXPECT_EQ(Dispatch(ID_KILL_SERVER), ID_KILL_SERVER);
    EXPECT_NE(log.Text().find("[Orvane] svrProcChan(): Received kill command from client.\n"),
              std::string::npos);
}

TEST(Dispatcher, SessionEndIsAnsweredAndAClosedChannelEndsTheSession) {
    TempDeviceRoot root;
    spine::DebugCapture log;
    int peer;
    EXPECT_EQ(Dispatch(ID_END_SESSION, &peer), ID_END_SESSION);
    uint32_t reply[3] = {};
    // The buffer holds twelve bytes although eight are expected, so a reply that is too long shows
    // up as a larger count.
    EXPECT_EQ(read(peer, reply, sizeof(reply)), 8);
    EXPECT_EQ(reply[0], ID_SESSION_DONE);
    EXPECT_EQ(reply[1], 0u);
    close(peer);

    // In static-image mode there is no client to answer.
    g_staticImageMode = 1;
    EXPECT_EQ(Dispatch(ID_END_SESSION, &peer), ID_END_SESSION);
    // Zero is end of stream: no reply was written and the server's end is already closed,
    // otherwise this read would block.
    EXPECT_EQ(read(peer, reply, sizeof(reply)), 0);
    close(peer);
    // The flag is a global that outlives the test, so it is put back for whatever runs next.
    g_staticImageMode = 0;

    // A header cut short by the end of the connection.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    tcpAttachStreamForTest(pair[0]);
    // Three of the eight header bytes arrive, so no identifier can be known. The result is the
    // same as for a proper session end, and the log has no line naming a command.
    ASSERT_EQ(write(pair[1], "\x01\x02\x03", 3), 3);
    close(pair[1]);
    log.Clear();
    EXPECT_EQ(svrProcChan(), ID_END_SESSION);
    EXPECT_EQ(log.Text(), "[Orvane] svrProcChan(): svrProcChan(): Client channel shut down\n");
    tcpAttachStreamForTest(-1);
}

}  // namespace
