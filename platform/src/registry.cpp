// The registry hive, persisted as text in the device root (see registry.h).
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/handles.h"
#include "platform/root.h"
#include "platform/wstr.h"

namespace plat {
namespace {

struct Value {
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
};

struct Key {
    std::u16string path;  // as first spelled: "HKEY_LOCAL_MACHINE\Drivers\QZ"
    std::vector<Value> values;
};

using Hive = std::map<std::u16string, Key>;  // by folded path

struct State {
    std::mutex lock;
    std::string path;  // the file the cache was read from
    struct stat sig {};
    bool valid = false;
    Hive hive;
    std::vector<std::string> defaults;
    HiveDefaultsHook hook = nullptr;
};
State& GetState() {
    static State* s = new State();
    return *s;
}

// --- Text form -----------------------------------------------------------

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<uint8_t> WideBytes(std::u16string_view s, bool terminate) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
}

std::u16string BytesToWide(const std::vector<uint8_t>& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

// Parses a quoted string at s[pos] ('"'); returns false when it is not closed.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
    size_t i = *pos + 1;
    out->clear();
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
            *pos = i;
            return true;
        }
        if (c == '\\' && i < s.size()) c = s[i++];
        out->push_back(c);
    }
    return false;
}

bool ParseHexBytes(const std::string& s, std::vector<uint8_t>* out) {
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        item = Trim(item);
        if (item.empty()) continue;
        if (item.size() > 2 || !isxdigit(static_cast<unsigned char>(item[0])) ||
            (item.size() == 2 && !isxdigit(static_cast<unsigned char>(item[1]))))
            return false;
        out->push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    }
    return true;
}

Key& MakeKey(Hive& hive, const std::u16string& path) {
    // Every ancestor exists too, so subkey enumeration sees the whole tree.
    for (size_t p = path.find(u'\\'); p != std::u16string::npos; p = path.find(u'\\', p + 1)) {
        std::u16string parent = path.substr(0, p);
        Key& k = hive[FoldCase(parent)];
        if (k.path.empty()) k.path = parent;
    }
    Key& k = hive[FoldCase(path)];
    if (k.path.empty()) k.path = path;
    return k;
}

void SetValue(Key& k, Value v) {
    for (Value& old : k.values) {
        if (FoldCase(old.name) == FoldCase(v.name)) {
            old.type = v.type;
            old.data = std::move(v.data);
            return;
        }
    }
    k.values.push_back(std::move(v));
}

// Reads text into the hive. Lines it cannot read are skipped: a hand-edited
// file with one bad line keeps the rest of the device's registry.
void ParseText(const std::string& text, Hive& hive) {
    std::stringstream in(text);
    std::string line, pending;
    Key* cur = nullptr;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
        if (line[0] == '[') {
            size_t e = line.rfind(']');
            cur = e == std::string::npos ? nullptr : &MakeKey(hive, ToUtf16(line.substr(1, e - 1)));
            continue;
        }
        if (!cur) continue;
        Value v;
        size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            std::string name;
            if (!ParseQuoted(line, &pos, &name)) continue;
            v.name = ToUtf16(name);
        } else {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        std::string rest = Trim(line.substr(pos + 1));
        if (!rest.empty() && rest[0] == '"') {
            std::string s;
            size_t q = 0;
            if (!ParseQuoted(rest, &q, &s)) continue;
            v.type = REG_SZ;
            v.data = WideBytes(ToUtf16(s), true);
        } else if (rest.rfind("dword:", 0) == 0) {
            std::string digits = Trim(rest.substr(6));
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                continue;
            DWORD d = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
            v.type = REG_DWORD;
            v.data.resize(4);
            std::memcpy(v.data.data(), &d, 4);
        } else if (rest.rfind("hex:", 0) == 0) {
            v.type = REG_BINARY;
            if (!ParseHexBytes(rest.substr(4), &v.data)) continue;
        } else if (rest.rfind("hex(", 0) == 0) {
            size_t close = rest.find("):");
            if (close == std::string::npos) continue;
            std::string t = rest.substr(4, close - 4);
            if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                continue;
            v.type = static_cast<DWORD>(std::stoul(t, nullptr, 16));
            if (!ParseHexBytes(rest.substr(close + 2), &v.data)) continue;
        } else {
            continue;
        }
        SetValue(*cur, std::move(v));
    }
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

