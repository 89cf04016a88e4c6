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

class EngineModel {
  public:
    // `colour`: the engine prints colour (a mono engine refuses the colour
    // mode command).
    EngineModel(bool colour, uint16_t id, uint16_t variant);

    // The 16-bit answer to one command word at device time `nowMs`. Status
    // changes the engine reports on its own (command word, status) are added
    // to *pushes.
    uint16_t Answer(uint16_t word, uint64_t nowMs,
                    std::vector<std::pair<uint16_t, uint16_t>>* pushes);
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
    void Advance(uint64_t nowMs, bool sr0Read,
                 std::vector<std::pair<uint16_t, uint16_t>>* pushes);
    uint16_t Status(unsigned n, uint64_t nowMs) const;
    uint16_t Command(uint16_t word, uint64_t nowMs,
                     std::vector<std::pair<uint16_t, uint16_t>>* pushes);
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
};

}  // namespace plat
