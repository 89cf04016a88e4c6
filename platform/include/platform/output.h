// Console output (stdout) and the kernel debug output (stderr, or the file the
// device profile names under [debug] output). Both are UTF-8 with the line ends
// the texts carry. Tests in process can divert either stream to a sink.
#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

#include "platform/types.h"

// Console, in the device's dialect.
int wprintf(const WCHAR* fmt, ...);
int vwprintf(const WCHAR* fmt, va_list args);
int _putws(const WCHAR* s);  // writes s and a line end
int ce_printf(const char* fmt, ...);
int ce_vprintf(const char* fmt, va_list args);
void ce_puts(std::string_view text);  // writes the text as it stands
#define _tprintf wprintf

// Kernel debug output.
void NKDbgPrintfW(const WCHAR* fmt, ...);
void OutputDebugStringW(const WCHAR* s);
void OutputDebugStringA(const char* s);
#define RETAILMSG(cond, printf_exp) ((cond) ? (NKDbgPrintfW printf_exp), 1 : 0)
#define DEBUGMSG(cond, printf_exp) ((void)0)

namespace plat {
using OutputSink = std::function<void(std::string_view utf8)>;
// Replace where a stream goes (null restores the default). Returns the old sink.
OutputSink SetConsoleSink(OutputSink sink);
OutputSink SetDebugSink(OutputSink sink);
// The console's text; returns how much of it was written: 0 when it cannot
// go out (the console's file is full or gone).
size_t WriteConsoleUtf8(std::string_view text);
void WriteDebugUtf8(std::string_view text);
void FlushOutput();
// Writes out console text still held in the process's buffer, if there is any.
// The waits and sleeps call it, so a tool's lines reach a pipe or a file
// before it blocks rather than when the buffer fills or the program ends.
void FlushPendingConsole();
}  // namespace plat
