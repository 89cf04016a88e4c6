#include "mipio_engine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "console_io.h"
#include "device_access.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/wstr.h"

namespace {

constexpr int kSemName = 64;
WCHAR s_semNames[3][kSemName];  // rd, wr, er
constexpr DWORD kWaitMs = 20000;
constexpr DWORD kWaitDataMs = 600000;

uint32_t addressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
mbp* packetAt(uint32_t a) { return reinterpret_cast<mbp*>(static_cast<uintptr_t>(a)); }

void append(MbpList& list, mbp* p) {
    p->next = 0;
    if (list.tail)
        list.tail->next = addressOf(p);
    else
        list.head = p;
    list.tail = p;
}

void moveAll(MbpList& from, MbpList& to) {
    if (!from.head) return;
    if (to.tail)
        to.tail->next = addressOf(from.head);
    else
        to.head = from.head;
    to.tail = from.tail;
    from = {};
}

mbp* pop(MbpList& list) {
    mbp* p = list.head;
    if (!p) return nullptr;
    list.head = p->next ? packetAt(p->next) : nullptr;
    if (!list.head) list.tail = nullptr;
    p->next = 0;
    return p;
}

uint8_t nextLetter(uint8_t letter) { return letter == 'z' ? 'a' : static_cast<uint8_t>(letter + 1); }

uint8_t* bufferOf(const mbp* p) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p->buf)); }

void fillPattern(mbp* p, uint8_t* letter) {
    uint8_t* b = bufferOf(p);
    for (uint32_t j = 0; j < p->maxlen; j += 2) {
        b[j] = *letter;
        if (j + 1 < p->maxlen) b[j + 1] = static_cast<uint8_t>((j + 1) % 256);
    }
    *letter = nextLetter(*letter);
}

void timeNow(uint32_t* sec, uint32_t* usec) {
    const uint64_t us = mipioMicros();
    *sec = static_cast<uint32_t>(us / 1000000);
    *usec = static_cast<uint32_t>(us % 1000000);
}

// What one run owns: its packets (every one freed at the end, whatever the
// driver kept) and its semaphore handles.
struct Run {
    int32_t channel;
    std::vector<mbp*> packets;
    std::unordered_set<uint32_t> own;
    HANDLE sems[3] = {};
    uint8_t sendLetter = 'a';
    uint8_t receiveLetter = 'a';
    bool sendComplete = false;
    bool receiveComplete = false;

    ~Run() {
        for (mbp* p : packets) free(p);
        for (HANDLE h : sems)
            if (h) CloseHandle(h);
    }
};

// Takes a list the driver hands back. Only the run's own packets are
// accepted, and never more of them than the run has (a looping list).
bool takeList(Run& run, uint32_t code, std::vector<mbp*>* out) {
    uint32_t head = 0;  // stays 0 when the request fails
    ioctlCopyBuf(run.channel, code, &head, sizeof head);
    for (uint32_t a = head; a != 0;) {
        if (!run.own.count(a) || out->size() >= run.packets.size()) {
            consolePrint("Error: the driver returned a packet that is not ours at 0x%X\n", a);
            return false;
        }
        mbp* p = packetAt(a);
        out->push_back(p);
        a = p->next;
        p->next = 0;
    }
    return true;
}

void handOver(Run& run, uint32_t code, mbp* head) {
    uint32_t word = addressOf(head);
    ioctlCopyBuf(run.channel, code, &word, sizeof word);
}

void progress(MipioTestConfig* c) {
    if (!c->progress || c->done < c->nextMark) return;
    if (c->marks < 5) {
        consolePrint(".");
        ++c->marks;
    }
    c->nextMark += c->limit / 5;
    if (c->nextMark > c->limit) c->nextMark = c->limit;
}

[[noreturn]] void compareFailed(Run& run, mbp* p, uint32_t j, uint8_t letter) {
    const uint8_t* b = bufferOf(p);
    const uint8_t second = j + 1 < p->len ? b[j + 1] : 0;
    consolePrint("Failed compare at buffer offset %d\n", j);
    consolePrint("Expected 0x%x 0x%X, got 0x%X 0x%X\n", letter, (j + 1) % 256, b[j], second);
    consolePrint("mbp at 0x%X\n", addressOf(p));
    consolePrint(" ->next=0x%X\n", p->next);
    consolePrint(" ->buf=0x%X\n", p->buf);
    consolePrint(" ->len=%lu\n", static_cast<unsigned long>(p->len));
    consolePrint(" ->maxlen=%lu\n", static_cast<unsigned long>(p->maxlen));
    consolePrint(" ->savbuf=0x%X\n", p->savbuf);
    consolePrint(" ->savhdr=0x%X\n", p->savhdr);
    consolePrint(" ->retq=0x%X\n", p->retq);
    consolePrint(" ->srcbuf=0x%X\n", p->srcbuf);
    for (int i = 0; i < 8; ++i) consolePrint(" inband[%d]=0x%X\n", i, p->inband[i]);
    hexDisplay(p->buf + (j >= 64 ? j - 64 : j), 256, 1, fetchMemory);
    dumpMipioLog(run.channel, 0, 15);
    consoleExit(1);
}

