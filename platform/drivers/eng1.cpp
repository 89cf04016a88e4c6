// The simulated engine serial driver "ENG1:".
//
// Each send/return request is framed as it goes on the wire (the flag byte and
// the command bytes), answered by the print engine behind the driver (or by a
// loopback of each byte plus 3), and the reply is framed back. Both frames are
// appended to run/eng1-link.log ("tx" or "rx", then the frame's bytes in
// hexadecimal). The formatter and engine ends each keep a baud rate; while they
// differ the engine does not understand the formatter and requests time out.
// Events and push packets reach the caller through two message queues the
// driver creates. Every request checks its buffers as the driver does: a
// missing, unexpected or wrongly sized buffer fails with 0x2040115.
//
// Profile keys (device.toml):
//   [drivers.eng1] board_id = 600          the formatter board id
//                  engine_model = "C40"    "C40" (colour) or "M35" (mono)
//                  loopback = false        answer every byte with the byte + 3
//                  engine_fault = ""       "silent": the engine stops answering;
//                                          "wrong_parity": its answers have bit 0
//                                          inverted
//                  header_revision = 3
//   [drivers.eng1.answers] 0x0004 = 0x0092 a fixed answer to a wire word
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eng1_engine.h"
#include "platform/caller_memory.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/devmgr.h"
#include "platform/eng.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/msgqueue.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/state_dump.h"

