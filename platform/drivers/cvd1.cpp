// The simulated colour video pipeline driver "CVD1:".
//
// It behaves as the pipeline does towards its callers: configure keeps the
// configuration record, queue page reads the firmware page record and walks
// its strips and tables of contents (reading the tile data as the DMA engine
// would), and each queued page then produces its events in order: ready for
// top, pipe full, top, pipe done (with CRCs of what was read) and, when the
// beams are driven, all beams done. A wait writes the next event over the
// first 196 words of the record it is pointed at. Addresses the caller hands
// over are read and written through the kernel's checked copy, so a bad
// address becomes a bad-address error event and never a crash.
//
// Profile keys (device.toml):
//   [drivers.cvd1] wait_timeout_ms = 1000   a wait with nothing queued fails
//                                            (ERROR_TIMEOUT) after this long
//                  beams_done = "selftest"  when pages end with all beams
//                                            done: "selftest" (while the video
//                                            self-test is on), "always", "never"
//   [[drivers.cvd1.script]]                  scripted answers to the Nth wait
//                  wait = N                  (counted from 1 per process)
//                  type, error, word1, word2, quid   the event written
//                  fail = <last error>       the wait fails instead
//   [drivers.cvd1] error_log, event_log      the texts the log copy answers
//                                            (default: the driver's own logs)
// Own fault points for [[faults]]: "copy_event_log", "copy_error_log",
// "debug_file". Logs live in run/cvd1/ so that other tools can copy them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

#include "debug_text.h"
#include "platform/caller_memory.h"
#include "platform/clock.h"
#include "platform/cvd.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/root.h"

