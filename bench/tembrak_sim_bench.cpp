// Tembrak's FileSimulation against fio's replay of the same trace, in one run.
//
// A scratch device gets one store with a mounted volume \Customer. A trace of
// a print job's file traffic (four spool files written whole in 256 KiB
// pieces, then a mix of reads and writes of 4 to 256 KiB at 4 KiB-aligned
// offsets) is replayed by Tembrak's FileSimulation, non-verbose, on
// unbuffered files; scripts/sim-to-fio-iolog converts the same trace to fio's
// iolog and fio replays it (psync, direct I/O, no stalls) on another folder
// of the same volume, once per loop, after deleting the files as Tembrak
// does. Both pages-per-minute figures are printed with the ratio
// Tembrak / fio (target 0.9 or better), and the files each left are compared
// by size (fio writes its own data, so only the extents can agree).
//
// Usage: tembrak_sim_bench [bin folder] [loops]   (default: build/bin, 3)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Run;

namespace fs = std::filesystem;

constexpr unsigned kPages = 25;
constexpr unsigned kFiles = 4;
constexpr unsigned kFileBytes = 16u << 20;
constexpr unsigned kMixedOps = 1500;
constexpr unsigned kOps = kFiles * (2 + kFileBytes / 262144) + kMixedOps;
constexpr unsigned kRounds = 3;

std::string MakeTrace() {
    std::string t;
    for (unsigned f = 0; f < kFiles; ++f)
        t += "job 2 open s" + std::to_string(f) + " \\spool\\page" + std::to_string(f) + ".prn\n";
    for (unsigned f = 0; f < kFiles; ++f)
        for (unsigned off = 0; off < kFileBytes; off += 256 * 1024)
            t += "job 1 s" + std::to_string(f) + " 262144 " + std::to_string(off) + "\n";
    static const unsigned kSizes[] = {4096, 16384, 65536, 131072, 262144};
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (unsigned i = 0; i < kMixedOps; ++i) {
        unsigned f = next() % kFiles, size = kSizes[next() % 5];
        unsigned off = next() % ((kFileBytes - size) / 4096) * 4096;
        bool write = next() % 5 < 2;
        t += "job " + std::string(write ? "1" : "0") + " s" + std::to_string(f) + " " +
             std::to_string(size) + " " + std::to_string(off) + "\n";
    }
    for (unsigned f = 0; f < kFiles; ++f) t += "job 3 s" + std::to_string(f) + "\n";
    return t;
}

std::map<std::string, uintmax_t> Sizes(const std::string& folder) {
    std::map<std::string, uintmax_t> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = it->file_size();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin = argc > 1 ? argv[1] : (getenv("FORMATTER_BIN") ? getenv("FORMATTER_BIN")
                                                                      : "build/bin");
    unsigned loops = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 3;
    if (loops == 0) loops = 1;
    std::string source = fs::path(__FILE__).parent_path().parent_path().string();
    std::string converter = source + "/scripts/sim-to-fio-iolog";
    if (Run("command -v fio").empty()) {
        fprintf(stderr, "fio is not installed\n");
        return 1;
    }
    char tmpl[] = "/tmp/tembrak-sim-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    std::ofstream(root + "/device.toml")
        << "[[stores]]\nname = \"DSK1:\"\nsize_mib = 512\nsector_size = 512\n";
    std::string env = "FORMATTER_ROOT=" + root + " ";
    std::string tembrak = env + bin + "/Tembrak ";
    Run(tembrak + "CreatePart DSK1: Customer 400");
    Run(tembrak + "FormatPart DSK1: Customer exfat 32");
    Run(tembrak + "Mount DSK1:");
    std::string volume = root + "/fs/Customer";
    if (!fs::is_directory(volume)) {
        fprintf(stderr, "the volume did not mount\n");
        return 1;
    }
    std::ofstream(root + "/fs/sim.txt") << MakeTrace();

    std::string fioFolder = volume + "/fio";
    fs::create_directories(fioFolder);
    std::string log = root + "/replay.log";
    Run(converter + " " + root + "/fs/sim.txt " + fioFolder + " > " + log);
    const double work = static_cast<double>(kPages) * loops * 60000.0;
    // Rounds alternate the two, so that the machine's load falls on both;
    // the median round is reported.
    std::vector<double> ratios;
    for (unsigned round = 0; round < kRounds; ++round) {
        std::string out = Run(tembrak + "FileSimulation '\\sim.txt' '\\Customer\\tembrak' " +
                              std::to_string(kPages) + " " + std::to_string(loops) + " n");
        std::smatch m, ppm;
        std::regex last("Finished loop " + std::to_string(loops - 1) + ", in (\\d+) ticks");
        if (!std::regex_search(out, m, last) ||
            !std::regex_search(out, ppm, std::regex("PPM reports as: (\\d+)"))) {
            fprintf(stderr, "FileSimulation did not finish:\n%s\n", out.c_str());
            return 1;
        }
        double tembrakMs = atof(m[1].str().c_str());
        double fioMs = 0;
        for (unsigned i = 0; i < loops; ++i) {
            for (auto& e : fs::recursive_directory_iterator(fioFolder))
                if (e.is_regular_file()) fs::remove(e.path());
            std::string r = Run("fio --name=replay --read_iolog=" + log +
                                " --ioengine=psync --direct=1 --replay_no_stall=1"
                                " --output-format=json");
            std::smatch rt;
            if (!std::regex_search(r, rt, std::regex("\"job_runtime\" : (\\d+)"))) {
                fprintf(stderr, "fio failed:\n%s\n", r.c_str());
                return 1;
            }
            fioMs += atof(rt[1].str().c_str());
        }
        double tembrakPpm = work / (tembrakMs > 0 ? tembrakMs : 1);
        double fioPpm = work / (fioMs > 0 ? fioMs : 1);
        ratios.push_back(tembrakPpm / fioPpm);
        printf("round %u: %u loops of %u ops   Tembrak %8.0f PPM (printed %s)   fio %8.0f PPM"
               "   ratio %.2f\n",
               round + 1, loops, kOps, tembrakPpm, ppm[1].str().c_str(), fioPpm, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    printf("FileSimulation against fio's replay: median ratio %.2f (target 0.9)\n",
           ratios[ratios.size() / 2]);
    auto a = Sizes(volume + "/tembrak"), b = Sizes(fioFolder);
    printf("files left behind: %s (%zu files)\n", a == b ? "the same names and sizes" : "DIFFER",
           a.size());
    if (a != b)
        for (auto& [name, size] : a)
            printf("  %s: Tembrak %ju, fio %ju\n", name.c_str(), size, b.count(name) ? b[name] : 0);
    fs::remove_all(root);
    return a == b ? 0 : 2;
}