namespace {

const char16_t kName[] = u"ENG1:";

plat::ProfileKey kKeyBoard("drivers.eng1.board_id", plat::KeyType::Int);
plat::ProfileKey kKeyModel("drivers.eng1.engine_model", plat::KeyType::String,
                           {.oneOf = {"C40", "M35"}});
plat::ProfileKey kKeyLoopback("drivers.eng1.loopback", plat::KeyType::Bool);
plat::ProfileKey kKeyFault("drivers.eng1.engine_fault", plat::KeyType::String,
                           {.oneOf = {"", "silent", "wrong_parity"}});
plat::ProfileKey kKeyRevision("drivers.eng1.header_revision", plat::KeyType::Int);
plat::ProfileKey kKeyAnswers("drivers.eng1.answers", plat::KeyType::Table);
// An answer's key is a wire word, "0x" and four hexadecimal digits, and its
// value the 16-bit word the engine answers.
bool IsWireWord(std::string_view name) {
    if (name.size() != 6 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return false;
    for (char c : name.substr(2))
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
plat::ProfileKey kKeyAnswer("drivers.eng1.answers.*", plat::KeyType::Int,
                            {.min = 0,
                             .max = 0xFFFF,
                             .name = IsWireWord,
                             .nameText = "0x and four hexadecimal digits (a wire word)"});

plat::ManagedDriver s_managed(kName, u"EngSerial.dll", u"Drivers\\QZ\\Print\\EngSerial",
                              "drivers.eng1");
plat::DefaultRegistry s_registry(
    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\Print\\EngSerial]\n"
    "\"Dll\"=\"EngSerial.dll\"\n"
    "\"Prefix\"=\"ENG\"\n"
    "\"Index\"=dword:00000001\n"
    "\"DeviceID\"=dword:00454e47\n"
    "\"Order\"=dword:00000030\n"
    "\"FriendlyName\"=\"Engine serial line\"\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\EngSerial]\n"
    "\"Index\"=dword:00000001\n"
    "\"DeviceID\"=dword:00454e47\n"
    "\"Port\"=\"COM2:\"\n");

constexpr uint8_t kFlagCommand = 0x00;       // one command word
constexpr uint8_t kFlagMultiCommand = 0x80;  // more than one
constexpr uint8_t kFlagReply = 0x02;
constexpr uint8_t kFlagPush = 0x01;
constexpr DWORD kQueueDepth = 256;  // events or pushes nobody reads are dropped beyond this
constexpr size_t kHistoryKeep = 64;

bool Supported(uint32_t baud) {
    static const uint32_t kRates[] = {9600, 9615, 19200, 38400, 57600, 115200, 230000, 250000};
    for (uint32_t r : kRates)
        if (r == baud) return true;
    return false;
}

std::string HexLine(const char* dir, const uint8_t* p, uint32_t n) {
    std::string s = dir;
    for (uint32_t i = 0; i < n; ++i) s += plat::FormatA(" %02x", p[i]);
    return s + "\n";
}

// Buffer rules of one request: the input and output sizes it takes (0: none).
struct Rule {
    DWORD code;
    DWORD in, out;
};
const Rule kRules[] = {
    {ENG_IOCTL_SET_BAUD, 4, 8},
    {ENG_IOCTL_SEND_RETURN16, 40, 48},
    {ENG_IOCTL_PUSH_QUEUE, 0, 4},
    {ENG_IOCTL_EVENT_QUEUE, 0, 4},
    {ENG_IOCTL_FLUSH, 0, 0},
    {ENG_IOCTL_SEND_RETURN, sizeof(SendReturnRequest), sizeof(SendReturnReply)},
    {ENG_IOCTL_LINK_OPTIONS, 4, 0},
    {ENG_IOCTL_HEADER_REVISION, 8, 0},
    {ENG_IOCTL_PACKET_TO_FRAME, sizeof(EnginePacket), sizeof(EngineFrame)},
    {ENG_IOCTL_INJECT_PUSH, 68, 0},
    {ENG_IOCTL_INJECT_EVENT, 8, 0},
    {ENG_IOCTL_DEBUG_ZONES, 4, 4},
    {ENG_IOCTL_FRAME_TO_PACKET, sizeof(EngineFrame), sizeof(EnginePacket)},
    {ENG_IOCTL_DUMP_ERROR_LOG, 8, 8},
    {ENG_IOCTL_DUMP_OMBRIX, 8, 8},
    {ENG_IOCTL_DUMP_HISTORY, 8, 8},
    {ENG_IOCTL_DUMP_INTERNAL, 8, 8},
    {ENG_IOCTL_PEEK, 0, sizeof(DiagnosticPeek)},
    {ENG_IOCTL_RESET_FORMATTER_BAUD, 0, 0},
    {ENG_IOCTL_BOARD_ID, 0, 4},
};

bool BufferOk(DWORD want, const void* p, DWORD size) {
    if (want == 0) return p == nullptr || size == 0;
    return p != nullptr && size == want;
}

class Eng1 : public plat::Device {
  public:
    Eng1()
        : engine_(
              plat::ProfileString("drivers.eng1.engine_model", "C40") != "M35",
              plat::ProfileString("drivers.eng1.engine_model", "C40") == "M35" ? 0x3523 : 0x4031,
              0x0102) {
        for (const std::string& key : plat::ProfileChildren("drivers.eng1.answers")) {
            uint16_t word = static_cast<uint16_t>(std::stoul(key, nullptr, 16));
            answers_[word] = static_cast<uint16_t>(
                plat::ProfileInt("drivers.eng1.answers." + plat::ProfileKeyPart(key), 0));
        }
        fault_ = plat::ProfileString("drivers.eng1.engine_fault", "");
        loopback_ = plat::ProfileBool("drivers.eng1.loopback", false);
        MSGQUEUEOPTIONS o = {sizeof o, MSGQUEUE_ALLOW_BROKEN, kQueueDepth, sizeof(PushPacket),
                             TRUE};
        pushRead_ = CreateMsgQueue(nullptr, &o);
        o.bReadAccess = FALSE;
        pushWrite_ = OpenMsgQueue(nullptr, pushRead_, &o);
        o.cbMaxMessage = sizeof(EngineEvent);
        o.bReadAccess = TRUE;
        eventRead_ = CreateMsgQueue(nullptr, &o);
        o.bReadAccess = FALSE;
        eventWrite_ = OpenMsgQueue(nullptr, eventRead_, &o);
    }
    ~Eng1() override {
        for (HANDLE h : {pushRead_, pushWrite_, eventRead_, eventWrite_})
            if (h) CloseMsgQueue(h);
        if (linkFd_ >= 0) close(linkFd_);
    }

    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override;
    void Opened() {
        std::lock_guard<std::mutex> g(lock_);
        ++opens_;
    }
    void Closed() {
        std::lock_guard<std::mutex> g(lock_);
        if (opens_) --opens_;
    }

    BOOL Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        std::lock_guard<std::mutex> g(lock_);
        if (returned) *returned = 0;
        const Rule* rule = nullptr;
        for (const Rule& r : kRules)
            if (r.code == code) rule = &r;
        if (!rule) return Fail(code, "unrecognized request", QZ_ERROR_UNRECOGNIZED_IOCTL);
        if (!BufferOk(rule->in, in, inSize) || !BufferOk(rule->out, out, outSize))
            return Fail(code, "bad buffer", ENG_ERROR_BUFFER);
        if (rule->out && returned) *returned = rule->out;
        switch (code) {
            case ENG_IOCTL_SET_BAUD:
                return SetBaud(in, out);
            case ENG_IOCTL_SEND_RETURN16:
                return Fail(code, "16-bit send/return", ENG_ERROR_STUB);
            case ENG_IOCTL_PUSH_QUEUE:
                return Word(out, Address(pushRead_));
            case ENG_IOCTL_EVENT_QUEUE:
                return Word(out, Address(eventRead_));
            case ENG_IOCTL_FLUSH:
            case ENG_IOCTL_LINK_OPTIONS:
                return TRUE;
            case ENG_IOCTL_SEND_RETURN:
                return SendReturn(in, out);
            case ENG_IOCTL_HEADER_REVISION: {
                uint32_t revision;
                memcpy(&revision, in, 4);
                if (revision != static_cast<uint32_t>(plat::ProfileInt(
                                    "drivers.eng1.header_revision", ENG_HEADER_REVISION)))
                    return Fail(code, "incompatible header revision", QZ_ERROR_GENERIC);
                return TRUE;
            }
            case ENG_IOCTL_PACKET_TO_FRAME:
                return PacketToFrame(in, out);
            case ENG_IOCTL_FRAME_TO_PACKET:
                return FrameToPacket(in, out);
            case ENG_IOCTL_INJECT_PUSH: {
                PushPacket p = {};
                memcpy(&p, in, 68);
                if (p.size > sizeof p.data) return Fail(code, "push size", ENG_ERROR_SEND_COUNT);
                return Post(pushWrite_, &p, sizeof p, &p.timestamp)
                           ? TRUE
                           : Fail(code, "queue full", QZ_ERROR_GENERIC);
            }
            case ENG_IOCTL_INJECT_EVENT: {
                EngineEvent e = {};
                memcpy(&e, in, 8);
                return Post(eventWrite_, &e, sizeof e, &e.timestamp)
                           ? TRUE
                           : Fail(code, "queue full", QZ_ERROR_GENERIC);
            }
            case ENG_IOCTL_DEBUG_ZONES: {
                uint32_t mask;
                memcpy(&mask, in, 4);
                memcpy(out, &zones_, 4);
                zones_ = mask;
                return TRUE;
            }
            case ENG_IOCTL_PEEK: {
                DiagnosticPeek p = {opens_, zones_};
                memcpy(out, &p, sizeof p);
                return TRUE;
            }
            case ENG_IOCTL_RESET_FORMATTER_BAUD:
                formatterBaud_ = 9600;
                return TRUE;
            case ENG_IOCTL_BOARD_ID:
                return Word(out,
                            static_cast<uint32_t>(plat::ProfileInt("drivers.eng1.board_id", 600)));
            default:
                return Dump(code, in);
        }
    }

  private:
    static uint32_t Address(HANDLE h) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    }

