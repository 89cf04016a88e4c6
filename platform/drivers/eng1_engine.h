// The print engine behind the simulated engine serial driver: it answers
// status requests (SRn) and engine commands (EECn) as an engine does while it
// warms up, takes page reservations, starts and moves pages, sleeps and wakes.
// Time is the platform's device clock, so the profile's time scale shortens
// every phase.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// What the engine reports on its own: a push packet (a = the command word,
// b = its status) or an event (a = type, b = subtype).
struct EngineReport {
    bool event;
    uint16_t a, b;
};

// Event types of the engine's own events: pages (subtypes below).
constexpr uint16_t kEnginePageEvent = 2;
constexpr uint16_t kPageStarted = 1, kPageDelivered = 2;

class EngineModel {
  public:
    // `colour`: the engine prints colour (a mono engine refuses the colour
    // mode command).
    EngineModel(bool colour, uint16_t id, uint16_t variant);

    // The 16-bit answer to one command word at device time `nowMs`. What the
    // engine reports on its own is added to *reports, once EEC53 has enabled
    // its reporting.
    uint16_t Answer(uint16_t word, uint64_t nowMs, std::vector<EngineReport>* reports);
    // The engine's state, for the driver's internal-state dump.
    std::string Describe() const;

    static constexpr uint16_t kRefused = 0xA000;

  private:
    enum class Phase { Handshake, Warming, Ready, Sleeping };
    struct Page {
        unsigned id;
        uint64_t started;
    };

    // `sr0Read`: the word being answered is SR0.
    void Advance(uint64_t nowMs, bool sr0Read, std::vector<EngineReport>* reports);
    uint16_t Status(unsigned n, uint64_t nowMs) const;
    uint16_t Command(uint16_t word, uint64_t nowMs, std::vector<EngineReport>* reports);
    void Report(std::vector<EngineReport>* reports, EngineReport r) const {
        if (reporting_) reports->push_back(r);
    }
    bool Ready() const { return phase_ == Phase::Ready; }
    bool TrayHasMedia(unsigned tray) const;

    bool colour_;
    uint16_t id_, variant_;
    Phase phase_ = Phase::Handshake;
    uint64_t warmStart_ = 0;
    uint64_t pendingUntil_[16] = {};  // SR80: reservation k's bit is set until then
    std::deque<unsigned> reserved_;   // reservations not yet started, oldest first
    std::deque<Page> moving_;         // pages in the paper path
    uint64_t receivingUntil_ = 0;     // SR3's receive-print bit is set until then
    bool attention_ = false;          // SR123 attention, cleared by EEC60
    unsigned tray_ = 2;
    unsigned pagesPrinted_ = 0;
    bool monoMode_ = false;
    bool reporting_ = false;  // EEC53 seen: status changes are pushed
};

}  // namespace plat
