// The server's only log output: level-filtered lines on the kernel debug
// output, each "[Orvane] <function>(): <text>".
#pragma once

#include <cstdint>

// The level filter, set by "-debug" (default 1). Lines above it are dropped.
extern int32_t g_debugMsgLevel;

// Formats (narrow, device printf dialect) into 256 bytes, cut at 255.
// (No printf attribute: the dialect's %S, %I64d and friends are not glibc's.)
void svrLog(int level, const char* function, const char* format, ...);
