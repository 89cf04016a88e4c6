// The device profile (device.toml). toml++ stays inside this file so the rest
// of the layer does not compile it.
#include "platform/profile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

// toml++ checks its own state with assertions that, in a release build, turn
// into assumptions: a malformed file that trips one would be undefined
// behaviour. They throw instead, and the load reports a bad profile. (The few
// in the library's non-throwing accessors would end the program; the parser's
// own all throw.)
namespace plat {
struct TomlAssertion {
    const char* what;
};
[[noreturn]] void TomlAssertFailed(const char* what);
}  // namespace plat
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::plat::TomlAssertFailed(#expr))
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include "platform/host_path.h"
#include "platform/root.h"

namespace plat {

void TomlAssertFailed(const char* what) { throw TomlAssertion{what}; }

namespace {

struct KeyDecl {
    KeyType type;
    KeyRule rule;
};
struct Schema {
    std::mutex lock;
    std::map<std::string, KeyDecl> patterns;
    std::vector<ProfileCheck> checks;
};
Schema& GetSchema() {
    // Created on first use and never destroyed, so static objects in other files can declare keys
    // before main and read them during shutdown, whatever the order of initialisation.
    static Schema* s = new Schema();
    return *s;
}

struct State {
    // Recursive: the checks that run while the profile loads read it through
    // the same calls as everyone else.
    std::recursive_mutex lock;
    bool loaded = false;
    bool ok = true;
    std::string error;
    toml::table table;
};
State& GetState() {
    static State* s = new State();
    return *s;
}

// Splits a dotted key. A segment in double quotes may hold dots
// ("libraries.\"QZ.Platform.OS.dll\".present"); the quotes are dropped.
std::vector<std::string> Split(const std::string& key) {
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (char c : key) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '.' && !quoted) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// A "*" stands for exactly one part. With prefixOnly the pattern must be longer than the path, so
// "network.ports.*" matches "network" and "network.ports" as prefixes but "network.ports.http"
// only as a full match.
bool Matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
             bool prefixOnly) {
    if (prefixOnly ? pattern.size() <= path.size() : pattern.size() != path.size()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (pattern[i] != "*" && pattern[i] != path[i]) return false;
    }
    return true;
}

const char* TypeName(KeyType t) {
    switch (t) {
        case KeyType::Bool:
            return "a boolean";
        case KeyType::Int:
            return "an integer";
        case KeyType::Number:
            return "a number";
        case KeyType::String:
            return "a string";
        case KeyType::Table:
            return "a table";
        case KeyType::Array:
            return "an array";
        case KeyType::Any:
            return "a value";
        case KeyType::Path:
        case KeyType::HostPath:
            return "a path";
        case KeyType::IntOrString:
            return "an integer or a string";
    }
    return "a value";
}

bool TypeFits(KeyType t, const toml::node& n) {
    switch (t) {
        case KeyType::Bool:
            return n.is_boolean();
        case KeyType::Int:
            return n.is_integer();
        case KeyType::Number:
            return n.is_integer() || n.is_floating_point();
        case KeyType::String:
            return n.is_string();
        case KeyType::Table:
            return n.is_table();
        case KeyType::Array:
            return n.is_array();
        case KeyType::Any:
            return true;
        case KeyType::Path:
        case KeyType::HostPath:
            return n.is_string();
        case KeyType::IntOrString:
            return n.is_integer() || n.is_string();
    }
    return false;
}

std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Shown(double v) {
    std::ostringstream o;
    o.precision(15);
    o << v;
    return o.str();
}

// A path relative to the root, with "." and ".." segments taken away; false
// when a ".." would climb above the root.
bool Confined(const std::string& path) {
    int depth = 0;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        at = end + 1;
    }
    return true;
}

// What a value must be beyond its type; an error text or "".
std::string CheckValue(const std::string& path, const KeyDecl& decl, const toml::node& node) {
    const KeyRule& r = decl.rule;
    if (node.is_integer() || node.is_floating_point()) {
        double v = node.is_integer() ? static_cast<double>(node.as_integer()->get())
                                     : node.as_floating_point()->get();
        if (!std::isfinite(v)) return "key '" + path + "' must be a finite number";
        if (decl.type != KeyType::Int && decl.type != KeyType::Number &&
            decl.type != KeyType::IntOrString)
            return "";
        if (!r.only.empty()) {
            int64_t i = node.as_integer()->get();
            for (int64_t ok : r.only)
                if (ok == i) return "";
            std::string list;
            for (size_t k = 0; k < r.only.size(); ++k)
                list += (k == 0 ? "" : k + 1 == r.only.size() ? " or " : ", ") +
                        std::to_string(r.only[k]);
            return "key '" + path + "' must be " + list;
        }
        bool low = r.aboveMin ? v <= r.min : v < r.min;
        if (low || v > r.max) {
            std::string range;
            if (std::isinf(r.max))
                range = (r.aboveMin ? "above " : "at least ") + Shown(r.min);
            else if (std::isinf(r.min))
                range = "at most " + Shown(r.max);
            else
                range = (r.aboveMin ? "above " + Shown(r.min) + " and at most "
                                    : "from " + Shown(r.min) + " to ") +
                        Shown(r.max);
            return "key '" + path + "' must be " + range;
        }
        return "";
    }
    if (!node.is_string()) return "";
    const std::string& text = node.as_string()->get();
    if (r.nonEmpty && text.empty()) return "key '" + path + "' must not be empty";
    if (!r.oneOf.empty()) {
        for (const std::string& ok : r.oneOf)
            if (ok == text) return "";
        std::string list;
        for (size_t k = 0; k < r.oneOf.size(); ++k)
            list += (k == 0                    ? ""
                     : k + 1 == r.oneOf.size() ? " or "
                                               : ", ") +
                    ("\"" + r.oneOf[k] + "\"");
        return "key '" + path + "' must be " + list + ", not \"" + text + "\"";
    }
    if (r.text && !r.text(text))
        return "key '" + path + "' must be " + (r.textWhat ? r.textWhat : "another text") +
               ", not \"" + text + "\"";
    if (decl.type == KeyType::Path || decl.type == KeyType::HostPath) {
        if (!text.empty() && text[0] == '/') {
            if (decl.type == KeyType::Path)
                return "key '" + path + "' must be a path inside the device root, not " + text;
        } else if (!Confined(text)) {
            return "key '" + path + "' leaves the device root: " + text;
        }
    }
    return "";
}

// Of two patterns that match one key, whether `a` names a segment where `b`
// has '*', at the first place they differ.
bool MoreSpecific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool wa = a[i] == "*", wb = b[i] == "*";
        if (wa != wb) return wb;
    }
    return false;
}

