// The fuzz target without a fuzzing engine: replays the inputs named on the
// command line (files, or folders of files), and with -runs=N also runs N
// mutations of them from a fixed seed, so a fixed-length fuzz run is the same
// in every build. With FUZZ_LAST_INPUT set, each input is first written to
// that file, so the one a crash stopped at can be kept.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// A linear congruential generator whose sequence depends only on s. The shift by 33 keeps the
// upper 31 bits, as the low bits of such a generator repeat with short periods.
struct Rng {
    uint64_t s;
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    // Gives 0 to n - 1, and 0 for n = 0 instead of dividing by zero.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// Applies one to four random edits to b in place. The corpus must hold at least one entry, because
// the splice case indexes it without a check; main sees to that. b must be a copy, not a corpus
// element, since it may be spliced with any of them.
void Mutate(Bytes& b, const std::vector<Bytes>& corpus, Rng& rng) {
    static const uint32_t kInteresting[] = {
        0,    1,     2,      3,       4,          15,         16,         64,         244,  0x7F,
        0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 1010, 1080};
    int steps = 1 + static_cast<int>(rng.Below(4));
    for (int i = 0; i < steps; i++) {
        switch (rng.Below(6)) {
            case 0:
                if (!b.empty()) b[rng.Below(b.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
                break;
            case 1:
                if (b.size() >= 4) {
                    uint32_t v = kInteresting[rng.Below(sizeof(kInteresting) / 4)];
                    // Taking size - 3 as the bound leaves room for four bytes, and the mask rounds
                    // down to a word boundary. With 10 bytes the draw is 0 to 6, so the write
                    // starts at 0 or 4.
                    std::memcpy(&b[rng.Below(static_cast<uint32_t>(b.size() - 3)) & ~3u], &v, 4);
                }
                break;
            case 2:
                // The new size is below the old one, so this step always shortens the input,
                // possibly to nothing.
                if (!b.empty()) b.resize(rng.Below(static_cast<uint32_t>(b.size())));
                break;
            case 3: {
                // The + 1 allows insertion at the very end, and also into an empty input.
                size_t at = rng.Below(static_cast<uint32_t>(b.size() + 1));
                b.insert(b.begin() + at, rng.Below(64), static_cast<uint8_t>(rng.Next()));
                break;
            }
            case 4: {
                const Bytes& other = corpus[rng.Below(static_cast<uint32_t>(corpus.size()))];
                if (other.empty()) break;
                size_t from = rng.Below(static_cast<uint32_t>(other.size()));
                // The length runs from 1 to what is left after from, so the copied range never
                // passes the end of other.
                size_t len = rng.Below(static_cast<uint32_t>(other.size() - from)) + 1;
                b.insert(b.begin() + rng.Below(static_cast<uint32_t>(b.size() + 1)),
                         other.begin() + from, other.begin() + from + len);
                break;
            }
            default:
                if (b.size() >= 8) {
                    // A message header with an identifier the server knows.
                    uint32_t ids[] = {1001, 1002, 1004, 1005,   1009,  1010,
                                      1046, 1068, 1080, 200000, 200006};
                    uint32_t id = ids[rng.Below(sizeof(ids) / 4)];
                    // Keeps eight bytes from the chosen offset inside the input, so a size word
                    // follows the identifier. In 20 bytes, the last possible place is offset 12.
                    std::memcpy(&b[rng.Below(static_cast<uint32_t>(b.size() - 7)) & ~3u], &id, 4);
                }
        }
        // Capped after each step, so repeated insertions can't grow an input past 65536 bytes.
        if (b.size() > (1u << 16)) b.resize(1u << 16);
    }
}

void Run(const Bytes& b) {
    if (const char* keep = std::getenv("FUZZ_LAST_INPUT")) {
        // The temporary stream is closed at the end of this statement, before the target runs, so
        // a crash doesn't lose buffered bytes. Each input replaces the previous one.
        std::ofstream(keep, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    LLVMFuzzerTestOneInput(b.data(), b.size());
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 0;
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; i++) {
        // May stand anywhere among the arguments; if it is repeated, the last one counts.
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            runs = std::strtol(argv[i] + 6, nullptr, 10);
            continue;
        }
        std::filesystem::path p(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p)) files.push_back(e.path());
            // Directory iteration has no specified order. Sorting fixes which index each input
            // gets, and so which one a random draw picks.
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(p);
        }
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
        }
    }
    // With no inputs, one empty entry still gives the target a run and the mutations a starting
    // point.
    if (corpus.empty()) corpus.emplace_back();
    for (const Bytes& b : corpus) Run(b);
    Rng rng{0x5EED};
    for (long r = 0; r < runs; r++) {
        // Copied because Mutate edits in place and the corpus must stay unchanged for later
        // rounds.
        Bytes b = corpus[rng.Below(static_cast<uint32_t>(corpus.size()))];
        Mutate(b, corpus, rng);
        Run(b);
    }
    std::printf("%zu inputs replayed, %ld mutations run\n", corpus.size(), runs);
    return 0;
}
