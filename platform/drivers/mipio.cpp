// The message-channel drivers "MIP1:", "MPB1:", "MPC1:", "MPD1:" and "MPE1:"
// with their far end. Each driver serves \$device\<base><n> for the channels
// 0 to 31; every channel is its own instance with its own packet lists.
//
// The far end of a channel (the profile's `peer` of the driver's table):
//   "loopback" (default): an instant test peer. Packets queued to send are
//     taken at once (their bytes copied to the peer's side) and come back with
//     the next reclaim; packets posted to receive are filled at once with
//     len = maxlen. The first received packet after the channel is opened or
//     after the end-of-test request may hold anything; every later one holds
//     the test pattern: at even offsets a letter from 'a' to 'z' (one letter
//     per packet, then 'a' again), at each odd offset j the value j mod 256.
//   "check": as loopback, and the peer also checks every sent data packet
//     against the same pattern, noting each result in the request log.
//   "silent": the peer takes packets and never answers.
// With nothing queued or posted no semaphore is released.
//
// Fault settings of the far end, in the driver's table: `corrupt_packet = N`
// makes the Nth pattern packet of the process carry one wrong byte, at offset
// `corrupt_byte` (default 7; its value is one less than the pattern's), and
// `short_packet = N` gives the Nth pattern packet one byte less than maxlen.
//
// Packets and buffers are addresses in the caller's memory; they are read and
// written through the checked copy, so a bad address fails the request
// (ERROR_INVALID_PARAMETER) instead of crashing the driver.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/caller_memory.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/mipio.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/sync.h"
#include "platform/wstr.h"

