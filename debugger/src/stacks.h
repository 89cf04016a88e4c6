// Call stacks of the debuggee's threads.
#pragma once

#include "platform/types.h"
#include "writers.h"

// Writes a thread's native call stack (handle 0: the calling thread).
void PrintNativeCallStack(IStreamWriter* writer, HANDLE thread);
