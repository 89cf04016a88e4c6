// The device profile (device.toml). toml++ stays inside this file so the rest
// of the layer does not compile it.
#include "platform/profile.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <toml++/toml.h>

#include "platform/root.h"

namespace plat {

namespace {

struct Schema {
    std::mutex lock;
    std::map<std::string, KeyType> patterns;
};
Schema& GetSchema() {
    static Schema* s = new Schema();
    return *s;
}

struct State {
    std::mutex lock;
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
    }
    return false;
}

// Checks one node against the declared keys; returns an error text or "".
std::string Check(const std::string& path, const toml::node& node) {
    std::vector<std::string> parts = Split(path);
    std::optional<KeyType> exact;
    bool prefix = false;
    {
        Schema& s = GetSchema();
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto& [pattern, type] : s.patterns) {
            std::vector<std::string> pp = Split(pattern);
            if (Matches(pp, parts, false))
                exact = type;
            else if (Matches(pp, parts, true))
                prefix = true;
        }
    }
    if (exact) {
        if (!TypeFits(*exact, node)) return "key '" + path + "' must be " + TypeName(*exact);
        if (*exact != KeyType::Table) return "";  // arrays and values are leaves
    } else if (!prefix || !(node.is_table() || node.is_array())) {
        return "unknown key '" + path + "'";
    }
    if (const toml::table* t = node.as_table()) {
        for (const auto& [k, v] : *t) {
            std::string err = Check(path + "." + ProfileKeyPart(k.str()), v);
            if (!err.empty()) return err;
        }
    } else if (const toml::array* a = node.as_array()) {
        for (size_t i = 0; i < a->size(); ++i) {
            std::string err = Check(path + "." + std::to_string(i), *a->get(i));
            if (!err.empty()) return err;
        }
    }
    return "";
}

void LoadLocked(State& st) {
    if (st.loaded) return;
    st.loaded = true;
    st.ok = true;
    st.error.clear();
    st.table = toml::table();
    std::string path = RootPath("device.toml");
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return;  // the built-in default device
    try {
        st.table = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << "device.toml: line " << e.source().begin.line << ", column "
            << e.source().begin.column << ": " << e.description();
        st.ok = false;
        st.error = msg.str();
        st.table = toml::table();
        return;
    }
    for (const auto& [k, v] : st.table) {
        std::string err = Check(ProfileKeyPart(k.str()), v);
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
    std::lock_guard<std::mutex> g(st.lock);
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

ProfileKey k_timeScale("time_scale", KeyType::Number);
ProfileKey k_trace("trace_requests", KeyType::Bool);
ProfileKey k_bind("network.bind", KeyType::String);
ProfileKey k_ports("network.ports.*", KeyType::Int);

}  // namespace

std::string ProfileKeyPart(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return std::string(name);
    return "\"" + std::string(name) + "\"";
}

void DeclareProfileKey(const char* pattern, KeyType type) {
    Schema& s = GetSchema();
    std::lock_guard<std::mutex> g(s.lock);
    s.patterns[pattern] = type;
}

bool LoadProfile(std::string* error) {
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    LoadLocked(st);
    if (!st.ok && error) *error = st.error;
    return st.ok;
}

void ResetProfile() {
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    st.loaded = false;
    ++g_generation;
}

uint64_t ProfileGeneration() { return g_generation.load(); }

bool ProfileHas(const std::string& key) { return Find(key) != nullptr; }

bool ProfileBool(const std::string& key, bool def) {
    const toml::node* n = Find(key);
    return n && n->is_boolean() ? n->as_boolean()->get() : def;
}

int64_t ProfileInt(const std::string& key, int64_t def) {
    const toml::node* n = Find(key);
    if (n && n->is_integer()) return n->as_integer()->get();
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

std::vector<std::string> ProfileChildren(const std::string& key) {
    std::vector<std::string> out;
    const toml::node* n = key.empty() ? nullptr : Find(key);
    if (!n) return out;
    if (const toml::table* t = n->as_table()) {
        for (const auto& [k, v] : *t) out.emplace_back(k.str());
    } else if (const toml::array* a = n->as_array()) {
        for (size_t i = 0; i < a->size(); ++i) out.push_back(std::to_string(i));
    }
    return out;
}

}  // namespace plat
