// The FAT utility library: formats and checks the file system in a
// partition's byte range of its store image with the Debian tools made for
// them (mkfs.fat, mkfs.exfat, fsck.fat, fsck.exfat). The tools work on a
// sparse scratch file that holds the range; what they write is copied back.
#include "platform/fatutil.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/root.h"
#include "platform/storemgr.h"
#include "volume_walk.h"

extern char** environ;

namespace {

constexpr char16_t kLibrary[] = u"fatutil.dll";
// The boot sector's fields all lie in its first 512 bytes, whatever the
// volume's sector size.
constexpr DWORD kBootBytes = 512;

DWORD Fail(DWORD error) {
    SetLastError(error);
    return error;
}

// Runs a tool by its argument vector (never through a shell) with its output
// collected. Returns its exit status, or -1 when it could not run.
int RunTool(const std::vector<std::string>& args, std::string* output) {
    std::string program;
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = dir + args[0];
        if (access(p.c_str(), X_OK) == 0) {
            program = p;
            break;
        }
    }
    if (program.empty()) return -1;
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 2);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output->append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteAll(int fd, const char* p, size_t n, off64_t at) {
    while (n > 0) {
        ssize_t w = pwrite64(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// Copies the data of [from, from + length) of `src` to `dst` at `to`,
// skipping the holes of a sparse source (they read as zeros, and the
// destination range has been made zero before).
bool CopyData(int src, off64_t from, int dst, off64_t to, off64_t length) {
    std::vector<char> buf(1 << 20);
    off64_t end = from + length;
    off64_t at = from;
    while (at < end) {
        off64_t data = lseek64(src, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off64_t hole = lseek64(src, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        for (off64_t p = data; p < hole;) {
            size_t want = static_cast<size_t>(std::min<off64_t>(hole - p, buf.size()));
            ssize_t r = pread64(src, buf.data(), want, p);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            if (!WriteAll(dst, buf.data(), static_cast<size_t>(r), to + (p - from))) return false;
            p += r;
        }
        at = hole;
    }
    return true;
}

// Makes a byte range of the image read as zeros.
bool ZeroRange(int fd, off64_t at, off64_t length) {
    if (fallocate64(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0) return true;
    std::vector<char> zeros(1 << 20, 0);
    for (off64_t p = 0; p < length;) {
        size_t n = static_cast<size_t>(std::min<off64_t>(length - p, zeros.size()));
        if (!WriteAll(fd, zeros.data(), n, at + p)) return false;
        p += static_cast<off64_t>(n);
    }
    return true;
}

// The partition's range in its image and a scratch file of the same length.
struct Scratch {
    std::string image, path;
    uint64_t offset = 0, length = 0;
    int imageFd = -1, fd = -1;
    ~Scratch() {
        if (fd >= 0) close(fd);
        if (imageFd >= 0) close(imageFd);
        if (!path.empty()) unlink(path.c_str());
    }
    DWORD Open(HANDLE partition, bool writable) {
        if (!plat::PartitionExtent(partition, &image, &offset, &length)) return ERROR_INVALID_HANDLE;
        imageFd = open(image.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_LARGEFILE);
        if (imageFd < 0) return plat::ErrorFromErrno(errno);
        char tmpl[4096];
        snprintf(tmpl, sizeof tmpl, "%s/fatutil-XXXXXX", plat::RunDir().c_str());
        // Large-file access: a partition may hold more than 2 GiB.
        fd = mkostemp(tmpl, O_CLOEXEC | O_LARGEFILE);
        if (fd < 0) return plat::ErrorFromErrno(errno);
        path = tmpl;
        if (ftruncate64(fd, static_cast<off64_t>(length)) != 0) return plat::ErrorFromErrno(errno);
        return 0;
    }
    // The partition's bytes into the scratch file.
    bool Load() {
        return CopyData(imageFd, static_cast<off64_t>(offset), fd, 0,
                        static_cast<off64_t>(length));
    }
    // The scratch file's bytes over the partition.
    bool Store() {
        return ZeroRange(imageFd, static_cast<off64_t>(offset), static_cast<off64_t>(length)) &&
               CopyData(fd, 0, imageFd, static_cast<off64_t>(offset),
                        static_cast<off64_t>(length)) &&
               fdatasync(imageFd) == 0;
    }
};

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsPowerOfTwo(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

void Note(const std::string& what, const std::string& output) {
    plat::WriteDebugUtf8("fatutil: " + what + "\r\n" + output);
}

// Fills the results from the boot sector the format wrote.
void FillFormatResults(const uint8_t* boot, bool exfat, FatFormatRequest* r) {
    if (exfat) {
        r->dwReservedSectors = Le32(boot + 80);  // the FAT's offset
        r->dwSectorsPerFat = Le32(boot + 84);
        uint64_t total = Le32(boot + 72) | (static_cast<uint64_t>(Le32(boot + 76)) << 32);
        r->dwTotalSectors = r->dwTotalSectors2 = static_cast<DWORD>(total);
        r->dwRootSectors = 1u << boot[109];  // the root directory's first cluster
        r->dwNumFatsOut = boot[110];
        r->dwFatVersionOut = 64;
    } else {
        r->dwReservedSectors = Le16(boot + 14);
        r->dwNumFatsOut = boot[16];
        r->dwTotalSectors = r->dwTotalSectors2 = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
        r->dwSectorsPerFat = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
        const DWORD sector = Le16(boot + 11) ? Le16(boot + 11) : kBootBytes;
        r->dwRootSectors = (Le16(boot + 17) * 32u + sector - 1) / sector;
        r->dwFatVersionOut = 32;
    }
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// mkfs.exfat lays a volume out in 512-byte sectors when it writes to a file.
// On a store of larger sectors the same volume is given that sector size:
// every region keeps its byte position (the FAT, the cluster heap and the
// clusters' size are whole sectors of either size), so only the boot
// region, its fields counted in sectors, is written anew, with its backup
// and checksum. False when the layout does not allow it.
bool ExfatToSectorSize(int fd, uint32_t sectorSize) {
    uint8_t boot[kBootBytes];
    if (pread64(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) return false;
    int shift = 0;
    while ((1u << shift) < sectorSize) ++shift;
    const uint32_t k = sectorSize / kBootBytes;
    const uint32_t fatOffset = Le32(boot + 80), fatLength = Le32(boot + 84);
    const uint32_t heapOffset = Le32(boot + 88);
    const uint64_t volumeLength = Le64(boot + 72);
    // The boot region and its backup take 24 sectors of the new size.
    if (boot[108] != 9 || boot[109] < shift - 9 || fatOffset % k || fatLength % k ||
        heapOffset % k || volumeLength % k || fatOffset / k < 24)
        return false;
    std::vector<uint8_t> region(12 * static_cast<size_t>(sectorSize), 0);
    uint8_t* main = region.data();
    std::memcpy(main, boot, sizeof boot);
    Put64(main + 64, Le64(boot + 64) / k);
    Put64(main + 72, volumeLength / k);
    Put32(main + 80, fatOffset / k);
    Put32(main + 84, fatLength / k);
    Put32(main + 88, heapOffset / k);
    main[108] = static_cast<uint8_t>(shift);
    main[109] = static_cast<uint8_t>(boot[109] - (shift - 9));
    // The extended boot sectors end in their signature.
    for (int i = 1; i <= 8; ++i) Put32(main + (i + 1) * sectorSize - 4, 0xAA550000u);
    // The OEM parameters as mkfs.exfat left them.
    if (pread64(fd, main + 9 * sectorSize, kBootBytes, 9 * kBootBytes) !=
        static_cast<ssize_t>(kBootBytes))
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < 11 * static_cast<size_t>(sectorSize); ++i) {
        if (i == 106 || i == 107 || i == 112) continue;  // flags and use: not covered
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + main[i];
    }
    for (uint32_t at = 0; at < sectorSize; at += 4) Put32(main + 11 * sectorSize + at, sum);
    return WriteAll(fd, reinterpret_cast<const char*>(region.data()), region.size(), 0) &&
           WriteAll(fd, reinterpret_cast<const char*>(region.data()), region.size(),
                    static_cast<off64_t>(region.size()));
}

// The partition's name as a volume label: printable ASCII, at most 11
// characters; empty when the name has nothing that fits.
std::string VolumeLabel(HANDLE partition) {
    PARTINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetPartitionInfo(partition, &info)) return "";
    std::string label;
    for (size_t i = 0; i < PARTITIONNAMESIZE && info.szPartitionName[i] && label.size() < 11; ++i) {
        char16_t c = info.szPartitionName[i];
        if (c <= 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", static_cast<char>(c))) return "";
        label += static_cast<char>(c);
    }
    return label;
}

DWORD FormatVolumeEx(HANDLE partition, FatFormatRequest* request) {
    if (!request || request->cbSize != sizeof(FatFormatRequest)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    if (plat::CheckFault(kLibrary, "FormatVolumeEx", &error)) return Fail(error);
    const bool exfat = request->dwFatVersion == 64 || (request->dwFlags & FATUTIL_FORMAT_EXFAT);
    const DWORD fats = request->dwNumFats == 0 ? 1 : request->dwNumFats;
    const DWORD cluster = request->dwClusterSize;
    // The volume's sectors are its store's.
    const DWORD sector = plat::PartitionSectorSize(partition);
    if (sector == 0) return Fail(ERROR_INVALID_HANDLE);
    // Cluster sizes the file systems define: a sector to 64 KiB for FAT32,
    // to 32 MiB for exFAT.
    if (!IsPowerOfTwo(cluster) || cluster < sector || cluster > (exfat ? 32u << 20 : 64u << 10) ||
        fats > 2 || (exfat && fats != 1))
        return Fail(ERROR_INVALID_PARAMETER);
    if (plat::PartitionReadOnly(partition)) return Fail(ERROR_WRITE_PROTECT);
    Scratch s;
    if (DWORD e = s.Open(partition, true)) return Fail(e);
    std::vector<std::string> args;
    if (exfat) {
        args = {"mkfs.exfat", "-c", std::to_string(cluster)};
    } else {
        args = {"mkfs.fat", "-F", "32", "-S", std::to_string(sector), "-s",
                std::to_string(cluster / sector), "-f", std::to_string(fats), "-h",
                std::to_string(s.offset / sector)};
    }
    // A new volume is labelled with its partition's name, so its root holds
    // the label entry that a later rename rewrites.
    std::string label = VolumeLabel(partition);
    if (!label.empty()) {
        args.push_back(exfat ? "-L" : "-n");
        args.push_back(label);
    }
    args.push_back(s.path);
    std::string output;
    int rc = RunTool(args, &output);
    if (rc != 0) {
        Note(args[0] + " failed (" + std::to_string(rc) + ")", output);
        return Fail(rc < 0 ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE);
    }
    if (exfat && sector != kBootBytes && !ExfatToSectorSize(s.fd, sector)) {
        Note("mkfs.exfat left a layout that " + std::to_string(sector) +
                 "-byte sectors cannot take",
             output);
        return Fail(ERROR_GEN_FAILURE);
    }
    uint8_t boot[kBootBytes];
    if (pread64(s.fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
        return Fail(ERROR_READ_FAULT);
    if (!s.Store()) return Fail(ERROR_WRITE_FAULT);
    FillFormatResults(boot, exfat, request);
    plat::SetPartitionType(partition, exfat ? PART_EXFAT : PART_DOS32X13);
    plat::ClearPartitionFiles(partition);
    SetLastError(ERROR_SUCCESS);
    return 0;
}

// The number in front of `word` on a line ("Reclaimed 4 unused clusters").
DWORD NumberBefore(const std::string& line, const char* word) {
    size_t at = line.find(word);
    if (at == std::string::npos) return 0;
    size_t end = at;
    while (end > 0 && line[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > 0 && isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
    return begin < end ? static_cast<DWORD>(strtoul(line.substr(begin, end - begin).c_str(), nullptr, 10))
                       : 0;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Counts what fsck.fat reports: each finding is a line at the left margin
// (its details are indented beneath it).
void CountFatFindings(const std::string& output, FatScanRequest* r) {
    size_t at = 0;
    while (at < output.size()) {
        size_t nl = output.find('\n', at);
        std::string line = output.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? output.size() : nl + 1;
        if (line.empty() || line[0] == ' ' || StartsWith(line, "fsck.fat") ||
            StartsWith(line, "Leaving") || StartsWith(line, "***") || StartsWith(line, "Writing") ||
            StartsWith(line, "Performing") || StartsWith(line, "Warning") || line.find(" files, ") != std::string::npos)
            continue;
        ++r->dwTotalErrors;
        if (line.find("unused clusters") != std::string::npos) {
            r->dwLostClusters += NumberBefore(line, "unused clusters");
            r->dwLostChains += NumberBefore(line, "chains");
        } else if (line.find("FATs differ") != std::string::npos) {
            r->fConsistentFats = FALSE;
        } else if (line.find("cluster") != std::string::npos) {
            ++r->dwInvalidClusters;
        } else if (line.find("irectory") != std::string::npos) {
            ++r->dwInvalidDirs;
        } else if (line[0] == '/') {
            ++r->dwInvalidFiles;
        }
    }
}

// fsck.exfat names each finding with "ERROR:" (or asks about it).
void CountExfatFindings(const std::string& output, FatScanRequest* r) {
    size_t at = 0;
    while ((at = output.find("ERROR", at)) != std::string::npos) {
        size_t nl = output.find('\n', at);
        std::string line = output.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        ++r->dwTotalErrors;
        if (line.find("bitmap") != std::string::npos || line.find("cluster") != std::string::npos)
            ++r->dwInvalidClusters;
        else if (line.find("dir") != std::string::npos)
            ++r->dwInvalidDirs;
        else
            ++r->dwInvalidFiles;
        at += 5;
    }
}

DWORD ScanVolumeEx(HANDLE partition, FatScanRequest* request) {
    if (!request || request->cbSize != sizeof(FatScanRequest)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    if (plat::CheckFault(kLibrary, "ScanVolumeEx", &error)) return Fail(error);
    const bool fix = (request->dwFlags & FATUTIL_SCAN_FIX) && !plat::PartitionReadOnly(partition);
    Scratch s;
    if (DWORD e = s.Open(partition, fix)) return Fail(e);
    if (!s.Load()) return Fail(ERROR_READ_FAULT);
    uint8_t boot[kBootBytes];
    if (pread64(s.fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot))
        return Fail(ERROR_READ_FAULT);
    const bool exfat = memcmp(boot + 3, "EXFAT   ", 8) == 0;
    const bool fat = !exfat && boot[510] == 0x55 && boot[511] == 0xAA &&
                     (boot[0] == 0xEB || boot[0] == 0xE9) && Le16(boot + 11) != 0;
    if (!exfat && !fat) return Fail(ERROR_UNRECOGNIZED_VOLUME);
    // The volume as it was found, before any repair: what is fragmented and
    // what is lost is counted on it, the same with or without the repair.
    fatutil::VolumeFigures walk;
    const bool walked = fatutil::WalkVolume(s.fd, s.length, &walk);
    std::vector<std::string> args;
    if (exfat)
        args = {"fsck.exfat", fix ? "-y" : "-n", s.path};
    else
        args = {"fsck.fat", fix ? "-a" : "-n", s.path};
    std::string output;
    int rc = RunTool(args, &output);
    if (rc < 0) return Fail(ERROR_FILE_NOT_FOUND);
    request->dwLostClusters = request->dwInvalidClusters = request->dwLostChains = 0;
    request->dwInvalidDirs = request->dwInvalidFiles = request->dwTotalErrors = 0;
    request->dwPercentFrag = 0;
    request->fConsistentFats = TRUE;
    if (exfat)
        CountExfatFindings(output, request);
    else
        CountFatFindings(output, request);
    if (walked) {
        // fsck.exfat does not look for allocated clusters that no file holds:
        // they are errors it leaves as they are.
        if (exfat && walk.lostClusters != 0 && request->dwLostClusters == 0)
            request->dwTotalErrors += walk.lostChains;
        request->dwLostClusters = walk.lostClusters;
        request->dwLostChains = walk.lostChains;
        request->dwPercentFrag = fatutil::PercentFragmented(walk);
    }
    if (rc != 0 && request->dwTotalErrors == 0) request->dwTotalErrors = 1;
    // fsck.fat: 1 = errors found (and, repairing, corrected); fsck.exfat:
    // 1 = corrected, 4 = left uncorrected. Anything worse leaves errors.
    bool fixed = fix && rc == 1;
    request->fErrorsNotFixed = request->dwTotalErrors != 0 && !fixed;
    if (rc != 0) Note(args[0] + " exit " + std::to_string(rc), output);
    if (fixed && !s.Store()) return Fail(ERROR_WRITE_FAULT);
    SetLastError(ERROR_SUCCESS);
    return 0;
}

}  // namespace

PLAT_REGISTER_LIBRARY(kLibrary, {"FormatVolumeEx", plat::LibraryProc(&FormatVolumeEx)},
                      {"ScanVolumeEx", plat::LibraryProc(&ScanVolumeEx)});
