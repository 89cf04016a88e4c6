// Native and managed call stacks.
#include "stacks.h"

#include "debugger.h"

void PrintNativeCallStack(IStreamWriter* writer, HANDLE) {
    WriteString(writer, "native call stacks: not built yet\r\n");
}

void CDebugger::DumpThreadStacks(DWORD, DWORD, bool) { NotBuiltYet(this, "thread stacks"); }

void CDebugger::ReplaceStackHelper(const std::string&) { NotBuiltYet(this, ".alt_cfdbg"); }

void NotBuiltYet(CDebugger* debugger, const char* what) {
    debugger->Printf("%s: not built yet\r\n", what);
}