void checkPattern(Run& run, mbp* p) {
    const uint8_t* b = bufferOf(p);
    const uint8_t letter = run.receiveLetter;
    for (uint32_t j = 0; j < p->len; j += 2) {
        const bool secondOk = j + 1 >= p->len || b[j + 1] == static_cast<uint8_t>((j + 1) % 256);
        if (b[j] != letter || !secondOk) compareFailed(run, p, j, letter);
    }
    run.receiveLetter = nextLetter(run.receiveLetter);
}

void markEnd(MipioTestConfig* c, bool* complete) {
    if (c->limit != 0 && c->done >= c->limit && !*complete) {
        timeNow(&c->endSec, &c->endUsec);
        *complete = true;
    }
}

// The send side's wake-up: sent packets come back to be refilled.
bool reclaimSent(Run& run, MipioTestConfig* s) {
    std::vector<mbp*> list;
    if (!takeList(run, MIPIO_RECLAIM_SENT, &list)) return false;
    for (mbp* p : list) {
        if (s->first) {
            timeNow(&s->startSec, &s->startUsec);
            moveAll(s->spare, s->queue);
            p->len = p->maxlen;
            if (s->data) fillPattern(p, &run.sendLetter);
            append(s->queue, p);
            s->first = 0;
            continue;
        }
        ++s->done;
        s->bytes += p->len;
        progress(s);
        markEnd(s, &run.sendComplete);
        p->len = p->maxlen;
        if (s->data) fillPattern(p, &run.sendLetter);
        append(s->queue, p);
    }
    return true;
}

// The receive side's wake-up: filled packets are checked and posted again.
bool takeReceived(Run& run, MipioTestConfig* r) {
    std::vector<mbp*> list;
    if (!takeList(run, MIPIO_TAKE_RECEIVED, &list)) return false;
    for (mbp* p : list) {
        if (r->first) {
            timeNow(&r->startSec, &r->startUsec);
            moveAll(r->spare, r->queue);
            p->len = 0;
            append(r->queue, p);
            r->first = 0;
            continue;
        }
        ++r->done;
        r->bytes += p->len;
        if (p->len != p->maxlen) {
            consolePrint("Error: rcv len=%u, expected %u\n", p->len, p->maxlen);
            dumpMipioLog(run.channel, 0, 15);
            return false;
        }
        if (r->data) checkPattern(run, p);
        progress(r);
        markEnd(r, &run.receiveComplete);
        p->len = 0;
        append(r->queue, p);
    }
    return true;
}

void handBack(Run& run, MipioTestConfig* c, uint32_t code) {
    MbpList batch{};
    while (mbp* p = pop(c->queue)) {
        if (c->limit != 0 && c->queued >= c->limit) {
            append(c->spare, p);
        } else {
            append(batch, p);
            ++c->queued;
        }
    }
    if (batch.head) handOver(run, code, batch.head);
}

bool setUp(Run& run, MipioTestConfig* c, bool sending) {
    c->first = 1;
    const uint64_t total = static_cast<uint64_t>(c->count) * c->size;
    if (c->count < 1 || total > c->areaSize) {
        // The product shown is the one checked, in 64 bits: a 32-bit one
        // wraps (65536 packets of 65536 bytes would show 0).
        consolePrint("No can do!  %d bufs of size %d = %lld  and is > max of %d\n", c->count,
                     c->size, static_cast<long long>(total), c->areaSize);
        return false;
    }
    for (uint32_t i = 0; i < c->count; ++i) {
        mbp* p = static_cast<mbp*>(calloc(1, sizeof(mbp)));
        if (!p) {
            consolePrint("Error: can't malloc mbp # %d\n", i);
            return false;
        }
        run.packets.push_back(p);
        run.own.insert(addressOf(p));
        p->buf = addressOf(c->base) + i * c->size;
        p->maxlen = c->size;
        if (sending) p->len = c->size;
        if (i == 0) {
            if (sending)
                for (uint32_t w = 0; w < 8; ++w) p->inband[w] = 0x11111111u * (w + 1);
            append(c->queue, p);
        } else {
            if (sending && c->data) fillPattern(p, &run.sendLetter);
            append(c->spare, p);
        }
        if (!sending) std::memset(bufferOf(p), 0, c->size);
    }
    if (c->limit != 0) c->nextMark = c->limit / 5;
    return true;
}

