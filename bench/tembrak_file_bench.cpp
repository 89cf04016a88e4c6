// File and command-latency performance of Tembrak against fio, in one run.
//
// A scratch device gets one store with one exFAT partition, mounted as the
// folder fs/Bench on this machine's disk. Tembrak's FilePerformance and Iops
// run in this process (so the unbuffered transfers that had to go through a
// bounce buffer can be counted), and fio repeats each table cell and each Iops
// run in the same folder with the same file names, sizes, block sizes and
// flags (normal: buffered; no buffering: O_DIRECT; write-through: O_DSYNC).
// DelayPerformance's 0 ms series (426 reads of 48 sectors at the partition's
// start) runs as the Tembrak program until that series is printed, and fio
// reads the same byte range of the store image as many times. Each line
// prints both figures and the ratio Tembrak / fio (targets: 0.9 for the
// sequential cells, 0.8 for 4 KiB IOPS); the command latency prints fio's
// mean over Tembrak's (above 1: Tembrak answers faster).
//
// Usage: tembrak_file_bench [bin folder] [rows of each table]
//        (default build/bin, or $FORMATTER_BIN; 3 rows)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "commands.h"
#include "platform/files.h"
#include "platform/output.h"

namespace {

using bench::Run;
using bench::Fields;

constexpr unsigned kStoreMiB = 700;
constexpr unsigned kPartitionMiB = 600;
constexpr unsigned kCellBytes = 12u << 20;
const unsigned kBufferSizes[5] = {16384, 32768, 65536, 131072, 262144};

struct FioResult {
    double bytesPerSecond = 0;
    double iops = 0;
    double clatMeanUs = 0;
};

// One fio job; `options` gives the file, the work and the flags.
FioResult Fio(const std::string& options, bool write) {
    std::vector<std::string> f = Fields(Run("fio --name=bench --ioengine=psync " + options +
                                            " --output-format=terse --terse-version=3"));
    // terse v3: read bw/iops/clat mean at 6/7/15, write at 47/48/56 (0-based).
    size_t base = write ? 41 : 0;
    FioResult r;
    if (f.size() > base + 15) {
        r.bytesPerSecond = atof(f[base + 6].c_str()) * 1024.0;
        r.iops = atof(f[base + 7].c_str());
        r.clatMeanUs = atof(f[base + 15].c_str());
    }
    return r;
}

void Ratio(const std::string& what, double tembrak, double fio, const char* unit) {
    printf("%-40s Tembrak %12.0f %s   fio %12.0f %s   ratio %.2f\n", what.c_str(), tembrak, unit,
           fio, unit, fio > 0 ? tembrak / fio : 0.0);
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Runs a handler of Tembrak in this process; what it printed, and how many
// unbuffered transfers bounced meanwhile.
std::string InProcess(int32_t (*handler)(const WCHAR*, int32_t, WCHAR**),
                      std::vector<std::u16string> args, uint64_t* bounces) {
    std::vector<WCHAR*> argv;
    for (std::u16string& a : args) argv.push_back(a.data());
    std::string out;
    plat::OutputSink old = plat::SetConsoleSink([&](std::string_view s) { out.append(s); });
    uint64_t before = plat::UnbufferedBounces();
    handler(argv[1], static_cast<int32_t>(argv.size()), argv.data());
    plat::FlushOutput();
    *bounces = plat::UnbufferedBounces() - before;
    plat::SetConsoleSink(old);
    return out;
}

// Runs the Tembrak program until a line matching `until` has been printed,
// then ends it (the rest of its run is not needed); what it printed. The
// program writes to a terminal, so each line arrives when it is printed.
std::string RunUntil(const std::string& tembrak, std::vector<std::string> args,
                     const std::regex& until) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
    std::string slave = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(127);
        struct termios t;
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);  // the lines as printed, "\r\n" and all
            tcsetattr(fd, TCSANOW, &t);
        }
        dup2(fd, 1);
        close(fd);
        close(master);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tembrak.c_str()));
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tembrak.c_str(), argv.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while (pid > 0 && (n = read(master, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (std::regex_search(out, until)) break;
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(master);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin =
        argc > 1 ? argv[1] : (getenv("FORMATTER_BIN") ? getenv("FORMATTER_BIN") : "build/bin");
    const int loops = argc > 2 ? atoi(argv[2]) : 3;
    std::string tembrak = bin + "/Tembrak";
    if (access(tembrak.c_str(), X_OK) != 0 || Run("command -v fio").empty() || loops < 1) {
        fprintf(stderr, "needs %s and fio (and at least one loop)\n", tembrak.c_str());
        return 2;
    }
    char dir[] = "/var/tmp/tembrak-file-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    std::string root = dir;
    setenv("FORMATTER_ROOT", root.c_str(), 1);
    std::ofstream(root + "/device.toml")
        << "[[stores]]\nname = \"DSK1:\"\nsize_mib = " << kStoreMiB << "\nsector_size = 512\n";
    Run(tembrak + " CreatePart DSK1: Bench " + std::to_string(kPartitionMiB));
    Run(tembrak + " FormatPart DSK1: Bench exfat 32");
    Run(tembrak + " Mount DSK1:");
    const std::string folder = root + "/fs/Bench";
    std::smatch m;
    std::string image = root + "/stores/DSK1.img";
    std::string dump = Run("sfdisk --dump " + image);
    struct stat sb;
    if (stat(folder.c_str(), &sb) != 0 ||
        !std::regex_search(dump, m, std::regex("start=\\s*(\\d+)"))) {
        fprintf(stderr, "the volume was not made:\n%s\n", dump.c_str());
        return 2;
    }
    const unsigned long long offset = std::stoull(m[1]) * 512;
    printf("volume %s, partition at byte %llu of %s\n", folder.c_str(), offset, image.c_str());

    // FilePerformance with one interior loop and `loops` rows per table: each
    // cell is then one write or read of 12 MiB (a cell holds the low 32 bits
    // of its sum of rates, so one rate a cell keeps it whole up to 4 GiB/s,
    // printed signed past 2 GiB/s). On a machine shared with other work each
    // side's figure is its best of the rows (fio: of as many runs).
    uint64_t bounces = 0;
    std::string out = InProcess(CmdFilePerformance,
                                {u"Tembrak", u"FilePerformance", u"\\Bench", u"1",
                                 Wide(std::to_string(loops))},
                                &bounces);
    printf("%s", out.c_str());
    printf("FilePerformance: %llu unbuffered transfers bounced\n",
           static_cast<unsigned long long>(bounces));
    struct Table {
        const char* read;
        const char* write;
        const char* file;
        const char* flags;
    };
    const Table tables[4] = {
        {"DefaultRead", "DefaultWrite", "DefaultFile", "--direct=0"},
        {"NoBuffRead", "NoBuffWrite", "NoBuffering", "--direct=1"},
        {"WrThroughRd", "WrThroughWr", "WriteThough", "--direct=0 --sync=dsync"},
        {"WrTNoBuffRd", "WrTNoBuffWr", "NoBufWriteThough", "--direct=1 --sync=dsync"},
    };
    for (const Table& t : tables) {
        for (int w = 0; w < 2; ++w) {
            std::string label = w ? t.write : t.read;
            std::regex rowPattern(label + " +(-?\\d+) +(-?\\d+) +(-?\\d+) +(-?\\d+) +(-?\\d+)");
            double tembrak[5] = {};
            int rows = 0;
            for (std::sregex_iterator it(out.begin(), out.end(), rowPattern), end; it != end;
                 ++it, ++rows)
                for (int i = 0; i < 5; ++i)
                    tembrak[i] = std::max(tembrak[i], static_cast<double>(static_cast<uint32_t>(
                                                          atoll((*it)[i + 1].str().c_str()))));
            if (rows != loops) {
                fprintf(stderr, "%d %s rows, not %d\n", rows, label.c_str(), loops);
                return 1;
            }
            for (int i = 0; i < 5; ++i) {
                double fio = 0;
                for (int n = 0; n < loops; ++n) {
                    std::string common = std::string("--directory=") + folder +
                                         " --filename=" + t.file + " --size=" +
                                         std::to_string(kCellBytes) +
                                         " --bs=" + std::to_string(kBufferSizes[i]) + " " +
                                         t.flags + " --invalidate=0 --fallocate=none";
                    FioResult wr = Fio(common + " --rw=write --create_on_open=1", true);
                    FioResult rd = Fio(common + " --rw=read", false);
                    fio = std::max(fio, w ? wr.bytesPerSecond : rd.bytesPerSecond);
                    unlink((folder + "/" + t.file).c_str());
                }
                std::string what = label + " " + std::to_string(kBufferSizes[i]);
                // Past 4 GiB/s (cached transfers of a millisecond or two) the
                // column's 32 bits wrap and the tick count cannot time it.
                if (fio >= 4294967296.0)
                    printf("%-40s Tembrak %12.0f B/s   fio %12.0f B/s   (beyond the column)\n",
                           what.c_str(), tembrak[i], fio);
                else
                    Ratio(what, tembrak[i], fio, "B/s");
            }
        }
    }

    // Iops: 30,000 transfers of 4 KiB, four ways; each side's best of `loops`
    // rounds.
    struct IopsRun {
        const char* line;
        const char* options;
        bool write;
    };
    const std::string ios = " --bs=4096 --size=" + std::to_string(30000u * 4096u) +
                            " --invalidate=0 --fallocate=none --directory=" + folder;
    const IopsRun runs[4] = {
        {"4K Buffered writes IOPS", " --filename=IopFileBuffered --rw=write --direct=0 --create_on_open=1", true},
        {"4K Buffered reads IOPS", " --filename=IopFileBuffered --rw=read --direct=0", false},
        {"4K No Buffering reads IOPS", " --filename=IopFileBuffered --rw=read --direct=1", false},
        {"4K No Buffering writes IOPS", " --filename=IopFileNoBuffer --rw=write --direct=1 --create_on_open=1", true},
    };
    double tembrakIops[4] = {}, fioIops[4] = {};
    uint64_t iopsBounces = 0;
    for (int round = 0; round < loops; ++round) {
        out = InProcess(CmdIops, {u"Tembrak", u"Iops", u"\\Bench"}, &bounces);
        iopsBounces += bounces;
        if (round == 0) printf("%s", out.c_str());
        for (int i = 0; i < 4; ++i) {
            std::smatch line;
            if (!std::regex_search(out, line, std::regex(std::string(runs[i].line) + ": ([0-9.]+)"))) {
                fprintf(stderr, "no \"%s\" line\n%s", runs[i].line, out.c_str());
                return 1;
            }
            tembrakIops[i] = std::max(tembrakIops[i], atof(line[1].str().c_str()));
        }
        unlink((folder + "/IopFileNoBuffer").c_str());
        for (int i = 0; i < 4; ++i)
            // fio places a file in --directory only when that comes first.
            fioIops[i] = std::max(fioIops[i], Fio(ios + runs[i].options, runs[i].write).iops);
        unlink((folder + "/IopFileBuffered").c_str());
        unlink((folder + "/IopFileNoBuffer").c_str());
    }
    printf("Iops: %llu unbuffered transfers bounced\n", static_cast<unsigned long long>(iopsBounces));
    for (int i = 0; i < 4; ++i) Ratio(runs[i].line, tembrakIops[i], fioIops[i], "IOPS");

    // DelayPerformance's 0 ms series: read latency through the disk driver.
    std::regex zero(" dwDelayTime: 0 ms, Average Cmd time: (\\d+) us\r\n");
    out = RunUntil(tembrak, {"DelayPerformance", "DSK1:", "Bench"}, zero);
    printf("%s", out.c_str());
    std::smatch delay;
    if (!std::regex_search(out, delay, zero)) {
        fprintf(stderr, "no 0 ms series\n");
        return 1;
    }
    FioResult lat = Fio("--filename=" + image + " --offset=" + std::to_string(offset) +
                            " --size=24576 --bs=24576 --rw=read --loops=426 --direct=0 --invalidate=0",
                        false);
    const double us = atof(delay[1].str().c_str());
    printf("%-40s Tembrak %12.0f us    fio %12.1f us    ratio (fio/Tembrak) %.2f\n",
           "DelayPerformance 0 ms, 24 KiB read", us, lat.clatMeanUs,
           us > 0 ? lat.clatMeanUs / us : 0.0);
    Run("rm -rf " + root);
    return 0;
}