// The walk over a loaded profile: the values of the keys that must differ.
struct Walk {
    std::map<std::string, std::map<std::string, std::string>> unique;  // pattern: value -> key
};

// Checks one node against the declared keys; returns an error text or "".
std::string Check(const std::string& path, const toml::node& node, Walk& walk) {
    std::vector<std::string> parts = Split(path);
    std::optional<KeyDecl> exact;
    std::string exactPattern;
    std::vector<std::string> exactParts;
    bool prefix = false;
    {
        Schema& s = GetSchema();
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto& [pattern, decl] : s.patterns) {
            std::vector<std::string> pp = Split(pattern);
            if (Matches(pp, parts, false)) {
                if (!exact || MoreSpecific(pp, exactParts)) {
                    exact = decl;
                    exactPattern = pattern;
                    exactParts = std::move(pp);
                }
            } else if (Matches(pp, parts, true)) {
                prefix = true;
            }
        }
    }
    if (exact) {
        if (exact->rule.name && !exact->rule.name(parts.back()))
            return "key '" + path + "' must be named " + exact->rule.nameText;
        if (!TypeFits(exact->type, node)) return "key '" + path + "' must be " + TypeName(exact->type);
        std::string err = CheckValue(path, *exact, node);
        if (!err.empty()) return err;
        if (exact->rule.unique && node.is_string()) {
            auto& seen = walk.unique[exactPattern];
            std::string folded = Fold(node.as_string()->get());
            auto [it, fresh] = seen.emplace(folded, path);
            if (!fresh)
                return "key '" + path + "' repeats the value of '" + it->second + "': " +
                       node.as_string()->get();
        }
        // Values are leaves; so is an array no pattern reaches into (a list
        // of values read as a whole).
        if (exact->type != KeyType::Table && !(exact->type == KeyType::Array && prefix)) return "";
    } else if (!prefix || !(node.is_table() || node.is_array())) {
        return "unknown key '" + path + "'";
    }
    if (const toml::table* t = node.as_table()) {
        for (const auto& [k, v] : *t) {
            std::string err = Check(path + "." + ProfileKeyPart(k.str()), v, walk);
            if (!err.empty()) return err;
        }
    } else if (const toml::array* a = node.as_array()) {
        for (size_t i = 0; i < a->size(); ++i) {
            std::string err = Check(path + "." + std::to_string(i), *a->get(i), walk);
            if (!err.empty()) return err;
        }
    }
    return "";
}

