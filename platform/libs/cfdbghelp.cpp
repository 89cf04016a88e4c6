// The managed-stack helper library, CFDBGHelp.dll. This device runs no managed
// runtime, so every thread answers "no managed stack" (0x84440001) with no
// frames, and the debugger goes on to the native stack.
#include "platform/library.h"
#include "platform/types.h"

namespace {

constexpr DWORD kNotManaged = 0x84440001u;

DWORD DebuggerGetStackOnly(HANDLE, DWORD, DWORD, char*, DWORD* count) {
    if (count) *count = 0;
    return kNotManaged;
}

DWORD DebuggerGetStackOnlyEx(HANDLE process, DWORD threadLocalBase, DWORD runtimeBase,
                             char* frames, DWORD* count, DWORD) {
    return DebuggerGetStackOnly(process, threadLocalBase, runtimeBase, frames, count);
}

}  // namespace

PLAT_REGISTER_LIBRARY(u"CFDBGHelp.dll",
                      {"DebuggerGetStackOnly", plat::LibraryProc(&DebuggerGetStackOnly)},
                      {"DebuggerGetStackOnlyEx", plat::LibraryProc(&DebuggerGetStackOnlyEx)});
