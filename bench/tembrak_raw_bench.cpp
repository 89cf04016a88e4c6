// Raw disk throughput of Tembrak against fio on the same bytes, in one run.
//
// A scratch device gets one store whose image is filled with data, and one
// partition large enough for every transfer size. Tembrak's RawPerformance
// and RawIops then run on the partition, and fio repeats each of their
// workloads on the same byte range of the same image file, with the same
// block sizes and the same caching (buffered pread/pwrite through the page
// cache). Each line prints both figures and the ratio Tembrak / fio (the
// target is 0.9 or better).
//
// Usage: tembrak_raw_bench [bin folder]   (default: build/bin, or $FORMATTER_BIN)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using bench::Run;
using bench::Fields;

constexpr unsigned kStoreMiB = 1400;
constexpr unsigned kPartitionMiB = 1300;  // 5000 transfers of 256 KiB fit

struct FioResult {
    double iops = 0;
    double runtimeMs = 0;
};

// One fio job on the image: `rw` is read or write, sequential from `offset`.
FioResult Fio(const std::string& image, const char* rw, unsigned long long offset, unsigned bs,
              unsigned ios, unsigned loops) {
    std::string cmd = "fio --name=bench --filename=" + image + " --rw=" + rw +
                      " --bs=" + std::to_string(bs) +
                      " --size=" + std::to_string(static_cast<unsigned long long>(bs) * ios) +
                      " --offset=" + std::to_string(offset) + " --loops=" + std::to_string(loops) +
                      " --ioengine=psync --direct=0 --invalidate=0 --gtod_reduce=1"
                      " --output-format=terse --terse-version=3";
    std::vector<std::string> f = Fields(Run(cmd));
    FioResult r;
    bool write = strcmp(rw, "write") == 0;
    size_t iops = write ? 48 : 7, runtime = write ? 49 : 8;
    if (f.size() > runtime) {
        r.iops = atof(f[iops].c_str());
        r.runtimeMs = atof(f[runtime].c_str());
    }
    return r;
}

void Ratio(const char* what, double tembrak, double fio, const char* unit) {
    printf("%-34s Tembrak %12.0f %s   fio %12.0f %s   ratio %.2f\n", what, tembrak, unit, fio, unit,
           fio > 0 ? tembrak / fio : 0.0);
}

bool FillImage(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<unsigned char> block(1 << 20);
    for (unsigned mib = 0; mib < kStoreMiB; ++mib) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<unsigned char>(i * 7 + mib);
        if (pwrite(fd, block.data(), block.size(), static_cast<off_t>(mib) << 20) !=
            static_cast<ssize_t>(block.size())) {
            close(fd);
            return false;
        }
    }
    fsync(fd);
    close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin =
        argc > 1 ? argv[1] : (getenv("FORMATTER_BIN") ? getenv("FORMATTER_BIN") : "build/bin");
    std::string tembrak = bin + "/Tembrak";
    if (access(tembrak.c_str(), X_OK) != 0 || Run("command -v fio").empty()) {
        fprintf(stderr, "needs %s and fio\n", tembrak.c_str());
        return 2;
    }
    char dir[] = "/tmp/tembrak-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    std::string root = dir;
    setenv("FORMATTER_ROOT", root.c_str(), 1);
    std::ofstream(root + "/device.toml")
        << "[[stores]]\nname = \"DSK1:\"\nsize_mib = " << kStoreMiB << "\nsector_size = 512\n";
    mkdir((root + "/stores").c_str(), 0755);
    std::string image = root + "/stores/DSK1.img";
    if (!FillImage(image)) {
        fprintf(stderr, "cannot fill %s\n", image.c_str());
        return 2;
    }
    Run(tembrak + " FormatStore DSK1:");
    Run(tembrak + " CreatePart DSK1: Bench " + std::to_string(kPartitionMiB));
    std::smatch m;
    std::string dump = Run("sfdisk --dump " + image);
    if (!std::regex_search(dump, m, std::regex("start=\\s*(\\d+)"))) {
        fprintf(stderr, "no partition was created:\n%s\n", dump.c_str());
        return 2;
    }
    unsigned long long offset = std::stoull(m[1]) * 512;
    // Both sides start from a warm page cache over the partition.
    Run("dd if=" + image + " of=/dev/null bs=1M skip=" + std::to_string(offset >> 20) +
        " count=" + std::to_string(kPartitionMiB) + " status=none");
    printf("image %s, partition at byte %llu\n", image.c_str(), offset);

    // RawPerformance: 500 reads, then 500 writes, of 6 MiB at the partition start.
    double seconds = 0;
    std::string out = Run(tembrak + " RawPerformance DSK1: Bench", &seconds);
    FioResult fr = Fio(image, "read", offset, 6u << 20, 1, 500);
    FioResult fw = Fio(image, "write", offset, 6u << 20, 1, 500);
    printf("%s", out.c_str());
    const double bytes = 500.0 * (6u << 20) * 2;
    Ratio("RawPerformance (read + write)", bytes / seconds / (1 << 20),
          bytes / ((fr.runtimeMs + fw.runtimeMs) / 1000.0) / (1 << 20), "MiB/s");

    // RawIops: 5000 sequential transfers of each size, reads then writes. A
    // batch lasts milliseconds, so each side's figure is its best of three.
    constexpr int kRounds = 3;
    std::regex line("(Read|Write) IO's:\\s+\\d+ IOs in (\\d+) ms, IOPS: ([0-9.]+)");
    std::vector<double> iops[2] = {std::vector<double>(10, 0), std::vector<double>(10, 0)};
    for (int round = 0; round < kRounds; ++round) {
        out = Run(tembrak + " RawIops DSK1: Bench");
        int seen[2] = {0, 0};
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
            int w = (*it)[1] == "Write";
            if (seen[w] < 10)
                iops[w][seen[w]] = std::max(iops[w][seen[w]], atof((*it)[3].str().c_str()));
            ++seen[w];
        }
        if (seen[0] != 10 || seen[1] != 10) {
            fprintf(stderr, "RawIops did not report ten sizes:\n%s\n", out.c_str());
            return 1;
        }
    }
    for (int i = 0; i < 10; ++i) {
        unsigned size = 512u << i;
        for (int w = 0; w < 2; ++w) {
            double best = 0;
            for (int round = 0; round < kRounds; ++round)
                best = std::max(best, Fio(image, w ? "write" : "read", offset, size, 5000, 1).iops);
            char what[64];
            snprintf(what, sizeof what, "RawIops %s %u bytes", w ? "write" : "read", size);
            Ratio(what, iops[w][i], best, "IOPS");
        }
    }
    Run("rm -rf " + root);
    return 0;
}