// After a backslash in a basic string the library asks whether the next
// character, and after a line-ending backslash each one up to the text that
// follows, is a blank: the same unsafe question for a character that is not
// ASCII. Such an escape is refused (as an escape it is no valid TOML anyway; the
// line-ending form goes on with ASCII text).
constexpr const char* kEscape = "a character that is not ASCII after a backslash";
bool EscapeIsSafe(const std::string& text, size_t backslash) {
    size_t i = backslash + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n'))
        ++i;
    return i >= text.size() || static_cast<unsigned char>(text[i]) < 0x80;
}

// TOML allows nothing but ASCII outside strings and comments, and the
// library's classification of other characters there is not safe to reach (a
// table of ranges with holes that end in "unreachable"). Such a character is
// refused here first, and so is a quote where no string can begin (after a bare
// value, say), since the library reads a bare value on into what follows it.
// "" when the text is clear of both.
std::string NonAsciiOutsideStrings(const std::string& text) {
    enum { Plain, Basic, Literal, MultiBasic, MultiLiteral, Comment } mode = Plain;
    unsigned line = 1, column = 0;
    char last = '\n';  // the last character outside strings, blanks aside
    auto refuse = [&](const char* what) {
        std::ostringstream msg;
        msg << "device.toml: line " << line << ", column " << column << ": " << what;
        return msg.str();
    };
    const size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t i = bom; i < text.size(); ++i) {
        const char c = text[i];
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
            if (mode == Comment || mode == Basic || mode == Literal) mode = Plain;
            if (mode == Plain) last = '\n';
            continue;
        }
        auto starts = [&](const char* s) { return text.compare(i, strlen(s), s) == 0; };
        switch (mode) {
            case Plain:
                if (static_cast<unsigned char>(c) >= 0x80)
                    return refuse("a character that is not ASCII outside a string or comment");
                if ((c == '"' || c == '\'') && !strchr("\n=[,{.", last))
                    return refuse("a string where none can begin");
                if (c != ' ' && c != '\t' && c != '#') last = c;
                if (c == '#') {
                    mode = Comment;
                } else if (starts("\"\"\"")) {
                    mode = MultiBasic;
                    i += 2;
                } else if (starts("'''")) {
                    mode = MultiLiteral;
                    i += 2;
                } else if (c == '"') {
                    mode = Basic;
                } else if (c == '\'') {
                    mode = Literal;
                }
                break;
            case Basic:
                if (c == '\\') {
                    if (!EscapeIsSafe(text, i)) return refuse(kEscape);
                    if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
                } else if (c == '"') {
                    mode = Plain;
                }
                break;
            case Literal:
                if (c == '\'') mode = Plain;
                break;
            case MultiBasic:
            case MultiLiteral: {
                const char quote = mode == MultiBasic ? '"' : '\'';
                if (mode == MultiBasic && c == '\\') {
                    if (!EscapeIsSafe(text, i)) return refuse(kEscape);
                    if (i + 1 < text.size() && text[i + 1] != '\n') ++i;
                    break;
                }
                if (c != quote) break;
                // Up to two quotes before the closing three belong to the text.
                size_t run = 1;
                while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
                if (run >= 3) {
                    i += run - 1;
                    mode = Plain;
                }
                break;
            }
            case Comment:
                break;
        }
    }
    return "";
}

