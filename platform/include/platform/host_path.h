// Host paths: files of this machine outside the device root. A tool's paths
// never leave the root; only three things name a host file on purpose, and
// they come through here: the paths an engineer types to the debugger, a
// store's image ([[stores]] image) and the host link's socket ([drivers.htc1]
// socket). Any other text that looks like a host path ("\\?\/etc/passwd") is a
// device path that leaves the root, refused with ERROR_PATH_NOT_FOUND.
#pragma once

#include <string>

#include "platform/types.h"

namespace plat {

// A path an engineer typed to the debugger: a device path as it stands, or a
// Linux absolute path ("/tmp/x.log"), which names a file of this machine.
// While the object lives, the layer's file calls made on this thread with
// c_str() reach that host file (CreateFileW, RestrictToOwner, LoadLibraryW, a
// platform library's entry that takes a path); no other text does, and not
// on any other thread. Give c_str() to the calls, never a copy of it.
class UserPath {
  public:
    explicit UserPath(LPCWSTR typed);
    explicit UserPath(const std::u16string& typed) : UserPath(typed.c_str()) {}
    ~UserPath();
    UserPath(const UserPath&) = delete;
    UserPath& operator=(const UserPath&) = delete;

    LPCWSTR c_str() const { return text_.c_str(); }
    // Whether it names a file of this machine rather than one of the device.
    bool IsHost() const { return host_; }
    // The host file it names ("" for a device path).
    std::string HostFile() const;

  private:
    std::u16string text_;
    bool host_ = false;
};

// Whether `path` is the text of a UserPath alive on this thread that names a
// host file (the file calls ask this of every "\\?\/" path they are given).
bool IsGivenHostPath(LPCWSTR path);

// A profile key declared as a host path (KeyType::HostPath): an absolute value
// as it stands, a relative one under the device root; `def` (relative to the
// root) when the key is absent or empty. A key not declared so never yields a
// path outside the root.
std::string ProfileHostPath(const std::string& key, const std::string& def);

}  // namespace plat