namespace {

// Name under which requests are logged and fault points are looked up; the registration at the end
// of the file repeats it as a literal, so the two must stay equal.
const char16_t kName[] = u"CVD1:";

// The range is that of a DWORD, so the cast before Sleep in Wait cannot cut the value short. Zero
// makes an empty wait fail without delay.
plat::ProfileKey kKeyTimeout("drivers.cvd1.wait_timeout_ms", plat::KeyType::Int,
                             {.min = 0, .max = 0xFFFFFFFF});
// BeamsDone tests only for "always" and "never" and treats anything else as "selftest", so a new
// mode needs a branch there as well as an entry here.
plat::ProfileKey kKeyBeamsDone("drivers.cvd1.beams_done", plat::KeyType::String,
                               {.oneOf = {"selftest", "always", "never"}});
// The driver's own fault points, beside the requests every driver takes.
plat::FaultRequestsRegistrar kFaultPoints(kName,
                                          {"debug_file", "copy_error_log", "copy_event_log"});
// The script is an array of tables; the "*" in the keys below stands for the entry index that
// ScriptFor gets from ProfileChildren and puts into the key path.
plat::ProfileKey kKeyScript("drivers.cvd1.script", plat::KeyType::Array);
plat::ProfileKey kKeyScriptEntry("drivers.cvd1.script.*", plat::KeyType::Table);
plat::ProfileKey kKeyScriptWait("drivers.cvd1.script.*.wait", plat::KeyType::Int);
plat::ProfileKey kKeyScriptType("drivers.cvd1.script.*.type", plat::KeyType::Int);
plat::ProfileKey kKeyScriptError("drivers.cvd1.script.*.error", plat::KeyType::Int);
plat::ProfileKey kKeyScriptWord1("drivers.cvd1.script.*.word1", plat::KeyType::Int);
plat::ProfileKey kKeyScriptWord2("drivers.cvd1.script.*.word2", plat::KeyType::Int);
plat::ProfileKey kKeyScriptQuid("drivers.cvd1.script.*.quid", plat::KeyType::Int);
plat::ProfileKey kKeyErrorLog("drivers.cvd1.error_log", plat::KeyType::String);
plat::ProfileKey kKeyEventLog("drivers.cvd1.event_log", plat::KeyType::String);
// The presence of this key, not its value, turns an entry into a failing one; ScriptFor then
// ignores the event keys of the same entry.
plat::ProfileKey kKeyScriptFail("drivers.cvd1.script.*.fail", plat::KeyType::Int);

// Upper bounds of one page's walk: a chain longer than this is refused.
constexpr uint32_t kMaxStrips = 4096;
// Counted over the whole page and not per strip, because WalkPage keeps one running total across
// the strip chain.
constexpr uint32_t kMaxTocs = 1u << 20;
// Trimming starts above kLogLimit but cuts down to kLogKeep. The gap between the two means a log
// is rewritten only after about another 128 KiB of lines, not on every append.
constexpr size_t kLogKeep = 128 * 1024;
constexpr size_t kLogLimit = 256 * 1024;

// A false return is the only sign of a bad address. Request handlers turn it into a failed call,
// while WalkPage turns it into a reason text that QueuePage reports as an error event.
bool ReadCaller(uint32_t address, void* dst, size_t size) {
    return plat::ReadCallerMemory(address, dst, size);
}
bool WriteCaller(uint32_t address, const void* src, size_t size) {
    return plat::WriteCallerMemory(address, src, size);
}

// The IEEE 802.3 CRC-32 of what the DMA engine read, continued from `crc`.
uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t n) {
    // zlib takes the previous result as its start value, so feeding tiles one after another gives
    // the same CRC as one run over their joined bytes. A new page starts from 0.
    return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

// Appends one line and then trims the file if it has grown past kLogLimit. The mkdir results are
// ignored because the directories normally exist already; if they can't be made, the open below
// fails and the function returns without logging.
void AppendLog(const std::string& file, const std::string& line) {
    std::string path = plat::RootPath("run/cvd1/" + file);
    ::mkdir(plat::RootPath("run").c_str(), 0755);
    ::mkdir(plat::RootPath("run/cvd1").c_str(), 0755);
    {
        // The inner scope closes the stream, which flushes the line, before the size is measured
        // below.
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << line;
    }
    // Opening at the end makes tellg return the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return;
    std::streamoff size = in.tellg();
    if (size <= static_cast<std::streamoff>(kLogLimit)) return;
    // For a file of 262145 bytes this seeks to 262145 - 131072 = 131073 and keeps the last 131072
    // bytes.
    in.seekg(size - static_cast<std::streamoff>(kLogKeep));
    std::string tail(kLogKeep, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(kLogKeep));
    in.close();
    // The cut usually lands inside a line, so everything up to the first newline goes and the kept
    // text begins with a whole line. Without any newline the tail is kept as it is.
    size_t nl = tail.find('\n');
    if (nl != std::string::npos) tail.erase(0, nl + 1);
    plat::WriteFileAtomic(path, tail.data(), tail.size());
}

// A log that can't be opened, such as one not yet written, reads as empty text, so callers need no
// separate check.
std::string ReadLog(const std::string& file) {
    std::ifstream in(plat::RootPath("run/cvd1/" + file), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The table is indexed by event type, so its order must follow the event numbers and it needs at
// least kEventTypeCount entries. The bound check matters because a script can put any number into
// the type word.
const char* EventName(uint32_t type) {
    static const char* const names[] = {"Top",         "PipeFull",     "None",
                                        "Error",       "Abort",        "PipeDone",
                                        "ReadyForTop", "AllBeamsDone", "SinglePageAbort"};
    return type < cvd::kEventTypeCount ? names[type] : "Unknown";
}

// The words start at zero, so whatever a producer leaves unset reaches the caller as zero and not
// as stack contents.
struct Event {
    uint32_t words[cvd::kEventWords] = {};
};

// What ScriptFor hands to Wait: with fail set only failError counts, otherwise only event does.
struct ScriptEntry {
    bool fail = false;
    DWORD failError = 0;
    Event event;
};

// The driver's state; shared by the device and its open handles so that a
// handle outliving the device instance stays valid.
class Cvd1Core {
  public:
    // Only the first of several overlapping opens resets the job; later ones join it and see its
    // events. The wait counter and the last QUID are left alone, so script positions go on
    // counting across opens.
    void Opened() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (opens_ == 0) {
            // A fresh open starts a fresh job: nothing of an earlier one is pending.
            events_.clear();
            selfTest_ = false;
            configured_ = false;
        }
        opens_++;
        Note("open", "", TRUE, 0);
    }

    // Pending events are not dropped here. They stay until the next first open, a configure or an
    // abort clears them.
    void Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (opens_ > 0) opens_--;
        Note("close", "", TRUE, 0);
    }

    // The input buffer does not hold the record itself: its first four bytes are the caller's
    // address of the record, and each handler fetches or writes the record there. Bytes after the
    // fourth are ignored.
    BOOL Request(DWORD code, void* in, DWORD inSize) {
        if (in == nullptr || inSize < 4) {
            return Fail(RequestName(code), "input is not a record pointer",
                        ERROR_INVALID_PARAMETER);
        }
        uint32_t pointerWord;
        // Copied with memcpy because the input buffer need not be aligned for a 32-bit read.
        std::memcpy(&pointerWord, in, 4);
        switch (code) {
            case cvd::kIoctlConfigure:
                return Configure(pointerWord);
            case cvd::kIoctlQueuePage:
                return QueuePage(pointerWord);
            case cvd::kIoctlWaitForEvent:
                return Wait(pointerWord);
            case cvd::kIoctlAbort:
                return Abort(pointerWord);
            case cvd::kIoctlSelfTestOn:
                return SelfTest(pointerWord, true);
            case cvd::kIoctlSelfTestOff:
                return SelfTest(pointerWord, false);
            case cvd::kIoctlCalibrate:
                return Calibrate(pointerWord);
            case cvd::kIoctlCopyDebugInfo:
            case cvd::kIoctlCopyDebugInfoDump:
                return CopyDebugInfo(pointerWord);
            default:
                return Fail(RequestName(code), "unknown request", ERROR_NOT_SUPPORTED);
        }
    }

  private:
    // These names become the request column of the logs. Unknown codes are shown in hex, so a
    // rejected request can still be identified.
    static std::string RequestName(DWORD code) {
        switch (code) {
            case cvd::kIoctlConfigure:
                return "configure";
            case cvd::kIoctlQueuePage:
                return "queue";
            case cvd::kIoctlWaitForEvent:
                return "wait";
            case cvd::kIoctlAbort:
                return "abort";
            case cvd::kIoctlSelfTestOn:
                return "selftest_on";
            case cvd::kIoctlSelfTestOff:
                return "selftest_off";
            case cvd::kIoctlCalibrate:
                return "calibrate";
            case cvd::kIoctlCopyDebugInfo:
            case cvd::kIoctlCopyDebugInfoDump:
                return "copy_debug_info";
            default:
                return plat::FormatA("ioctl 0x%08X", code);
        }
    }

    // Reports a request to the platform log and to event.log, and repeats failures in error.log.
    // It takes no lock, so it may be called with mutex_ held; locking mutex_ here would deadlock
    // those callers, as the mutex is not recursive.
    void Note(const std::string& request, const std::string& detail, BOOL result, DWORD error) {
        plat::LogRequest(kName, request, detail, result, error);
        std::string line =
            plat::FormatA("[%10u] %s %s%s\n", GetTickCount(), request.c_str(), detail.c_str(),
                          result ? "" : plat::FormatA(" failed (%u)", error).c_str());
        AppendLog("event.log", line);
        if (!result) AppendLog("error.log", line);
    }

    // The last error is set after logging, so nothing the file work in Note does can overwrite the
    // code the caller will read. Returning FALSE lets handlers write "return Fail(...)".
    BOOL Fail(const std::string& request, const std::string& detail, DWORD error) {
        Note(request, detail, FALSE, error);
        SetLastError(error);
        return FALSE;
    }

    // The record is read and checked completely before any state changes, so a rejected
    // configuration leaves the previous one and its pending events in place.
    BOOL Configure(uint32_t address) {
        cvd::VideoConfig config;
        if (!ReadCaller(address, &config, sizeof(config))) {
            return Fail("configure", "configuration record unreadable", ERROR_INVALID_PARAMETER);
        }
        uint32_t beams = 0;
        for (uint32_t b = 0; b < cvd::kBeams; b++) {
            const cvd::BeamCfg& cfg = config.beamCfg[b];
            // Inactive beams are skipped before the plane check, so their colorPlane may hold
            // anything.
            if (!cfg.active) continue;
            if (cfg.colorPlane >= cvd::kPlanes) {
                return Fail("configure", plat::FormatA("beam %u has plane %u", b, cfg.colorPlane),
                            ERROR_INVALID_PARAMETER);
            }
            // One bit per beam: with beams 0 and 2 active the mask is 0x0005. QueuePage uses it to
            // decide which beams get a count in the all-beams-done event.
            beams |= 1u << b;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = config;
        configured_ = true;
        activeBeams_ = beams;
        events_.clear();  // a new job
        Note("configure",
             plat::FormatA("beams=0x%04X reorder=0x%X video=0x%X lines=%u,%u,%u,%u buffer=%u/%u",
                           beams, config.reorderMaxWidth, config.videoMaxWidth,
                           config.lineCountArray[0], config.lineCountArray[1],
                           config.lineCountArray[2], config.lineCountArray[3],
                           config.defaultBufferHeight, config.videoBufferHeight),
             TRUE, 0);
        return TRUE;
    }

    // Walks the page's strips and TOCs as the DMA engine would, reading every
    // tile; false (with a reason) when an address cannot be read or a chain
    // does not end.
    bool WalkPage(const uint32_t* page, uint32_t* crc, uint32_t* tocs, uint32_t* strips,
                  std::string* why) {
        // The strip queue is embedded in the page record. Its TOC count is for the whole page, and
        // a count of zero selects block mode for every strip.
        const uint32_t* sq = page + cvd::kPageWordStripQueue;
        uint32_t numTocs = sq[cvd::kSqNumTocsPage];
        uint32_t stripAddress = sq[cvd::kSqStripPtr];
        *crc = 0;
        *tocs = 0;
        *strips = 0;
        // One buffer is reused for all tiles, so it is reallocated only when a tile exceeds the
        // capacity reached so far.
        std::vector<uint8_t> tile;
        // A zero address ends the chain. The limit below catches chains that loop back on
        // themselves: 4096 strips pass, and a 4097th is refused before it is read.
        while (stripAddress != 0) {
            if (*strips >= kMaxStrips) {
                *why = "strip chain does not end";
                return false;
            }
            cvd::StripRecord strip;
            // The strip is counted only after a successful read, so the logged count after a
            // failure is the number of strips that were readable.
            if (!ReadCaller(stripAddress, &strip, sizeof(strip))) {
                *why = plat::FormatA("strip at 0x%08X unreadable", stripAddress);
                return false;
            }
            (*strips)++;
            if (numTocs == 0) {
                // Block mode: the strip points at a command record for the whole image.
                cvd::BlockCommand command;
                if (!ReadCaller(strip.firstToc, &command, sizeof(command))) {
                    *why = plat::FormatA("command record at 0x%08X unreadable", strip.firstToc);
                    return false;
                }
                // An image size of zero is accepted: nothing is read and the walk moves on to the
                // next strip. Block mode leaves the TOC count at zero.
                tile.resize(command.imageSize);
                if (command.imageSize &&
                    !ReadCaller(command.imageAddress, tile.data(), tile.size())) {
                    *why = plat::FormatA("image at 0x%08X (%u bytes) unreadable",
                                         command.imageAddress, command.imageSize);
                    return false;
                }
                *crc = Crc32Update(*crc, tile.data(), tile.size());
            } else {
                uint32_t tocAddress = strip.firstToc;
                uint32_t inStrip = 0;
                // The running total is compared with the page's count, so once all TOCs are read,
                // further strips are still followed but contribute no tiles.
                while (*tocs < numTocs) {
                    // numTocs comes from the caller's record and could be huge while the chain
                    // loops, so the fixed limit ends the walk where the page's own count would
                    // not.
                    if (*tocs >= kMaxTocs) {
                        *why = "TOC chain does not end";
                        return false;
                    }
                    cvd::TocEntry toc;
                    if (!ReadCaller(tocAddress, &toc, sizeof(toc))) {
                        *why = plat::FormatA("TOC at 0x%08X unreadable", tocAddress);
                        return false;
                    }
                    (*tocs)++;
                    inStrip++;
                    // An entry with the kTocMd bit counts towards both totals, but no tile is read
                    // for it and the CRC stays unchanged.
                    if (!(toc.size & cvd::kTocMd)) {
                        // The byte count sits in the upper half of the word: a size word of
                        // 0x00400000 means 64 bytes. One tile can therefore be at most 65535
                        // bytes.
                        uint32_t size = toc.size >> 16;
                        tile.resize(size);
                        // The two low bits of the tile word are not part of the address and are
                        // masked off, both for the read and in the message.
                        if (size && !ReadCaller(toc.tile & ~3u, tile.data(), size)) {
                            *why = plat::FormatA("tile at 0x%08X (%u bytes) unreadable",
                                                 toc.tile & ~3u, size);
                            return false;
                        }
                        *crc = Crc32Update(*crc, tile.data(), size);
                    }
                    // A strip ends at the entry with the E bit or, when tocCount is not zero,
                    // after that many entries. Both are tested before the next address is used, so
                    // the last entry's link is never followed.
                    if (toc.next & cvd::kTocE) break;
                    if (strip.tocCount != 0 && inStrip >= strip.tocCount) break;
                    // The low four bits are masked off the link, so a next word of 0x00012348
                    // leads to 0x00012340.
                    tocAddress = toc.next & ~0xFu;
                }
            }
            stripAddress = strip.next;
        }
        return true;
    }

    // Only an unreadable page record fails the call. Trouble found while walking the page still
    // returns TRUE and reaches the caller later, as an error event from Wait.
    BOOL QueuePage(uint32_t address) {
        std::vector<uint32_t> page(cvd::kPageRecordWords);
        if (!ReadCaller(address, page.data(), cvd::kPageRecordBytes)) {
            return Fail("queue", "page record unreadable", ERROR_INVALID_PARAMETER);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t quid = page[cvd::kPageWordQuid];
        uint32_t width = page[cvd::kPageWordWidth];
        uint32_t height = page[cvd::kPageWordHeight];
        uint32_t colour = page[cvd::kPageWordColorMode];
        uint32_t crc = 0, tocs = 0, strips = 0;
        std::string why;
        // The walk runs to its end before any event is queued, and with mutex_ held, so the events
        // of two pages can't mix. Counts and CRC are filled in even on failure, up to the point
        // where the walk stopped.
        bool walked = WalkPage(page.data(), &crc, &tocs, &strips, &why);

        // Stamps type and QUID on an otherwise zero event, so every event of this page carries the
        // QUID of its own record.
        auto make = [&](uint32_t type) {
            Event e;
            e.words[cvd::kEventWordType] = type;
            e.words[cvd::kEventWordQuid] = quid;
            return e;
        };
        // These three are queued whether or not the walk succeeded; only what follows them depends
        // on the result.
        events_.push_back(make(cvd::kEventReadyForTop));
        events_.push_back(make(cvd::kEventPipeFull));
        events_.push_back(make(cvd::kEventTop));
        if (!walked) {
            Event e = make(cvd::kEventError);
            e.words[cvd::kEventWordError] = cvd::kErrorBadAddress;
            events_.push_back(e);
        } else {
            Event e = make(cvd::kEventPipeDone);
            uint32_t* area = e.words + cvd::kEventWordCrc;
            // Video buffer descriptors per plane (low bits are status bits).
            for (uint32_t p = 0; p < cvd::kPlanes; p++) area[p] = 0x48000000u + p * 0x00400000u + 1;
            // Words 8 to 10 carry what the walk really found, so a caller can compare the CRC with
            // its own over the same data. In block mode word 9 is zero.
            area[8] = crc;
            area[9] = tocs;
            area[10] = strips;
            // The remaining words are filler computed from CRC, index and QUID. They differ from
            // word to word but come out the same when the same page is queued again.
            for (uint32_t i = 11; i < cvd::kEventCrcWords; i++) {
                area[i] = crc ^ (0x9E3779B9u * i) ^ quid;
            }
            events_.push_back(e);
            // Decided when the page is queued, not when the event is fetched, so the self-test
            // must be switched on before the page is queued.
            bool beamsDone = BeamsDone();
            if (beamsDone) {
                Event done = make(cvd::kEventAllBeamsDone);
                for (uint32_t b = 0; b < cvd::kBeams; b++) {
                    // Each active beam reports the page height as its count; the other beams stay
                    // zero. The mask is the one from the latest accepted configure.
                    if (activeBeams_ & (1u << b)) done.words[cvd::kEventWordBeams + b] = height;
                }
                events_.push_back(done);
            }
        }
        Note("queue",
             plat::FormatA("QUID=%u %ux%u colour=%u tocs=%u strips=%u crc=0x%08X%s%s", quid, width,
                           height, colour, tocs, strips, crc,
                           walked ? "" : " bad address: ", why.c_str()),
             TRUE, 0);
        // The Note above records a successful request and so writes to event.log only; the walk's
        // failure has to be added to error.log separately.
        if (!walked)
            AppendLog("error.log", plat::FormatA("queue QUID=%u: %s\n", quid, why.c_str()));
        return TRUE;
    }

    bool BeamsDone() const {
        std::string mode = plat::ProfileString("drivers.cvd1.beams_done", "selftest");
        if (mode == "always") return true;
        if (mode == "never") return false;
        return selfTest_;
    }

    // Looks for the entry whose wait number equals this one; the first match wins. An entry
    // without a wait key reads as 0, which matches no wait because counting starts at 1. The
    // caller must hold mutex_, as the queue is examined here.
    bool ScriptFor(uint32_t wait, ScriptEntry* entry) {
        for (const std::string& i : plat::ProfileChildren("drivers.cvd1.script")) {
            std::string base = "drivers.cvd1.script." + i + ".";
            if (plat::ProfileInt(base + "wait", 0) != static_cast<int64_t>(wait)) continue;
            if (plat::ProfileHas(base + "fail")) {
                entry->fail = true;
                entry->failError = static_cast<DWORD>(plat::ProfileInt(base + "fail", 31));
                return true;
            }
            uint32_t* w = entry->event.words;
            w[cvd::kEventWordType] = static_cast<uint32_t>(plat::ProfileInt(base + "type", 3));
            w[cvd::kEventWordError] = static_cast<uint32_t>(plat::ProfileInt(base + "error", 0));
            w[1] = static_cast<uint32_t>(plat::ProfileInt(base + "word1", 0));
            w[2] = static_cast<uint32_t>(plat::ProfileInt(base + "word2", 0));
            // Without a quid key the answer takes the QUID of the next queued event, or of the
            // last delivered one when the queue is empty, so a scripted error appears to belong to
            // the page in progress.
            uint32_t quid =
                events_.empty() ? lastQuid_ : events_.front().words[cvd::kEventWordQuid];
            w[cvd::kEventWordQuid] = static_cast<uint32_t>(plat::ProfileInt(base + "quid", quid));
            return true;
        }
        return false;
    }

    // A scripted answer comes before the queue and removes nothing from it. With one page queued
    // and a script for wait 2, wait 1 gives ready for top, wait 2 the scripted event and wait 3
    // pipe full.
    BOOL Wait(uint32_t address) {
        Event event;
        uint32_t number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Each call uses up a number, including those that time out or fail, so script entries
            // must count these too.
            number = ++waits_;
            ScriptEntry scripted;
            if (ScriptFor(number, &scripted)) {
                if (scripted.fail) {
                    return Fail("wait", plat::FormatA("#%u scripted failure", number),
                                scripted.failError);
                }
                event = scripted.event;
            } else if (!events_.empty()) {
                event = events_.front();
                events_.pop_front();
            } else {
                // Zero is free to mark "nothing to deliver", since real numbers start at 1. It
                // carries the result out of the locked scope.
                number = 0;
            }
        }
        // The sleep happens after the lock is released, so other threads can still queue pages or
        // abort meanwhile. The queue is not looked at again afterwards; an event that arrives
        // during the sleep is left for the next wait.
        if (number == 0) {
            // Nothing will come: give up after the bounded wait instead of hanging.
            Sleep(static_cast<DWORD>(plat::ProfileInt("drivers.cvd1.wait_timeout_ms", 1000)));
            return Fail("wait", "nothing queued", ERROR_TIMEOUT);
        }
        if (!WriteCaller(address, event.words, cvd::kEventBytes)) {
            return Fail("wait", "event record unwritable", ERROR_INVALID_PARAMETER);
        }
        const uint32_t* w = event.words;
        lastQuid_ = w[cvd::kEventWordQuid];
        // Logged after the write, so a "wait" line with an event name means that the event reached
        // the caller's record.
        std::string detail =
            plat::FormatA("#%u %s QUID=%u", number, EventName(w[0]), w[cvd::kEventWordQuid]);
        if (w[0] == cvd::kEventError) {
            detail += plat::FormatA(" error=%u status=0x%08X,0x%08X", w[cvd::kEventWordError], w[1],
                                    w[2]);
            AppendLog("error.log", "event " + detail + "\n");
        }
        Note("wait", detail, TRUE, 0);
        return TRUE;
    }

    // The record must be readable, but its contents are only logged; they don't influence what is
    // dropped.
    BOOL Abort(uint32_t address) {
        cvd::AbortRecord record;
        if (!ReadCaller(address, &record, sizeof(record))) {
            return Fail("abort", "abort record unreadable", ERROR_INVALID_PARAMETER);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Everything queued is dropped; the abort is acknowledged by one event.
        events_.clear();
        Event ack;
        ack.words[cvd::kEventWordType] = cvd::kEventAbort;
        // The acknowledgement carries the QUID of the last delivered event, not of the dropped
        // pages, or zero if nothing has been delivered yet.
        ack.words[cvd::kEventWordQuid] = lastQuid_;
        events_.push_back(ack);
        Note("abort", plat::FormatA("record={%u,%u}", record.abort, record.reserved), TRUE, 0);
        return TRUE;
    }

    // The control code decides the state through the on argument; the record's enable field and
    // sizes are only logged. The flag affects BeamsDone alone.
    BOOL SelfTest(uint32_t address, bool on) {
        const char* name = on ? "selftest_on" : "selftest_off";
        cvd::SelfTestRecord record;
        if (!ReadCaller(address, &record, sizeof(record))) {
            return Fail(name, "self-test record unreadable", ERROR_INVALID_PARAMETER);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        selfTest_ = on;
        Note(name,
             plat::FormatA("enable=%u pages=%u beams=%u width=%u height=%u", record.enable,
                           record.numPages, record.beamsPerChannel, record.printedPageWidth,
                           record.printedPageHeight),
             TRUE, 0);
        return TRUE;
    }

    // The record is read and logged, and no driver state changes: calibration queues no event.
    BOOL Calibrate(uint32_t address) {
        cvd::CalibrationRecord record;
        if (!ReadCaller(address, &record, sizeof(record))) {
            return Fail("calibrate", "calibration record unreadable", ERROR_INVALID_PARAMETER);
        }
        Note("calibrate",
             plat::FormatA("record={%u,%u,%u,%u}", record.word[0], record.word[1], record.word[2],
                           record.word[3]),
             TRUE, 0);
        return TRUE;
    }

    // Both copy requests arrive here, and the selector in the record, not the control code,
    // chooses between writing the debug file and copying one of the logs into the caller's buffer.
    BOOL CopyDebugInfo(uint32_t address) {
        cvd::CopyDebugInfoRequest request;
        if (!ReadCaller(address, &request, sizeof(request))) {
            return Fail("copy_debug_info", "request unreadable", ERROR_INVALID_PARAMETER);
        }
        DWORD error = 0;
        if (request.selector == cvd::kCopyDebugFile) {
            if (plat::CheckFault(kName, "debug_file", &error)) {
                return Fail("copy_debug_info", "debug file", error);
            }
            // The debug file is always built from the driver's own logs; the profile's replacement
            // texts apply only to the buffer copies below.
            std::string text =
                "Event log:\n" + ReadLog("event.log") + "Error log:\n" + ReadLog("error.log");
            std::string host;
            // Passing an error code keeps create_directories from throwing. Its result is
            // discarded by the comma operator, because a missing directory shows up as a failed
            // write, and that decides the outcome. When the path can't be mapped, || skips both
            // steps.
            std::error_code ec;
            if (plat::MapDevicePath(u"\\MachineData\\Log\\CVD1Debug.log", &host) != ERROR_SUCCESS ||
                (std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec),
                 !plat::WriteFileAtomic(host, text.data(), text.size()))) {
                return Fail("copy_debug_info", "debug file not written", ERROR_WRITE_FAULT);
            }
            Note("copy_debug_info", "selector=2 debug file written", TRUE, 0);
            return TRUE;
        }
        if (request.selector != cvd::kCopyEventLog && request.selector != cvd::kCopyErrorLog) {
            return Fail("copy_debug_info", plat::FormatA("selector=%u", request.selector),
                        ERROR_INVALID_PARAMETER);
        }
        bool errors = request.selector == cvd::kCopyErrorLog;
        if (plat::CheckFault(kName, errors ? "copy_error_log" : "copy_event_log", &error)) {
            return Fail("copy_debug_info", plat::FormatA("selector=%u", request.selector), error);
        }
        // Must come before the subtraction below: a size of zero would wrap around to a huge room
        // and leave no place for the terminator.
        if (request.bufferSize == 0) {
            return Fail("copy_debug_info", "empty buffer", ERROR_INSUFFICIENT_BUFFER);
        }
        std::string text =
            plat::DriverText("drivers.cvd1", errors ? "error_log" : "event_log",
                             [&] { return ReadLog(errors ? "error.log" : "event.log"); });
        // The newest text when it does not all fit, always terminated.
        size_t room = request.bufferSize - 1;
        // With 100 bytes of text and a 33-byte buffer, room is 32: the first 68 bytes are erased,
        // and the last 32 plus the terminator fill the buffer exactly.
        if (text.size() > room) text.erase(0, text.size() - room);
        text.push_back('\0');
        if (!WriteCaller(request.bufferAddress, text.data(), text.size())) {
            return Fail("copy_debug_info", "buffer unwritable", ERROR_INVALID_PARAMETER);
        }
        // Reported straight to the platform log and not through Note, so a successful copy does
        // not add a line to the event log it has just copied. Failed copies do go through Fail and
        // are recorded.
        plat::LogRequest(kName, "copy_debug_info",
                         plat::FormatA("selector=%u size=%u copied=%u", request.selector,
                                       request.bufferSize, (unsigned)(text.size() - 1)),
                         TRUE, 0);
        return TRUE;
    }

    // Guards the queue and the job state below. The handlers take it after reading the caller's
    // record, so an unreadable record is refused without locking.
    std::mutex mutex_;
    // Number of handles currently open; the step from zero to one is what starts a fresh job.
    int opens_ = 0;
    bool configured_ = false;
    bool selfTest_ = false;
    cvd::VideoConfig config_{};
    uint32_t activeBeams_ = 0;
    // Never reset, which makes script wait numbers count over the life of this object and not per
    // open.
    uint32_t waits_ = 0;
    // QUID of the event most recently written to a caller, scripted ones included. Abort and
    // scripted answers fall back on it.
    uint32_t lastQuid_ = 0;
    std::deque<Event> events_;
};

// One open handle. It holds a share of the core and no state of its own, so all handles of the
// device see the same queue and settings.
class Cvd1Open : public plat::DeviceOpen {
  public:
    explicit Cvd1Open(std::shared_ptr<Cvd1Core> core) : core_(std::move(core)) {}
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        // Nothing is ever returned through the output buffer, as results go to the address given
        // in the input; the returned byte count is therefore zero.
        if (returned) *returned = 0;
        return core_->Request(code, in, inSize);
    }
    void Close() override { core_->Closed(); }

  private:
    std::shared_ptr<Cvd1Core> core_;
};

class Cvd1 : public plat::Device {
  public:
    // Every open succeeds and ignores the access and sharing arguments. Opened is called once per
    // handle and Closed once per Close, which keeps the open count balanced.
    std::shared_ptr<plat::DeviceOpen> Open(DWORD access, DWORD share, DWORD disposition,
                                           DWORD* error) override {
        core_->Opened();
        return std::make_shared<Cvd1Open>(core_);
    }

  private:
    // Created with the device and kept between opens, which is why the wait counter and the last
    // QUID survive closing the last handle.
    std::shared_ptr<Cvd1Core> core_ = std::make_shared<Cvd1Core>();
};

}  // namespace

PLAT_REGISTER_DEVICE(u"CVD1:", "drivers.cvd1", true, Cvd1);
