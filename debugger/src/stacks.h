// Call stacks of the debuggee's threads and its module table.
#pragma once

#include <string>
#include <vector>

#include "platform/debug.h"
#include "writers.h"

struct ModuleEntry {
    DWORD base;
    DWORD size;
    std::u16string name;
};

// Writes a thread's native call stack (handle 0: the calling thread).
void PrintNativeCallStack(IStreamWriter* writer, HANDLE thread);
// Writes a block of frames; false when a repeated frame pointer ends the walk.
bool PrintCallStackFrames(IStreamWriter* writer, DWORD count, const CallSnapshotEx* records);
// Appends the modules of one process snapshot; false when none was read.
bool GetModuleList(DWORD processId, std::vector<ModuleEntry>* modules);
// For modules sorted by base: one row per base, none for base 0.
void PrintModuleTable(const std::vector<ModuleEntry>& modules, IStreamWriter* writer);
