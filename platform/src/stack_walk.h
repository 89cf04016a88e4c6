// Unwinding the threads of a ptrace-stopped 32-bit process with elfutils'
// libdwfl (DWARF call-frame information), through the signal frames the
// kernel puts on a stack when it runs a handler.
#pragma once

#include <sys/types.h>

#include <elfutils/libdw.h>

#include <string>
#include <vector>

#include "platform/debug.h"

typedef struct Dwfl Dwfl;
typedef struct Dwfl_Frame Dwfl_Frame;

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

    // Reads the process's memory through the walk's page cache.
    bool Read(DWORD address, void* out, DWORD size);
    // The registers a walk starts from (libdwfl asks for them).
    const Dwarf_Word* InitialRegisters() const;

  private:
    struct WalkState;
    static constexpr DWORD kPage = 4096;
    static constexpr size_t kMaxPages = 16;
    struct CachedPage {
        DWORD address = 0;
        bool ok = false;
        unsigned char data[kPage];
    };
    bool Prepare();
    const unsigned char* Page(DWORD page);
    bool SignalContext(DWORD pc, DWORD sp, Dwarf_Word* regs);
    static int OnFrame(Dwfl_Frame* frame, void* arg);
    pid_t pid_;
    Dwfl* dwfl_ = nullptr;
    WalkState* walk_ = nullptr;
    std::vector<CachedPage> pages_;
};

}  // namespace plat
