/*
 * Drops messages above the current level, formats the others into a fixed stack buffer and sends
 * them to the kernel debug output.
 */
#include "svr_log.h"

#include <cstdarg>

#include "platform/format.h"
#include "platform/output.h"

int32_t g_debugMsgLevel = 1;

void svrLog(int level, const char* function, const char* format, ...) {
    if (level > g_debugMsgLevel) return;
    char text[256];
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof(text), format, args);  // cut at 255, always terminated
    va_end(args);
    NKDbgPrintfW(u"[Orvane] %S(): %S", function, text);
}
