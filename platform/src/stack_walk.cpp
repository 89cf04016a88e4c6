// Stack walks with libdwfl over our own view of the stopped process: its
// registers from ptrace, its memory read a page at a time and kept for the
// walk, and the kernel's signal frames stepped through by hand.
#include "stack_walk.h"

#include <elfutils/libdwfl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>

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

// DWARF register numbers of i386: eax ecx edx ebx esp ebp esi edi eip.
constexpr unsigned kRegisters = 9;
constexpr unsigned kEsp = 4;

// A walk that runs into a signal frame starts again from the registers the
// kernel saved there; a chain of them this long is a corrupt stack.
constexpr int kMaxSignalFrames = 16;

// The two ways back from a signal handler: the instructions of the kernel's
// and the C library's return trampolines.
const unsigned char kRtSigreturn[] = {0xb8, 0xad, 0x00, 0x00, 0x00, 0xcd, 0x80};  // rt_sigreturn
const unsigned char kSigreturn[] = {0x58, 0xb8, 0x77, 0x00,
                                    0x00, 0x00, 0xcd, 0x80};  // pop; sigreturn

// Offsets in the saved register context (struct sigcontext of i386) of the
// registers in DWARF order.
constexpr DWORD kContextOffsets[kRegisters] = {44, 40, 36, 32, 28, 24, 20, 16, 56};
constexpr DWORD kContextSize = 60;
// In the handler's rt frame the third word above the return address points at
// the ucontext, whose register context follows its flags, link and stack.
constexpr DWORD kUcontextPointer = 8;
constexpr DWORD kUcontextMcontext = 20;

}  // namespace

struct StackWalker::WalkState {
    StackWalker* walker;
    std::vector<StackFrame>* frames;
    size_t limit;
    Dwarf_Word regs[kRegisters];
    bool restart = false;  // a signal frame gave new registers
};

bool StackWalker::Read(DWORD address, void* out, DWORD size) {
    auto* dst = static_cast<unsigned char*>(out);
    while (size > 0) {
        DWORD page = address & ~(kPage - 1);
        const unsigned char* data = Page(page);
        if (!data) return false;
        DWORD at = address - page;
        DWORD n = std::min<DWORD>(size, kPage - at);
        memcpy(dst, data + at, n);
        dst += n;
        address += n;
        size -= n;
        if (address == 0) return size == 0;  // the top of the address space
    }
    return true;
}

// One page of the process, read once per walk.
const unsigned char* StackWalker::Page(DWORD page) {
    for (CachedPage& p : pages_)
        if (p.address == page) return p.ok ? p.data : nullptr;
    if (pages_.size() >= kMaxPages) pages_.erase(pages_.begin());
    pages_.push_back(CachedPage{});
    CachedPage& p = pages_.back();
    p.address = page;
    iovec local{p.data, kPage};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(page)), kPage};
    p.ok = process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(kPage);
    return p.ok ? p.data : nullptr;
}

namespace {

pid_t NextThread(Dwfl*, void*, void**) { return 0; }

bool GetThread(Dwfl*, pid_t, void* arg, void** threadArg) {
    *threadArg = arg;
    return true;
}

bool MemoryRead(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
    auto* walker = static_cast<StackWalker*>(arg);
    uint32_t word = 0;
    if (address > 0xFFFFFFFCu || !walker->Read(static_cast<DWORD>(address), &word, sizeof word))
        return false;
    *result = word;
    return true;
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* arg) {
    return dwfl_thread_state_registers(thread, 0, kRegisters,
                                       static_cast<StackWalker*>(arg)->InitialRegisters());
}

void Detach(Dwfl*, void*) {}
void ThreadDetach(Dwfl_Thread*, void*) {}

const Dwfl_Thread_Callbacks kThreadCallbacks = {
    NextThread, GetThread, MemoryRead, SetInitialRegisters, Detach, ThreadDetach,
};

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
    if (reported != 0 || !dwfl_attach_state(dwfl_, nullptr, pid_, &kThreadCallbacks, this)) {
        Invalidate();
        return false;
    }
    return true;
}

const Dwarf_Word* StackWalker::InitialRegisters() const { return walk_->regs; }

// Where the handler of a signal frame returns to: the registers the kernel saved
// when the signal came, read into `regs`. False when `pc` is no trampoline.
bool StackWalker::SignalContext(DWORD pc, DWORD sp, Dwarf_Word* regs) {
    unsigned char code[sizeof kSigreturn];
    if (!Read(pc, code, sizeof code)) return false;
    DWORD context = 0;
    if (memcmp(code, kRtSigreturn, sizeof kRtSigreturn) == 0) {
        DWORD ucontext = 0;
        if (!Read(sp + kUcontextPointer, &ucontext, sizeof ucontext)) return false;
        context = ucontext + kUcontextMcontext;
    } else if (memcmp(code, kSigreturn, sizeof kSigreturn) == 0) {
        context = sp + 4;  // above the signal number the trampoline pops
    } else {
        return false;
    }
    unsigned char saved[kContextSize];
    if (!Read(context, saved, sizeof saved)) return false;
    for (unsigned r = 0; r < kRegisters; ++r) {
        uint32_t v = 0;
        memcpy(&v, saved + kContextOffsets[r], sizeof v);
        regs[r] = v;
    }
    return true;
}

int StackWalker::OnFrame(Dwfl_Frame* frame, void* arg) {
    auto* w = static_cast<WalkState*>(arg);
    StackWalker* self = w->walker;
    Dwarf_Addr pc = 0;
    if (!dwfl_frame_pc(frame, &pc, nullptr)) return DWARF_CB_ABORT;
    StackFrame f{};
    f.pc = static_cast<DWORD>(pc);
    Dwarf_Word sp = 0;
    if (dwfl_frame_reg(frame, kEsp, &sp) == 0) f.sp = static_cast<DWORD>(sp);
    // The four words at the frame's stack pointer stand for its arguments.
    if (f.sp && !self->Read(f.sp, f.params, sizeof f.params)) memset(f.params, 0, sizeof f.params);
    w->frames->push_back(f);
    if (w->frames->size() >= w->limit) return DWARF_CB_ABORT;
    // A handler returned into the signal trampoline: go on from where the
    // signal interrupted the thread.
    if (f.sp && self->SignalContext(f.pc, f.sp, w->regs)) {
        w->restart = true;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

bool StackWalker::Walk(pid_t tid, size_t limit, std::vector<StackFrame>* frames) {
    frames->clear();
    pages_.clear();  // the process may have run since the last walk
    pages_.reserve(kMaxPages);
    if (!Prepare()) return false;
    user_regs_struct user{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &user) != 0) return false;
    WalkState state{this, frames, limit, {}};
    const long values[kRegisters] = {user.eax, user.ecx, user.edx, user.ebx, user.esp,
                                     user.ebp, user.esi, user.edi, user.eip};
    for (unsigned r = 0; r < kRegisters; ++r) state.regs[r] = static_cast<uint32_t>(values[r]);
    walk_ = &state;
    for (int signals = 0; signals <= kMaxSignalFrames; ++signals) {
        state.restart = false;
        dwfl_getthread_frames(dwfl_, tid, OnFrame, &state);
        if (!state.restart || frames->size() >= limit) break;
    }
    walk_ = nullptr;
    return !frames->empty();
}

}  // namespace plat
