// Stack walks with libdwfl.
#include "stack_walk.h"

#include <elfutils/libdwfl.h>
#include <sys/uio.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

char* g_debuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &g_debuginfoPath,
};

constexpr unsigned kEspRegister = 4;  // DWARF register number of esp on i386

struct WalkState {
    Dwfl* dwfl;
    pid_t pid;
    size_t limit;
    std::vector<StackFrame>* frames;
};

int OnFrame(Dwfl_Frame* frame, void* arg) {
    auto* s = static_cast<WalkState*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
    StackFrame f{};
    f.pc = static_cast<DWORD>(pc);
    Dwarf_Word sp = 0;
    if (dwfl_frame_reg(frame, kEspRegister, &sp) == 0) f.sp = static_cast<DWORD>(sp);
    // The four words at the frame's stack pointer stand for its arguments.
    if (f.sp) {
        iovec local{f.params, sizeof f.params};
        iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(f.sp)), sizeof f.params};
        if (process_vm_readv(s->pid, &local, 1, &remote, 1, 0) != sizeof f.params)
            memset(f.params, 0, sizeof f.params);
    }
    // A return address names the call before it.
    Dwarf_Addr lookup = activation || pc == 0 ? pc : pc - 1;
    if (Dwfl_Module* mod = dwfl_addrmodule(s->dwfl, lookup)) {
        GElf_Off offset = 0;
        GElf_Sym sym;
        if (const char* name = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr,
                                                    nullptr)) {
            int status = 0;
            char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
            f.symbol = status == 0 && plain ? plain : name;
            free(plain);
        }
    }
    s->frames->push_back(f);
    return s->frames->size() >= s->limit ? DWARF_CB_ABORT : DWARF_CB_OK;
}

}  // namespace

StackWalker::~StackWalker() { Invalidate(); }

void StackWalker::Invalidate() {
    if (dwfl_) dwfl_end(dwfl_);
    dwfl_ = nullptr;
}

bool StackWalker::Prepare() {
    if (dwfl_) return true;
    dwfl_ = dwfl_begin(&kCallbacks);
    if (!dwfl_) return false;
    dwfl_report_begin(dwfl_);
    int reported = dwfl_linux_proc_report(dwfl_, pid_);
    dwfl_report_end(dwfl_, nullptr, nullptr);
    // The threads are already in our ptrace stops: libdwfl only reads them.
    if (reported != 0 || dwfl_linux_proc_attach(dwfl_, pid_, true) != 0) {
        Invalidate();
        return false;
    }
    return true;
}

bool StackWalker::Walk(pid_t tid, size_t limit, std::vector<StackFrame>* frames) {
    frames->clear();
    if (!Prepare()) return false;
    WalkState state{dwfl_, pid_, limit, frames};
    dwfl_getthread_frames(dwfl_, tid, OnFrame, &state);
    return !frames->empty();
}

}  // namespace plat