void finishRate(MipioTestConfig* c, const char* label) {
    if (c->endSec == 0) {
        c->endSec = c->startSec + 1;
        c->endUsec = c->startUsec;
    }
    c->rateBytes = static_cast<int64_t>(c->done) * c->size;
    int64_t sec = static_cast<int64_t>(c->endSec) - c->startSec;
    int64_t usec = static_cast<int64_t>(c->endUsec) - c->startUsec;
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    c->elapsed = static_cast<float>(sec) + static_cast<float>(usec) / 1000000.0f;
    // A run that took no measurable time shows a rate of 0, not infinity.
    c->rate = c->elapsed > 0 ? static_cast<float>(c->rateBytes) / c->elapsed : 0.0f;
    float scaled;
    char unit;
    mipioRateUnit(c->rate, &scaled, &unit);
    if (c->showRate)
        consolePrint(" %s rate: %10.2f (%4.2f %cB/sec)", label, static_cast<double>(c->rate),
                     static_cast<double>(scaled), unit);
}

// Takes back whatever the driver still holds.
void endTest(Run& run) {
    uint32_t word = 0;
    ioctlCopyBuf(run.channel, MIPIO_END_TEST, &word, sizeof word);
}

}  // namespace

void formatMipioSemaphoreNames(const char* baseName, int32_t channel) {
    const size_t n = strlen(baseName);
    const std::string last3(baseName + (n >= 3 ? n - 3 : 0));
    static const char* const kSuffix[] = {"_rd", "_wr", "_er"};
    for (int i = 0; i < 3; ++i) {
        const std::u16string name =
            plat::ToUtf16(last3 + std::to_string(channel) + kSuffix[i]).substr(0, kSemName - 1);
        std::memset(s_semNames[i], 0, sizeof s_semNames[i]);
        std::memcpy(s_semNames[i], name.data(), name.size() * sizeof(WCHAR));
    }
}

const char16_t* mipioSemaphoreName(int which) { return s_semNames[which]; }

uint64_t mipioMicros() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - 116444736000000000ull) / 10;
}

void mipioRateUnit(float rate, float* scaled, char* unit) {
    if (rate > 1073741824.0f) {
        *scaled = rate / 1073741824.0f;
        *unit = 'G';
    } else if (rate > 1048576.0f) {
        *scaled = rate / 1048576.0f;
        *unit = 'M';
    } else if (rate > 1024.0f) {
        *scaled = rate / 1024.0f;
        *unit = 'K';
    } else {
        *scaled = rate;
        *unit = ' ';
    }
}

void reportTransfer(uint64_t bytes, uint64_t startMicros, uint64_t endMicros) {
    const uint32_t s = static_cast<uint32_t>(startMicros / 1000000);
    const uint32_t u = static_cast<uint32_t>(startMicros % 1000000);
    uint32_t e = static_cast<uint32_t>(endMicros / 1000000);
    uint32_t v = static_cast<uint32_t>(endMicros % 1000000);
    if (v < u) {
        v += 1000000;
        --e;
    }
    const float elapsed = static_cast<float>(v - u) / 1000000.0f + static_cast<float>(e - s);
    // A transfer that took no measurable time shows a rate of 0.
    const float rate = elapsed > 0 ? static_cast<float>(bytes) / elapsed : 0.0f;
    float scaled;
    char unit;
    mipioRateUnit(rate, &scaled, &unit);
    // The byte count is 64-bit: loopback moves more than 4 GB in seconds.
    consolePrint(" Transferred %llu bytes in %.3f seconds\n", static_cast<unsigned long long>(bytes),
                 static_cast<double>(elapsed));
    consolePrint(" Rate: %10.2f (%4.2f %cB/sec)\n", static_cast<double>(rate),
                 static_cast<double>(scaled), unit);
}

