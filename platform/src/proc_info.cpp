// Reading /proc for Tool Help and the debug backend.
#include "proc_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace plat::proc {

namespace {

bool ReadWhole(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::vector<DWORD> NumericEntries(const std::string& dir) {
    std::vector<DWORD> ids;
    DIR* d = opendir(dir.c_str());
    if (!d) return ids;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        unsigned long v = strtoul(e->d_name, &end, 10);
        if (end != e->d_name && *end == 0 && v > 0 && v <= 0xFFFFFFFFul)
            ids.push_back(static_cast<DWORD>(v));
    }
    closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string P(DWORD pid) { return "/proc/" + std::to_string(pid); }

// Whether a mapped file is an ELF file, cached by path and inode text.
bool IsElf(DWORD pid, const std::string& path, const std::string& range) {
    static std::mutex lock;
    static std::map<std::string, bool> cache;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = cache.find(path);
        if (it != cache.end()) return it->second;
    }
    char magic[4] = {};
    bool known = false;
    for (const std::string& candidate : {path, P(pid) + "/map_files/" + range}) {
        int fd = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        known = read(fd, magic, 4) == 4;
        close(fd);
        if (known) break;
    }
    bool elf = known && memcmp(magic, "\x7f" "ELF", 4) == 0;
    if (known) {
        std::lock_guard<std::mutex> g(lock);
        if (cache.size() > 4096) cache.clear();
        cache[path] = elf;
    }
    return elf;
}

}  // namespace

std::string WithoutDeletedMark(std::string path) {
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::vector<DWORD> ListProcesses() { return NumericEntries("/proc"); }
std::vector<DWORD> ListThreads(DWORD pid) { return NumericEntries(P(pid) + "/task"); }

std::string BaseName(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ReadStatus(DWORD pid, Status* status) {
    std::string text;
    if (!ReadWhole(P(pid) + "/status", &text)) return false;
    auto field = [&](const char* name, DWORD* out) {
        size_t at = text.find(std::string("\n") + name + ":");
        if (at == std::string::npos) return false;
        *out = static_cast<DWORD>(strtoul(text.c_str() + at + strlen(name) + 2, nullptr, 10));
        return true;
    };
    DWORD tgid = 0;
    field("Tgid", &tgid);
    field("PPid", &status->ppid);
    field("Threads", &status->threads);
    field("TracerPid", &status->tracerPid);
    return tgid == pid;
}

bool IsProcess(DWORD pid) {
    Status s;
    return pid != 0 && ReadStatus(pid, &s);
}

std::string ExeName(DWORD pid) {
    char buf[4096];
    ssize_t n = readlink((P(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) return BaseName(WithoutDeletedMark(std::string(buf, static_cast<size_t>(n))));
    std::string comm;
    if (!ReadWhole(P(pid) + "/comm", &comm)) return "";
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

bool ReadTaskStat(DWORD pid, DWORD tid, TaskStat* stat) {
    std::string text;
    if (!ReadWhole(P(pid) + "/task/" + std::to_string(tid) + "/stat", &text)) return false;
    // The command name is in parentheses and may hold blanks: fields follow the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    std::vector<std::string> f;
    size_t i = close + 2;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        f.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    // f[0] is field 3 (state).
    if (f.size() < 39) return false;
    auto num = [&](size_t field) { return strtoull(f[field - 3].c_str(), nullptr, 10); };
    stat->state = f[0].empty() ? '?' : f[0][0];
    stat->utime = num(14);
    stat->stime = num(15);
    stat->priority = strtol(f[18 - 3].c_str(), nullptr, 10);
    stat->nice = strtol(f[19 - 3].c_str(), nullptr, 10);
    stat->starttime = num(22);
    stat->rtPriority = static_cast<unsigned long>(num(40));
    stat->policy = static_cast<unsigned long>(num(41));
    return true;
}

int DevicePriority(const TaskStat& stat) {
    long p;
    if (stat.policy == 1 || stat.policy == 2)  // SCHED_FIFO, SCHED_RR
        p = 248 - static_cast<long>(stat.rtPriority);
    else
        p = 251 + stat.nice;
    return static_cast<int>(std::clamp(p, 0L, 255L));
}

uint64_t TicksTo100ns(uint64_t ticks) {
    static const long hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    return ticks * (10000000ull / static_cast<uint64_t>(hz));
}

uint64_t StartFileTime(const TaskStat& stat) {
    static uint64_t bootSeconds = [] {
        std::string text;
        if (!ReadWhole("/proc/stat", &text)) return 0ull;
        size_t at = text.find("\nbtime ");
        return at == std::string::npos ? 0ull : strtoull(text.c_str() + at + 7, nullptr, 10);
    }();
    const uint64_t epochDelta = 11644473600ull;  // 1601 to 1970, seconds
    return (bootSeconds + epochDelta) * 10000000ull + TicksTo100ns(stat.starttime);
}

bool ReadMapsText(DWORD pid, std::string* text) { return ReadWhole(P(pid) + "/maps", text); }

std::vector<Module> ModulesFromMaps(DWORD pid, const std::string& text) {
    std::map<std::string, Module> byPath;
    size_t i = 0;
    while (i < text.size()) {
        size_t eol = text.find('\n', i);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(i, eol - i);
        i = eol + 1;
        // start-end perms offset dev inode path
        unsigned long long start = 0, end = 0;
        int pathAt = -1;
        char range[64] = {};
        if (sscanf(line.c_str(), "%63s", range) != 1) continue;
        if (sscanf(range, "%llx-%llx", &start, &end) != 2) continue;
        int fields = 0;
        size_t k = 0;
        while (k < line.size() && fields < 5) {
            while (k < line.size() && line[k] != ' ') ++k;
            while (k < line.size() && line[k] == ' ') ++k;
            ++fields;
        }
        if (fields == 5 && k < line.size()) pathAt = static_cast<int>(k);
        if (pathAt < 0 || line[static_cast<size_t>(pathAt)] != '/') continue;
        if (end > 0x100000000ull) continue;
        std::string path = line.substr(static_cast<size_t>(pathAt));
        auto it = byPath.find(path);
        if (it == byPath.end()) {
            if (!IsElf(pid, path, range)) continue;
            // A file removed since it was mapped is still the same module under its
            // own name; the kernel's " (deleted)" mark is no part of that name.
            byPath[path] = Module{static_cast<DWORD>(start), static_cast<DWORD>(end),
                                  WithoutDeletedMark(path)};
        } else {
            it->second.base = std::min(it->second.base, static_cast<DWORD>(start));
            it->second.end = std::max(it->second.end, static_cast<DWORD>(end));
        }
    }
    std::vector<Module> out;
    for (auto& [path, m] : byPath) out.push_back(m);
    std::sort(out.begin(), out.end(), [](const Module& a, const Module& b) { return a.base < b.base; });
    return out;
}

bool ReadModules(DWORD pid, std::vector<Module>* modules, std::string* raw) {
    std::string text;
    if (!ReadMapsText(pid, &text) || text.empty()) return false;
    *modules = ModulesFromMaps(pid, text);
    if (raw) *raw = std::move(text);
    return true;
}

}  // namespace plat::proc
