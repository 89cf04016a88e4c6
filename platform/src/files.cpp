// Files over the device root's fs/ folder, and the open path of stream devices.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/devlist.h"
#include "platform/devmgr.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/handles.h"
#include "platform/host_path.h"
#include "platform/root.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"
#include "file_descriptor.h"
#include "share_locks.h"
#include "unbuffered_io.h"
#include "volume_space.h"

namespace plat {

// Several host errors share one result, and an unlisted one becomes ERROR_GEN_FAILURE. ENOENT
// gives "file not found" here; callers that know the path use HostError, which can tell a missing
// folder from a missing file.
DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOSPC: return ERROR_DISK_FULL;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EIO: return ERROR_IO_DEVICE;
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case EXDEV: return 17;          // ERROR_NOT_SAME_DEVICE
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY: return ERROR_BUSY;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        default: return ERROR_GEN_FAILURE;
    }
}

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    return _wcsicmp(ToUtf16(a).c_str(), ToUtf16(b).c_str()) == 0;
}

// The real entry in `dir` whose name matches `name` without regard to case.
bool FindEntryNoCase(const std::string& dir, const std::string& name, std::string* found) {
    struct stat sb;
    // The exact spelling is tried first. It saves reading the folder, and it decides between names
    // that differ in case: with "Log" and "log" both there, "log" finds "log". lstat lets a link
    // count even when its target is missing.
    if (lstat((dir + "/" + name).c_str(), &sb) == 0) {
        *found = name;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        if (EqualNoCase(e->d_name, name)) {
            *found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

// The character after the root must be a slash, or "/data/fs2" would pass as lying inside
// "/data/fs".
bool IsInside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

// Turns a device path into a host path in three steps: it splits and normalises the text, matches
// each part to the real spelling on the host, and checks that links do not lead outside the root.
// The file need not exist, so callers can map a name they are about to create. *hostPath is
// written on success only.
DWORD MapDevicePath(LPCWSTR devicePath, std::string* hostPath) {
    if (!devicePath || !*devicePath) return ERROR_PATH_NOT_FOUND;
    std::string text = ToUtf8(devicePath);
    // The prefix is five characters long and its last one, the slash, is kept as the start of the
    // host path: "\\?\/tmp/a" becomes "/tmp/a".
    if (text.compare(0, 5, "\\\\?\\/") == 0) {
        // A host path: only one an engineer gave the debugger (UserPath), on
        // this thread; from anyone else it is a path that leaves the root.
        if (!IsGivenHostPath(devicePath)) return ERROR_PATH_NOT_FOUND;
        *hostPath = text.substr(4);
        return ERROR_SUCCESS;
    }
    std::vector<std::string> parts;
    std::string cur;
    // A slash is imagined after the last character so that the final part is stored like the
    // others. "\A\.\B\..\C" leaves A and C: the dot is skipped and ".." takes B away again.
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '/';
        if (c == '\\' || c == '/') {
            if (cur.empty() || cur == ".") {
            } else if (cur == "..") {
                if (parts.empty()) return ERROR_PATH_NOT_FOUND;  // above the root
                parts.pop_back();
            } else {
                parts.push_back(cur);
            }
            cur.clear();
        } else if (c == 0) {
            return ERROR_INVALID_NAME;
        } else {
            cur += c;
        }
    }
    std::string root = FsRoot();
    std::string path = root;
    // Once a part is missing, nothing below it can exist, so the remaining parts are added as they
    // were written, without a search.
    bool exists = true;
    for (const std::string& part : parts) {
        std::string real;
        if (exists && FindEntryNoCase(path, part, &real)) {
            path += "/" + real;
        } else {
            exists = false;
            path += "/" + part;
        }
    }
    // A symbolic link must not lead out of the device.
    char resolvedRoot[PATH_MAX], resolved[PATH_MAX];
    if (!realpath(root.c_str(), resolvedRoot)) return ERROR_PATH_NOT_FOUND;
    std::string probe = path;
    // realpath fails on a path that does not exist yet, so the check climbs to the nearest
    // ancestor that does. For a new file in a linked folder this resolves the folder, which is
    // where the file would really be made. The climb does not go above the root.
    while (!probe.empty()) {
        if (realpath(probe.c_str(), resolved)) {
            if (!IsInside(resolved, resolvedRoot)) return ERROR_PATH_NOT_FOUND;
            break;
        }
        size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash < root.size()) break;
        probe.resize(slash);
    }
    *hostPath = path;
    return ERROR_SUCCESS;
}

namespace {

// The error for a missing file: "path not found" when its folder is missing.
DWORD MissingError(const std::string& hostPath) {
    // The parent folder decides: for "/r/a/b", a missing "/r/a", or one that is no folder, gives
    // "path not found".
    size_t slash = hostPath.rfind('/');
    if (slash != std::string::npos) {
        struct stat sb;
        if (stat(hostPath.substr(0, slash).c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
            return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

DWORD HostError(int err, const std::string& hostPath) {
    return err == ENOENT ? MissingError(hostPath) : ErrorFromErrno(err);
}

// Maps a device path; on failure sets the last error.
bool MapPath(LPCWSTR name, std::string* path) {
    DWORD err = MapDevicePath(name, path);
    if (err) SetLastError(err);
    return err == 0;
}

// Looks a mapped path up (without following a final link when asked); on
// failure sets the last error.
bool StatPath(const std::string& path, struct stat* sb, bool noFollow) {
    if ((noFollow ? lstat(path.c_str(), sb) : stat(path.c_str(), sb)) == 0) return true;
    SetLastError(HostError(errno, path));
    return false;
}

// Attributes other than read-only and directory live in an extended attribute.
const char kAttrName[] = "user.formatter.attributes";

// An attribute that is absent, or not exactly four bytes long, counts as no extra flags.
DWORD ExtraAttributes(const std::string& hostPath) {
    uint32_t v = 0;
    if (getxattr(hostPath.c_str(), kAttrName, &v, sizeof v) == sizeof v) return v;
    return 0;
}

// Joins two sources: the flags stored in the extended attribute, masked so that nothing else gets
// through, and the directory and read-only flags, which come from the host's mode. Read-only means
// that the owner lacks the write bit.
DWORD AttributesOf(const std::string& hostPath, const struct stat& sb) {
    DWORD a = ExtraAttributes(hostPath) &
              (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
               FILE_ATTRIBUTE_TEMPORARY);
    if (S_ISDIR(sb.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(sb.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands for "no other flag", so it is set when nothing else is.
    if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
    return a;
}

// The two epochs are 11644473600 seconds apart, so the start of 1970 becomes 116444736000000000,
// which is then split into two 32-bit halves.
FILETIME ToFileTime(const struct timespec& ts) {
    // 100 ns units since 1601.
    uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                 static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// The reverse of ToFileTime. Whole seconds before 1970 become 0 instead of wrapping. The remainder
// is in 100 ns units: 5000000 of them make 500000000 ns, half a second.
struct timespec FromFileTime(const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    uint64_t secs = v / 10000000ull;
    ts.tv_sec = static_cast<time_t>(secs >= 11644473600ull ? secs - 11644473600ull : 0);
    ts.tv_nsec = static_cast<long>((v % 10000000ull) * 100);
    return ts;
}

// Sharing modes are kept per process here, and across the device's
// processes by the share locks: a second open that the first one's sharing
// does not allow fails with ERROR_SHARING_VIOLATION.
struct ShareEntry {
    DWORD access;
    DWORD share;
};
// Guards g_shares: CreateFileW checks and adds entries, FileObject::Close removes them and
// DeleteFileW looks them up.
std::mutex g_shareLock;
// Keyed by device and inode, not by name, so that a file reached through two links has one list.
// Each open file has one entry in it.
std::map<std::pair<dev_t, ino_t>, std::vector<ShareEntry>> g_shares;

// Sharing has to hold both ways: what the new open wants must be allowed by every earlier one, and
// what an earlier one already does must be allowed by the new one. If a file is open for reading
// with FILE_SHARE_READ, a second reader that shares nothing is still refused, because it would not
// tolerate the first.
bool ShareAllows(const std::vector<ShareEntry>& opens, DWORD access, DWORD share) {
    for (const ShareEntry& e : opens) {
        if ((access & GENERIC_READ) && !(e.share & FILE_SHARE_READ)) return false;
        if ((access & GENERIC_WRITE) && !(e.share & FILE_SHARE_WRITE)) return false;
        if ((e.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
        if ((e.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    }
    return true;
}

// How a file was opened beyond its access: unbuffered (direct I/O when
// `direct`, else data sync after each write), and the volume it lies in.
struct FileMode {
    bool unbuffered = false;
    bool direct = false;
    DirectAlignment alignment;
    // Null when the file lies in no volume; space accounting, faults and activity notes are then
    // skipped.
    std::shared_ptr<VolumeSpace> volume;
};

// A file call on a volume that the profile makes fail.
bool VolumeFault(const std::shared_ptr<VolumeSpace>& v, const char* request) {
    // Returns true when the call must fail, with the fault already logged and set as the last
    // error, so that callers just return their failure value. A null volume has no faults.
    DWORD err = 0;
    if (!v || !v->hasFaults() || !CheckFault(v->deviceFolder(), request, &err)) return false;
    LogRequest(v->deviceFolder(), request, "injected fault", FALSE, err);
    SetLastError(err);
    return true;
}

class FileObject : public HandleObject {
public:
    FileObject(int fd, std::string path, DWORD access, DWORD share, dev_t dev, ino_t ino,
               bool deleteOnClose, FileMode mode)
        : fd_(fd), path_(std::move(path)), access_(access), share_(share), key_(dev, ino),
          deleteOnClose_(deleteOnClose), mode_(std::move(mode)), id_(++s_lastId) {
        // Paired with NoteClose in Close; both use the same id.
        if (mode_.volume) mode_.volume->NoteOpen(path_, id_);
    }

    // A handle that lets no other open write the file keeps its size (set
    // once it is known), so a write need not ask the host for it.
    void KnowSize(uint64_t size) {
        if (!(share_ & FILE_SHARE_WRITE)) knownSize_ = static_cast<int64_t>(size);
    }
    // -1 makes the next write ask the host for the size again.
    void ForgetSize() { knownSize_ = -1; }
    // The descriptor that holds the open's share locks, closed with it.
    void HoldShareLock(int fd) { lockFd_ = fd; }

    // Checks the access and any injected fault, then leaves the transfer to ReadHere. Files
    // outside a volume have no activity to note, so they skip the clock calls.
    BOOL Read(void* buffer, DWORD size, DWORD* read) override {
        if (read) *read = 0;
        if (!(access_ & GENERIC_READ)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (VolumeFault(mode_.volume, "read")) return FALSE;
        if (!mode_.volume) return ReadHere(buffer, size, read, nullptr);
        off64_t pos = -1;
        const auto t0 = std::chrono::steady_clock::now();
        BOOL ok = ReadHere(buffer, size, read, &pos);
        // pos is where the read began. pos_ has already moved on and cannot be used for the note.
        if (ok && read && pos >= 0)
            mode_.volume->NoteTransfer(false, id_, static_cast<uint64_t>(pos), *read, MicrosSince(t0));
        return ok;
    }

    // The read itself; *at (when asked for) is where it started.
    BOOL ReadHere(void* buffer, DWORD size, DWORD* read, off64_t* at) {
        // Stored before the position moves.
        if (at) *at = pos_;
        if (mode_.direct) {
            // Direct I/O has alignment rules for the buffer, length and offset, which DirectRead
            // is given through mode_.alignment.
            int64_t n = DirectRead(fd_, mode_.alignment, buffer, size, pos_);
            if (n < 0) {
                SetLastError(ErrorFromErrno(errno));
                return FALSE;
            }
            pos_ += n;
            if (read) *read = static_cast<DWORD>(n);
            return TRUE;
        }
        char* p = static_cast<char*>(buffer);
        DWORD done = 0;
        while (done < size) {
            // A short read is no error, so the loop asks for the rest until the size is reached or
            // the file ends. pos_ stays as it is during the loop, because each call adds done
            // itself.
            ssize_t n = ::pread64(fd_, p + done, size - done, pos_ + done);
            if (n < 0) {
                if (errno == EINTR) continue;
                SetLastError(ErrorFromErrno(errno));
                // Bytes read before the error still count: the position moves past them and *read
                // reports them along with the failure.
                pos_ += done;
                if (read) *read = done;
                return FALSE;
            }
            if (n == 0) break;  // end of file: success with fewer bytes
            done += static_cast<DWORD>(n);
        }
        pos_ += done;
        if (read) *read = done;
        return TRUE;
    }

    // Works in four steps: find the old size, ask the volume for room, write what was granted,
    // then correct the volume's account to what was really written. A failed write can therefore
    // still have stored bytes; *written and the position tell how many.
    BOOL Write(const void* buffer, DWORD size, DWORD* written) override {
        if (written) *written = 0;
        if (!(access_ & GENERIC_WRITE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (VolumeFault(mode_.volume, "write")) return FALSE;
        const off64_t pos = pos_;
        // On a volume the file grows only as far as there are clusters for it.
        const uint64_t oldSize = knownSize_ >= 0 ? static_cast<uint64_t>(knownSize_)
                                                 : static_cast<uint64_t>(Size());
        const uint64_t end = static_cast<uint64_t>(pos) + size;
        uint64_t granted = oldSize;
        DWORD want = size;
        if (mode_.volume && end > oldSize) {
            // With an old size and position of 8000 and 4000 bytes to write, the end is 12000. If
            // Grow answers 10000, want becomes 2000; if it answers no more than the position,
            // nothing is written.
            granted = mode_.volume->Grow(oldSize, end);
            want = granted > static_cast<uint64_t>(pos) ? static_cast<DWORD>(granted - pos) : 0;
        }
        DWORD done = 0;
        DWORD error = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (mode_.direct) {
            int64_t n = want ? DirectWrite(fd_, mode_.alignment, buffer, want, pos,
                                           static_cast<off64_t>(oldSize))
                             : 0;
            if (n < 0)
                error = ErrorFromErrno(errno);
            else
                done = static_cast<DWORD>(n);
            // A direct write that stops early without an error code is taken as a full disk.
            if (n < static_cast<int64_t>(want) && n >= 0 && !error) error = ERROR_DISK_FULL;
        } else {
            const char* p = static_cast<const char*>(buffer);
            while (done < want) {
                ssize_t n = ::pwrite64(fd_, p + done, want - done, pos + done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    error = ErrorFromErrno(errno);
                    break;
                }
                done += static_cast<DWORD>(n);
            }
            // Reached when unbuffered access was asked for but direct I/O was not available. One
            // sync after the loop covers all its pieces.
            if (mode_.unbuffered && done && fdatasync(fd_) != 0 && !error)
                error = ErrorFromErrno(errno);
        }
        pos_ = pos + done;
        // After an error the real size is uncertain, so the remembered one is dropped rather than
        // trusted by the next write.
        if (error)
            ForgetSize();
        else
            KnowSize(std::max<uint64_t>(oldSize, static_cast<uint64_t>(pos) + done));
        if (mode_.volume) {
            uint64_t now = std::max<uint64_t>(oldSize, static_cast<uint64_t>(pos) + done);
            // Gives back room that was granted but not used: a grant up to 12000 with data up to
            // 9000 is reduced to 9000. A write inside the old size leaves both values the same.
            mode_.volume->Resize(std::max(granted, oldSize), now);
            mode_.volume->NoteTransfer(true, id_, static_cast<uint64_t>(pos), done, MicrosSince(t0));
        }
        if (written) *written = done;
        // The host may have written all it was given while the volume allowed less than the caller
        // asked for; this turns that shortfall into a failure.
        if (!error && done < size) error = ERROR_DISK_FULL;
        if (error) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }

    // Moves the position kept in this object and makes no host seek. A position past the end is
    // accepted, and the file does not change until a write or SetEndOfFile.
    BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        if (VolumeFault(mode_.volume, "SetFilePointer")) return FALSE;
        int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                                                     : method == FILE_END     ? SEEK_END
                                                                              : -1;
        if (whence < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The size is asked for only when the move is relative to the end.
        off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : Size();
        // INT64_MIN is tested first because it has no positive counterpart and negating it would
        // overflow. From position 100, a move of -100 gives 0 and -101 is refused.
        if (distance < 0 && (distance == INT64_MIN || base < -distance)) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return FALSE;
        }
        // Compared by subtraction, since adding first could overflow.
        if (distance > 0 && base > INT64_MAX - distance) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        pos_ = base + distance;
        if (newPosition) *newPosition = static_cast<ULONGLONG>(pos_);
        return TRUE;
    }

    BOOL Flush() override {
        if (fsync(fd_) != 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }

    // Undoes what the open set up: the descriptor, the share lock, the volume's note and the share
    // entry. Closing lockFd_ is what lets go of the lock seen by other processes.
    void Close() override {
        ::close(fd_);
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        if (mode_.volume) mode_.volume->NoteClose(id_);
        {
            std::lock_guard<std::mutex> g(g_shareLock);
            auto it = g_shares.find(key_);
            if (it != g_shares.end()) {
                auto& v = it->second;
                for (size_t i = 0; i < v.size(); ++i) {
                    // Opens with equal access and sharing are interchangeable, so removing the
                    // first match is enough. The break keeps the other opens' entries.
                    if (v[i].access == access_ && v[i].share == share_) {
                        v.erase(v.begin() + static_cast<long>(i));
                        break;
                    }
                }
                // DeleteFileW takes the mere presence of a key as "open", so an empty list must
                // not stay behind.
                if (v.empty()) g_shares.erase(it);
            }
        }
        // Comes after the descriptors are closed and the share entry is gone, and works on the
        // host path stored at the open.
        if (deleteOnClose_) unlink(path_.c_str());
    }

    // Asks the host each time, and gives 0 if the host cannot tell.
    off64_t Size() const {
        struct stat64 sb;
        return fstat64(fd_, &sb) == 0 ? sb.st_size : 0;
    }
    int fd() const { return fd_; }
    // The file position, kept here: transfers name their offset, so each is
    // one host call and the host's own file offset is not used.
    off64_t Position() const { return pos_; }
    const std::string& path() const { return path_; }
    DWORD access() const { return access_; }
    const FileMode& mode() const { return mode_; }

private:
    int fd_;
    off64_t pos_ = 0;
    int64_t knownSize_ = -1;
    int lockFd_ = -1;
    std::string path_;
    DWORD access_, share_;
    std::pair<dev_t, ino_t> key_;
    bool deleteOnClose_;
    FileMode mode_;
    uint32_t id_;  // the file's number in the volume's activity output
    static std::atomic<uint32_t> s_lastId;

    static uint64_t MicrosSince(std::chrono::steady_clock::time_point t0) {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - t0)
                                         .count());
    }
};
std::atomic<uint32_t> FileObject::s_lastId{0};

// A device handle: faults and the request log wrap every call to the driver.
class DeviceHandle : public HandleObject {
public:
    DeviceHandle(std::u16string name, std::shared_ptr<DeviceOpen> open)
        : name_(std::move(name)), open_(std::move(open)) {}

    // An injected fault comes before a profile answer, and an answer before the driver. The driver
    // is reached only when neither applies.
    BOOL Read(void* buffer, DWORD size, DWORD* read) override {
        DWORD err;
        if (HasFaults(name_)) {
            if (CheckFault(name_, "read", &err)) return Fail("read", err, read);
            std::string data;
            if (CheckAnswer(name_, "read", &data)) {
                // The profile's bytes stand in for the driver's, as for an IOCTL.
                DWORD n = static_cast<DWORD>(std::min<size_t>(data.size(), buffer ? size : 0));
                // n is cut to the caller's buffer and is 0 for a null buffer, so an answer longer
                // than the buffer is shortened and still succeeds.
                if (n) std::memcpy(buffer, data.data(), n);
                if (read) *read = n;
                LogRequest(name_, "read", "profile answer " + std::to_string(n), TRUE, 0);
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            }
        }
        BOOL ok = open_->Read(buffer, size, read);
        LogRequest(name_, "read", std::to_string(size), ok, ok ? 0 : GetLastError());
        return ok;
    }
    BOOL Write(const void* buffer, DWORD size, DWORD* written) override {
        DWORD err;
        if (HasFaults(name_) && CheckFault(name_, "write", &err))
            return Fail("write", err, written);
        BOOL ok = open_->Write(buffer, size, written);
        LogRequest(name_, "write", std::to_string(size), ok, ok ? 0 : GetLastError());
        return ok;
    }
    // Follows the same order as Read. The request's name is worked out first because the fault
    // check and the log line both use it.
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        DWORD err;
        std::string what = IoctlRequestName(code);
        if (HasFaults(name_)) {
            if (CheckFault(name_, what, &err)) return Fail(what, err, returned);
            // The input buffer is passed along just for drivers that place their answers in it;
            // for others the answer can go to the output buffer alone.
            if (AnswerIoctl(name_, code, out, outSize, returned,
                            open_->AnswersInInputBuffer() ? in : nullptr, inSize))
                return TRUE;
        }
        BOOL ok = open_->IoControl(code, in, inSize, out, outSize, returned);
        LogRequest(name_, std::move(what),
                   "in " + std::to_string(inSize) + " out " + std::to_string(outSize), ok,
                   ok ? 0 : GetLastError());
        return ok;
    }
    BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        return open_->Seek(distance, method, newPosition);
    }
    BOOL Flush() override { return open_->Flush(); }
    void Close() override {
        open_->Close();
        LogRequest(name_, "close", "", TRUE, 0);
    }

private:
    // Common end of an injected failure: the count is cleared so that the caller does not use a
    // stale one, and the error is set after the log call so that logging cannot replace it.
    BOOL Fail(const std::string& what, DWORD err, DWORD* count) {
        if (count) *count = 0;
        LogRequest(name_, what, "injected fault", FALSE, err);
        SetLastError(err);
        return FALSE;
    }
    std::u16string name_;
    std::shared_ptr<DeviceOpen> open_;
};

bool LooksLikeStreamDevice(LPCWSTR name) {
    // Three letters, one or more digits and a colon: "DSK1:", "COM12:".
    size_t n = wcslen(name);
    // Five is the shortest form: three letters, one digit and the colon. "C:" is too short and
    // "DSK1" lacks the colon, so both are treated as file names.
    if (n < 5 || name[n - 1] != u':') return false;
    for (size_t i = 0; i < 3; ++i) {
        WCHAR c = towlower16(name[i]);
        if (c < u'a' || c > u'z') return false;
    }
    for (size_t i = 3; i + 1 < n; ++i)
        if (name[i] < u'0' || name[i] > u'9') return false;
    return true;
}

// Goes through the checks in order: the device is known, its driver is loaded, no fault is
// injected, and the driver accepts the open. Each refusal is logged with its own reason, and the
// driver is not called before the last step.
HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition) {
    // Faults and the log know a device by its fault name; the log's open line
    // keeps the name that was opened when the two differ.
    const std::u16string faultName = DeviceFaultName(name);
    const std::string opened = faultName == name ? std::string() : ToUtf8(name);
    Device* dev = FindDevice(name);
    if (!dev) {
        LogRequest(faultName, "open", opened.empty() ? "no such device" : opened + " no such device",
                   FALSE, ERROR_FILE_NOT_FOUND);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!DeviceLoaded(name)) {
        LogRequest(name, "open", "driver not loaded", FALSE, ERROR_DEV_NOT_EXIST);
        SetLastError(ERROR_DEV_NOT_EXIST);
        return INVALID_HANDLE_VALUE;
    }
    DWORD err = 0;
    if (CheckFault(faultName, "open", &err)) {
        LogRequest(faultName, "open", opened.empty() ? "injected fault" : opened + " injected fault",
                   FALSE, err);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<DeviceOpen> open = dev->Open(access, share, disposition, &err);
    if (!open) {
        // A driver may refuse without giving a reason; the caller still needs a non-zero last
        // error beside the invalid handle.
        if (err == 0) err = ERROR_GEN_FAILURE;
        LogRequest(faultName, "open", opened, FALSE, err);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    LogRequest(faultName, "open", opened, TRUE, 0);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<DeviceHandle>(faultName, std::move(open)));
}

// Set around a CreateFileW call that makes a file for its owner alone.
thread_local bool g_ownerOnly = false;

}  // namespace
}  // namespace plat

using namespace plat;

// Device names go to OpenDevice. For a file, everything that can refuse the open is checked before
// the host's open call, because that call may create or empty the file. The handle is then built
// from the descriptor, the share lock and the share entry, and each failure on the way gives back
// what was taken so far.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (IsDeviceName(name) || LooksLikeStreamDevice(name))
        return OpenDevice(name, access, share, disposition);

    std::string path;
    if (!MapPath(name, &path)) return INVALID_HANDLE_VALUE;
    struct stat sb;
    // sb describes the file as it was before the open. The read-only check, the sharing check and
    // the volume's old size all rely on that.
    bool existed = stat(path.c_str(), &sb) == 0;
    if (existed && S_ISDIR(sb.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC | O_LARGEFILE;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) oflags |= O_RDWR;
    else if (access & GENERIC_WRITE) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: oflags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            // Emptying a file is a write, so the access must include it.
            if (!(access & GENERIC_WRITE)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            oflags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // O_DSYNC makes each write return after its data has reached the storage.
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    FileMode mode;
    mode.volume = VolumeOf(path);
    // Checked before the open, so an injected failure leaves no new or emptied file behind.
    if (VolumeFault(mode.volume, "open")) return INVALID_HANDLE_VALUE;
    mode.unbuffered = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    // A read-only file cannot be opened for writing, even by the superuser.
    if (existed && !(sb.st_mode & S_IWUSR) &&
        ((access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
         disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Gives the exact error early. O_EXCL still covers a file that another process makes between
    // the stat and the open.
    if (existed && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    if (existed) {
        // This covers opens within this process; the share lock below covers the other processes.
        std::lock_guard<std::mutex> g(g_shareLock);
        auto it = g_shares.find({sb.st_dev, sb.st_ino});
        if (it != g_shares.end() && !ShareAllows(it->second, access, share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Another process's open is checked before the file is touched (a
    // CREATE_ALWAYS would empty it).
    int lockFd = -1;
    if (existed) {
        bool refused = false;
        lockFd = AcquireShareLock(path, access, share, &refused);
        if (refused) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Until the FileObject takes the lock over in HoldShareLock, each failure exit has to drop it
    // here, or the file would look open to others.
    auto dropLock = [&lockFd]() {
        if (lockFd >= 0) close(lockFd);
        lockFd = -1;
    };
    // The mode is given at creation, so an owner-only file is at no moment readable by others.
    const mode_t createMode = g_ownerOnly ? 0600 : 0644;
    int fd = open(path.c_str(), oflags | (mode.unbuffered ? O_DIRECT : 0), createMode);
    // Direct I/O was accepted by the host; the alignment is asked of the open descriptor because
    // it can differ between file systems.
    if (fd >= 0 && mode.unbuffered) {
        mode.direct = true;
        mode.alignment = DirectAlignmentOf(fd);
    } else if (fd < 0 && mode.unbuffered && errno == EINVAL) {
        // The host file system takes no direct I/O: each write is synced.
        fd = open(path.c_str(), oflags, createMode);
    }
    if (fd < 0) {
        SetLastError(HostError(errno, path));
        dropLock();
        return INVALID_HANDLE_VALUE;
    }
    // open applies its mode to new files only, so one that was there already has to be narrowed
    // afterwards.
    if (g_ownerOnly && existed && fchmod(fd, 0600) != 0) {
        SetLastError(ErrorFromErrno(errno));
        close(fd);
        dropLock();
        return INVALID_HANDLE_VALUE;
    }
    // A file made empty gives its clusters back.
    if (existed && mode.volume && (oflags & O_TRUNC))
        mode.volume->Resize(static_cast<uint64_t>(sb.st_size), 0);
    // Read again because the open may have made or emptied the file: the share key needs the new
    // inode, and KnowSize needs the present size.
    if (fstat(fd, &sb) != 0) {
        close(fd);
        dropLock();
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    if (!existed) {
        // A file made now: no other open can hold it yet.
        bool refused = false;
        lockFd = AcquireShareLock(path, access, share, &refused);
    }
    {
        std::lock_guard<std::mutex> g(g_shareLock);
        // Entered after the last failure exit, so that a refused open leaves no entry that would
        // block later ones.
        g_shares[{sb.st_dev, sb.st_ino}].push_back({access, share});
    }
    auto file = std::make_shared<FileObject>(fd, path, access, share, sb.st_dev, sb.st_ino,
                                             flags & FILE_FLAG_DELETE_ON_CLOSE, std::move(mode));
    file->HoldShareLock(lockFd);
    file->KnowSize(static_cast<uint64_t>(sb.st_size));
    HANDLE h = InsertHandle(file);
    // As the device reports it: a file that was there already is noted.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

// The handle may be a file or a device; the object's own Read decides. A null buffer is allowed
// when the size is 0.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED) {
    auto obj = LookupHandle(h);
    if (!obj) {
        if (read) *read = 0;
        return FALSE;
    }
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return obj->Read(buffer, size, read);
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
    auto obj = LookupHandle(h);
    if (!obj) {
        if (written) *written = 0;
        return FALSE;
    }
    if (!buffer && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return obj->Write(buffer, size, written);
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED) {
    auto obj = LookupHandle(h);
    if (!obj) return FALSE;
    return obj->IoControl(code, in, inSize, out, outSize, returned);
}

// Without a high half, the distance is a signed 32-bit move. With one, the low half is taken as
// unsigned so that its top bit does not overwrite the high half: 0 and 0x80000000 give 2147483648,
// while -1 and -10 still give -10.
DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
    auto obj = LookupHandle(h);
    if (!obj) return INVALID_SET_FILE_POINTER;
    LONGLONG d = distanceHigh ? ((static_cast<LONGLONG>(*distanceHigh) << 32) |
                                 static_cast<DWORD>(distance))
                              : distance;
    ULONGLONG pos = 0;
    if (!obj->Seek(d, method, &pos)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(pos >> 32);
    // A valid position can have 0xFFFFFFFF as its low half, which equals the failure value. The
    // cleared last error lets the caller tell them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(pos);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPos, DWORD method) {
    auto obj = LookupHandle(h);
    if (!obj) return FALSE;
    ULONGLONG pos = 0;
    if (!obj->Seek(distance.QuadPart, method, &pos)) return FALSE;
    if (newPos) newPos->QuadPart = static_cast<LONGLONG>(pos);
    return TRUE;
}

// Works on files alone: a device handle fails the typed lookup.
BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return FALSE;
    size->QuadPart = obj->Size();
    return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(s.QuadPart >> 32);
    // Cleared for the same reason as in SetFilePointer, since a low half of 0xFFFFFFFF can be a
    // real size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.QuadPart);
}

// Makes the current position the end of the file. Growth claims its room before the file changes,
// and shrinking gives room back after the change, so a failure in between does not leave the
// volume with too little counted.
BOOL SetEndOfFile(HANDLE h) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return FALSE;
    if (!(obj->access() & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::shared_ptr<VolumeSpace>& volume = obj->mode().volume;
    if (VolumeFault(volume, "SetEndOfFile")) return FALSE;
    const off64_t pos = obj->Position();
    uint64_t oldSize = static_cast<uint64_t>(obj->Size());
    uint64_t newSize = static_cast<uint64_t>(pos);
    if (volume && newSize > oldSize) {
        uint64_t granted = volume->Grow(oldSize, newSize);
        if (granted < newSize) {
            // A partial grant is of no use here. Growing from 4096 to 20000 with 12288 granted
            // returns the account to 4096 and leaves the file as it was.
            volume->Resize(granted, oldSize);
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
    }
    if (ftruncate64(obj->fd(), pos) != 0) {
        DWORD e = ErrorFromErrno(errno);
        // The host refused after the room was claimed, so the claim is undone.
        if (volume && newSize > oldSize) volume->Resize(newSize, oldSize);
        SetLastError(e);
        return FALSE;
    }
    if (volume && newSize < oldSize) volume->Resize(oldSize, newSize);
    obj->KnowSize(newSize);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    auto obj = LookupHandle(h);
    if (!obj) return FALSE;
    return obj->Flush();
}

BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (VolumeFault(obj->mode().volume, "GetFileInformationByHandle")) return FALSE;
    struct stat64 sb;
    if (fstat64(obj->fd(), &sb) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    // AttributesOf takes a struct stat and reads nothing but the mode from it, so the mode is all
    // that is copied over.
    struct stat small {};
    small.st_mode = sb.st_mode;
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = AttributesOf(obj->path(), small);
    // The modification time stands in for the creation time; GetFileAttributesExW asks the host
    // for a real one first.
    info->ftCreationTime = ToFileTime(sb.st_mtim);
    info->ftLastAccessTime = ToFileTime(sb.st_atim);
    info->ftLastWriteTime = ToFileTime(sb.st_mtim);
    info->dwVolumeSerialNumber = static_cast<DWORD>(sb.st_dev);
    info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(sb.st_size) >> 32);
    info->nFileSizeLow = static_cast<DWORD>(sb.st_size);
    info->nNumberOfLinks = static_cast<DWORD>(sb.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(sb.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(sb.st_ino);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetFileTime(HANDLE h, FILETIME* created, FILETIME* accessed, FILETIME* written) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return FALSE;
    struct stat sb;
    if (fstat(obj->fd(), &sb) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    if (created) *created = ToFileTime(sb.st_mtim);
    if (accessed) *accessed = ToFileTime(sb.st_atim);
    if (written) *written = ToFileTime(sb.st_mtim);
    return TRUE;
}

// The creation time passed in is ignored.
BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME* accessed, const FILETIME* written) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return FALSE;
    struct timespec ts[2];
    // UTIME_OMIT leaves a time unchanged on the host, which is how a null pointer comes to mean
    // "keep it".
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    if (accessed) ts[0] = FromFileTime(*accessed);
    if (written) ts[1] = FromFileTime(*written);
    if (futimens(obj->fd(), ts) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
    std::string path;
    if (!MapPath(name, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat sb;
    if (!StatPath(path, &sb, false)) return INVALID_FILE_ATTRIBUTES;
    // Checked after the lookup, so a missing file reports its own error even when a fault is set.
    if (VolumeFault(VolumeOf(path), "GetFileAttributes")) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(path, sb);
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, void* info) {
    if (level != GetFileExInfoStandard || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    if (!MapPath(name, &path)) return FALSE;
    struct stat sb;
    if (!StatPath(path, &sb, false)) return FALSE;
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    memset(d, 0, sizeof *d);
    d->dwFileAttributes = AttributesOf(path, sb);
    struct timespec born = sb.st_mtim;
    struct statx sx;
    // Not every file system records a birth time. The mask tells whether it was filled in;
    // otherwise the modification time set above stays.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        born.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
        born.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    }
    d->ftCreationTime = ToFileTime(born);
    d->ftLastAccessTime = ToFileTime(sb.st_atim);
    d->ftLastWriteTime = ToFileTime(sb.st_mtim);
    uint64_t size = S_ISDIR(sb.st_mode) ? 0 : static_cast<uint64_t>(sb.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

// Splits the flags in two: read-only goes to the host's mode, and the hidden, system, archive and
// temporary flags go to the extended attribute.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
    std::string path;
    if (!MapPath(name, &path)) return FALSE;
    struct stat sb;
    if (!StatPath(path, &sb, false)) return FALSE;
    // Setting read-only takes the write bit from everyone, and clearing it gives the bit back to
    // the owner alone: 0664 becomes 0444 and then 0644.
    mode_t mode = sb.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    else
        mode |= S_IWUSR;
    if (chmod(path.c_str(), mode) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    uint32_t extra = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY);
    // With no flag left, the attribute is removed, which ExtraAttributes reads as 0.
    if (extra)
        setxattr(path.c_str(), kAttrName, &extra, sizeof extra, 0);
    else
        removexattr(path.c_str(), kAttrName);
    return TRUE;
}

// Looks at the name without following a final link, so deleting a link removes the link and not
// its target. Folders and read-only files are refused.
BOOL DeleteFileW(LPCWSTR name) {
    std::string path;
    if (!MapPath(name, &path)) return FALSE;
    struct stat sb;
    if (!StatPath(path, &sb, true)) return FALSE;
    if (S_ISDIR(sb.st_mode) || !(sb.st_mode & S_IWUSR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(g_shareLock);
        // An open in this process blocks the delete whatever sharing it named; HeldOpenByAnyone
        // then asks about the other processes.
        if (g_shares.count({sb.st_dev, sb.st_ino})) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    if (S_ISREG(sb.st_mode) && HeldOpenByAnyone(path)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    std::shared_ptr<VolumeSpace> volume = VolumeOf(path);
    if (VolumeFault(volume, "DeleteFile")) return FALSE;
    if (unlink(path.c_str()) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    // Uses the size read before the unlink, as the name can no longer be looked up.
    if (volume && S_ISREG(sb.st_mode)) volume->Resize(static_cast<uint64_t>(sb.st_size), 0);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    std::string a, b;
    DWORD err = MapDevicePath(from, &a);
    if (!err) err = MapDevicePath(to, &b);
    if (err) {
        SetLastError(err);
        return FALSE;
    }
    struct stat sb;
    if (!StatPath(a, &sb, true)) return FALSE;
    if (lstat(b.c_str(), &sb) == 0 && !EqualNoCase(a, b)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (rename(a.c_str(), b.c_str()) != 0) {
        SetLastError(HostError(errno, b));
        return FALSE;
    }
    // Source and destination can lie in different volumes, so both are told that their contents
    // changed.
    for (const std::string* p : {&a, &b})
        if (auto v = VolumeOf(*p)) v->Invalidate();
    return TRUE;
}

// Copies in 64 KiB pieces through the layer's own calls, so sharing rules, volume space and
// injected faults apply to it like to any other file work. The attributes and times of the source
// are not carried over.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    // The copy of a file only its owner may read is its owner's alone too,
    // from its creation.
    bool ownerOnly = false;
    if (auto src = LookupHandleAs<FileObject>(in)) {
        struct stat sb;
        // No bit may be set for group or others: 0600 counts as the owner's alone, 0644 does not.
        ownerOnly = fstat(src->fd(), &sb) == 0 && (sb.st_mode & 077) == 0;
    }
    const DWORD disposition = failIfExists ? CREATE_NEW : CREATE_ALWAYS;
    HANDLE out = ownerOnly ? CreateOwnerOnlyFile(to, GENERIC_WRITE, disposition)
                           : CreateFileW(to, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved because closing the source may change the last error.
        DWORD e = GetLastError();
        CloseHandle(in);
        SetLastError(e == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : e);
        return FALSE;
    }
    std::vector<char> buf(1 << 16);
    BOOL ok = TRUE;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            ok = FALSE;
            break;
        }
        // A successful read of 0 bytes marks the end of the file.
        if (n == 0) break;
        DWORD w = 0;
        if (!WriteFile(out, buf.data(), n, &w, nullptr) || w != n) {
            ok = FALSE;
            break;
        }
    }
    // Saved before the two closes for the same reason, and put back when the copy failed.
    DWORD e = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    if (!ok) SetLastError(e);
    return ok;
}

// Makes one level; the parent must exist already, otherwise the result is "path not found".
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!MapPath(name, &path)) return FALSE;
    std::shared_ptr<VolumeSpace> volume = VolumeOf(path);
    if (VolumeFault(volume, "CreateDirectory")) return FALSE;
    struct stat sb;
    if (stat(path.c_str(), &sb) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // The folder's room is claimed first and given back if the host then refuses to make it.
    if (volume && !volume->AddFolder()) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    if (mkdir(path.c_str(), 0755) != 0) {
        if (volume) volume->RemoveFolder();
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                                     : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                                       : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
    std::string path;
    if (!MapPath(name, &path)) return FALSE;
    // The device's root folder itself must stay, whatever spelling led to it.
    if (path == FsRoot()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (rmdir(path.c_str()) != 0) {
        // A name that is no folder gets its own error; a folder with entries in it ends as
        // ERROR_DIR_NOT_EMPTY through HostError.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : HostError(errno, path));
        return FALSE;
    }
    if (auto volume = VolumeOf(path)) volume->RemoveFolder();
    return TRUE;
}

namespace {

// Matches one pattern character at a time and calls itself for the rest. For "*.log" and "a.b.log"
// the star gives up one character after another: ".b.log" fails at the b, and ".log" matches.
bool WildMatch(const char16_t* pat, const char16_t* s) {
    // '*' and '?' without regard to case; "*.*" matches names without a dot too.
    if (*pat == 0) return *s == 0;
    if (*pat == u'*') {
        while (*pat == u'*') ++pat;
        if (*pat == 0) return true;
        // A star followed by a closing ".*" accepts whatever is left, so "a*.*" matches "abc"
        // although it has no dot.
        if (pat[0] == u'.' && pat[1] == u'*' && pat[2] == 0) return true;
        for (; *s; ++s)
            if (WildMatch(pat, s)) return true;
        return WildMatch(pat, s);
    }
    if (*s == 0) return false;
    if (*pat == u'?' || towlower16(*pat) == towlower16(*s)) return WildMatch(pat + 1, s + 1);
    return false;
}

// Holds the complete result of a search, taken when it began. Files made or removed later do not
// change what FindNextFileW returns.
class FindObject : public HandleObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// Returns false when the entry cannot be looked up, such as a link without a target or a file
// removed since the folder was read; the search then leaves it out.
bool FillFind(const std::string& dir, const std::string& name, WIN32_FIND_DATAW* d) {
    struct stat sb;
    std::string p = dir + "/" + name;
    if (stat(p.c_str(), &sb) != 0) return false;
    memset(d, 0, sizeof *d);
    d->dwFileAttributes = AttributesOf(p, sb);
    // A link says so, so that a caller removing a tree removes the link and
    // not what it points to.
    struct stat lsb;
    if (lstat(p.c_str(), &lsb) == 0 && S_ISLNK(lsb.st_mode))
        d->dwFileAttributes = (d->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) |
                              FILE_ATTRIBUTE_REPARSE_POINT;
    d->ftCreationTime = ToFileTime(sb.st_mtim);
    d->ftLastAccessTime = ToFileTime(sb.st_atim);
    d->ftLastWriteTime = ToFileTime(sb.st_mtim);
    // A folder's host size says nothing about its contents, so 0 is reported.
    uint64_t size = S_ISDIR(sb.st_mode) ? 0 : static_cast<uint64_t>(sb.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size);
    std::u16string w = ToUtf16(name);
    // A longer name is cut to MAX_PATH - 1 units to leave room for the NUL.
    size_t n = w.size() < MAX_PATH - 1 ? w.size() : MAX_PATH - 1;
    memcpy(d->cFileName, w.data(), n * sizeof(WCHAR));
    d->cFileName[n] = 0;
    return true;
}

}  // namespace

// Reads the folder once, keeps the matching names sorted, and returns the first; the handle serves
// the others. A failure makes no handle, so there is nothing to close.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string pat(pattern);
    // "\Windows\*.txt" splits into "\Windows\" and "*.txt". A pattern without a slash is looked
    // for in the root folder. Wildcards work in the last part only.
    size_t slash = pat.find_last_of(u"\\/");
    std::u16string dirPart = slash == std::u16string::npos ? u"\\" : pat.substr(0, slash + 1);
    std::u16string namePart = slash == std::u16string::npos ? pat : pat.substr(slash + 1);
    std::string dir;
    if (!MapPath(dirPart.c_str(), &dir)) return INVALID_HANDLE_VALUE;
    auto find = std::make_shared<FindObject>();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // Names that start with a dot and contain ".tmp." are kept out of the listing.
        if (strstr(e->d_name, ".tmp.") && e->d_name[0] == '.') continue;
        if (WildMatch(namePart.c_str(), ToUtf16(e->d_name).c_str())) names.push_back(e->d_name);
    }
    closedir(d);
    // The host returns entries in no fixed order; sorting by bytes makes results repeatable, with
    // capital letters before small ones.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        WIN32_FIND_DATAW fd;
        if (FillFind(dir, n, &fd)) find->entries.push_back(fd);
    }
    if (find->entries.empty()) {
        // The folder was readable but nothing matched, unlike the missing folder above, which
        // gives "path not found".
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    // Entry 0 has just been handed out, so FindNextFileW goes on from 1.
    find->next = 1;
    return InsertHandle(find);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
    auto find = LookupHandleAs<FindObject>(h);
    if (!find) return FALSE;
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // File searches and the device manager's device searches.
    if (!IsDeviceSearch(h) && !LookupHandleAs<FindObject>(h)) return FALSE;
    return CloseHandle(h);
}

// A null name asks about the root folder. Each result pointer may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR name, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
    std::string path;
    if (!MapPath(name ? name : u"\\", &path)) return FALSE;
    // A mounted volume reports its partition's size, not the host disk's.
    if (std::shared_ptr<VolumeSpace> v = VolumeOf(path)) {
        if (VolumeFault(v, "GetDiskFreeSpaceEx")) return FALSE;
        uint64_t used = v->Recount();
        // More may be in use than the volume holds; the comparison then gives 0 instead of a
        // wrapped, huge number.
        uint64_t free = used < v->bytes() ? v->bytes() - used : 0;
        if (freeToCaller) freeToCaller->QuadPart = free;
        if (total) total->QuadPart = v->bytes();
        if (totalFree) totalFree->QuadPart = free;
        return TRUE;
    }
    struct statvfs sv;
    if (statvfs(path.c_str(), &sv) != 0) {
        // A folder that is not there is a path that is not found.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : HostError(errno, path));
        return FALSE;
    }
    // f_bavail leaves out the blocks reserved for the superuser, while f_bfree includes them. The
    // cast makes the product 64 bits wide: 2000000 blocks of 4096 bytes are 8192000000.
    if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(sv.f_bavail) * sv.f_frsize;
    if (total) total->QuadPart = static_cast<ULONGLONG>(sv.f_blocks) * sv.f_frsize;
    if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
    return TRUE;
}

// The flag carries the wish into CreateFileW, whose parameters have no place for it. Being
// thread-local, it does not affect files that other threads create meanwhile. The share mode is 0,
// so nobody else can open the file until the handle is closed.
HANDLE plat::CreateOwnerOnlyFile(LPCWSTR path, DWORD access, DWORD disposition) {
    g_ownerOnly = true;
    HANDLE h = CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_ownerOnly = false;
    return h;
}

BOOL plat::RestrictToOwner(LPCWSTR path) {
    std::string host;
    if (!MapPath(path, &host)) return FALSE;
    struct stat sb;
    if (!StatPath(host, &sb, true)) return FALSE;
    // A folder needs the execute bit for its owner to enter it, hence 0700 rather than 0600.
    if (chmod(host.c_str(), S_ISDIR(sb.st_mode) ? 0700 : 0600) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// Lends the descriptor: it still belongs to the file object and ends with the handle, so a caller
// that needs it longer must duplicate it, as CreateFileMappingW does.
bool plat::FileDescriptorOf(HANDLE h, int* fd, DWORD* access) {
    auto obj = LookupHandleAs<FileObject>(h);
    if (!obj) return false;
    *fd = obj->fd();
    *access = obj->access();
    return true;
}