bool PrintableString(const Value& v) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
    // Exactly one terminator at the end, and no control characters inside.
    for (size_t i = 0; i + 2 < v.data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
        if (c < 0x20) return false;
    }
    return v.data[v.data.size() - 1] == 0 && v.data[v.data.size() - 2] == 0;
}

std::string SerializeText(const Hive& hive) {
    std::string out = "REGEDIT4\n";
    for (const auto& [folded, k] : hive) {
        out += "\n[" + ToUtf8(k.path) + "]\n";
        for (const Value& v : k.values) {
            out += v.name.empty() ? "@" : Quote(ToUtf8(v.name));
            out += "=";
            if (PrintableString(v)) {
                out += Quote(ToUtf8(BytesToWide(v.data)));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                DWORD d;
                std::memcpy(&d, v.data.data(), 4);
                out += FormatA("dword:%08x", d);
            } else {
                out += v.type == REG_BINARY ? "hex:" : FormatA("hex(%x):", v.type);
                for (size_t i = 0; i < v.data.size(); ++i)
                    out += FormatA(i ? ",%02x" : "%02x", v.data[i]);
            }
            out += "\n";
        }
    }
    return out;
}

// --- The cached hive -------------------------------------------------------

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A lock on the hive across processes for one read-modify-write.
class FileLock {
  public:
    explicit FileLock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }

  private:
    int fd_;
};

void Save(State& s) {
    std::string text = SerializeText(s.hive);
    if (WriteFileAtomic(s.path, text.data(), text.size()) && stat(s.path.c_str(), &s.sig) == 0)
        s.valid = true;
    else
        s.valid = false;
}

// Call with s.lock held: brings the cache up to date with the file.
void Refresh(State& s) {
    std::string path = RootPath("registry");
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        s.path = path;
        s.hive.clear();
        for (const std::string& t : s.defaults) ParseText(t, s.hive);
        if (s.hook) ParseText(s.hook(), s.hive);
        Save(s);
        return;
    }
    if (s.valid && s.path == path && SameFile(sb, s.sig)) return;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.hive.clear();
    ParseText(text, s.hive);
    s.path = path;
    s.sig = sb;
    s.valid = true;
}

// Runs fn on the current hive; when it returns true the hive is written back.
template <class Fn>
LONG WithHive(Fn fn) {
    State& s = GetState();
    FileLock fl(RootPath("registry.lock"));
    std::unique_lock<std::mutex> g(s.lock);
    Refresh(s);
    bool changed = false;
    LONG rc = fn(s.hive, &changed);
    if (changed) Save(s);
    return rc;
}

// --- Handles ---------------------------------------------------------------

class RegKeyHandle : public HandleObject {
  public:
    explicit RegKeyHandle(std::u16string path) : path(std::move(path)) {}
    std::u16string path;
};

LONG Result(LONG rc) {
    SetLastError(static_cast<DWORD>(rc));
    return rc;
}

const char16_t* RootName(HKEY key) {
    switch (reinterpret_cast<uintptr_t>(key)) {
        case 0x80000000u:
            return u"HKEY_CLASSES_ROOT";
        case 0x80000001u:
            return u"HKEY_CURRENT_USER";
        case 0x80000002u:
            return u"HKEY_LOCAL_MACHINE";
        case 0x80000003u:
            return u"HKEY_USERS";
        default:
            return nullptr;
    }
}

