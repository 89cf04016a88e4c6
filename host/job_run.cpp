#include "job_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "svr_ids.h"

namespace hostjob {

namespace {

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    // Text beyond 511 characters is cut off, never written past the buffer.
    std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

class Runner {
  public:
    Runner(hostc::Channel& ch, const JobDesc& job, JobResult* r) : ch_(ch), job_(job), r_(r) {}

    bool Send(uint32_t id, const void* data, size_t size) {
        if (!ch_.Send(id, data, static_cast<uint32_t>(size)))
            return Fail("send of " + hostc::MessageName(id) + " failed");
        return true;
    }
    bool Fail(const std::string& why) {
        // The first reason is kept, as later failures may only follow from it; each one still gets
        // its own line.
        if (r_->failure.empty()) r_->failure = why;
        r_->lines.push_back("FAIL: " + why);
        return false;
    }
    // Sets *closed only when the peer has closed the connection, which lets the caller tell that
    // apart from a timeout or a malformed reply. Payloads above 1 MiB count as bad replies.
    bool Read(Reply* reply, bool* closed = nullptr) {
        hostc::Message m;
        switch (ch_.Read(&m, job_.timeoutMs, 1u << 20)) {
            case hostc::ReadResult::Ok:
                break;
            case hostc::ReadResult::Closed:
                if (closed) *closed = true;
                return Fail("connection closed by the server");
            case hostc::ReadResult::Timeout:
                return Fail("no reply in time");
            case hostc::ReadResult::Error:
                return Fail("bad reply");
        }
        reply->id = m.id;
        // Only whole words are copied: a 10-byte payload gives 2 words and then fails the length
        // check below.
        reply->words.assign(m.payload.size() / 4, 0);
        if (!m.payload.empty())
            std::memcpy(reply->words.data(), m.payload.data(), reply->words.size() * 4);
        if (m.payload.size() % 4) return Fail("reply length not whole words");
        return true;
    }
    bool Expect(uint32_t id) {
        Reply reply;
        if (!Read(&reply)) return false;
        // Recorded before the comparison, so the output also shows a reply that was not the
        // expected one.
        r_->lines.push_back(Describe(reply));
        if (reply.id != id)
            return Fail("expected " + hostc::MessageName(id) + ", got " +
                        hostc::MessageName(reply.id));
        return true;
    }

    bool Run() {
        // Pages built beforehand are sent as they are, without a copy.
        std::vector<BuiltPage> own;
        const bool prebuilt = !job_.built.empty() && job_.built.size() == job_.pages.size();
        if (!prebuilt) {
            for (size_t i = 0; i < job_.pages.size(); i++) {
                own.push_back(BuildPage(job_.pages[i], static_cast<uint32_t>(i)));
                if (job_.tamper) job_.tamper(own.back());
            }
        }
        const std::vector<BuiltPage>& pages = prebuilt ? job_.built : own;
        const uint32_t zeros[2] = {0, 0};
        const uint32_t numPages = static_cast<uint32_t>(pages.size());
        if (!Send(ID_START_SESSION, zeros, 8) || !Send(ID_LOAD_JOB, &numPages, 4)) return false;
        for (size_t i = 0; i < pages.size(); i++) {
            if (!SendPage(pages[i])) return false;
            if (pages[i].desc.requestAbort) {
                // The server dropped the job's pages and starts again from a fresh first page.
                if (prebuilt) own = job_.built;
                for (size_t k = 0; k <= i; k++) {
                    PageDesc again = job_.pages[k];
                    again.requestAbort = false;
                    own[k] = BuildPage(again, static_cast<uint32_t>(k));
                    if (job_.tamper) job_.tamper(own[k]);
                    if (!SendPage(own[k])) return false;
                }
                return Finish(own);
            }
        }
        return Finish(pages);
    }

