// Sharing modes across the processes of one device. Every tool run is its
// own process, and the device refuses an open that another program's open
// does not share, so each open of a file holds shared open-file-description
// locks on bytes far beyond any file's end: one for each way it reads or
// writes and one for each sharing it refuses. A new open meets another
// open's locks there when the two do not share. The locks belong to a
// descriptor of their own, so they go when the handle closes (or the
// process ends), and no open ever waits for them.
#pragma once

#include <string>

#include "platform/types.h"

namespace plat {

// Takes the locks of an open of `path` with this access and sharing. Returns
// the descriptor that holds them (to close with the handle), or -1: with
// *refused set when another open's access or sharing does not allow this
// one, otherwise when the file cannot carry locks (then only this process's
// own opens are checked).
int AcquireShareLock(const std::string& path, DWORD access, DWORD share, bool* refused);

// Whether any open of the file, in any process, holds share locks on it.
bool HeldOpenByAnyone(const std::string& path);

}  // namespace plat