// The profile's text; "" when read, "missing" when there is no such file,
// else why it cannot be the profile. Anything but a regular file is refused
// before it is read: a folder gives no text, a FIFO would hold the start.
std::string ReadProfileText(const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return "missing";
        return std::string("cannot be opened: ") + strerror(errno);
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = std::string("cannot be read: ") + strerror(errno);
            close(fd);
            return why;
        }
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return "";
}

void LoadLocked(State& st) {
    if (st.loaded) return;
    st.loaded = true;
    st.ok = true;
    st.error.clear();
    st.table = toml::table();
    std::string path = RootPath("device.toml");
    std::string text;
    std::string unread = ReadProfileText(path, &text);
    if (unread == "missing") return;  // the built-in default device
    if (!unread.empty()) {
        st.ok = false;
        st.error = "device.toml: " + unread;
        return;
    }
    std::string bad = NonAsciiOutsideStrings(text);
    if (!bad.empty()) {
        st.ok = false;
        st.error = bad;
        return;
    }
    try {
        st.table = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << "device.toml: line " << e.source().begin.line << ", column "
            << e.source().begin.column << ": " << e.description();
        st.ok = false;
        st.error = msg.str();
        st.table = toml::table();
        return;
    } catch (const TomlAssertion&) {
        st.ok = false;
        st.error = "device.toml: malformed (the parser lost its place)";
        st.table = toml::table();
        return;
    }
    Walk walk;
    for (const auto& [k, v] : st.table) {
        std::string err = Check(ProfileKeyPart(k.str()), v, walk);
        if (!err.empty()) {
            st.ok = false;
            st.error = "device.toml: " + err;
            st.table = toml::table();
            return;
        }
    }
    std::vector<ProfileCheck> checks;
    {
        Schema& s = GetSchema();
        std::lock_guard<std::mutex> g(s.lock);
        checks = s.checks;
    }
    for (ProfileCheck check : checks) {
        std::string err = check();
        if (!err.empty()) {
            st.ok = false;
            st.error = "device.toml: " + err;
            st.table = toml::table();
            return;
        }
    }
}

const toml::node* Find(const std::string& key) {
    State& st = GetState();
    std::lock_guard<std::recursive_mutex> g(st.lock);
    LoadLocked(st);
    const toml::node* node = &st.table;
    for (const std::string& part : Split(key)) {
        if (const toml::table* t = node->as_table()) {
            node = t->get(part);
        } else if (const toml::array* a = node->as_array()) {
            char* end = nullptr;
            unsigned long idx = strtoul(part.c_str(), &end, 10);
            node = (end && *end == 0 && !part.empty()) ? a->get(idx) : nullptr;
        } else {
            node = nullptr;
        }
        if (!node) return nullptr;
    }
    return node;
}

std::atomic<uint64_t> g_generation{1};

// Every wait the clock scales stays a wait: the longest one a DWORD can name
// (about 49 days) times 1000 still fits the host's clocks, and a device clock
// running a million times faster than the host's takes centuries to overflow.
ProfileKey k_timeScale("time_scale", KeyType::Number, {.min = 1e-6, .max = 1000});
ProfileKey k_trace("trace_requests", KeyType::Bool);

bool IsIpv4Address(std::string_view text) {
    in_addr a;
    return ::inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}
bool IsPortNumber(std::string_view name) {
    if (name.empty() || name.size() > 5) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return std::stoi(std::string(name)) <= 65535;
}
ProfileKey k_bind("network.bind", KeyType::String,
                  {.text = IsIpv4Address, .textWhat = "an IPv4 address"});
