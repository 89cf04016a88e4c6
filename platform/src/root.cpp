#include "platform/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace plat {

namespace {

std::mutex g_rootLock;
std::string g_root;

// The search starts at pos + 1 to skip a leading slash, so "/a/b" makes "/a" and then "/a/b". The
// result of mkdir is ignored, which lets existing directories pass.
void MakeDirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty()) mkdir(partial.c_str(), 0755);
    }
}

}  // namespace

const std::string& DeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    if (g_root.empty()) {
        const char* env = getenv("FORMATTER_ROOT");
        std::string root;
        if (env && *env) {
            root = env;
        } else {
            const char* state = getenv("XDG_STATE_HOME");
            if (state && *state) {
                root = std::string(state) + "/formatter";
            } else {
                const char* home = getenv("HOME");
                root = std::string(home && *home ? home : "/tmp") + "/.local/state/formatter";
            }
        }
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        // A relative root is tied to the current directory here, so a later chdir does not move
        // it.
        if (!root.empty() && root[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
        }
        MakeDirs(root);
        for (const char* sub : {"/fs", "/stores", "/uefi/vars", "/run", "/run/ports"})
            MakeDirs(root + sub);
        g_root = root;
    }
    return g_root;
}

std::string RootPath(const std::string& relative) { return DeviceRoot() + "/" + relative; }
std::string FsRoot() { return DeviceRoot() + "/fs"; }
std::string RunDir() { return DeviceRoot() + "/run"; }

namespace {
std::atomic<uint64_t> g_rootGeneration{0};
}  // namespace

void ResetDeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_root.clear();
    ++g_rootGeneration;
}

uint64_t DeviceRootGeneration() { return g_rootGeneration.load(std::memory_order_acquire); }

namespace {

// The process id of a temporary copy's name ("<file>.tmp.<pid>"), or 0.
pid_t TemporaryOwner(const char* name) {
    const char* at = strstr(name, ".tmp.");
    if (!at || at == name) return 0;
    const char* digits = at + 5;
    while (const char* again = strstr(digits, ".tmp.")) digits = again + 5;  // the last one
    if (*digits < '1' || *digits > '9') return 0;
    char* end = nullptr;
    const long pid = strtol(digits, &end, 10);
    return *end == 0 && pid > 0 && pid <= 0x7FFFFFFF ? static_cast<pid_t>(pid) : 0;
}

// A process killed between writing a temporary copy and renaming it leaves
// the copy behind (the file itself is whole: the old or the new data). The
// first write of a process to a folder removes the copies of processes that no
// longer run; a running one's copy may be about to be renamed, so it stays.
void RemoveStaleTemporaries(const std::string& hostPath) {
    const size_t slash = hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : hostPath.substr(0, slash);
    // Never destroyed: state files are also written as the process ends.
    static std::mutex* lock = new std::mutex();
    static std::set<std::string>* swept = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> g(*lock);
        if (!swept->insert(folder).second) return;
    }
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const pid_t pid = TemporaryOwner(e->d_name);
        if (pid == 0 || pid == getpid()) continue;
        if (kill(pid, 0) != 0 && errno == ESRCH) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

}  // namespace

bool WriteFileAtomic(const std::string& hostPath, const void* data, size_t size) {
    RemoveStaleTemporaries(hostPath);
    std::string tmp = hostPath + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), hostPath.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace plat