namespace {

void logLoop(int32_t channel, uint32_t first, uint32_t last, bool checked) {
    MipioLogRequest r;
    std::memset(&r, 0, sizeof r);
    r.firstChannel = first;
    r.lastChannel = last;
    for (;;) {
        r.more = 0;
        if (ioctlCopyBuf(channel, MIPIO_READ_LOG, &r, sizeof r) != 0 || r.more == 0) return;
        // The text is read only up to the end of its buffer.
        const size_t len = strnlen(r.text, sizeof r.text);
        if (checked && len > sizeof r.text - 1)
            consolePrint("\n\nerror: overflowed buffer, len=%d, max=%d\n", static_cast<int>(len),
                         static_cast<int>(sizeof r.text - 1));
        consolePrint("%.*s", static_cast<int>(len), r.text);
    }
}

}  // namespace

void dumpMipioLog(int32_t channel, uint32_t first, uint32_t last) {
    logLoop(channel, first, last, false);
}

void dumpMipioLogChecked(int32_t channel, uint32_t first, uint32_t last) {
    logLoop(channel, first, last, true);
}

namespace {
int runOnce(int32_t channel, MipioTestConfig* s, MipioTestConfig* r, int statistics);
}

int runMipioTransfer(int32_t channel, MipioTestConfig* s, MipioTestConfig* r, int statistics) {
    const int result = runOnce(channel, s, r, statistics);
    // The run's packets are freed: the lists must not point at them.
    s->queue = s->spare = r->queue = r->spare = MbpList{};
    return result;
}

namespace {

int runOnce(int32_t channel, MipioTestConfig* s, MipioTestConfig* r, int statistics) {
    Run run;
    run.channel = channel;
    static const char* const kWhich[] = {"read", "write", "error"};
    for (int i = 0; i < 3; ++i) {
        run.sems[i] = CreateSemaphoreW(nullptr, 0, 1, s_semNames[i]);
        if (!run.sems[i]) {
            if (i == 0)
                consolePrint("Error: could not open read sem for select(), err=%d!\n",
                             static_cast<int>(GetLastError()));
            else
                consolePrint("Error: could not open %s sem, err=%d!\n", kWhich[i],
                             static_cast<int>(GetLastError()));
            return 0;
        }
    }
    run.sendComplete = !s->enabled;
    run.receiveComplete = !r->enabled;
    bool ok = (!s->enabled || setUp(run, s, true)) && (!r->enabled || setUp(run, r, false));
    if (!ok) {
        endTest(run);
        return 0;
    }
    if (s->queue.head) {
        for (mbp* p = s->queue.head; p; p = p->next ? packetAt(p->next) : nullptr)
            p->inband[0] = static_cast<uint32_t>(s->queued);
        handOver(run, MIPIO_QUEUE_SEND, s->queue.head);
        s->queue = {};
    }
    if (r->queue.head) {
        handOver(run, MIPIO_POST_RECEIVE, r->queue.head);
        r->queue = {};
    }
    const DWORD waitMs = s->data || r->data ? kWaitDataMs : kWaitMs;
    // The first wait happens even when no direction takes part.
    do {
        const DWORD w = WaitForMultipleObjects(3, run.sems, FALSE, waitMs);
        if (w == WAIT_TIMEOUT) {
            consolePrint("timeout occurred!\n");
            consolePrint("\nwait/select timeout\n");
            dumpMipioLog(channel, 0, 15);
            ok = false;
        } else if (w == WAIT_FAILED) {
            consolePrint("Wait failed, err=%d\n", static_cast<int>(GetLastError()));
        } else if (w == WAIT_OBJECT_0 + 2) {
            consolePrint("Error FDSET is set!  Ignoring\n");
        } else if (w == WAIT_OBJECT_0 + 1) {
            ok = reclaimSent(run, s);
        } else if (w == WAIT_OBJECT_0) {
            ok = takeReceived(run, r);
        }
        if (!ok) break;
        handBack(run, s, MIPIO_QUEUE_SEND);
        handBack(run, r, MIPIO_POST_RECEIVE);
        if (statistics && (s->bytes != s->bytesShown || r->bytes != r->bytesShown)) {
            consolePrint("Tx:(%d/%d) %lld Rx: (%d/%d) %lld\n", s->queued, s->done,
                         static_cast<long long>(s->bytes), r->queued, r->done,
                         static_cast<long long>(r->bytes));
            s->bytesShown = s->bytes;
            r->bytesShown = r->bytes;
        }
    } while (!run.sendComplete || !run.receiveComplete);
    if (!ok) {
        // The driver gives back what it holds, so the next run starts clean.
        endTest(run);
        return 0;
    }
    if (r->enabled) {
        finishRate(r, "RX");
        endTest(run);
    }
    if (s->enabled) {
        finishRate(s, "TX");
        endTest(run);
    }
    return 1;
}

}  // namespace