namespace {

struct DriverInfo {
    const char16_t* base;    // device namespace base: MIP, MPB, ...
    const char16_t* legacy;  // "MIP1:"
    const char* section;     // "drivers.mip1"
    bool presentByDefault;
};
constexpr DriverInfo kDrivers[] = {
    {u"MIP", u"MIP1:", "drivers.mip1", true},  {u"MPB", u"MPB1:", "drivers.mpb1", false},
    {u"MPC", u"MPC1:", "drivers.mpc1", false}, {u"MPD", u"MPD1:", "drivers.mpd1", false},
    {u"MPE", u"MPE1:", "drivers.mpe1", false},
};

// Longest list the driver walks: more is a looping or broken list.
constexpr size_t kMaxListPackets = 100000;
// Largest single buffer the driver moves (the broker's largest pool).
constexpr DWORD kMaxTransfer = 0x10000000;
// The formatter memory a channel reads when no image is laid out: each
// 32-bit word holds its own address.
constexpr DWORD kGeneratedMemory = 0x4000000;

// The pattern for one letter over one 4096-byte period (256 divides 4096, so
// the odd bytes repeat with it): the peer writes a packet by repeating it.
constexpr size_t kPatternBlock = 4096;
void BuildPatternBlock(BYTE letter, BYTE* block) {
    for (size_t j = 0; j < kPatternBlock; j += 2) {
        block[j] = letter;
        block[j + 1] = static_cast<BYTE>((j + 1) % 256);
    }
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Counters of one driver's channels for its log text.
struct ChannelStats {
    uint32_t opens = 0, sent = 0, received = 0;
};

class MipioChannel;

class MipioOpen : public plat::DeviceOpen {
public:
    explicit MipioOpen(MipioChannel* channel) : channel_(channel) {}
    // The request comes in the output buffer, the answer goes into both.
    bool AnswersInInputBuffer() const override { return true; }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;
    size_t logCursor = 0;  // how much of the log text earlier answers carried
    std::string logText;

private:
    MipioChannel* channel_;
};

class MipioChannel : public plat::Device {
public:
    MipioChannel(const DriverInfo& info, int channel) : info_(info), channel_(channel) {}
    ~MipioChannel() override {
        for (HANDLE h : {rd_, wr_, er_})
            if (h) CloseHandle(h);
    }

    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        std::lock_guard<std::mutex> g(lock_);
        if (!rd_) {
            const std::string prefix = plat::ToUtf8(info_.base) + std::to_string(channel_);
            rd_ = CreateSemaphoreW(nullptr, 0, 1, plat::ToUtf16(prefix + "_rd").c_str());
            wr_ = CreateSemaphoreW(nullptr, 0, 1, plat::ToUtf16(prefix + "_wr").c_str());
            er_ = CreateSemaphoreW(nullptr, 0, 1, plat::ToUtf16(prefix + "_er").c_str());
        }
        firstReceive_ = true;
        firstSend_ = true;
        receiveLetter_ = 'a';
        sendLetter_ = 'a';
        settings_ = {plat::ProfileString(key("peer"), "loopback"),
                     plat::ProfileInt(key("corrupt_packet"), 0),
                     plat::ProfileInt(key("corrupt_byte"), 7), plat::ProfileInt(key("short_packet"), 0)};
        {
            std::lock_guard<std::mutex> s(StatsLock());
            ++Stats()[channel_].opens;
        }
        // A channel whose error status holds errors announces them on er.
        MipioErrorRecord record;
        errorRecord(&record);
        if (record.errorFlag) ReleaseSemaphore(er_, 1, nullptr);
        return std::make_shared<MipioOpen>(this);
    }

    BOOL request(MipioOpen* open, DWORD code, BYTE* record, DWORD size);

private:
    std::string key(const char* name) const { return std::string(info_.section) + "." + name; }
    std::map<int, ChannelStats>& Stats() {
        static std::map<std::u16string, std::map<int, ChannelStats>> all;
        return all[info_.base];
    }
    static std::mutex& StatsLock() {
        static std::mutex m;
        return m;
    }

    // Reads a list the caller hands over: each packet's address and record.
    bool readList(DWORD head, std::vector<std::pair<DWORD, mbp>>* packets);
    bool linkList(const std::vector<DWORD>& packets, DWORD* head);
    BOOL queueSend(DWORD head);
    BOOL postReceive(DWORD head);
    bool fillPattern(const mbp& p, DWORD len, BYTE letter);
    bool checkSent(const mbp& p);
    void noteCheck(const std::string& detail, BOOL ok) {
        plat::LogRequest(info_.legacy, "check", detail, ok, ok ? 0 : ERROR_CRC);
    }
    BOOL logRequest(MipioOpen* open, MipioLogRequest* r);
    BOOL blockCopy(const MipioBlockRequest& r);
    void errorRecord(MipioErrorRecord* r);
    std::string logText(DWORD first, DWORD last);

    const DriverInfo& info_;
    const int channel_;
    std::mutex lock_;
    HANDLE rd_ = nullptr, wr_ = nullptr, er_ = nullptr;
    std::vector<DWORD> reclaim_;  // sent packets the caller can take back
    std::vector<DWORD> filled_;   // received packets ready for the caller
    std::vector<DWORD> held_;     // packets a silent peer keeps
    bool firstReceive_ = true;
    bool firstSend_ = true;
    BYTE receiveLetter_ = 'a';
    BYTE sendLetter_ = 'a';
    MipioDebugLevels debug_{};
    MipioChannelParams params_{};
    std::vector<BYTE> sink_;  // the peer's side of sent packets
    // The far end's settings, read from the profile at each open.
    struct Settings {
        std::string peer;
        int64_t corruptPacket, corruptByte, shortPacket;
    } settings_;
};

// The Nth pattern packet of the process, counting every channel of every
// driver, so a profile can name one packet whichever channel carries it.
uint64_t NextPatternPacket() {
    static std::mutex m;
    static uint64_t n = 0;
    std::lock_guard<std::mutex> g(m);
    return ++n;
}

bool MipioChannel::readList(DWORD head, std::vector<std::pair<DWORD, mbp>>* packets) {
    for (DWORD at = head; at != 0;) {
        if (packets->size() >= kMaxListPackets) return false;
        mbp p;
        if (!plat::ReadCallerMemory(at, &p, sizeof p)) return false;
        packets->emplace_back(at, p);
        at = p.next;
    }
    return true;
}

// Links the packets in order, each `next` word through the checked copy.
bool MipioChannel::linkList(const std::vector<DWORD>& packets, DWORD* head) {
    *head = packets.empty() ? 0 : packets.front();
    for (size_t i = 0; i < packets.size(); ++i) {
        const DWORD next = i + 1 < packets.size() ? packets[i + 1] : 0;
        if (!plat::WriteCallerMemory(packets[i] + offsetof(mbp, next), &next, sizeof next))
            return false;
    }
    return true;
}

bool MipioChannel::fillPattern(const mbp& p, DWORD len, BYTE letter) {
    // One period per letter, built once: a packet is its letter's block
    // repeated, written at memory speed as the far end's DMA would.
    static const auto* const blocks = [] {
        auto* all = new std::array<std::array<BYTE, kPatternBlock>, 26>();
        for (int i = 0; i < 26; ++i)
            BuildPatternBlock(static_cast<BYTE>('a' + i), (*all)[i].data());
        return all;
    }();
    const int index = letter >= 'a' && letter <= 'z' ? letter - 'a' : 0;
    return plat::FillCallerMemory(p.buf, (*blocks)[index].data(), kPatternBlock, len);
}

bool MipioChannel::checkSent(const mbp& p) {
    const BYTE letter = sendLetter_;
    sendLetter_ = sendLetter_ == 'z' ? 'a' : sendLetter_ + 1;
    for (DWORD j = 0; j + 1 < p.len; j += 2) {
        if (sink_[j] != letter || sink_[j + 1] != static_cast<BYTE>((j + 1) % 256)) {
            noteCheck(plat::FormatA("packet 0x%X letter %c offset %u", p.buf, letter, j), FALSE);
            return false;
        }
    }
    noteCheck(plat::FormatA("packet 0x%X letter %c len %u", p.buf, letter, p.len), TRUE);
    return true;
}

BOOL MipioChannel::queueSend(DWORD head) {
    std::vector<std::pair<DWORD, mbp>> packets;
    if (!readList(head, &packets)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string& peer = settings_.peer;
    for (const auto& [at, p] : packets) {
        if (p.len > kMaxTransfer) return Fail(ERROR_INVALID_PARAMETER);
        if (peer == "silent") {
            held_.push_back(at);
            continue;
        }
        if (sink_.size() < p.len) sink_.resize(p.len);
        if (!plat::ReadCallerMemory(p.buf, sink_.data(), p.len)) return Fail(ERROR_INVALID_PARAMETER);
        // The start packet carries the in-band words and no pattern.
        // The first packet after the channel is opened or the test ended is
        // the start packet: it carries the in-band words and no pattern.
        if (peer == "check") {
            if (firstSend_)
                noteCheck(plat::FormatA("start packet inband 0x%X 0x%X", p.inband[1], p.inband[7]),
                          p.inband[1] == 0x22222222 && p.inband[7] == 0x88888888);
            else
                checkSent(p);
        }
        firstSend_ = false;
        reclaim_.push_back(at);
        std::lock_guard<std::mutex> g(StatsLock());
        ++Stats()[channel_].sent;
    }
    if (!reclaim_.empty()) ReleaseSemaphore(wr_, 1, nullptr);
    return TRUE;
}

BOOL MipioChannel::postReceive(DWORD head) {
    std::vector<std::pair<DWORD, mbp>> packets;
    if (!readList(head, &packets)) return Fail(ERROR_INVALID_PARAMETER);
    if (settings_.peer == "silent") {
        for (const auto& entry : packets) held_.push_back(entry.first);
        return TRUE;
    }
    const int64_t corrupt = settings_.corruptPacket;
    const int64_t corruptByte = settings_.corruptByte;
    const int64_t shortPacket = settings_.shortPacket;
    for (const auto& [at, p] : packets) {
        if (p.maxlen > kMaxTransfer) return Fail(ERROR_INVALID_PARAMETER);
        DWORD len = p.maxlen;
        if (firstReceive_) {
            firstReceive_ = false;
        } else {
            const uint64_t n = NextPatternPacket();
            if (!fillPattern(p, p.maxlen, receiveLetter_)) return Fail(ERROR_INVALID_PARAMETER);
            receiveLetter_ = receiveLetter_ == 'z' ? 'a' : receiveLetter_ + 1;
            if (static_cast<int64_t>(n) == corrupt && corruptByte >= 0 &&
                corruptByte < static_cast<int64_t>(p.maxlen)) {
                const DWORD at8 = p.buf + static_cast<DWORD>(corruptByte);
                BYTE b;
                if (plat::ReadCallerMemory(at8, &b, 1)) {
                    --b;
                    plat::WriteCallerMemory(at8, &b, 1);
                }
            }
            if (static_cast<int64_t>(n) == shortPacket && len > 0) --len;
        }
        if (!plat::WriteCallerMemory(at + offsetof(mbp, len), &len, sizeof len))
            return Fail(ERROR_INVALID_PARAMETER);
        filled_.push_back(at);
        std::lock_guard<std::mutex> g(StatsLock());
        ++Stats()[channel_].received;
    }
    if (!filled_.empty()) ReleaseSemaphore(rd_, 1, nullptr);
    return TRUE;
}

std::string MipioChannel::logText(DWORD first, DWORD last) {
    std::string text = plat::ProfileString(key("log"), "");
    std::lock_guard<std::mutex> g(StatsLock());
    for (auto& [n, s] : Stats()) {
        if (static_cast<DWORD>(n) < first || static_cast<DWORD>(n) > last) continue;
        text += plat::FormatA("%s%d: opened %u, sent %u, received %u\r\n",
                              plat::ToUtf8(info_.base).c_str(), n, s.opens, s.sent, s.received);
    }
    return text;
}

BOOL MipioChannel::logRequest(MipioOpen* open, MipioLogRequest* r) {
    if (open->logCursor == 0) open->logText = logText(r->firstChannel, r->lastChannel);
    const size_t left = open->logText.size() - std::min(open->logCursor, open->logText.size());
    std::memset(r->text, 0, sizeof r->text);
    if (left == 0) {
        r->more = 0;
        open->logCursor = 0;
        return TRUE;
    }
    const size_t n = std::min<size_t>(left, MIPIO_LOG_TEXT - 1);
    std::memcpy(r->text, open->logText.data() + open->logCursor, n);
    open->logCursor += n;
    r->more = 1;
    return TRUE;
}

BOOL MipioChannel::blockCopy(const MipioBlockRequest& r) {
    if (r.length == 0 || r.length > kMaxTransfer) return Fail(ERROR_INVALID_PARAMETER);
    if (r.mode == MIPIO_COPY_DMA) {
        if (r.source == 0) return Fail(ERROR_INVALID_PARAMETER);
        // The DMA engine moves the bytes from one caller buffer to the other.
        if (!plat::WriteCallerMemory(r.destination,
                                     reinterpret_cast<const void*>(static_cast<uintptr_t>(r.source)),
                                     r.length))
            return Fail(ERROR_INVALID_PARAMETER);
        return TRUE;
    }
    if (r.mode != MIPIO_COPY_FORMATTER) return Fail(ERROR_INVALID_PARAMETER);
    const uint64_t end = static_cast<uint64_t>(r.source) + r.length;
    std::vector<BYTE> bytes(r.length);
    const std::string image = plat::ProfilePath(
        key("memory_image"), "formatter/" + std::string(info_.section + 8) + ".mem");
    std::ifstream in(image, std::ios::binary);
    if (in) {
        in.seekg(0, std::ios::end);
        const uint64_t size = static_cast<uint64_t>(in.tellg());
        if (end > size) return Fail(ERROR_INVALID_PARAMETER);
        in.seekg(r.source);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), r.length)) return Fail(ERROR_READ_FAULT);
    } else {
        if (end > kGeneratedMemory) return Fail(ERROR_INVALID_PARAMETER);
        for (DWORD i = 0; i < r.length; ++i) {
            const DWORD a = r.source + i;
            const DWORD word = a & ~3u;
            bytes[i] = static_cast<BYTE>(word >> (8 * (a & 3)));
        }
    }
    if (!plat::WriteCallerMemory(r.destination, bytes.data(), bytes.size()))
        return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

