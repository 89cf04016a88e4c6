// Whole jobs through the real server and a host client: colour and mono,
// tiled and block mode, on the simulated driver and on the built-in dummy,
// then every way the driver or the client can end a job early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "job_run.h"
#include "road_server_util.h"

namespace {

using hostjob::Driver;
using hostjob::JobDesc;
using hostjob::PageDesc;

// Keeps the order and the repeats of r.replies. A test can then compare the whole list, which
// fails on an extra reply as well as on a missing one, or count one id.
std::vector<uint32_t> Ids(const hostjob::JobResult& r) {
    std::vector<uint32_t> ids;
    for (const auto& reply : r.replies) ids.push_back(reply.id);
    return ids;
}

// Joins the client's lines with newlines for failure messages. The driver-error test also searches
// the result for ID_SESSION_DONE.
std::string Lines(const hostjob::JobResult& r) {
    std::string s;
    for (const auto& l : r.lines) s += l + "\n";
    return s;
}

// One row of the whole-job table. page is a template: the test copies it pages times and gives
// each copy its own seed.
struct JobCase {
    const char* name;
    Driver driver;
    int pages;
    PageDesc page;
};

// Fields not set here keep the defaults of PageDesc. The arguments are positional, so Page(true,
// false, true, 288) is a mono page, not in block mode, with tier3 set and a height of 288 instead
// of 256.
PageDesc Page(bool mono, bool block, bool tier3 = true, uint32_t height = 256) {
    PageDesc p;
    p.mono = mono;
    p.blockMode = block;
    p.tier3 = tier3;
    p.height = height;
    return p;
}

TEST(RoadJob, WholeJobsRunAndEveryReplyChecksOut) {
    const JobCase cases[] = {
        {"colour, simulated driver", Driver::Simulated, 3, Page(false, false)},
        {"mono, simulated driver", Driver::Simulated, 2, Page(true, false)},
        {"colour block mode", Driver::Simulated, 2, Page(false, true)},
        {"pages done at pipe done", Driver::Simulated, 2, Page(false, false, false)},
        {"last strip shorter", Driver::Simulated, 1, Page(true, false, true, 288)},
        {"colour, dummy driver", Driver::Dummy, 2, Page(false, false)},
        {"mono, dummy driver", Driver::Dummy, 2, Page(true, true)},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case keeps its log and console to that case. If an ASSERT leaves the
        // test early, the destructor still stops the process.
        roadtest::ServerRun server;
        std::vector<std::string> args = {"-debug", "1"};
        // The driver is chosen twice, here on the server's command line and below in job.driver
        // for the client. Both come from c.driver, so they cannot disagree.
        if (c.driver == Driver::Dummy) args.push_back("-dummyDriver");
        ASSERT_TRUE(server.Start(args));
        // Two jobs, one per session: the driver and the server start afresh.
        for (int session = 0; session < 2; session++) {
            // The channel lives for one pass of the loop, so the first session's connection is
            // given up before the second one is opened.
            auto ch = server.Connect();
            ASSERT_TRUE(ch);
            JobDesc job;
            job.driver = c.driver;
            for (int i = 0; i < c.pages; i++) {
                job.pages.push_back(c.page);
                // Gives every page of a case its own seed: three pages get 1, 2, 3 in the first
                // session and 11, 12, 13 in the second. With more than ten pages the two ranges
                // would overlap.
                job.pages.back().seed = static_cast<uint32_t>(10 * session + i + 1);
            }
            hostjob::JobResult r = hostjob::RunJob(*ch, job);
            EXPECT_TRUE(r.ok) << r.failure << "\n" << Lines(r) << server.Log();
        }
        // Stop has to come before ExitedCleanly: the exit code starts at -1 and is stored when
        // Stop waits for the process. A server that had to be killed keeps -1 and fails the check.
        server.Stop();
        EXPECT_TRUE(server.ExitedCleanly());
        std::string console = server.Console();
        EXPECT_NE(console.find("BEAMINFO[QUID = 0]"), std::string::npos);
    }
}

// What the client sees when the driver ends a page early.
struct ErrorCase {
    const char* name;
    const char* script;  // [[drivers.cvd1.script]] entry
    uint32_t reply;      // 0: none, the connection just closes
    // True: the session is finished normally and the test stops the server. False: the server must
    // end by itself. Either way its exit code must be 0.
    bool serverGoesOn;
    const char* logLine;
};

TEST(RoadJob, DriverErrorsEndTheJobWithTheirReply) {
    // The rows with error 24 differ in word2 alone: with 0x20000000 the client gets
    // ID_ERROR_UNDERRUN, without it ID_THIS_IS_LAST_CMD. That last reply does not mean that the
    // server exits, since it also appears in rows where serverGoesOn is false.
    const ErrorCase cases[] = {
        {"CVP_HM", "wait = 4\ntype = 3\nerror = 31\n", ID_ERROR_CVP_HM, true,
         "CVP_HM error, reporting CVP_HM error to client."},
        {"true underrun", "wait = 4\ntype = 3\nerror = 24\nword1 = 4\nword2 = 0x20000000\n",
         ID_ERROR_UNDERRUN, true, "Underrun error, reporting underrun error to client."},
        {"slow DMA underrun", "wait = 4\ntype = 3\nerror = 23\nword1 = 0x0F\nword2 = 0xE0000000\n",
         ID_ERROR_UNDERRUN, true, "Underrun error, reporting underrun error to client."},
        {"underrun without the bits", "wait = 4\ntype = 3\nerror = 24\nword1 = 4\n",
         ID_THIS_IS_LAST_CMD, true, "Underrun error, reporting bad command to client."},
        {"unexpected code", "wait = 4\ntype = 3\nerror = 1\n", ID_THIS_IS_LAST_CMD, false,
         "ERROR: videoError = eVideoErrorJpeg received."},
        {"code beyond the table", "wait = 4\ntype = 3\nerror = 99\n", ID_THIS_IS_LAST_CMD, false,
         "Unexpected driver error, reporting bad command to client."},
        {"event type beyond the table", "wait = 2\ntype = 9\n", ID_THIS_IS_LAST_CMD, false,
         "Event received - QUID[0] eVideoEventUnknown"},
        {"unknown page", "wait = 3\ntype = 0\nquid = 9\n", ID_THIS_IS_LAST_CMD, false,
         "Could not locate QUID = 9"},
        {"failed wait", "wait = 2\nfail = 31\n", 0, false,
         "svrRxGetEvents(): Wait for event exited abnormally."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The script text becomes the body of one table entry. ServerRun adds its port table after
        // it, which closes the entry, so a script must not open a table of its own unless later
        // keys are meant to belong there.
        roadtest::ServerRun server(std::string("[[drivers.cvd1.script]]\n") + c.script);
        ASSERT_TRUE(server.Start({"-debug", "1"}));
        auto ch = server.Connect();
        ASSERT_TRUE(ch);
        JobDesc job;
        job.pages = {Page(false, false), Page(false, false)};
        hostjob::JobResult r = hostjob::RunJob(*ch, job);
        EXPECT_FALSE(r.ok);
        // The list is compared as a whole, so one expected id also proves that neither of the two
        // pages was reported as done. With reply 0 the list stays empty and any reply is a
        // failure.
        std::vector<uint32_t> want;
        if (c.reply) want.push_back(c.reply);
        EXPECT_EQ(Ids(r), want) << Lines(r);
        EXPECT_NE(server.Log().find(c.logLine), std::string::npos) << server.Log();
        if (c.serverGoesOn) {
            // The job ended but the session goes on: the end of the job was echoed.
            EXPECT_NE(Lines(r).find("ID_SESSION_DONE"), std::string::npos) << Lines(r);
            server.Stop();
        } else {
            // Exited stores the exit code that ExitedCleanly reads below, as Stop does in the
            // other branch. Calling Stop here would hide a server that failed to end by itself.
            EXPECT_TRUE(server.Exited(10000));
            EXPECT_NE(server.Log().find("Orvane shutdown due to error"), std::string::npos);
        }
        EXPECT_TRUE(server.ExitedCleanly());
    }
}

// The abort event must not fail the job: r.ok has to hold although the first reply is
// ID_ABORT_JOB_DONE.
TEST(RoadJob, AnAbortEventDuringTheWaitIsReportedAndTheJobCompletes) {
    roadtest::ServerRun server("[[drivers.cvd1.script]]\nwait = 2\ntype = 4\n");
    ASSERT_TRUE(server.Start({"-debug", "1"}));
    auto ch = server.Connect();
    JobDesc job;
    job.pages = {Page(false, false)};
    hostjob::JobResult r = hostjob::RunJob(*ch, job);
    EXPECT_TRUE(r.ok) << r.failure << Lines(r);
    // front() on an empty vector is undefined, so this has to stop the test rather than just
    // record a failure.
    ASSERT_FALSE(r.replies.empty());
    EXPECT_EQ(r.replies.front().id, static_cast<uint32_t>(ID_ABORT_JOB_DONE));
}

TEST(RoadJob, APageAskingForTheTestAbortRestartsTheJob) {
    roadtest::ServerRun server;
    ASSERT_TRUE(server.Start({"-debug", "2"}));
    auto ch = server.Connect();
    JobDesc job;
    job.pages = {Page(false, false), Page(false, false)};
    // The request sits on the second page, so the job is already under way with a first page when
    // it has to restart.
    job.pages[1].requestAbort = true;
    hostjob::JobResult r = hostjob::RunJob(*ch, job);
    EXPECT_TRUE(r.ok) << r.failure << Lines(r) << server.Log();
    std::string log = server.Log();
    // Each line is searched from the start of the log, so this proves that the steps happened, not
    // their order.
    for (const char* line : {"SVR: ABO SENT TO DRIVER", "SVR: ABO GOT ABORT_ACK FROM DRIVER",
                             "ABORT DONE", " Allocated job[0]"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // Only the pages sent after the restart were completed.
    std::vector<uint32_t> ids = Ids(r);
    // The job has two pages, so a complete rerun gives 2. A page reported as done before the
    // restart would make it 3.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ID_CVP_PAGE_DONE), 2);
}

// A driver request that failed is remembered and reported at the next wait,
// without waiting.
TEST(RoadJob, RememberedDriverFailuresAreReportedAsTheLastCommand) {
    struct Case {
        const char* name;
        // Written to the profile in decimal by std::to_string: 0x12056B04 becomes request =
        // 302344964.
        uint32_t code;
        const char* logLine;
        // Not always named after the failed request: a failed self-test is expected as
        // eVideoErrorWaitForEvent.
        const char* error;
    } cases[] = {
        {"configure", 0x12056B04, "svrRxQueuePage(): Driver configuration failed",
         "videoError = eVideoErrorConfigure received."},
        {"queue", 0x12056B05, "svrRxQueuePage(): Couldn't queue page[0]",
         "videoError = eVideoErrorQueuePage received."},
        {"self-test", 0x12056B09, "Problem with video self-test IOCTL call to CVD",
         "videoError = eVideoErrorWaitForEvent received."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        roadtest::ServerRun server("[[faults]]\ndevice = \"CVD1:\"\nrequest = " +
                                   std::to_string(c.code) + "\nerror = 31\ncall = 1\n");
        ASSERT_TRUE(server.Start({"-debug", "1"}));
        auto ch = server.Connect();
        JobDesc job;
        job.pages = {Page(false, false)};
        hostjob::JobResult r = hostjob::RunJob(*ch, job);
        EXPECT_EQ(Ids(r), std::vector<uint32_t>{ID_THIS_IS_LAST_CMD}) << Lines(r);
        // Waiting for the exit first means that the log read next is the finished one, which
        // matters for the check that a line is absent.
        EXPECT_TRUE(server.Exited(10000));
        std::string log = server.Log();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
        // The made-up error came without a wait for the driver.
        EXPECT_EQ(log.find("Wait for event exited abnormally"), std::string::npos);
    }
}

// Descriptions that do not hold together are refused before anything of them
// is rewritten or reaches the driver.
TEST(RoadJob, BadPageDescriptionsAreRefused) {
    // Takes an index in 32-bit words, not bytes, and does not check it against the size. A TOC
    // entry has four words, so 4 * 5 + 3 is the last word of entry 5. Writing 2u << 4, the byte
    // offset of entry 2, there leads the chain back and closes a loop.
    auto setWord = [](std::vector<uint8_t>& bytes, size_t word, uint32_t v) {
        std::memcpy(bytes.data() + 4 * word, &v, 4);
    };
    struct Case {
        const char* name;
        // Changes the built page in place. The lambdas that use setWord hold it by reference, so
        // it must outlive the job; both last until the end of the test.
        std::function<void(hostjob::BuiltPage&)> tamper;
        const char* logLine;
    } cases[] = {
        {"TOC chain loops", [&](hostjob::BuiltPage& p) { setWord(p.tocs, 4 * 5 + 3, 2u << 4); },
         "TOC chain loops at entry"},
        {"next TOC outside the table",
         [&](hostjob::BuiltPage& p) { setWord(p.tocs, 4 * 2 + 3, 0x7FFF0u); },
         "next TOC outside the table"},
        {"tile outside the image",
         [&](hostjob::BuiltPage& p) { setWord(p.tocs, 4 * 4 + 0, 0x00FFFF00u); },
         "tile outside the compressed image"},
        {"tile size zero", [](hostjob::BuiltPage& p) { p.client[32] = 0; }, "tile size"},
        {"rotated start outside the table",
         [](hostjob::BuiltPage& p) {
             // Rotation by 90 starts at (W - 1) x H: outside a table of one entry.
             p.client[36] = 90;
             // Sixteen bytes are a single TOC entry, which leaves index 0 as the one valid start.
             // client[46] is set to the same 16 so that the description agrees with the shortened
             // table.
             p.tocs.resize(16);
             p.client[46] = 16;
         },
         "start TOC outside the table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        roadtest::ServerRun server;
        ASSERT_TRUE(server.Start({"-debug", "1"}));
        auto ch = server.Connect();
        JobDesc job;
        job.pages = {Page(false, false)};
        job.tamper = c.tamper;
        hostjob::JobResult r = hostjob::RunJob(*ch, job);
        EXPECT_EQ(Ids(r), std::vector<uint32_t>{ID_THIS_IS_LAST_CMD}) << Lines(r);
        EXPECT_NE(server.Log().find(c.logLine), std::string::npos) << server.Log();
        // A failed queue request to the driver logs this line too, so the check of c.logLine above
        // is what shows that the description itself was refused.
        EXPECT_NE(server.Log().find("svrRxQueuePage(): Couldn't queue page[0]"), std::string::npos);
        EXPECT_TRUE(server.Exited(10000));
        EXPECT_TRUE(server.ExitedCleanly());
    }
}

// Sends raw commands instead of using RunJob, because the order tested here is one that a proper
// job does not produce.
TEST(RoadJob, CommandsBeforeTheirJobGetAClearAnswer) {
    roadtest::ServerRun server;
    ASSERT_TRUE(server.Start({"-debug", "1"}));
    auto ch = server.Connect();
    ASSERT_TRUE(ch);
    // No session yet: queue and end of page configuration are logged and
    // dropped; the wait for events answers that nothing can come.
    ASSERT_TRUE(ch->Send(ID_QUEUE_PAGE, nullptr, 0));
    ASSERT_TRUE(ch->Send(ID_END_PAGE_CONFIG, nullptr, 0));
    // The one command of these three that is answered, hence the single Read.
    ASSERT_TRUE(ch->Send(ID_GET_EVENTS, nullptr, 0));
    hostc::Message m;
    ASSERT_EQ(ch->Read(&m, 10000), hostc::ReadResult::Ok);
    EXPECT_EQ(m.id, static_cast<uint32_t>(ID_THIS_IS_LAST_CMD));
    // A session whose job queued nothing: the same answer, and the server goes on.
    const uint32_t zeros[2] = {0, 0}, one = 1;
    // No reply is read for the session start or the job load. The next message must already be the
    // answer to ID_GET_EVENTS, so a new reply to either command would break this test.
    ASSERT_TRUE(ch->Send(ID_START_SESSION, zeros, 8));
    ASSERT_TRUE(ch->Send(ID_LOAD_JOB, &one, 4));
    ASSERT_TRUE(ch->Send(ID_GET_EVENTS, nullptr, 0));
    ASSERT_EQ(ch->Read(&m, 10000), hostc::ReadResult::Ok);
    EXPECT_EQ(m.id, static_cast<uint32_t>(ID_THIS_IS_LAST_CMD));
    ASSERT_TRUE(ch->Send(ID_END_JOB, nullptr, 0));
    ASSERT_EQ(ch->Read(&m, 10000), hostc::ReadResult::Ok);
    EXPECT_EQ(m.id, static_cast<uint32_t>(ID_END_JOB));
    // Read after the echo of ID_END_JOB. Commands arrive in order on the connection, so the server
    // has dealt with the earlier ones by then.
    std::string log = server.Log();
    EXPECT_NE(log.find("svrRxQueuePage(): no job to queue a page of"), std::string::npos) << log;
    EXPECT_NE(log.find("no queued page to wait for"), std::string::npos);
    ASSERT_TRUE(ch->Send(ID_END_SESSION, nullptr, 0));
    ASSERT_EQ(ch->Read(&m, 10000), hostc::ReadResult::Ok);
    EXPECT_EQ(m.id, static_cast<uint32_t>(ID_SESSION_DONE));
    // Stop opens a connection of its own to send the kill command, so this one is closed first.
    ch.reset();
    server.Stop();
    EXPECT_TRUE(server.ExitedCleanly());
}

}  // namespace
