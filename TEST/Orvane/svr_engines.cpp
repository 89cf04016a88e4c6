// The beam map of each print engine.
#include "svr_engines.h"

namespace {

// Dual-beam colour engines drive two beams per plane, quad-beam engines four,
// mono engines the black plane only. Vornik-style engines put black on beams 0
// and 1 (and 8, 9); Quessa-style engines pair beam b with b + 4 and, with four
// beams, add 2b + 8 and 2b + 9. The Quessa new-beams engine is wired to the
// upper eight beams: its planes start at beam 8, as its static page numbers them.
constexpr SvrBeamMap kVornik = {{2, 3, -1, -1}, {4, 5, -1, -1}, {6, 7, -1, -1}, {0, 1, -1, -1}};
constexpr SvrBeamMap kVornikQuad = {{2, 3, 10, 11}, {4, 5, 12, 13}, {6, 7, 14, 15}, {0, 1, 8, 9}};
constexpr SvrBeamMap kQuessa = {{0, 4, -1, -1}, {1, 5, -1, -1}, {2, 6, -1, -1}, {3, 7, -1, -1}};
constexpr SvrBeamMap kQuessaNewBeams = {
    {8, 12, -1, -1}, {9, 13, -1, -1}, {10, 14, -1, -1}, {11, 15, -1, -1}};
constexpr SvrBeamMap kQuessaQuad = {{0, 4, 8, 9}, {1, 5, 10, 11}, {2, 6, 12, 13}, {3, 7, 14, 15}};
constexpr SvrBeamMap kMonoDual = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, -1, -1}};
constexpr SvrBeamMap kMonoQuad = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 2, 3}};

constexpr bool WellFormed(const SvrBeamMap& map) {
    for (const auto& row : map) {
        bool ended = false;
        for (int8_t b : row) {
            if (b >= 16 || (b >= 0 && ended)) return false;
            ended = ended || b < 0;
        }
    }
    return true;
}
static_assert(WellFormed(kVornik) && WellFormed(kVornikQuad) && WellFormed(kQuessa) &&
              WellFormed(kQuessaNewBeams) && WellFormed(kQuessaQuad) && WellFormed(kMonoDual) &&
              WellFormed(kMonoQuad));

}  // namespace

const SvrBeamMap& svrEngineBeamMap(SvrEngine engine) {
    switch (engine) {
        case SvrEngine::Vornik:
        case SvrEngine::Zimmet:
            return kVornik;
        case SvrEngine::VornikQuad:
            return kVornikQuad;
        case SvrEngine::Quessa:
            return kQuessa;
        case SvrEngine::QuessaNewBeams:
            return kQuessaNewBeams;
        case SvrEngine::QuessaQuad:
        case SvrEngine::LemmickBroltQuad:
            return kQuessaQuad;
        case SvrEngine::Ulvo:
            return kMonoDual;
        case SvrEngine::MonoQuad:
            return kMonoQuad;
    }
    return kVornik;
}