  private:
    // The pages after any abort: the rest of them, the events and the end.
    bool Finish(const std::vector<BuiltPage>& pages) {
        // Skips what has gone out already. After an abort on page 1 of 4, sent_ is 2 and pages 2
        // and 3 are sent here; without an abort nothing is left.
        for (size_t i = sent_; i < pages.size(); i++) {
            if (!SendPage(pages[i])) return false;
        }
        if (!Send(ID_GET_EVENTS, nullptr, 0)) return false;
        // The result is kept rather than returned at once, so the session is still ended in order
        // after a failed check, unless the connection is gone.
        bool eventsOk = Events(pages);
        if (!job_.endSession || closed_) return eventsOk;
        bool ended = Send(ID_END_JOB, nullptr, 0) && Expect(ID_END_JOB) &&
                     Send(ID_END_SESSION, nullptr, 0) && Expect(ID_SESSION_DONE);
        return eventsOk && ended;
    }

    bool SendPage(const BuiltPage& p) {
        sent_ = std::max<size_t>(sent_, p.quid + 1);
        if (!Send(ID_LOAD_PAGE, p.client, sizeof(p.client))) return false;
        if (!Send(ID_LOAD_PAGE_IMG, p.image.data(), p.image.size())) return false;
        if (!p.desc.blockMode && !Send(ID_LOAD_PAGE_TOC, p.tocs.data(), p.tocs.size()))
            return false;
        if (!Send(ID_BM, p.bm, sizeof(p.bm)) || !Send(ID_VIDEO, p.video, sizeof(p.video)))
            return false;
        return Send(ID_END_PAGE_CONFIG, nullptr, 0) && Send(ID_QUEUE_PAGE, nullptr, 0);
    }

    bool Events(const std::vector<BuiltPage>& pages) {
        size_t piped = 0, done = 0;
        size_t expectedDone = pages.size();
        // Each page: pipe done, its buffer headers, then (tier 3) page done.
        std::vector<uint32_t> headersLeft;
        while (done < expectedDone) {
            Reply reply;
            if (!Read(&reply, &closed_)) return false;
            r_->replies.push_back(reply);
            r_->lines.push_back(Describe(reply));
            switch (reply.id) {
                case ID_CVP_PIPE_DONE2: {
                    if (piped >= pages.size()) return Fail("pipe done beyond the job's pages");
                    const BuiltPage& p = pages[piped++];
                    if (!headersLeft.empty()) return Fail("pipe done before the buffer headers");
                    if (!CheckPipeDone(reply, p)) return false;
                    if (job_.driver == Driver::Simulated && p.desc.tier2Data)
                        headersLeft = PlanesOf(p.desc);
                    // Without tier 3 the pipe done completes the page, after its headers.
                    if (!p.desc.tier3 && headersLeft.empty()) done++;
                    break;
                }
                case ID_CVP_VDO_BUF_HDR: {
                    if (headersLeft.empty() || piped == 0) return Fail("unexpected buffer header");
                    uint32_t plane = headersLeft.front();
                    headersLeft.erase(headersLeft.begin());
                    if (!CheckHeader(reply, pages[piped - 1], plane)) return false;
                    if (headersLeft.empty() && !pages[piped - 1].desc.tier3) done++;
                    break;
                }
                case ID_CVP_PAGE_DONE: {
                    if (done >= pages.size()) return Fail("page done beyond the job's pages");
                    const BuiltPage& p = pages[done];
                    if (!p.desc.tier3) return Fail("page done for a page without tier 3");
                    if (!CheckPageDone(reply, p)) return false;
                    done++;
                    break;
                }
                case ID_ABORT_JOB_DONE:
                    break;
                default:
                    return Fail("job ended by " + hostc::MessageName(reply.id));
            }
        }
        return true;
    }

