/*
 * Picks the directory that holds the program's state, creates it with its subdirectories on first
 * use, and replaces files in one step. The first DeviceRoot call reads the environment and caches
 * the result in g_root under g_rootLock. The path helpers build on that cached value, so a changed
 * variable has no effect until ResetDeviceRoot empties it. WriteFileAtomic uses none of this
 * state.
 */
#include "platform/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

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

void ResetDeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_root.clear();
}

bool WriteFileAtomic(const std::string& hostPath, const void* data, size_t size) {
    // The temporary sits beside the target so that rename stays within one file system; the
    // process id keeps two processes from sharing it.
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
