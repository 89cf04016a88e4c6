// A read-only simple file system over a host folder: the volume the installer
// was loaded from. Names compare without regard to case, as on FAT; "\" and "/"
// separate; nothing leads out of the folder (".." stops at the root, symbolic
// links are not followed).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "internal.h"
#include "platform/profile.h"
#include "platform/wstr.h"

namespace uefi_host::detail {
namespace {

// Serves a host folder through the EFI file protocols, read-only. MakeVolume creates a volume,
// OpenVolume gives a handle to its root, and FOpen walks a path from an existing handle to make
// further ones. Handles are File objects registered in g_files by NewFile; the other calls find
// them there through FileOf, and FClose, FDelete or ResetFiles frees them. A directory handle
// yields one info record per read, a file handle yields bytes.
struct Volume {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL proto;
    std::string root;
};

struct File {
    // Must stay the first member: callers hold a pointer to it, and FileOf casts that pointer back
    // to the File.
    EFI_FILE_PROTOCOL proto;
    Volume* volume;
    // Empty for the root of the volume.
    std::vector<std::string> parts;  // host names below the root
    bool dir = false;
    // Stays -1 for directories, which are reached by path instead.
    int fd = -1;
    // A byte offset for a file, but an index into listing for a directory.
    UINT64 pos = 0;
    std::vector<std::string> listing;  // a directory's entries, read by Read
};

std::vector<std::unique_ptr<Volume>> g_volumes;
// The handles now open. A pointer not in this set is refused.
std::unordered_set<File*> g_files;

std::string HostPath(const Volume* v, const std::vector<std::string>& parts) {
    std::string p = v->root;
    for (auto& s : parts) p += "/" + s;
    return p;
}

// Folds only ASCII letters. Other bytes, including those of multi-byte UTF-8 characters, must
// match exactly.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The host name of `want` in the folder, matched without case.
bool FindEntry(const std::string& folder, const std::string& want, std::string* found) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // An exact match wins even over an earlier match without case: with "BOOT" and "Boot" in
        // the folder, "Boot" finds "Boot" in whichever order they are read.
        if (name == want) {
            *found = name;
            ok = true;
            break;
        }
        // Keeps the first match without case and reads on, since an exact one may follow.
        if (!ok && SameNoCase(name, want)) {
            *found = name;
            ok = true;
        }
    }
    closedir(d);
    return ok;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // lstat describes a link itself, not its target, so the type test below leaves symbolic
        // links out of listings.
        if (lstat((folder + "/" + name).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        out.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting makes listings repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Only the pointer's value is looked up before any access, so null or an unregistered pointer
// gives nullptr without being read through.
File* FileOf(EFI_FILE_PROTOCOL* p) {
    File* f = reinterpret_cast<File*>(p);
    return g_files.count(f) ? f : nullptr;
}

EFI_STATUS EFIAPI FOpen(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, const CHAR16*, UINT64, UINT64);
EFI_STATUS EFIAPI FClose(EFI_FILE_PROTOCOL*);
EFI_STATUS EFIAPI FDelete(EFI_FILE_PROTOCOL*);
EFI_STATUS EFIAPI FRead(EFI_FILE_PROTOCOL*, UINTN*, VOID*);
EFI_STATUS EFIAPI FWrite(EFI_FILE_PROTOCOL*, UINTN*, const VOID*);
EFI_STATUS EFIAPI FGetPos(EFI_FILE_PROTOCOL*, UINT64*);
EFI_STATUS EFIAPI FSetPos(EFI_FILE_PROTOCOL*, UINT64);
EFI_STATUS EFIAPI FGetInfo(EFI_FILE_PROTOCOL*, EFI_GUID*, UINTN*, VOID*);
EFI_STATUS EFIAPI FSetInfo(EFI_FILE_PROTOCOL*, EFI_GUID*, UINTN, VOID*);
EFI_STATUS EFIAPI FFlush(EFI_FILE_PROTOCOL*);

// The handle takes over fd, which FreeFile later closes.
File* NewFile(Volume* v, std::vector<std::string> parts, bool dir, int fd) {
    File* f = new File;
    f->proto = {EFI_FILE_PROTOCOL_REVISION, FOpen, FClose, FDelete, FRead, FWrite,
                FGetPos, FSetPos, FGetInfo, FSetInfo, FFlush};
    f->volume = v;
    f->parts = std::move(parts);
    f->dir = dir;
    f->fd = fd;
    g_files.insert(f);
    return f;
}

void FreeFile(File* f) {
    if (f->fd >= 0) close(f->fd);
    g_files.erase(f);
    delete f;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** root) {
    Enter();
    if (This == nullptr || root == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("OpenVolume", &st)) return st;
    Volume* v = reinterpret_cast<Volume*>(This);
    struct stat sb;
    // The folder is checked at each open, not in MakeVolume, so a missing root shows up here as
    // EFI_NO_MEDIA.
    if (stat(v->root.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return EFI_NO_MEDIA;
    *root = &NewFile(v, {}, true, -1)->proto;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** out, const CHAR16* name,
                        UINT64 mode, UINT64) {
    Enter();
    File* base = FileOf(This);
    if (base == nullptr || out == nullptr || name == nullptr) return EFI_INVALID_PARAMETER;
    // Unknown mode combinations are invalid; the two valid ones that include writing pass this
    // test and are refused by the next.
    if (mode != EFI_FILE_MODE_READ && mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
        mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
        return EFI_INVALID_PARAMETER;
    if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    EFI_STATUS st;
    if (Fault("Open", &st)) return st;
    std::string path = plat::ToUtf8(name);
    std::vector<std::string> parts = base->parts;
    // With a handle to "EFI/a.txt", the name "b.txt" therefore resolves to "EFI/b.txt".
    if (!base->dir && !parts.empty()) parts.pop_back();  // relative to a file: its folder
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) parts.clear();
    std::vector<std::string> comps;
    // Splits at either separator and drops empty and "." parts: "\EFI\\.\BOOT" gives "EFI" and
    // "BOOT". At i == size the substring is empty, and j + 1 then ends the loop.
    for (size_t i = 0; i <= path.size();) {
        size_t j = path.find_first_of("\\/", i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        i = j + 1;
        if (!comp.empty() && comp != ".") comps.push_back(comp);
    }
    for (size_t k = 0; k < comps.size(); ++k) {
        if (comps[k] == "..") {
            // Climbing above the root fails rather than staying there.
            if (parts.empty()) return EFI_NOT_FOUND;
            parts.pop_back();
            continue;
        }
        std::string found;
        if (!FindEntry(HostPath(base->volume, parts), comps[k], &found)) return EFI_NOT_FOUND;
        parts.push_back(found);
        struct stat sb;
        // Checked after each component, so a link in the middle of a path is refused just like one
        // at its end.
        if (lstat(HostPath(base->volume, parts).c_str(), &sb) != 0 || S_ISLNK(sb.st_mode))
            return EFI_NOT_FOUND;
        // A plain file may only come last; even "a.txt\.." fails here.
        if (!S_ISDIR(sb.st_mode) && k + 1 < comps.size()) return EFI_NOT_FOUND;
    }
    const std::string host = HostPath(base->volume, parts);
    struct stat sb;
    // Needed although the loop checks each name: an empty path, or one ending in "..", arrives
    // here without a check of its final folder.
    if (lstat(host.c_str(), &sb) != 0) return EFI_NOT_FOUND;
    if (S_ISDIR(sb.st_mode)) {
        *out = &NewFile(base->volume, parts, true, -1)->proto;
        return EFI_SUCCESS;
    }
    if (!S_ISREG(sb.st_mode)) return EFI_NOT_FOUND;
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) return errno == EACCES ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR;
    *out = &NewFile(base->volume, parts, false, fd)->proto;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FClose(EFI_FILE_PROTOCOL* This) {
    File* f = FileOf(This);
    if (f == nullptr) return EFI_INVALID_PARAMETER;
    FreeFile(f);
    return EFI_SUCCESS;
}

// The handle is closed even though nothing is deleted; the warning status reports that the host
// file remains.
EFI_STATUS EFIAPI FDelete(EFI_FILE_PROTOCOL* This) {
    File* f = FileOf(This);
    if (f == nullptr) return EFI_INVALID_PARAMETER;
    FreeFile(f);
    return EFI_WARN_DELETE_FAILURE;
}

// Converts to UTC. struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024
// and 1.
void FillTime(EFI_TIME* t, time_t when) {
    std::memset(t, 0, sizeof *t);
    struct tm tmv;
    gmtime_r(&when, &tmv);
    t->Year = UINT16(tmv.tm_year + 1900);
    t->Month = UINT8(tmv.tm_mon + 1);
    t->Day = UINT8(tmv.tm_mday);
    t->Hour = UINT8(tmv.tm_hour);
    t->Minute = UINT8(tmv.tm_min);
    t->Second = UINT8(tmv.tm_sec);
    t->TimeZone = 0x07FF;
}

// An EFI_FILE_INFO record for the host file.
EFI_STATUS InfoFor(const std::string& host, const std::string& name, UINTN* size, VOID* buf) {
    struct stat sb;
    if (lstat(host.c_str(), &sb) != 0) return EFI_DEVICE_ERROR;
    std::u16string wide = plat::ToUtf16(name);
    // The name is stored as UTF-16 with a terminator: "a.txt" takes 6 units, 12 bytes, after the
    // fixed part.
    const UINTN need = UINTN(SIZE_OF_EFI_FILE_INFO + (wide.size() + 1) * sizeof(CHAR16));
    // Tested before the buffer pointer, so a caller can pass size 0 and a null buffer to learn the
    // needed size.
    if (*size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (buf == nullptr) return EFI_INVALID_PARAMETER;
    UINT8* b = static_cast<UINT8*>(buf);
    std::memset(b, 0, need);
    EFI_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.Size = need;
    info.FileSize = S_ISDIR(sb.st_mode) ? 0 : UINT64(sb.st_size);
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    info.PhysicalSize = UINT64(sb.st_blocks) * 512;
    FillTime(&info.CreateTime, sb.st_ctime);
    FillTime(&info.LastAccessTime, sb.st_atime);
    FillTime(&info.ModificationTime, sb.st_mtime);
    info.Attribute = EFI_FILE_READ_ONLY | (S_ISDIR(sb.st_mode) ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
    // Copies the record only up to where the name begins; the name then follows directly.
    std::memcpy(b, &info, SIZE_OF_EFI_FILE_INFO);
    std::memcpy(b + SIZE_OF_EFI_FILE_INFO, wide.c_str(), (wide.size() + 1) * sizeof(CHAR16));
    *size = need;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FRead(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buf) {
    Enter();
    File* f = FileOf(This);
    if (f == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS st;
    if (Fault("Read", &st)) return st;
    if (f->dir) {
        // The listing is taken at position 0 and kept for later reads, so entries do not shift
        // during a walk. Rewinding with FSetPos and reading again refreshes it.
        if (f->pos == 0) f->listing = Entries(HostPath(f->volume, f->parts));
        // Success with size 0 marks the end of the directory.
        if (f->pos >= f->listing.size()) {
            *size = 0;
            return EFI_SUCCESS;
        }
        const std::string& name = f->listing[size_t(f->pos)];
        std::vector<std::string> child = f->parts;
        child.push_back(name);
        st = InfoFor(HostPath(f->volume, child), name, size, buf);
        // Moves on only after success, so a retry with a larger buffer gets the same entry.
        if (st == EFI_SUCCESS) ++f->pos;
        return st;
    }
    if (*size && buf == nullptr) return EFI_INVALID_PARAMETER;
    size_t want = *size;
    const int64_t cap = plat::ProfileInt("uefi.file_read_max", 0);
    // A positive cap shortens the read: asking for 1000 bytes with a cap of 512 returns at most
    // 512, with success. Zero or less means no cap.
    if (cap > 0 && want > size_t(cap)) want = size_t(cap);
    struct stat sb;
    if (fstat(f->fd, &sb) != 0) return EFI_DEVICE_ERROR;
    // Reading exactly at the end succeeds with 0 bytes; beyond it is an error. For a 10-byte file,
    // position 10 is fine and 11 fails.
    if (f->pos > UINT64(sb.st_size)) return EFI_DEVICE_ERROR;
    size_t got = 0;
    UINT8* p = static_cast<UINT8*>(buf);
    // pread64 may return fewer bytes than asked, so it repeats until the request is met or the
    // file ends.
    while (got < want) {
        ssize_t n = pread64(f->fd, p + got, want - got, off64_t(f->pos + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return EFI_DEVICE_ERROR;
        if (n == 0) break;
        got += size_t(n);
    }
    // Updated only after the loop, so a failed read leaves the position unchanged.
    f->pos += got;
    *size = UINTN(got);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FWrite(EFI_FILE_PROTOCOL* This, UINTN* size, const VOID*) {
    File* f = FileOf(This);
    if (f == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    if (f->dir) return EFI_UNSUPPORTED;
    return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FGetPos(EFI_FILE_PROTOCOL* This, UINT64* pos) {
    File* f = FileOf(This);
    if (f == nullptr || pos == nullptr) return EFI_INVALID_PARAMETER;
    if (f->dir) return EFI_UNSUPPORTED;
    *pos = f->pos;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FSetPos(EFI_FILE_PROTOCOL* This, UINT64 pos) {
    Enter();
    File* f = FileOf(This);
    if (f == nullptr) return EFI_INVALID_PARAMETER;
    if (f->dir) {
        // A directory can only be rewound.
        if (pos != 0) return EFI_UNSUPPORTED;
        f->pos = 0;
        return EFI_SUCCESS;
    }
    // All ones asks for the end of the file: with 300 bytes the position becomes 300. Other values
    // are stored unchecked, and FRead rejects those past the end.
    if (pos == ~0ull) {
        struct stat sb;
        if (fstat(f->fd, &sb) != 0) return EFI_DEVICE_ERROR;
        pos = UINT64(sb.st_size);
    }
    f->pos = pos;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FGetInfo(EFI_FILE_PROTOCOL* This, EFI_GUID* type, UINTN* size, VOID* buf) {
    Enter();
    File* f = FileOf(This);
    if (f == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    if (!(*type == gEfiFileInfoGuid)) return EFI_UNSUPPORTED;
    EFI_STATUS st;
    if (Fault("GetInfo", &st)) return st;
    // The root has no parts, so it reports an empty name.
    return InfoFor(HostPath(f->volume, f->parts), f->parts.empty() ? "" : f->parts.back(), size,
                   buf);
}

EFI_STATUS EFIAPI FSetInfo(EFI_FILE_PROTOCOL* This, EFI_GUID*, UINTN, VOID*) {
    return FileOf(This) ? EFI_WRITE_PROTECTED : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FFlush(EFI_FILE_PROTOCOL* This) {
    return FileOf(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* MakeVolume(const std::string& hostRoot) {
    auto v = std::make_unique<Volume>();
    v->proto = {0x00010000ull, OpenVolume};
    v->root = hostRoot;
    // The vector holds pointers, so a Volume keeps its address as more are added, and the returned
    // protocol stays valid until ResetFiles.
    g_volumes.push_back(std::move(v));
    return &g_volumes.back()->proto;
}

void ResetFiles() {
    // Works on a copy, because FreeFile erases from g_files and would invalidate an iterator over
    // it.
    std::vector<File*> all(g_files.begin(), g_files.end());
    for (File* f : all) FreeFile(f);
    // Volumes go last, since each File holds a raw pointer to its Volume.
    g_volumes.clear();
}

size_t OpenFiles() { return g_files.size(); }

}  // namespace uefi_host::detail

size_t uefi_host::OpenFileCount() { return detail::OpenFiles(); }
