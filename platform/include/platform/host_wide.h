// The host's wide strings (wchar_t, four bytes here) made from the device's
// UTF-16 text, for host libraries that take them, such as the test
// framework's wide argument vector.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace plat {

std::wstring ToHostWide(const WCHAR* s);

// An argument vector of host wide strings, valid while the object lives.
class HostWideArgv {
  public:
    HostWideArgv(int argc, WCHAR** argv);
    HostWideArgv(const HostWideArgv&) = delete;
    HostWideArgv& operator=(const HostWideArgv&) = delete;
    // Null-terminated, as a program's argument vector is.
    wchar_t** argv() { return pointers_.data(); }

  private:
    std::vector<std::wstring> args_;
    std::vector<wchar_t*> pointers_;
};

}  // namespace plat
