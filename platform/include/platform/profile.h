// The device profile, device.toml in the device root. Keys are dotted paths
// ("network.bind", "faults.0.device"). Every key the file may hold is declared
// by the code that reads it; a key nobody declared, or a value of the wrong
// type, makes the profile bad and the device refuses to start, naming the key.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// Path: a string naming a file or folder of the device, relative to the device
// root, which it may not leave. HostPath: the same, or an absolute path, which
// names a file of the host on purpose (the README says which keys allow it).
enum class KeyType { Bool, Int, Number, String, Table, Array, Any, Path, HostPath };

// What a value of a key must be beyond its type. A value outside it makes the
// profile bad, naming the key, rather than being quietly replaced.
struct KeyRule {
    // Int and Number: the values allowed (both ends included, unless
    // aboveMin, which excludes the lower one). Numbers are always finite.
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    bool aboveMin = false;
    // Int: when not empty, the only values allowed.
    std::vector<int64_t> only;
    // String: the empty string is refused.
    bool nonEmpty = false;
    // String: every key that matches the pattern holds a different value
    // (compared without regard to case).
    bool unique = false;
    // Any type: when set, the last segment of the key's name (a table entry's
    // name) must pass it; nameText says what it must be in the error.
    bool (*name)(std::string_view) = nullptr;
    const char* nameText = nullptr;
};

// Declares a key. A '*' segment matches any one segment ("network.ports.*",
// "faults.*.error").
void DeclareProfileKey(const char* pattern, KeyType type, KeyRule rule = {});
struct ProfileKey {
    ProfileKey(const char* pattern, KeyType type, KeyRule rule = {}) {
        DeclareProfileKey(pattern, type, std::move(rule));
    }
};

// Loads device.toml (a missing file is the built-in default device). Returns
// false with a message that names the file and the key when it is bad.
bool LoadProfile(std::string* error);
// Reloads on next access (tests that rewrite device.toml in process).
void ResetProfile();
// Changes whenever the profile is reset, so callers can cache what they read.
uint64_t ProfileGeneration();

bool ProfileHas(const std::string& key);
bool ProfileBool(const std::string& key, bool def);
int64_t ProfileInt(const std::string& key, int64_t def);
double ProfileNumber(const std::string& key, double def);
std::string ProfileString(const std::string& key, const std::string& def);
// A Path or HostPath key as a host path: relative ones under the device root.
// `def` (relative to the root) when the key is absent or empty.
std::string ProfilePath(const std::string& key, const std::string& def);
// One segment of a dotted key for a table entry's name: a name that holds a
// dot is quoted, so ProfileBool("libraries." + ProfileKeyPart(n) + ".present")
// reaches [libraries."QZ.Platform.OS.dll"].
std::string ProfileKeyPart(std::string_view name);
// The names of the entries of a table, or the indices ("0", "1", ...) of an array.
std::vector<std::string> ProfileChildren(const std::string& key);

}  // namespace plat
