// The device root: one folder holds the whole simulated device. FORMATTER_ROOT
// names it; without it $XDG_STATE_HOME/formatter (~/.local/state/formatter).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The root folder, created with its sub-folders on first use.
const std::string& DeviceRoot();
// Host paths of the device root's parts.
std::string RootPath(const std::string& relative);  // DeviceRoot() + "/" + relative
std::string FsRoot();                                // fs/
std::string RunDir();                                // run/
// Forget the cached root (tests that change FORMATTER_ROOT in process).
void ResetDeviceRoot();
// Moves on each time the cached root is forgotten: a cache of a file under the
// root compares it instead of the root's path.
uint64_t DeviceRootGeneration();
// Writes a file atomically (temporary file "<file>.tmp.<pid>", then rename).
// False on failure. The first write of a process to a folder also removes the
// temporaries there of processes that no longer run (killed before renaming).
bool WriteFileAtomic(const std::string& hostPath, const void* data, size_t size);

}  // namespace plat
