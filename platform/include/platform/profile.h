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
// names a file of the host on purpose (only [[stores]] image and
// [drivers.htc1] socket). IntOrString: an integer or a string (a request that
// is a code or a name, a property that is a number or a text).
enum class KeyType { Bool, Int, Number, String, Table, Array, Any, Path, HostPath, IntOrString };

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
    // String: when not empty, the only values allowed (compared exactly).
    std::vector<std::string> oneOf;
    // String: when set, the value must pass it; textWhat says what it must be
    // in the error ("whole hex byte pairs").
    bool (*text)(std::string_view) = nullptr;
    const char* textWhat = nullptr;
    // Any type: when set, the last segment of the key's name (a table entry's
    // name) must pass it; nameText says what it must be in the error.
    bool (*name)(std::string_view) = nullptr;
    const char* nameText = nullptr;
};

// Declares a key. A '*' segment matches any one segment ("network.ports.*",
// "faults.*.error").
// Where several patterns match a key, the one whose first differing segment is
// a name rather than '*' holds ("drivers.hwi1.nodes.*.path" over
// "drivers.hwi1.nodes.*.*"). A table or array key is walked into whenever any
// pattern reaches below it, so the entries of an array of tables are checked
// by the same rules as any other key.
void DeclareProfileKey(const char* pattern, KeyType type, KeyRule rule = {});
struct ProfileKey {
    ProfileKey(const char* pattern, KeyType type, KeyRule rule = {}) {
        DeclareProfileKey(pattern, type, std::move(rule));
    }
};

// A check that needs more than one key, or what the rest of the layer knows (a
// fault's device and request): run once the keys passed their own rules, with
// the profile readable through the calls below. Returns "" or the error, which
// names the key ("key 'faults.0.device' names no device: XYZ9:").
using ProfileCheck = std::string (*)();
void AddProfileCheck(ProfileCheck check);
struct ProfileCheckRegistrar {
    explicit ProfileCheckRegistrar(ProfileCheck check) { AddProfileCheck(check); }
};

// Whole pairs of hex digits ("" included): the rule of every hex byte string.
bool IsHexBytes(std::string_view text);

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
// A Path key as a host path under the device root; `def` (relative to the
// root) when the key is absent or empty. A HostPath key's value comes through
// ProfileHostPath (platform/host_path.h), the layer's one host-path entry.
std::string ProfilePath(const std::string& key, const std::string& def);
// One segment of a dotted key for a table entry's name: a name that holds a
// dot is quoted, so ProfileBool("libraries." + ProfileKeyPart(n) + ".present")
// reaches [libraries."QZ.Platform.OS.dll"].
std::string ProfileKeyPart(std::string_view name);
// The names of the entries of a table, or the indices ("0", "1", ...) of an array.
std::vector<std::string> ProfileChildren(const std::string& key);

}  // namespace plat
