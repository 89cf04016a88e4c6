// Memory-mapped files over the host's mmap. A mapping object keeps its own
// descriptor of the file, so the file may be closed while the mapping lives;
// a view keeps the pages mapped until it is unmapped.
#include "platform/mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "file_descriptor.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"

namespace {

// Owns its descriptor and closes it on destruction; fd() lends it, so callers must not close it.
class MappingObject : public plat::HandleObject {
  public:
    MappingObject(int fd, uint64_t size, bool writable) : fd_(fd), size_(size), writable_(writable) {}
    ~MappingObject() override { ::close(fd_); }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    bool writable() const { return writable_; }

  private:
    int fd_;
    uint64_t size_;
    bool writable_;
};

std::mutex s_viewLock;
// Unmapping is given an address alone, but munmap needs the length too, so it is kept here under
// s_viewLock.
std::map<uintptr_t, size_t> s_views;  // view address -> mapped length

}  // namespace

HANDLE CreateFileForMappingW(LPCWSTR name, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCWSTR) {
    int fd = -1;
    DWORD access = 0;
    if (!plat::FileDescriptorOf(file, &fd, &access)) return nullptr;
    const bool writable = protect == PAGE_READWRITE;
    if (!writable && protect != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(access & GENERIC_READ) || (writable && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        SetLastError(plat::ErrorFromErrno(errno));
        return nullptr;
    }
    // Two zero halves ask for the whole file. A high half of 1 with a low half of 0 means 4 GiB.
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if (size == 0) size = static_cast<uint64_t>(sb.st_size);
    // The file is not grown to a larger mapping: the view would read past it.
    if (size == 0 || size > static_cast<uint64_t>(sb.st_size)) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    // The duplicate lets the mapping outlive the file handle, whose own descriptor goes away when
    // it is closed.
    int own = dup(fd);
    if (own < 0) {
        SetLastError(plat::ErrorFromErrno(errno));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return plat::InsertHandle(std::make_shared<MappingObject>(own, size, writable));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes) {
    auto m = plat::LookupHandleAs<MappingObject>(mapping);
    if (!m) return nullptr;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !m->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The offset is compared with the size before the subtraction, which would otherwise wrap.
    // With a size of 10000 and an offset of 4096, up to 5904 bytes may be asked for.
    if (offset % page != 0 || offset >= m->size() ||
        (bytes != 0 && bytes > m->size() - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t length = bytes ? bytes : m->size() - offset;
    // Matters where size_t has 32 bits: a longer view would be cut short by the cast below.
    if (length > SIZE_MAX) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // MAP_SHARED carries writes through the view to the file and to its other shared views.
    void* p = mmap64(nullptr, static_cast<size_t>(length), write ? PROT_READ | PROT_WRITE : PROT_READ,
                     MAP_SHARED, m->fd(), static_cast<off64_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : plat::ErrorFromErrno(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> g(s_viewLock);
    s_views[reinterpret_cast<uintptr_t>(p)] = static_cast<size_t>(length);
    return p;
}

// Takes the exact address that MapViewOfFile returned; one inside the view is not found.
BOOL UnmapViewOfFile(LPCVOID view) {
    size_t length = 0;
    {
        std::lock_guard<std::mutex> g(s_viewLock);
        auto it = s_views.find(reinterpret_cast<uintptr_t>(view));
        if (it == s_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        // The entry goes before munmap. Once the pages are free, another thread's MapViewOfFile
        // may get the same address, and a later erase would remove its new entry.
        s_views.erase(it);
    }
    munmap(const_cast<void*>(view), length);
    return TRUE;
}
