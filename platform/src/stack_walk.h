// Unwinding the threads of a ptrace-stopped 32-bit process with elfutils'
// libdwfl (DWARF call-frame information), with symbol names where the
// process's files have them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/debug.h"

typedef struct Dwfl Dwfl;

namespace plat {

class StackWalker {
public:
    explicit StackWalker(pid_t pid) : pid_(pid) {}
    ~StackWalker();
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;
    // The frames of a thread that the calling thread holds in a ptrace stop,
    // innermost first, at most `limit`. False when nothing could be unwound.
    bool Walk(pid_t tid, size_t limit, std::vector<StackFrame>* frames);
    // The process's modules changed: report them afresh at the next walk.
    void Invalidate();

private:
    bool Prepare();
    pid_t pid_;
    Dwfl* dwfl_ = nullptr;
};

}  // namespace plat