// The full path of key\subKey; false when the key handle is not open.
bool Resolve(HKEY key, LPCWSTR subKey, std::u16string* path) {
    if (const char16_t* root = RootName(key)) {
        *path = root;
    } else {
        auto h = std::dynamic_pointer_cast<RegKeyHandle>(LookupHandle(key));
        if (!h) return false;
        *path = h->path;
    }
    if (!subKey) return true;
    std::u16string part;
    for (const char16_t* p = subKey;; ++p) {
        if (*p == u'\\' || *p == 0) {
            if (!part.empty()) *path += u"\\" + part;
            part.clear();
            if (*p == 0) break;
        } else {
            part.push_back(*p);
        }
    }
    return true;
}

bool IsRoot(const std::u16string& path) { return path.find(u'\\') == std::u16string::npos; }

const Value* FindValue(const Key& k, LPCWSTR name) {
    std::u16string folded = FoldCase(name ? name : u"");
    for (const Value& v : k.values)
        if (FoldCase(v.name) == folded) return &v;
    return nullptr;
}

// Copies data to the caller's buffer with the registry's size rules.
LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type) *type = v.type;
    DWORD need = static_cast<DWORD>(v.data.size());
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (data && *size < need) {
        *size = need;
        return ERROR_MORE_DATA;
    }
    if (data && need) std::memcpy(data, v.data.data(), need);
    *size = need;
    return ERROR_SUCCESS;
}

}  // namespace

void RegisterDefaultRegistry(std::string_view text) {
    State& s = GetState();
    std::lock_guard<std::mutex> g(s.lock);
    s.defaults.emplace_back(text);
    s.valid = false;
}

void SetHiveDefaultsHook(HiveDefaultsHook hook) {
    State& s = GetState();
    std::lock_guard<std::mutex> g(s.lock);
    s.hook = hook;
}

bool RegistryReadDword(std::u16string_view key, std::u16string_view name, DWORD* value) {
    std::u16string k(key), n(name);
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, 0, &h) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 4, v = 0;
    LONG rc = RegQueryValueExW(h, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != 4) return false;
    *value = v;
    return true;
}

bool RegistryReadString(std::u16string_view key, std::u16string_view name, std::u16string* value) {
    std::u16string k(key), n(name);
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.c_str(), 0, 0, &h) != ERROR_SUCCESS) return false;
    WCHAR buf[260] = {};
    DWORD type = 0, size = sizeof buf - sizeof(WCHAR);
    LONG rc = RegQueryValueExW(h, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    *value = buf;
    return true;
}

}  // namespace plat