    BOOL Fail(DWORD code, const char* why, DWORD error) {
        errors_.push_back(plat::FormatA("%08u ioctl %08X: %s (%08X)",
                                        static_cast<unsigned>(plat::DeviceMillis()), code, why,
                                        error));
        if (errors_.size() > kHistoryKeep) errors_.pop_front();
        SetLastError(error);
        return FALSE;
    }

    static BOOL Word(void* out, uint32_t value) {
        memcpy(out, &value, 4);
        return TRUE;
    }

    // Posts a record with its timestamp; a queue nobody reads keeps the oldest.
    template <class T>
    bool Post(HANDLE q, T* record, DWORD size, uint64_t* stamp) {
        *stamp = plat::DeviceMicros();
        return WriteMsgQueue(q, record, size, 0, 0) != 0;
    }

    BOOL SetBaud(void* in, void* out) {
        uint32_t wanted;
        memcpy(&wanted, in, 4);
        if (!Supported(wanted))
            return Fail(ENG_IOCTL_SET_BAUD, "unsupported baud", ENG_ERROR_UNSUPPORTED_BAUD);
        // The new rate is sent to the engine at the current rate: an engine
        // that does not understand the formatter keeps its own.
        if (engineBaud_ == formatterBaud_) engineBaud_ = wanted;
        formatterBaud_ = wanted;
        BaudReply r = {engineBaud_, formatterBaud_};
        memcpy(out, &r, sizeof r);
        return TRUE;
    }