    bool CheckPipeDone(const Reply& r, const BuiltPage& p) {
        if (r.words.size() != 94) return Fail(Fmt("pipe done of %zu words", r.words.size()));
        if (r.words[0] != p.quid)
            return Fail(Fmt("pipe done QUID %u, expected %u", r.words[0], p.quid));
        if (r.words[1] != (p.desc.mono ? 1u : 0u)) return Fail("pipe done mono flag");
        if (job_.driver == Driver::Simulated) {
            uint32_t crc = p.dataCrc;
            if (r.words[2] != crc)
                return Fail(Fmt("page %u CRC 0x%08X, expected 0x%08X", p.quid, r.words[2], crc));
            if (r.words[3] != p.numTocs)
                return Fail(
                    Fmt("page %u: %u TOCs read, expected %u", p.quid, r.words[3], p.numTocs));
            if (r.words[4] != 1) return Fail(Fmt("page %u: %u strips", p.quid, r.words[4]));
        }
        return true;
    }

    bool CheckHeader(const Reply& r, const BuiltPage& p, uint32_t plane) {
        if (r.words.size() != 6) return Fail("buffer header length");
        uint64_t V = p.desc.videoBufferHeight, W = p.desc.width, H = p.desc.height,
                 bits = p.desc.outputBits;
        uint32_t strips = static_cast<uint32_t>(H / V + (H % V ? 1 : 0));
        uint32_t size = static_cast<uint32_t>(V * W * bits / 8);
        uint32_t last = H % V ? static_cast<uint32_t>((H % V) * W * bits / 8) : size;
        const uint32_t want[6] = {p.quid, plane, p.desc.mono ? 1u : 0u, strips, size, last};
        for (int i = 0; i < 6; i++) {
            if (r.words[i] != want[i])
                return Fail(Fmt("buffer header word %d = %u, expected %u", i, r.words[i], want[i]));
        }
        return true;
    }

    bool CheckPageDone(const Reply& r, const BuiltPage& p) {
        if (r.words.size() != 17) return Fail("page done length");
        if (r.words[0] != p.quid)
            return Fail(Fmt("page done QUID %u, expected %u", r.words[0], p.quid));
        if (job_.driver == Driver::Simulated) {
            for (uint32_t b = 0; b < 16; b++) {
                uint32_t want = (ActiveBeams(p.desc) >> b) & 1 ? p.desc.height : 1;
                if (r.words[1 + b] != want)
                    return Fail(
                        Fmt("page %u beam %u = %u, expected %u", p.quid, b, r.words[1 + b], want));
            }
        }
        return true;
    }

    hostc::Channel& ch_;
    const JobDesc& job_;
    JobResult* r_;
    bool closed_ = false;
    size_t sent_ = 0;  // pages sent so far
};

}  // namespace

// The detailed forms are used only when the reply has the words they read. A reply of another size
// falls through to the plain length line, so it can be logged before its length is checked.
std::string Describe(const Reply& r) {
    const std::vector<uint32_t>& w = r.words;
    std::string name = hostc::MessageName(r.id);
    switch (r.id) {
        case ID_CVP_PIPE_DONE2:
            if (w.size() >= 5)
                return Fmt("<- %s QUID=%u mono=%u crc=0x%08X tocs=%u strips=%u", name.c_str(), w[0],
                           w[1], w[2], w[3], w[4]);
            break;
        case ID_CVP_VDO_BUF_HDR:
            if (w.size() == 6)
                return Fmt("<- %s QUID=%u plane=%u mono=%u strips=%u size=%u last=%u", name.c_str(),
                           w[0], w[1], w[2], w[3], w[4], w[5]);
            break;
        case ID_CVP_PAGE_DONE:
            if (w.size() == 17) {
                std::string s = Fmt("<- %s QUID=%u beams=", name.c_str(), w[0]);
                for (int b = 1; b <= 16; b++) s += Fmt("%s%u", b > 1 ? "," : "", w[b]);
                return s;
            }
            break;
        default:
            break;
    }
    return Fmt("<- %s len=%zu", name.c_str(), w.size() * 4);
}

JobResult RunJob(hostc::Channel& channel, const JobDesc& job) {
    JobResult result;
    Runner runner(channel, job, &result);
    result.ok = runner.Run() && result.failure.empty();
    return result;
}

}  // namespace hostjob