ProfileKey k_ports(
    "network.ports.*", KeyType::Int,
    {.min = 0, .max = 65535, .name = IsPortNumber, .nameText = "a port from 0 to 65535"});

}  // namespace

std::string ProfileKeyPart(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return std::string(name);
    return "\"" + std::string(name) + "\"";
}

bool IsHexBytes(std::string_view text) {
    if (text.size() % 2) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

void AddProfileCheck(ProfileCheck check) {
    Schema& s = GetSchema();
    std::lock_guard<std::mutex> g(s.lock);
    s.checks.push_back(check);
}

void DeclareProfileKey(const char* pattern, KeyType type, KeyRule rule) {
    Schema& s = GetSchema();
    std::lock_guard<std::mutex> g(s.lock);
    s.patterns[pattern] = KeyDecl{type, std::move(rule)};
}

bool LoadProfile(std::string* error) {
    State& st = GetState();
    std::lock_guard<std::recursive_mutex> g(st.lock);
    LoadLocked(st);
    if (!st.ok && error) *error = st.error;
    return st.ok;
}

void ResetProfile() {
    State& st = GetState();
    std::lock_guard<std::recursive_mutex> g(st.lock);
    st.loaded = false;
    ++g_generation;
}

uint64_t ProfileGeneration() { return g_generation.load(); }

bool ProfileHas(const std::string& key) { return Find(key) != nullptr; }

// A value of the wrong type gives the default, just like a missing key.
bool ProfileBool(const std::string& key, bool def) {
    const toml::node* n = Find(key);
    return n && n->is_boolean() ? n->as_boolean()->get() : def;
}

int64_t ProfileInt(const std::string& key, int64_t def) {
    const toml::node* n = Find(key);
    if (n && n->is_integer()) return n->as_integer()->get();
    // A fraction is dropped toward zero, so 2.9 reads as 2.
    if (n && n->is_floating_point()) return static_cast<int64_t>(n->as_floating_point()->get());
    return def;
}

double ProfileNumber(const std::string& key, double def) {
    const toml::node* n = Find(key);
    if (n && n->is_integer()) return static_cast<double>(n->as_integer()->get());
    if (n && n->is_floating_point()) return n->as_floating_point()->get();
    return def;
}

std::string ProfileString(const std::string& key, const std::string& def) {
    const toml::node* n = Find(key);
    return n && n->is_string() ? n->as_string()->get() : def;
}

std::string ProfilePath(const std::string& key, const std::string& def) {
    // The value was checked when the profile loaded: relative ones stay inside.
    // An absolute one (a host path key read here by mistake) is not followed.
    std::string path = ProfileString(key, "");
    if (path.empty() || path[0] == '/' || !Confined(path)) path = def;
    if (path.empty()) return path;
    return RootPath(path);
}

std::string ProfileHostPath(const std::string& key, const std::string& def) {
    // Only a key declared as a host path may name a file outside the root.
    std::string path = ProfileString(key, "");
    if (path.empty() || path[0] != '/') return ProfilePath(key, def);
    std::vector<std::string> parts = Split(key);
    Schema& s = GetSchema();
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& [pattern, decl] : s.patterns)
        if (decl.type == KeyType::HostPath && Matches(Split(pattern), parts, false)) return path;
    return def.empty() ? def : RootPath(def);
}

std::vector<std::string> ProfileChildren(const std::string& key) {
    std::vector<std::string> out;
    // An empty key returns an empty list, not the top-level keys.
    const toml::node* n = key.empty() ? nullptr : Find(key);
    if (!n) return out;
    if (const toml::table* t = n->as_table()) {
        for (const auto& [k, v] : *t) out.emplace_back(k.str());
    } else if (const toml::array* a = n->as_array()) {
        // Indexes are returned as text so that they can be joined to the key: two elements under
        // "a" give "0" and "1", which are then read as "a.0" and "a.1".
        for (size_t i = 0; i < a->size(); ++i) out.push_back(std::to_string(i));
    }
    return out;
}

}  // namespace plat