    void LogFrames(const std::string& lines) {
        if (linkFd_ < 0 || linkPath_ != plat::RootPath("run/eng1-link.log")) {
            if (linkFd_ >= 0) close(linkFd_);
            linkPath_ = plat::RootPath("run/eng1-link.log");
            linkFd_ = open(linkPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        // Every frame stays in this one file, however long the run: scripts
        // read the whole link from it.
        if (linkFd_ < 0) return;
        ssize_t n = write(linkFd_, lines.data(), lines.size());
        (void)n;
    }

    std::string Frame(const char* dir, uint8_t flag, const uint8_t* bytes, uint32_t count) {
        uint8_t packet[1 + sizeof(SendReturnReply::bytes)];
        packet[0] = flag;
        memcpy(packet + 1, bytes, count);
        uint8_t frame[2 * sizeof packet + 8];
        uint32_t n = plat::EncodeEngineFrame(packet, count + 1, frame, sizeof frame);
        return HexLine(dir, frame, n);
    }

    BOOL SendReturn(void* in, void* out) {
        SendReturnRequest rq;
        memcpy(&rq, in, sizeof rq);
        if (rq.count == 0 || rq.count > sizeof rq.bytes)
            return Fail(ENG_IOCTL_SEND_RETURN, "send count", ENG_ERROR_SEND_COUNT);
        std::string log =
            Frame("tx", rq.count > 2 ? kFlagMultiCommand : kFlagCommand, rq.bytes, rq.count);
        history_.push_back(plat::FormatA("%08u tx %s", static_cast<unsigned>(plat::DeviceMillis()),
                                         log.c_str() + 3));
        if (history_.size() > kHistoryKeep) history_.pop_front();
        ++exchanges_;
        // The wire time at the formatter's rate, ten bits a byte both ways.
        const uint64_t wireMs = (2ull * rq.count * 10 * 1000) / formatterBaud_;
        const std::string& fault = fault_;
        const bool loopback = loopback_;
        if (fault == "silent" || (!loopback && engineBaud_ != formatterBaud_) ||
            wireMs > rq.timeoutMs) {
            LogFrames(log);
            lock_.unlock();
            Sleep(rq.timeoutMs);
            lock_.lock();
            return Fail(ENG_IOCTL_SEND_RETURN, "no answer from the engine", ENG_ERROR_TIMEOUT);
        }
        SendReturnReply rp = {};
        rp.count = rq.count;
        std::vector<plat::EngineReport> reports;
        const uint64_t now = plat::DeviceMillis();
        for (uint32_t i = 0; i < rq.count; ++i) rp.bytes[i] = static_cast<uint8_t>(rq.bytes[i] + 3);
        if (!loopback) {
            for (uint32_t i = 0; i + 1 < rq.count; i += 2) {
                uint16_t word = static_cast<uint16_t>((rq.bytes[i] << 8) | rq.bytes[i + 1]);
                auto fixed = answers_.find(word);
                uint16_t answer =
                    fixed != answers_.end() ? fixed->second : engine_.Answer(word, now, &reports);
                if (fault == "wrong_parity") answer ^= 1;
                rp.bytes[i] = static_cast<uint8_t>(answer >> 8);
                rp.bytes[i + 1] = static_cast<uint8_t>(answer);
            }
            if (rq.count % 2) rp.bytes[rq.count - 1] = 0;
        }
        log += Frame("rx", kFlagReply, rp.bytes, rp.count);
        for (const plat::EngineReport& r : reports) {
            if (r.event) {
                EngineEvent e = {};
                e.type = r.a;
                e.subtype = r.b;
                Post(eventWrite_, &e, sizeof e, &e.timestamp);
                continue;
            }
            uint8_t b[4] = {static_cast<uint8_t>(r.a >> 8), static_cast<uint8_t>(r.a),
                            static_cast<uint8_t>(r.b >> 8), static_cast<uint8_t>(r.b)};
            log += Frame("rx", kFlagPush, b, 4);
            PushPacket p = {};
            p.size = 4;
            memcpy(p.data, b, 4);
            Post(pushWrite_, &p, sizeof p, &p.timestamp);
        }
        LogFrames(log);
        memcpy(out, &rp, sizeof rp);
        return TRUE;
    }

    BOOL PacketToFrame(void* in, void* out) {
        EnginePacket p;
        memcpy(&p, in, sizeof p);
        if (p.count > ENG_MAX_PACKET_DATA)
            return Fail(ENG_IOCTL_PACKET_TO_FRAME, "packet too long", ENG_ERROR_SEND_COUNT);
        uint8_t packet[1 + ENG_MAX_PACKET_DATA];
        packet[0] = p.flag;
        memcpy(packet + 1, p.data, p.count);
        EngineFrame f = {};
        f.length = plat::EncodeEngineFrame(packet, p.count + 1, f.bytes, ENG_MAX_FRAME);
        if (f.length == 0)
            return Fail(ENG_IOCTL_PACKET_TO_FRAME, "frame too long", ENG_ERROR_SEND_COUNT);
        memcpy(out, &f, sizeof f);
        return TRUE;
    }

    BOOL FrameToPacket(void* in, void* out) {
        EngineFrame f;
        memcpy(&f, in, sizeof f);
        if (f.length > ENG_MAX_FRAME)
            return Fail(ENG_IOCTL_FRAME_TO_PACKET, "frame too long", ENG_ERROR_SEND_COUNT);
        uint8_t packet[1 + ENG_MAX_PACKET_DATA];
        uint32_t length = 0;
        uint32_t err = plat::DecodeEngineFrame(f.bytes, f.length, packet, sizeof packet, &length);
        if (err) return Fail(ENG_IOCTL_FRAME_TO_PACKET, "bad frame", err);
        EnginePacket p = {};
        p.count = length - 1;
        p.flag = packet[0];
        memcpy(p.data, packet + 1, length - 1);
        memcpy(out, &p, sizeof p);
        return TRUE;
    }

    std::string DumpText(DWORD code) {
        std::string t;
        switch (code) {
            case ENG_IOCTL_DUMP_ERROR_LOG:
                t = plat::FormatA("Error log: %u entries\r\n",
                                  static_cast<unsigned>(errors_.size()));
                for (const std::string& e : errors_) t += "  " + e + "\r\n";
                break;
            case ENG_IOCTL_DUMP_OMBRIX:
                t = plat::FormatA("Serial link: formatter %u baud, engine %u baud, %s\r\n",
                                  formatterBaud_, engineBaud_,
                                  formatterBaud_ == engineBaud_ ? "in step" : "out of step");
                break;
            case ENG_IOCTL_DUMP_HISTORY:
                t = plat::FormatA("History: %u exchanges\r\n", exchanges_);
                for (const std::string& h : history_)
                    t += "  " + h.substr(0, h.size() - 1) + "\r\n";
                break;
            default:
                t = plat::FormatA(
                    "Internal state:\r\n  opens %u, debug zones %08X, board %u\r\n", opens_, zones_,
                    static_cast<unsigned>(plat::ProfileInt("drivers.eng1.board_id", 600)));
                t += engine_.Describe();
        }
        return t;
    }

    BOOL Dump(DWORD code, void* in) {
        StateDumpRequest r;
        memcpy(&r, in, sizeof r);
        if (r.size == 0 || !plat::WriteCallerText(r.address, r.size, DumpText(code)))
            return Fail(code, "bad state-dump buffer", QZ_ERROR_GENERIC);
        return TRUE;
    }

    std::mutex lock_;
    plat::EngineModel engine_;
    std::map<uint16_t, uint16_t> answers_;
    std::string fault_;
    bool loopback_ = false;
    HANDLE pushRead_ = nullptr, pushWrite_ = nullptr, eventRead_ = nullptr, eventWrite_ = nullptr;
    uint32_t formatterBaud_ = 9600, engineBaud_ = 9600;
    uint32_t zones_ = 0x0003, opens_ = 0, exchanges_ = 0;
    std::deque<std::string> history_, errors_;
    int linkFd_ = -1;
    std::string linkPath_;
};

class Eng1Open : public plat::RequestOpen<Eng1> {
  public:
    explicit Eng1Open(Eng1* d) : RequestOpen(d), d_(d) { d_->Opened(); }
    void Close() override { d_->Closed(); }

  private:
    Eng1* d_;
};

std::shared_ptr<plat::DeviceOpen> Eng1::Open(DWORD, DWORD, DWORD, DWORD*) {
    return std::make_shared<Eng1Open>(this);
}

}  // namespace

PLAT_REGISTER_DEVICE(kName, "drivers.eng1", true, Eng1);