using namespace plat;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, HKEY* result) {
    if (!result) return Result(ERROR_INVALID_PARAMETER);
    std::u16string path;
    if (!Resolve(key, subKey, &path)) return Result(ERROR_INVALID_HANDLE);
    LONG rc = WithHive([&](Hive& hive, bool*) -> LONG {
        return IsRoot(path) || hive.count(FoldCase(path)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return Result(rc);
    *result = InsertHandle(std::make_shared<RegKeyHandle>(path));
    return Result(ERROR_SUCCESS);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                     HKEY* result, LPDWORD disposition) {
    if (!result) return Result(ERROR_INVALID_PARAMETER);
    std::u16string path;
    if (!Resolve(key, subKey, &path)) return Result(ERROR_INVALID_HANDLE);
    bool created = false;
    WithHive([&](Hive& hive, bool* changed) -> LONG {
        if (!IsRoot(path) && !hive.count(FoldCase(path))) {
            MakeKey(hive, path);
            created = *changed = true;
        }
        return ERROR_SUCCESS;
    });
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = InsertHandle(std::make_shared<RegKeyHandle>(path));
    return Result(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
    if (RootName(key)) return Result(ERROR_SUCCESS);
    if (!std::dynamic_pointer_cast<RegKeyHandle>(LookupHandle(key)))
        return Result(ERROR_INVALID_HANDLE);
    RemoveHandle(key);
    return Result(ERROR_SUCCESS);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    std::u16string path;
    if (!Resolve(key, nullptr, &path)) return Result(ERROR_INVALID_HANDLE);
    return Result(WithHive([&](Hive& hive, bool*) -> LONG {
        auto it = hive.find(FoldCase(path));
        if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
        const Value* v = FindValue(it->second, name);
        return v ? CopyData(*v, type, data, size) : ERROR_FILE_NOT_FOUND;
    }));
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    std::u16string path;
    if (!Resolve(key, nullptr, &path)) return Result(ERROR_INVALID_HANDLE);
    if (IsRoot(path) || (size && !data)) return Result(ERROR_INVALID_PARAMETER);
    return Result(WithHive([&](Hive& hive, bool* changed) -> LONG {
        Key& k = MakeKey(hive, path);
        Value v{name ? name : u"", type, std::vector<uint8_t>(data, data + size)};
        SetValue(k, std::move(v));
        *changed = true;
        return ERROR_SUCCESS;
    }));
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    std::u16string path;
    if (!Resolve(key, nullptr, &path)) return Result(ERROR_INVALID_HANDLE);
    return Result(WithHive([&](Hive& hive, bool* changed) -> LONG {
        auto it = hive.find(FoldCase(path));
        if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
        auto& vals = it->second.values;
        std::u16string folded = FoldCase(name ? name : u"");
        for (auto v = vals.begin(); v != vals.end(); ++v) {
            if (FoldCase(v->name) == folded) {
                vals.erase(v);
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    std::u16string path;
    if (!Resolve(key, subKey, &path)) return Result(ERROR_INVALID_HANDLE);
    if (IsRoot(path)) return Result(ERROR_ACCESS_DENIED);
    return Result(WithHive([&](Hive& hive, bool* changed) -> LONG {
        std::u16string folded = FoldCase(path);
        if (!hive.count(folded)) return ERROR_FILE_NOT_FOUND;
        for (auto it = hive.begin(); it != hive.end();) {
            if (it->first == folded || it->first.rfind(folded + u"\\", 0) == 0)
                it = hive.erase(it);
            else
                ++it;
        }
        *changed = true;
        return ERROR_SUCCESS;
    }));
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    std::u16string path;
    if (!Resolve(key, nullptr, &path)) return Result(ERROR_INVALID_HANDLE);
    if (!name || !nameChars) return Result(ERROR_INVALID_PARAMETER);
    return Result(WithHive([&](Hive& hive, bool*) -> LONG {
        auto it = hive.find(FoldCase(path));
        if (it == hive.end() || index >= it->second.values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = it->second.values[index];
        DWORD len = static_cast<DWORD>(v.name.size());
        if (len + 1 > *nameChars) {
            *nameChars = len + 1;
            return ERROR_MORE_DATA;
        }
        LONG rc = CopyData(v, type, data, dataSize);
        if (rc != ERROR_SUCCESS) return rc;
        std::memcpy(name, v.name.c_str(), (len + 1) * sizeof(WCHAR));
        *nameChars = len;
        return ERROR_SUCCESS;
    }));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWrite) {
    std::u16string path;
    if (!Resolve(key, nullptr, &path)) return Result(ERROR_INVALID_HANDLE);
    if (!name || !nameChars) return Result(ERROR_INVALID_PARAMETER);
    if (classChars) *classChars = 0;
    if (keyClass) keyClass[0] = 0;
    if (lastWrite) *lastWrite = FILETIME{};
    return Result(WithHive([&](Hive& hive, bool*) -> LONG {
        std::u16string prefix = FoldCase(path) + u"\\";
        DWORD n = 0;
        for (const auto& [folded, k] : hive) {
            if (folded.rfind(prefix, 0) != 0) continue;
            if (folded.find(u'\\', prefix.size()) != std::u16string::npos) continue;
            if (n++ != index) continue;
            std::u16string leaf = k.path.substr(prefix.size());
            DWORD len = static_cast<DWORD>(leaf.size());
            if (len + 1 > *nameChars) {
                *nameChars = len + 1;
                return ERROR_MORE_DATA;
            }
            std::memcpy(name, leaf.c_str(), (len + 1) * sizeof(WCHAR));
            *nameChars = len;
            return ERROR_SUCCESS;
        }
        return ERROR_NO_MORE_ITEMS;
    }));
}
