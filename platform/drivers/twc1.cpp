// The simulated engine link driver "TWC1:".
//
// Towards its caller it behaves as the link does: setup attaches the driver as
// writer to the two message queues the caller created and sets the baud rate,
// which lands in the low byte of the link's configuration register; written
// engine messages go to the history and, with `acknowledge` set and a receive
// queue attached, the engine acknowledges each with a short message (off by
// default: a quiet engine leaves the receive queue to the queue loopback test,
// which reads back only what it injected); injected messages and raw
// events loop back into the queues; power domains and the line termination
// keep their states; four state dumps write text into the caller's buffer.
// Every buffer and size is checked; addresses are read through the checked
// copy, so a bad one fails the request instead of the driver.
//
// Profile keys (device.toml):
//   [drivers.twc1] header_revision = 3   the interface revision it accepts
//                  acknowledge = false   true: the engine acknowledges each message
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/caller_memory.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/devmgr.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/msgqueue.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/state_dump.h"
#include "platform/twc.h"

namespace {

const char16_t kName[] = u"TWC1:";

plat::ProfileKey kKeyRevision("drivers.twc1.header_revision", plat::KeyType::Int);
plat::ProfileKey kKeyAck("drivers.twc1.acknowledge", plat::KeyType::Bool);

plat::ManagedDriver s_managed(kName, u"Tarnway.dll", u"Drivers\\QZ\\Print\\Tarnway",
                              "drivers.twc1");
plat::DefaultRegistry s_registry(
    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\Print\\Tarnway]\n"
    "\"Dll\"=\"Tarnway.dll\"\n"
    "\"Prefix\"=\"TWC\"\n"
    "\"Index\"=dword:00000001\n"
    "\"DeviceID\"=dword:00005457\n"
    "\"Order\"=dword:00000020\n"
    "\"FriendlyName\"=\"Tarnway engine link\"\n"
    "\"LinkConfig\"=hex:07,1c,a5,00\n");

constexpr uint32_t kInitialRegister = 0x00A51C07;  // 500 kBd
constexpr uint32_t kMaxPayload = 64;
constexpr uint32_t kMaxFlowBytes = 8;
constexpr size_t kHistoryKeep = 64;
constexpr size_t kErrorKeep = 64;

// The low byte of the configuration register for each rate the link runs at.
bool BaudCode(uint32_t baud, uint8_t* code) {
    switch (baud) {
        case 1000000:
            *code = 0x03;
            return true;
        case 500000:
            *code = 0x07;
            return true;
        case 250000:
            *code = 0x0F;
            return true;
        case 125000:
            *code = 0x1F;
            return true;
        default:
            return false;
    }
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += plat::FormatA(i ? " %02X" : "%02X", p[i]);
    return s;
}

