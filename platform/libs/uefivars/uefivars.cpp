// The UEFI variable store under the device root's uefi/vars/.
#include "platform/uefivars.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/root.h"
#include "platform/wstr.h"

namespace plat::uefivars {
namespace {

// 32 hex digits and 4 dashes. With the joining '-' this leaves 255 - 1 - 36 = 218 bytes of UTF-8
// for a variable's name.
constexpr size_t kGuidTextLen = 36;
// A file name is at most 255 bytes: the name, '-' and the GUID.
constexpr size_t kMaxNameUtf8 = 255 - 1 - kGuidTextLen;

// Counts UTF-16 units before the terminator, looking at no more than max of them. A result equal
// to max means no terminator was found, which both callers treat as a bad name.
size_t Length16(const char16_t* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

// The UTF-8 form of a variable name, or false when the name cannot be a file
// name (empty, too long, a '/', an unpaired surrogate).
bool NameToFile(const char16_t* name, std::string* out) {
    if (name == nullptr || name[0] == 0) return false;
    size_t n = Length16(name, 1024);
    if (n == 1024) return false;
    std::u16string_view view(name, n);
    std::string utf8 = plat::ToUtf8(view);
    if (utf8.empty() || utf8.size() > kMaxNameUtf8) return false;
    if (utf8.find('/') != std::string::npos) return false;
    // Converting back must give the same name; otherwise two different names could end up sharing
    // one file.
    if (plat::ToUtf16(utf8) != view) return false;
    *out = std::move(utf8);
    return true;
}

// Creates path and its missing parents from the top down. For "/a/b" the search starts after the
// leading slash, so it makes "/a" and then, once find gives npos, the whole path.
bool MakeDirs(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string FilePath(const std::string& nameUtf8, const Guid& vendor) {
    return StoreDir() + "/" + nameUtf8 + "-" + GuidToString(vendor);
}

// Missing is kept apart from Bad so that GetVariable can answer kNotFound for an absent variable
// and kDeviceError for a file it cannot open, read or parse.
enum class Load { Ok, Missing, Bad };

// Splits a file into its attributes word and its data. The outputs are written only on Load::Ok. A
// file of exactly 4 bytes is a valid variable with empty data; a shorter one is Bad.
Load ReadVariableFile(const std::string& path, uint32_t* attributes, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return errno == ENOENT ? Load::Missing : Load::Bad;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    bool tooBig = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before the chunk is added, so at most 65536 + 4 bytes are gathered, however
        // large the file is.
        if (bytes.size() + got > kMaxDataSize + 4) {
            tooBig = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    if (err || tooBig || bytes.size() < 4) return Load::Bad;
    *attributes = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                  uint32_t(bytes[3]) << 24;
    data->assign(bytes.begin() + 4, bytes.end());
    return Load::Ok;
}

// The inverse of ReadVariableFile: builds the whole file in memory, low attribute byte first, so
// that attributes and data are replaced together.
bool WriteVariableFile(const std::string& path, uint32_t attributes, const uint8_t* data,
                       size_t size) {
    std::vector<uint8_t> bytes(4 + size);
    bytes[0] = uint8_t(attributes);
    bytes[1] = uint8_t(attributes >> 8);
    bytes[2] = uint8_t(attributes >> 16);
    bytes[3] = uint8_t(attributes >> 24);
    if (size) std::memcpy(bytes.data() + 4, data, size);
    return plat::WriteFileAtomic(path, bytes.data(), bytes.size());
}

struct Entry {
    std::u16string name;
    Guid guid;
    std::string sortKey;
};

// The variables in the store, in a stable order (by file name).
std::vector<Entry> ListVariables() {
    std::vector<Entry> out;
    DIR* d = opendir(StoreDir().c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string file = e->d_name;
        if (file.size() < kGuidTextLen + 2) continue;
        // Counted from the end because a name may itself hold dashes: "My-Var-" plus a GUID is 43
        // bytes, so the split is at 43 - 36 - 1 = 6.
        size_t split = file.size() - kGuidTextLen - 1;
        if (file[split] != '-') continue;
        Entry entry;
        if (!ParseGuid(file.substr(split + 1), &entry.guid)) continue;
        // Only the canonical lower-case spelling is a variable the store can read.
        if (GuidToString(entry.guid) != file.substr(split + 1)) continue;
        entry.name = plat::ToUtf16(file.substr(0, split));
        std::string check;
        // Keeps only names that lead FilePath back to this same file.
        if (!NameToFile(entry.name.c_str(), &check) || check != file.substr(0, split)) continue;
        entry.sortKey = file;
        out.push_back(std::move(entry));
    }
    closedir(d);
    // readdir promises no order, and GetNextVariableName finds its place by position in this list,
    // so the order must be the same on each call.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string StoreDir() { return plat::RootPath("uefi/vars"); }

std::string GuidToString(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0],
                  g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return buf;
}

bool ParseGuid(const std::string& t, Guid* g) {
    if (t.size() != kGuidTextLen) return false;
    uint8_t b[16];
    size_t bi = 0;
    for (size_t i = 0; i < t.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
            ++i;
            continue;
        }
        // The dashes stand between groups of even length, so pairs stay aligned. The last pair
        // starts at 34, which keeps i + 1 inside the 36 characters, and the 32 digits fill b
        // exactly.
        int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[bi++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    // The text gives the high byte first: "01234567" arrives as 01 23 45 67 and becomes
    // 0x01234567. The caller's guid is untouched when parsing fails.
    g->data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    g->data2 = uint16_t(b[4] << 8 | b[5]);
    g->data3 = uint16_t(b[6] << 8 | b[7]);
    std::memcpy(g->data4, b + 8, 8);
    return true;
}

uint32_t GetVariable(const char16_t* name, const Guid& vendor, uint32_t* attributes,
                     uint32_t* dataSize, void* data) {
    if (name == nullptr || name[0] == 0 || dataSize == nullptr) return kInvalidParameter;
    std::string file;
    // No stored variable can have such a name, so a read reports it as absent, where SetVariable
    // calls it invalid.
    if (!NameToFile(name, &file)) return kNotFound;
    uint32_t attr = 0;
    std::vector<uint8_t> bytes;
    switch (ReadVariableFile(FilePath(file, vendor), &attr, &bytes)) {
        case Load::Missing: return kNotFound;
        case Load::Bad: return kDeviceError;
        case Load::Ok: break;
    }
    if (attributes != nullptr) *attributes = attr;
    // The caller's room is saved before the real size overwrites it. With room 4 and 10 bytes of
    // data, the caller gets 10 and the attributes back with kBufferTooSmall, but no data.
    uint32_t have = *dataSize;
    *dataSize = uint32_t(bytes.size());
    if (have < bytes.size()) return kBufferTooSmall;
    if (data == nullptr) return bytes.empty() ? kSuccess : kInvalidParameter;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return kSuccess;
}

uint32_t SetVariable(const char16_t* name, const Guid& vendor, uint32_t attributes,
                     uint32_t dataSize, const void* data) {
    if (name == nullptr || name[0] == 0) return kInvalidParameter;
    if (dataSize != 0 && data == nullptr) return kInvalidParameter;
    std::string file;
    if (!NameToFile(name, &file)) return kInvalidParameter;
    if (attributes & (kAuthenticatedWrite | kTimeBasedAuthenticatedWrite)) return kUnsupported;
    // Run-time access needs boot-service access too.
    if ((attributes & kRuntimeAccess) && !(attributes & kBootServiceAccess))
        return kInvalidParameter;
    const std::string path = FilePath(file, vendor);
    uint32_t oldAttr = 0;
    std::vector<uint8_t> old;
    Load state = ReadVariableFile(path, &oldAttr, &old);
    if (state == Load::Bad) {
        // A damaged file can still be deleted or replaced.
        state = Load::Ok;
        old.clear();
        oldAttr = attributes & ~kAppendWrite;
    }
    // Only a write of no data deletes. A write with data never does, whatever
    // its attributes: a variable without an access bit (which outside scripts
    // can leave in the store) takes the data under the attributes it has,
    // and no new variable is made without one.
    const bool noAccess = (attributes & (kBootServiceAccess | kRuntimeAccess)) == 0;
    if (!(attributes & kAppendWrite) && dataSize == 0) {
        if (state == Load::Missing) return kNotFound;
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) return kDeviceError;
        return kSuccess;
    }
    if (attributes & kAppendWrite) {
        if (dataSize == 0) return state == Load::Missing ? kNotFound : kSuccess;
        if (noAccess) return kInvalidParameter;
    }
    if (noAccess && state == Load::Missing) return kInvalidParameter;
    const uint32_t newAttr = attributes & ~kAppendWrite;
    if (state == Load::Ok && oldAttr != newAttr) return kInvalidParameter;
    if (!MakeDirs(StoreDir())) return kDeviceError;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    if (attributes & kAppendWrite) {
        if (old.size() + dataSize > kMaxDataSize) return kOutOfResources;
        old.insert(old.end(), src, src + dataSize);
        return WriteVariableFile(path, newAttr, old.data(), old.size()) ? kSuccess : kDeviceError;
    }
    if (dataSize > kMaxDataSize) return kOutOfResources;
    return WriteVariableFile(path, newAttr, src, dataSize) ? kSuccess : kDeviceError;
}

// Keeps no state between calls: it lists the store again, finds the caller's (name, vendor) and
// returns the entry after it. Deleting the current variable between two calls therefore makes the
// next one fail with kInvalidParameter.
uint32_t GetNextVariableName(uint32_t* nameSize, char16_t* name, Guid* vendor) {
    if (nameSize == nullptr || name == nullptr || vendor == nullptr) return kInvalidParameter;
    const size_t maxChars = *nameSize / sizeof(char16_t);
    const size_t len = Length16(name, maxChars);
    if (len == maxChars) return kInvalidParameter;  // no terminator in the buffer
    std::vector<Entry> all = ListVariables();
    size_t next = 0;
    if (len != 0) {
        std::u16string current(name, len);
        auto it = std::find_if(all.begin(), all.end(), [&](const Entry& e) {
            return e.name == current && std::memcmp(&e.guid, vendor, sizeof(Guid)) == 0;
        });
        if (it == all.end()) return kInvalidParameter;
        next = size_t(it - all.begin()) + 1;
    }
    if (next >= all.size()) return kNotFound;
    const Entry& e = all[next];
    // Counts bytes with the terminator: "Boot" needs (4 + 1) * 2 = 10. When that does not fit,
    // name and vendor stay as given, so the caller can retry from the same place.
    const uint32_t needed = uint32_t((e.name.size() + 1) * sizeof(char16_t));
    if (*nameSize < needed) {
        *nameSize = needed;
        return kBufferTooSmall;
    }
    std::memcpy(name, e.name.c_str(), needed);
    *vendor = e.guid;
    *nameSize = needed;
    return kSuccess;
}

}  // namespace plat::uefivars