void MipioChannel::errorRecord(MipioErrorRecord* r) {
    std::memset(r, 0, sizeof *r);
    const std::vector<std::string> words = plat::ProfileChildren(key("errors"));
    for (size_t i = 0; i < words.size() && i < 7; ++i) {
        r->errors[i] = static_cast<DWORD>(plat::ProfileInt(key("errors") + "." + words[i], 0));
        if (r->errors[i]) r->errorFlag = 1;
    }
    const std::string file = plat::ProfileString(key("crash_file"), "");
    std::strncpy(r->file, file.c_str(), sizeof r->file - 1);
    for (size_t i = 0; i < sizeof r->data; ++i) r->data[i] = static_cast<BYTE>(i);
}

BOOL MipioChannel::request(MipioOpen* open, DWORD code, BYTE* record, DWORD size) {
    auto word = [&](DWORD v) { std::memcpy(record, &v, sizeof v); };
    DWORD in0 = 0;
    if (size >= 4) std::memcpy(&in0, record, sizeof in0);
    std::lock_guard<std::mutex> g(lock_);
    switch (code) {
        case MIPIO_SET_DEBUG:
            if (size != sizeof debug_) return Fail(ERROR_INVALID_PARAMETER);
            std::memcpy(&debug_, record, size);
            return TRUE;
        case MIPIO_RECLAIM_SENT:
        case MIPIO_TAKE_RECEIVED: {
            if (size != 4) return Fail(ERROR_INVALID_PARAMETER);
            std::vector<DWORD>& list = code == MIPIO_RECLAIM_SENT ? reclaim_ : filled_;
            DWORD head;
            if (!linkList(list, &head)) return Fail(ERROR_INVALID_PARAMETER);
            list.clear();
            word(head);
            return TRUE;
        }
        case MIPIO_QUEUE_SEND:
            if (size != 4) return Fail(ERROR_INVALID_PARAMETER);
            return queueSend(in0);
        case MIPIO_POST_RECEIVE:
            if (size != 4) return Fail(ERROR_INVALID_PARAMETER);
            return postReceive(in0);
        case MIPIO_END_TEST: {
            if (size != 4) return Fail(ERROR_INVALID_PARAMETER);
            std::vector<DWORD> all = reclaim_;
            all.insert(all.end(), filled_.begin(), filled_.end());
            all.insert(all.end(), held_.begin(), held_.end());
            DWORD head;
            if (!linkList(all, &head)) return Fail(ERROR_INVALID_PARAMETER);
            reclaim_.clear();
            filled_.clear();
            held_.clear();
            firstReceive_ = true;
            firstSend_ = true;
            receiveLetter_ = 'a';
            sendLetter_ = 'a';
            word(head);
            return TRUE;
        }
        case MIPIO_RETURN_MEMORY:
            return size == 8 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
        case MIPIO_ERROR_STATUS:
            if (size != sizeof(MipioErrorRecord)) return Fail(ERROR_INVALID_PARAMETER);
            errorRecord(reinterpret_cast<MipioErrorRecord*>(record));
            return TRUE;
        case MIPIO_READ_LOG:
            if (size != sizeof(MipioLogRequest)) return Fail(ERROR_INVALID_PARAMETER);
            return logRequest(open, reinterpret_cast<MipioLogRequest*>(record));
        case MIPIO_BLOCK_COPY: {
            if (size != sizeof(MipioBlockRequest)) return Fail(ERROR_INVALID_PARAMETER);
            MipioBlockRequest r;
            std::memcpy(&r, record, sizeof r);
            return blockCopy(r);
        }
        case MIPIO_MISC: {
            if (size != sizeof(MipioMiscRequest)) return Fail(ERROR_INVALID_PARAMETER);
            auto* r = reinterpret_cast<MipioMiscRequest*>(record);
            if (r->operation < MIPIO_OP_NET_SNOOP || r->operation > MIPIO_OP_CACHE_TIMES)
                return Fail(ERROR_INVALID_PARAMETER);
            const int64_t error = plat::ProfileInt(key("misc_error"), 0);
            r->success = error == 0 ? 1 : 0;
            r->error = static_cast<DWORD>(error);
            return TRUE;
        }
        case MIPIO_SET_PARAMS:
            if (size != sizeof params_) return Fail(ERROR_INVALID_PARAMETER);
            std::memcpy(&params_, record, size);
            return TRUE;
        case MIPIO_ENTER_POWERSAVE:
        case MIPIO_EXIT_POWERSAVE:
            return TRUE;
        default:
            return Fail(ERROR_NOT_SUPPORTED);
    }
}

