#include "unbuffered_io.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace plat {
namespace {

std::atomic<uint64_t> g_bounces{0};

// One aligned window of the file at a time, at most this long.
constexpr uint32_t kWindow = 4u << 20;

struct AlignedBuffer {
    void* p = nullptr;
    AlignedBuffer(size_t align, size_t size) {
        if (posix_memalign(&p, align, size) != 0) p = nullptr;
    }
    ~AlignedBuffer() { free(p); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

int64_t FullPread(int fd, char* p, size_t n, off64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread64(fd, p + done, n - done, at + static_cast<off64_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
        // A direct read ends at the end of the file with a short count.
        if (static_cast<size_t>(r) % 512 != 0) break;
    }
    return static_cast<int64_t>(done);
}

int64_t FullPwrite(int fd, const char* p, size_t n, off64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite64(fd, p + done, n - done, at + static_cast<off64_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<int64_t>(done);
}

bool Aligned(const DirectAlignment& a, const void* buffer, uint32_t size, off64_t at) {
    return reinterpret_cast<uintptr_t>(buffer) % a.memory == 0 && size % a.offset == 0 &&
           at % a.offset == 0;
}

}  // namespace

void CountBounce() { ++g_bounces; }
uint64_t UnbufferedBounces() { return g_bounces.load(); }

DirectAlignment DirectAlignmentOf(int fd) {
    DirectAlignment a;
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_mem_align != 0 && sx.stx_dio_offset_align != 0) {
        a.memory = sx.stx_dio_mem_align;
        a.offset = sx.stx_dio_offset_align;
    }
    return a;
}

int64_t DirectRead(int fd, const DirectAlignment& a, void* buffer, uint32_t size, off64_t at) {
    if (Aligned(a, buffer, size, at)) return FullPread(fd, static_cast<char*>(buffer), size, at);
    CountBounce();
    char* out = static_cast<char*>(buffer);
    const off64_t end = at + size;
    off64_t pos = at;
    AlignedBuffer bounce(a.memory, kWindow);
    if (!bounce.p) {
        errno = ENOMEM;
        return -1;
    }
    while (pos < end) {
        off64_t w0 = pos / a.offset * a.offset;
        off64_t w1 = std::min<off64_t>((end + a.offset - 1) / a.offset * a.offset, w0 + kWindow);
        int64_t got = FullPread(fd, static_cast<char*>(bounce.p), static_cast<size_t>(w1 - w0), w0);
        if (got < 0) return pos > at ? pos - at : -1;
        off64_t avail = w0 + got;
        if (avail <= pos) break;  // the end of the file
        off64_t stop = std::min(avail, std::min(end, w1));
        memcpy(out + (pos - at), static_cast<char*>(bounce.p) + (pos - w0),
               static_cast<size_t>(stop - pos));
        pos = stop;
        if (avail < w1) break;
    }
    return pos - at;
}

int64_t DirectWrite(int fd, const DirectAlignment& a, const void* buffer, uint32_t size,
                    off64_t at, off64_t fileSize) {
    if (Aligned(a, buffer, size, at)) return FullPwrite(fd, static_cast<const char*>(buffer), size, at);
    CountBounce();
    const char* in = static_cast<const char*>(buffer);
    const off64_t end = at + size;
    off64_t pos = at;
    AlignedBuffer bounce(a.memory, kWindow);
    if (!bounce.p) {
        errno = ENOMEM;
        return -1;
    }
    char* b = static_cast<char*>(bounce.p);
    off64_t size_ = fileSize;
    while (pos < end) {
        off64_t w0 = pos / a.offset * a.offset;
        off64_t w1 = std::min<off64_t>((end + a.offset - 1) / a.offset * a.offset, w0 + kWindow);
        off64_t stop = std::min(end, w1);
        // A window the data do not cover whole keeps the bytes around them.
        if (w0 < pos || stop < w1) {
            memset(b, 0, static_cast<size_t>(w1 - w0));
            if (w0 < size_) {
                if (FullPread(fd, b, static_cast<size_t>(w1 - w0), w0) < 0)
                    return pos > at ? pos - at : -1;
            }
        }
        memcpy(b + (pos - w0), in + (pos - at), static_cast<size_t>(stop - pos));
        int64_t put = FullPwrite(fd, b, static_cast<size_t>(w1 - w0), w0);
        if (put < 0 || w0 + put < stop) {
            // What reached the file before the failure counts.
            int saved = errno;
            off64_t reached = put > 0 ? std::max<off64_t>(w0 + put, pos) : pos;
            off64_t keep = std::max(size_, std::min(reached, end));
            if (ftruncate64(fd, keep) == 0) size_ = keep;
            errno = saved ? saved : ENOSPC;
            return reached > at ? std::min(reached, end) - at : -1;
        }
        if (w1 > size_) size_ = w1;
        pos = stop;
    }
    // Whole blocks may have carried the file past the data's end.
    off64_t want = std::max(fileSize, end);
    if (size_ > want && ftruncate64(fd, want) != 0) return -1;
    return pos - at;
}

}  // namespace plat
