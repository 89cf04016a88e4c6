// Runs a whole job against the video server and checks every reply: the
// page-done, pipe-done and video buffer header messages of each page in
// order, with the values the page's description implies, then the end of
// the job and of the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_client.h"
#include "job_page.h"

namespace hostjob {

enum class Driver {
    Simulated,  // the device's "CVD1:": CRCs of what it read, beam line counts
    Dummy,      // the server's built-in stand-in: canned values, no buffer headers
};

struct JobDesc {
    std::vector<PageDesc> pages;
    Driver driver = Driver::Simulated;
    int timeoutMs = 10000;
    bool endSession = true;  // end the job and the session after the events
    // Changes a built page before it is sent (tests of bad descriptions).
    std::function<void(BuiltPage&)> tamper;
    // Pages built beforehand (benchmarks); when empty they are built from `pages`.
    std::vector<BuiltPage> built;
};

struct Reply {
    uint32_t id = 0;
    std::vector<uint32_t> words;
};

struct JobResult {
    bool ok = false;                 // every expected reply came and checked out
    std::vector<Reply> replies;      // what ID_GET_EVENTS answered, in order
    std::vector<std::string> lines;  // one line per reply, and failures
    std::string failure;             // the first check that failed
};

// Sends and queues the job's pages one by one, asks for the events and reads
// the replies until every page is done or an error reply ends the job. A page
// that asks for the test abort restarts the job at the server, so the pages up
// to it are sent again without the request. Error replies (underrun, CVP_HM,
// last command) are recorded and make the job fail; an abort-done reply is
// recorded and the events go on. The session is ended unless the server closed.
JobResult RunJob(hostc::Channel& channel, const JobDesc& job);

// One line describing a reply, as the job client prints it.
std::string Describe(const Reply& reply);

}  // namespace hostjob