BOOL MipioOpen::IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) {
    if (returned) *returned = 0;
    // The request is in whichever buffer the caller filled: the console's
    // copy-buffer layer hands it over as the output buffer, a direct caller as
    // the input. The whole answer goes back into both.
    BYTE* src = static_cast<BYTE*>(out && outSize ? out : in);
    const DWORD size = out && outSize ? outSize : inSize;
    if (!src && size) return Fail(ERROR_INVALID_PARAMETER);
    if (in && out && inSize != outSize) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> record(src, src + size);
    if (!channel_->request(this, code, record.data(), size)) return FALSE;
    if (in && inSize) std::memcpy(in, record.data(), size);
    if (out && outSize) std::memcpy(out, record.data(), size);
    if (returned) *returned = size;
    return TRUE;
}

struct Registrar {
    Registrar() {
        static const char* const kKeys[][2] = {
            {"peer", "s"},         {"corrupt_packet", "i"},
            {"corrupt_byte", "i"}, {"short_packet", "i"},
            {"log", "s"},          {"errors", "a"},
            {"crash_file", "s"},   {"memory_image", "p"},
            {"misc_error", "i"},   {"errors.*", "i"},
        };
        for (const DriverInfo& d : kDrivers) {
            for (const auto& k : kKeys) {
                // memory_image names a file the driver reads: a path, kept
                // inside the device root like every other.
                const plat::KeyType type = k[1][0] == 's'   ? plat::KeyType::String
                                           : k[1][0] == 'i' ? plat::KeyType::Int
                                           : k[1][0] == 'p' ? plat::KeyType::Path
                                                            : plat::KeyType::Array;
                plat::DeclareProfileKey((std::string(d.section) + "." + k[0]).c_str(), type);
            }
            for (int n = 0; n < MIPIO_CHANNELS; ++n) {
                std::u16string name = u"\\$device\\" + std::u16string(d.base) + plat::ToUtf16(std::to_string(n));
                plat::RegisterDevice(
                    name, d.section, d.presentByDefault,
                    [&d, n] { return std::unique_ptr<plat::Device>(new MipioChannel(d, n)); },
                    d.legacy);
            }
        }
    }
};
Registrar s_registrar;

}  // namespace
