#include "share_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace plat {
namespace {

// The lock bytes, at 2^62: no file of the device comes near it.
constexpr off64_t kBase = off64_t(1) << 62;
enum LockByte : off64_t { kReads = 0, kWrites = 1, kRefusesReads = 2, kRefusesWrites = 3 };

struct flock64 Range(short type, off64_t byte, off64_t length = 1) {
    struct flock64 l;
    std::memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kBase + byte;
    l.l_len = length;
    return l;
}

bool Hold(int fd, off64_t byte) {
    struct flock64 l = Range(F_RDLCK, byte);
    while (fcntl64(fd, F_OFD_SETLK, &l) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Whether another open file description holds a lock on the bytes.
bool TakenElsewhere(int fd, off64_t byte, off64_t length = 1) {
    struct flock64 l = Range(F_WRLCK, byte, length);
    while (fcntl64(fd, F_OFD_GETLK, &l) != 0)
        if (errno != EINTR) return false;
    return l.l_type != F_UNLCK;
}

}  // namespace

int AcquireShareLock(const std::string& path, DWORD access, DWORD share, bool* refused) {
    *refused = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    const bool reads = (access & GENERIC_READ) != 0, writes = (access & GENERIC_WRITE) != 0;
    const bool refusesReads = !(share & FILE_SHARE_READ);
    const bool refusesWrites = !(share & FILE_SHARE_WRITE);
    // Own locks first, then the others': of two opens that race, at least
    // one sees the other, so two that do not share never both succeed.
    if ((reads && !Hold(fd, kReads)) || (writes && !Hold(fd, kWrites)) ||
        (refusesReads && !Hold(fd, kRefusesReads)) ||
        (refusesWrites && !Hold(fd, kRefusesWrites))) {
        close(fd);
        return -1;
    }
    if ((reads && TakenElsewhere(fd, kRefusesReads)) ||
        (writes && TakenElsewhere(fd, kRefusesWrites)) ||
        (refusesReads && TakenElsewhere(fd, kReads)) ||
        (refusesWrites && TakenElsewhere(fd, kWrites))) {
        close(fd);
        *refused = true;
        return -1;
    }
    return fd;
}

bool HeldOpenByAnyone(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = TakenElsewhere(fd, kReads, 4);
    close(fd);
    return held;
}

}  // namespace plat
