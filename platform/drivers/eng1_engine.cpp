// The simulated print engine (see eng1_engine.h).
#include "eng1_engine.h"

#include "platform/format.h"

namespace plat {

namespace {

// Phases of the warm-up after the handshake, in device milliseconds.
constexpr uint64_t kWarmStep = 1000;
constexpr uint64_t kWarmTotal = 3 * kWarmStep;
// The engine takes this long to accept a reservation (its SR80 bit is set
// meanwhile). A page sets the receive-print bit for this long after its start, and
// leaves the paper path (its reservation done) after this long.
constexpr uint64_t kReserveMs = 300;
constexpr uint64_t kReceiveMs = 800;
constexpr uint64_t kPageMs = 1500;
constexpr unsigned kMaxPending = 8;
constexpr uint16_t kSr100 = 0x00C8;  // the word of SR100 as pushes carry it

bool OddParity(uint16_t w) { return __builtin_popcount(w) % 2 == 1; }

// Media in trays 2 to 5 (SR40 to SR43, bits 0x7E): paper in trays 2 and 3.
const uint16_t kTrays[4] = {0x0006, 0x0002, 0x0000, 0x0000};

}  // namespace

EngineModel::EngineModel(bool colour, uint16_t id, uint16_t variant)
    : colour_(colour), id_(id), variant_(variant) {}

bool EngineModel::TrayHasMedia(unsigned tray) const {
    return tray >= 2 && tray <= 5 && (kTrays[tray - 2] & 0x7E) != 0;
}

void EngineModel::Advance(uint64_t now, bool sr0Read, std::vector<EngineReport>* reports) {
    // The warm-up ends when SR0 is next read after its time: a poll that
    // read SR0 as not ready then sees the rest of the warming status, never
    // half of each.
    if (phase_ == Phase::Warming && now >= warmStart_ + kWarmTotal && sr0Read) {
        phase_ = Phase::Ready;
        Report(reports, {false, kSr100, 0x0000});
    }
    while (!moving_.empty() && now >= moving_.front().started + kPageMs) {
        moving_.pop_front();
        ++pagesPrinted_;
        Report(reports, {true, kEnginePageEvent, kPageDelivered});
        Report(reports, {false, kSr100, 0x0000});
    }
}

uint16_t EngineModel::Status(unsigned n, uint64_t now) const {
    const bool warming = phase_ != Phase::Ready;
    switch (n) {
        case 0:
            return Ready() ? 0x4000 : 0x0000;
        case 1:
            if (phase_ == Phase::Sleeping) return 0x1800;
            return warming ? 0x1000 : 0x0000;
        case 2:
            return static_cast<uint16_t>((warming ? 0x10 : 0) | (attention_ ? 0x02 : 0));
        case 3:
            return now < receivingUntil_ ? 0x2000 : 0x0000;
        case 10:
            return warming ? 0x2000 : 0x0000;
        case 15:
            if (phase_ == Phase::Handshake || phase_ == Phase::Sleeping) return 0x0202;
            if (phase_ == Phase::Warming) {
                uint64_t t = now - warmStart_;
                return t < kWarmStep ? 0x0200 : t < 2 * kWarmStep ? 0x0300 : 0x0400;
            }
            return 0x0000;
        case 31:
            return attention_ ? 0x0080 : 0x0000;
        case 40:
        case 41:
        case 42:
        case 43:
            return kTrays[n - 40];
        case 73:
            return id_;
        case 74:
            return variant_;
        case 80: {
            uint16_t bits = 0;
            for (unsigned k = 0; k < 16; ++k)
                if (now < pendingUntil_[k]) bits = static_cast<uint16_t>(bits | (1u << k));
            return bits;
        }
        case 123:
            return attention_ ? 0x0440 : 0x0000;
        case 1020:
            return static_cast<uint16_t>(pagesPrinted_);
        default:
            return 0x0000;
    }
}

uint16_t EngineModel::Command(uint16_t word, uint64_t now, std::vector<EngineReport>* reports) {
    const unsigned high = word >> 8;
    const unsigned arg = (word & 0xFF) >> 1;
    switch (high) {
        case 0x20: {  // EEC50: reserve a page
            if (arg == 0 || arg > 15 || now < pendingUntil_[arg] ||
                reserved_.size() + moving_.size() >= kMaxPending)
                return kRefused;
            pendingUntil_[arg] = now + kReserveMs;
            reserved_.push_back(arg);
            return word;
        }
        case 0x22:  // EEC52: the start-up handshake, which also wakes the engine
            if (phase_ == Phase::Handshake || phase_ == Phase::Sleeping) {
                phase_ = Phase::Warming;
                warmStart_ = now;
            }
            return word;
        case 0x23:  // EEC53: the engine reports its status changes from now on
            reporting_ = true;
            return word;
        case 0x24:  // EEC54: tray selection (0x7F: automatic)
            if (arg == 0x7F) return word;
            if ((arg - 1) % 8 != 0 || !TrayHasMedia((arg - 1) / 8)) return kRefused;
            tray_ = (arg - 1) / 8;
            return word;
        case 0x2A:
            attention_ = false;
            return word;  // EEC60: attention seen
        case 0x2B:        // EEC61: deep sleep
            if (!moving_.empty()) return kRefused;
            phase_ = Phase::Sleeping;
            return word;
        case 0x2D:
            return word;  // EEC63: measurement acknowledged
        case 0x54:
            return word;  // EEC9
        case 0x60: {      // EEC12: start the oldest reservation's page
            if (!Ready() || now < receivingUntil_ || reserved_.empty()) return kRefused;
            moving_.push_back({reserved_.front(), now});
            reserved_.pop_front();
            receivingUntil_ = now + kReceiveMs;
            attention_ = true;
            Report(reports, {true, kEnginePageEvent, kPageStarted});
            Report(reports, {false, kSr100, 0x0002});
            return word;
        }
        case 0xA4:  // EEC30: colour (0xA403 on the wire) or mono (0xA400) mode
            if ((word & 0xFE) == 0x02) {
                if (!colour_) return kRefused;
                monoMode_ = false;
            } else {
                monoMode_ = true;
            }
            return word;
        default:
            return kRefused;
    }
}

uint16_t EngineModel::Answer(uint16_t word, uint64_t now, std::vector<EngineReport>* reports) {
    Advance(now, word == 0x0001, reports);
    // A word with a parity error is refused whatever it asks.
    if (!OddParity(word)) return kRefused;
    if (word < 0x0800) return Status(word >> 1, now);
    return Command(word, now, reports);
}

std::string EngineModel::Describe() const {
    static const char* const kPhases[] = {"waiting for the start-up handshake", "warming up",
                                          "ready", "sleeping"};
    return FormatA(
        "  engine: %s, %s engine in %s mode, id %04X variant %04X\r\n"
        "  reservations %u not started, %u moving, tray %u\r\n"
        "  pages printed %u, attention %s\r\n",
        kPhases[static_cast<int>(phase_)], colour_ ? "colour" : "mono",
        monoMode_ || !colour_ ? "mono" : "colour", id_, variant_,
        static_cast<unsigned>(reserved_.size()), static_cast<unsigned>(moving_.size()), tray_,
        pagesPrinted_, attention_ ? "set" : "clear");
}

}  // namespace plat
