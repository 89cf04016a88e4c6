// Installing a large sparse image with Fenwold against simg2img expanding the
// same image, in one run: wall time of each, their ratio (simg2img / Fenwold;
// the target is >= 1.0) and both peak resident sizes. The partition Fenwold
// wrote must equal simg2img's output.
//
//   build/bench/fenwold_install_bench [MiB of the raw image, default 512] [bin dir] [runs, default 5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Builds a sparse test image and a small device directory, then times two child processes on the
// image in turn and checks that they produced the same bytes. Spawn runs a program and returns its
// time, peak memory and exit code, while Sh is used for the shell steps of the final check. The
// two programs find their input through files under one temporary root, which Fenwold gets from
// FORMATTER_ROOT, so the media files and the variable must be in place before the first timed run.
// The exit code depends on the comparison, not on the speed.
extern char** environ;

namespace {

// The status stays -1 when the program could not be started, and is also -1 when a signal ended
// it, so a test against 0 catches both.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Takes the arguments by value because argv needs writable pointers into strings that live until
// the child has been started. The list must end in a null pointer.
Run Spawn(std::vector<std::string> args, const std::string& quietTo = "/dev/null") {
    Run r;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to a file or /dev/null, so a slow terminal does not count in the measured time.
    posix_spawn_file_actions_addopen(&fa, 1, quietTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage ru{};
    // wait4 reports the resources of this one child. The figure for all children together would
    // keep the largest peak of any earlier run.
    wait4(pid, &status, 0, &ru);
    // The time covers starting the process and its exit as well as the work itself.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux gives this value in KiB.
    r.peakKiB = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    // The temporary stream is flushed and closed at the end of the statement, so the next program
    // sees the whole file.
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

// Returns what the command printed. A command that cannot be started gives an empty string, which
// the callers read as 0 or as no match.
std::string Sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// A raw image of 4 KiB blocks: a quarter random, the rest zero runs and runs of
// one repeated word, in runs of up to 1 MiB.
void MakeRaw(const std::string& path, size_t mib) {
    // The fixed seed gives the same image for the same size, so results can be compared between
    // runs.
    std::mt19937 rng(42);
    std::ofstream f(path, std::ios::binary);
    // 256 blocks of 4 KiB make one MiB.
    size_t blocks = mib * 256;
    while (blocks) {
        // A run has 1 to 256 blocks; the last one is cut to what is left, so the image has exactly
        // the size asked for.
        size_t run = std::min<size_t>(blocks, 1 + rng() % 256);
        unsigned kind = rng() % 4;
        std::vector<uint32_t> chunk(run * 1024);
        // Kind 0 is random and kind 1 the repeated word. Kinds 2 and 3 both give zeros, so about
        // half of the runs are zero.
        for (auto& w : chunk) w = kind == 0 ? rng() : kind == 1 ? 0x11223344u : 0;
        f.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 4));
        blocks -= run;
    }
}

void Info(const std::string& dir, const std::string& name, uint64_t size) {
    std::ofstream(dir + "/" + name + ".info")
        << "ImageName: " << name << "\nUnsparseSize: " << size << "\nCompression: disabled\n";
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::string bin = argc > 2 ? argv[2] : "build/bin";
    // atoi gives 0 for text that is not a number, and the lower limit turns that into one run.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    char tmpl[] = "/tmp/fenwold-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string media = root + "/fs/EFI/Fenwold";
    std::filesystem::create_directories(media);
    std::filesystem::create_directories(root + "/uefi/vars");
    // The children get this process's environment, so this must be set before they are spawned.
    setenv("FORMATTER_ROOT", root.c_str(), 1);

    std::printf("making a %zu MiB raw image and its sparse form...\n", mib);
    MakeRaw(root + "/big.raw", mib);
    if (Spawn({"img2simg", root + "/big.raw", media + "/root.img", "4096"}).status != 0) {
        std::fprintf(stderr, "img2simg failed\n");
        return 1;
    }
    // The raw image is no longer needed, as simg2img makes it again from the sparse one.
    std::filesystem::remove(root + "/big.raw");
    // Widened to 64 bits before the shift, so the byte count does not depend on the width of
    // size_t.
    Info(media, "root.img", uint64_t(mib) << 20);
    // The other two images are one block each.
    std::vector<uint8_t> block(4096, 0x5A);
    WriteFile(root + "/small.raw", block.data(), block.size());
    for (const char* n : {"system.img", "cache.img"}) {
        Spawn({"img2simg", root + "/small.raw", media + "/" + n, "4096"});
        Info(media, n, 4096);
    }
    uint8_t pak[288] = {};
    // The third word, 288, is the size of the whole header array.
    uint32_t w[3] = {0x676B7069, 0x00030001, 288};
    std::memcpy(pak, w, 12);
    std::memcpy(pak + 32, "bench", 5);
    // CRC-32 (IEEE 802.3) of the header with its field zero.
    uint32_t crc = 0xFFFFFFFFu;
    // Runs over all 288 bytes while bytes 12 to 15 are still zero; the result is stored there
    // afterwards. Storing it earlier would change the sum.
    for (uint8_t b : pak) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    std::memcpy(pak + 12, &crc, 4);
    WriteFile(media + "/pak.hdr", pak, sizeof pak);
    const uint8_t enable[5] = {7, 0, 0, 0, 1};
    WriteFile(root + "/uefi/vars/AndroidEnableEx-ef288383-8630-4953-ad00-c3508d8beaf4", enable, 5);
    std::printf("sparse image: %llu bytes\n",
                static_cast<unsigned long long>(std::filesystem::file_size(media + "/root.img")));

    // Turn about, several times; the fastest run of each counts (the first
    // also warms the page cache). Fenwold installs afresh each time (the
    // store is made anew).
    Run peer, ours;
    std::vector<double> peerTimes, ourTimes;
    for (int i = 0; i < runs; ++i) {
        std::filesystem::remove(root + "/peer.raw");
        Run p = Spawn({"simg2img", media + "/root.img", root + "/peer.raw"});
        std::filesystem::remove_all(root + "/stores");
        Run o = Spawn({bin + "/Fenwold"});
        // The first run is taken without a comparison, because the initial time of 0 would beat
        // every real one.
        if (i == 0 || p.seconds < peer.seconds) peer = p;
        if (i == 0 || o.seconds < ours.seconds) ours = o;
        peerTimes.push_back(p.seconds);
        ourTimes.push_back(o.seconds);
    }
    std::sort(peerTimes.begin(), peerTimes.end());
    std::sort(ourTimes.begin(), ourTimes.end());
    if (peer.status != 0 || ours.status != 0) {
        std::fprintf(stderr, "simg2img exit %d, Fenwold exit %d\n", peer.status, ours.status);
        return 1;
    }

    // The gate: root.img's partition holds what simg2img made.
    const std::string store = root + "/stores/DSK1.img";
    std::string dump = Sh("sfdisk --dump '" + store + "' | sed -nE 's/.*start= *([0-9]+).*/\\1/p'");
    // strtoull stops at the first line end, so this is the start sector of the first partition
    // listed.
    const uint64_t super = std::strtoull(dump.c_str(), nullptr, 10);
    const std::string head = root + "/super-head.img";
    // Copies the first 8192 sectors, 4 MiB, of that partition to a file of their own, so sfdisk
    // can read the partition table inside it.
    Sh("dd if='" + store + "' of='" + head + "' bs=512 skip=" + std::to_string(super) +
       " count=8192 status=none");
    // This start sector counts from the beginning of the outer partition, not of the store, so the
    // two are added below.
    const uint64_t first = std::strtoull(
        Sh("sfdisk --dump '" + head + "' | sed -nE 's/.*start= *([0-9]+).*/\\1/p' | head -1").c_str(),
        nullptr, 10);
    // With starts of, say, 2048 and 2048, the data begins at 4096 * 512 = 2,097,152 bytes.
    // skip_bytes makes dd count the skip in bytes although it reads in 1 MiB blocks. The length
    // limit lets the partition be larger than the image.
    const std::string cmp = "cmp -n " + std::to_string(uint64_t(mib) << 20) + " '" + root +
                            "/peer.raw' <(dd if='" + store + "' bs=1M iflag=skip_bytes skip=" +
                            std::to_string((super + first) * 512) + " status=none) >/dev/null && echo same";
    // The <( ) form needs bash, while popen runs sh. Equality must be reported by the word itself,
    // so a step that fails without output counts as different.
    const bool same = Sh("bash -c \"" + cmp + "\"").find("same") != std::string::npos;

    std::printf("%d runs each; fastest (median)\n", runs);
    // The middle of the sorted times is the median. An even number of runs gives the upper of the
    // two middle ones: with 4 runs, the third.
    std::printf("simg2img: %.3f s (%.3f s), peak RSS %ld KiB\n", peer.seconds,
                peerTimes[peerTimes.size() / 2], peer.peakKiB);
    std::printf("Fenwold : %.3f s (%.3f s), peak RSS %ld KiB\n", ours.seconds,
                ourTimes[ourTimes.size() / 2], ours.peakKiB);
    std::printf("time ratio simg2img/Fenwold = %.2f, of the medians %.2f (target >= 1.0)\n",
                peer.seconds / ours.seconds,
                peerTimes[peerTimes.size() / 2] / ourTimes[ourTimes.size() / 2]);
    std::printf("partition equals simg2img output: %s\n", same ? "yes" : "NO");
    // FENWOLD_BENCH_KEEP=1 keeps the device for a closer look.
    if (getenv("FENWOLD_BENCH_KEEP")) std::printf("device kept in %s\n", root.c_str());
    else std::filesystem::remove_all(root);
    return same ? 0 : 1;
}