class Twc1 : public plat::Device {
  public:
    Twc1() = default;
    ~Twc1() override {
        if (rxQueue_) CloseMsgQueue(rxQueue_);
        if (errorQueue_) CloseMsgQueue(errorQueue_);
    }
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<plat::RequestOpen<Twc1>>(this);
    }

    BOOL Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        std::lock_guard<std::mutex> g(lock_);
        if (returned) *returned = 0;
        switch (code) {
            case TW_IOCTL_SETUP:
                return Setup(in, inSize);
            case TW_IOCTL_WRITE:
                return Write(in, inSize);
            case TW_IOCTL_POWER:
                return Power(in, inSize);
            case TW_IOCTL_TERMINATION:
                return Termination(in, inSize);
            case TW_IOCTL_HEADER_REVISION:
                return Header(in, inSize, out, outSize, returned);
            case TW_IOCTL_RESET_CAN_ERRORS:
                canRx_ = canTx_ = 0;
                return TRUE;
            case TW_IOCTL_LINK_INFO:
                return LinkInfo(out, outSize, returned);
            case TW_IOCTL_DUMP_ERROR_LOG:
            case TW_IOCTL_DUMP_OMBRIX:
            case TW_IOCTL_DUMP_HISTORY:
            case TW_IOCTL_DUMP_INTERNAL:
                return Dump(code, in, inSize);
            case TW_IOCTL_INJECT_MESSAGE:
                return InjectMessage(in, inSize);
            case TW_IOCTL_INJECT_EVENT:
                return InjectEvent(in, inSize);
            default:
                return Fail(code, "unrecognized request", QZ_ERROR_UNRECOGNIZED_IOCTL);
        }
    }

  private:
    BOOL Fail(DWORD code, const char* why, DWORD error) {
        errors_.push_back(plat::FormatA("%08u ioctl %08X: %s (%08X)",
                                        static_cast<unsigned>(plat::DeviceMillis()), code, why,
                                        error));
        if (errors_.size() > kErrorKeep) errors_.pop_front();
        SetLastError(error);
        return FALSE;
    }

    template <class T>
    bool Take(void* in, DWORD inSize, T* record) {
        if (!in || inSize != sizeof(T)) return false;
        std::memcpy(record, in, sizeof(T));
        return true;
    }

    // Attaches as writer to a caller's queue; 0 keeps the current one.
    bool Attach(uint32_t handle, HANDLE* slot) {
        if (handle == 0) return true;
        MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 0, 0, FALSE};
        HANDLE w =
            OpenMsgQueue(nullptr, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), &o);
        if (!w) return false;
        if (*slot) CloseMsgQueue(*slot);
        *slot = w;
        return true;
    }

    BOOL Setup(void* in, DWORD inSize) {
        TWSetupIoctl r;
        if (!Take(in, inSize, &r))
            return Fail(TW_IOCTL_SETUP, "bad setup record", QZ_ERROR_GENERIC);
        uint8_t baudCode = 0;
        if (r.baudRate != 0 && !BaudCode(r.baudRate, &baudCode))
            return Fail(TW_IOCTL_SETUP, "unsupported baud rate", TW_ERROR_UNSUPPORTED_BAUD);
        if (r.flowCount > kMaxFlowBytes)
            return Fail(TW_IOCTL_SETUP, "too many flow-control bytes", QZ_ERROR_GENERIC);
        uint8_t flow[kMaxFlowBytes] = {};
        if (r.flowCount && !plat::ReadCallerMemory(r.flowBytes, flow, r.flowCount))
            return Fail(TW_IOCTL_SETUP, "bad flow-control address", QZ_ERROR_GENERIC);
        HANDLE rx = rxQueue_, err = errorQueue_;
        if (!Attach(r.rxQueue, &rx))
            return Fail(TW_IOCTL_SETUP, "receive queue is no message queue", QZ_ERROR_GENERIC);
        if (!Attach(r.errorQueue, &err)) {
            if (rx != rxQueue_) CloseMsgQueue(rx);
            return Fail(TW_IOCTL_SETUP, "error queue is no message queue", QZ_ERROR_GENERIC);
        }
        rxQueue_ = rx;
        errorQueue_ = err;
        if (r.baudRate) {
            baud_ = r.baudRate;
            register_ = (register_ & ~0xFFu) | baudCode;
        }
        if (r.flowCount) {
            flowCount_ = r.flowCount;
            std::memcpy(flow_, flow, sizeof flow_);
        }
        return TRUE;
    }

    BOOL Write(void* in, DWORD inSize) {
        TWWriteIoctl r;
        if (!Take(in, inSize, &r))
            return Fail(TW_IOCTL_WRITE, "bad write record", QZ_ERROR_GENERIC);
        if (r.length > kMaxPayload)
            return Fail(TW_IOCTL_WRITE, "payload too long", QZ_ERROR_GENERIC);
        uint8_t payload[kMaxPayload];
        if (r.length && !plat::ReadCallerMemory(r.payload, payload, r.length))
            return Fail(TW_IOCTL_WRITE, "bad payload address", QZ_ERROR_GENERIC);
        if (!(power_ & 1)) {
            ++canTx_;
            return Fail(TW_IOCTL_WRITE, "power domain 1 is off", QZ_ERROR_GENERIC);
        }
        history_.push_back(plat::FormatA(
            "%08u tx id=%04X A=%02X B=%02X len=%u: %s", static_cast<unsigned>(plat::DeviceMillis()),
            r.messageId, r.paramA, r.paramB, r.length, Hex(payload, r.length).c_str()));
        if (history_.size() > kHistoryKeep) history_.pop_front();
        ++sent_;
        if (rxQueue_ && plat::ProfileBool("drivers.twc1.acknowledge", false)) {
            // The engine's acknowledgement: the message id with its top bit set
            // and the two parameters.
            uint8_t ack[4] = {static_cast<uint8_t>(r.messageId & 0xFF),
                              static_cast<uint8_t>((r.messageId >> 8) | 0x80), r.paramB, r.paramA};
            if (WriteMsgQueue(rxQueue_, ack, sizeof ack, 0, 0)) ++received_;
        }
        return TRUE;
    }

    BOOL Power(void* in, DWORD inSize) {
        TWPowerRequest r;
        if (!Take(in, inSize, &r) || (r.domain != 1 && r.domain != 2) || r.on > 1)
            return Fail(TW_IOCTL_POWER, "bad power request", QZ_ERROR_GENERIC);
        uint32_t bit = r.domain == 1 ? 1u : 2u;
        power_ = r.on ? power_ | bit : power_ & ~bit;
        return TRUE;
    }

    BOOL Termination(void* in, DWORD inSize) {
        uint8_t on;
        if (!Take(in, inSize, &on) || on > 1)
            return Fail(TW_IOCTL_TERMINATION, "bad termination request", QZ_ERROR_GENERIC);
        termination_ = on;
        return TRUE;
    }

    BOOL Header(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        uint32_t words[2];
        if (!Take(in, inSize, &words) || !out || outSize != sizeof words)
            return Fail(TW_IOCTL_HEADER_REVISION, "bad revision record", QZ_ERROR_GENERIC);
        uint32_t mine = static_cast<uint32_t>(
            plat::ProfileInt("drivers.twc1.header_revision", TW_HEADER_REVISION));
        words[1] = mine;
        std::memcpy(out, words, sizeof words);
        if (returned) *returned = sizeof words;
        if (words[0] != mine)
            return Fail(TW_IOCTL_HEADER_REVISION, "incompatible header revision", QZ_ERROR_GENERIC);
        return TRUE;
    }

    BOOL LinkInfo(void* out, DWORD outSize, DWORD* returned) {
        if (!out || outSize != sizeof(TWLinkInfo))
            return Fail(TW_IOCTL_LINK_INFO, "bad link information buffer", QZ_ERROR_GENERIC);
        TWLinkInfo info{};
        info.size = sizeof info;
        info.baudRate = baud_;
        info.configRegister = register_;
        info.powerDomains = power_;
        info.termination = termination_;
        info.canRxErrors = canRx_;
        info.canTxErrors = canTx_;
        info.messagesSent = sent_;
        info.messagesReceived = received_;
        info.eventsDelivered = events_;
        std::memcpy(out, &info, sizeof info);
        if (returned) *returned = sizeof info;
        return TRUE;
    }

    std::string DumpText(DWORD code) {
        std::string t;
        switch (code) {
            case TW_IOCTL_DUMP_ERROR_LOG:
                t = plat::FormatA("Error log: %u entries\r\n",
                                  static_cast<unsigned>(errors_.size()));
                for (const std::string& e : errors_) t += "  " + e + "\r\n";
                break;
            case TW_IOCTL_DUMP_OMBRIX:
                t = plat::FormatA("Link partner: %s, protocol 2.4, node 0x21\r\n",
                                  (power_ & 1) ? "online" : "offline");
                t += plat::FormatA("  baud %u, termination %s, flow-control bytes %u\r\n", baud_,
                                   termination_ ? "on" : "off", flowCount_);
                break;
            case TW_IOCTL_DUMP_HISTORY:
                t = plat::FormatA("History: %u messages sent\r\n", sent_);
                for (const std::string& h : history_) t += "  " + h + "\r\n";
                break;
            default:
                t = plat::FormatA(
                    "Internal state:\r\n  baud %u\r\n  config register %08X\r\n"
                    "  power domain 1 %s, domain 2 %s\r\n  termination %s\r\n"
                    "  CAN errors rx %u tx %u\r\n  queues rx %s error %s\r\n"
                    "  messages sent %u received %u, events %u\r\n",
                    baud_, register_, (power_ & 1) ? "on" : "off", (power_ & 2) ? "on" : "off",
                    termination_ ? "on" : "off", canRx_, canTx_, rxQueue_ ? "attached" : "none",
                    errorQueue_ ? "attached" : "none", sent_, received_, events_);
        }
        return t;
    }

    BOOL Dump(DWORD code, void* in, DWORD inSize) {
        StateDumpRequest r;
        if (!Take(in, inSize, &r) || r.size == 0)
            return Fail(code, "bad state-dump request", QZ_ERROR_GENERIC);
        if (!plat::WriteCallerText(r.address, r.size, DumpText(code)))
            return Fail(code, "bad state-dump buffer", QZ_ERROR_GENERIC);
        return TRUE;
    }

    BOOL InjectMessage(void* in, DWORD inSize) {
        TWInjectMessage r;
        if (!Take(in, inSize, &r) || r.length == 0)
            return Fail(TW_IOCTL_INJECT_MESSAGE, "bad inject record", QZ_ERROR_GENERIC);
        if (!rxQueue_) return Fail(TW_IOCTL_INJECT_MESSAGE, "no receive queue", QZ_ERROR_GENERIC);
        MSGQUEUEINFO qi{sizeof qi};
        if (!GetMsgQueueInfo(rxQueue_, &qi) || r.length > qi.cbMaxMessage)
            return Fail(TW_IOCTL_INJECT_MESSAGE, "message longer than the queue takes",
                        QZ_ERROR_GENERIC);
        std::string bytes(r.length, '\0');
        if (!plat::ReadCallerMemory(r.message, bytes.data(), r.length))
            return Fail(TW_IOCTL_INJECT_MESSAGE, "bad message address", QZ_ERROR_GENERIC);
        if (!WriteMsgQueue(rxQueue_, bytes.data(), r.length, 0, 0))
            return Fail(TW_IOCTL_INJECT_MESSAGE, "receive queue refused", QZ_ERROR_GENERIC);
        ++received_;
        return TRUE;
    }

    BOOL InjectEvent(void* in, DWORD inSize) {
        TWInjectEvent r;
        if (!Take(in, inSize, &r))
            return Fail(TW_IOCTL_INJECT_EVENT, "bad event record", QZ_ERROR_GENERIC);
        if (!errorQueue_) return Fail(TW_IOCTL_INJECT_EVENT, "no error queue", QZ_ERROR_GENERIC);
        uint64_t now = plat::DeviceMicros();
        TWEventMessage e{r.word1, r.word2, static_cast<uint32_t>(now),
                         static_cast<uint32_t>(now >> 32)};
        if (!WriteMsgQueue(errorQueue_, &e, sizeof e, 0, 0))
            return Fail(TW_IOCTL_INJECT_EVENT, "error queue refused", QZ_ERROR_GENERIC);
        ++events_;
        return TRUE;
    }

    std::mutex lock_;
    HANDLE rxQueue_ = nullptr, errorQueue_ = nullptr;  // write ends
    uint32_t baud_ = 500000;
    uint32_t register_ = kInitialRegister;
    uint32_t power_ = 3;
    uint32_t termination_ = 1;
    uint32_t canRx_ = 0, canTx_ = 0;
    uint32_t sent_ = 0, received_ = 0, events_ = 0;
    uint8_t flowCount_ = 0;
    uint8_t flow_[kMaxFlowBytes] = {};
    std::deque<std::string> history_, errors_;
};

}  // namespace

PLAT_REGISTER_DEVICE(kName, "drivers.twc1", true, Twc1);
