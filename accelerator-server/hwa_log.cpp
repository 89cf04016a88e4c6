// The server's log function, and the channel's voice in this server.
#include <cstdarg>

#include "hwa_server.h"
#include "platform/format.h"
#include "platform/output.h"

int32_t g_debugMsgLevel = 4;

void hwaLog(int level, int kind, int code, const WCHAR* function, const WCHAR* format, ...) {
    if (level > g_debugMsgLevel) return;
    if (kind == kHwaTrace) NKDbgPrintfW(u"<%s>:", function);
    WCHAR text[256];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, 256, format, args);  // cut, always terminated
    va_end(args);
    OutputDebugStringW(text);
}

namespace {
void channelLine(const char* function, const char* text) {
    WCHAR name[64];
    _snwprintf(name, 64, u"%S", function);
    hwaLog(0, kHwaTrace, 0, name, u"%S", text);
}
}  // namespace

// Gastrel's channel: its lines through hwaLog, a listen that reports only its
// start and its failures, a close that waits first and does not look at the
// result, and debug-output traces around every call.
const ChannelStyle g_channelStyle = {
    channelLine,
    "tcpInit\n",
    false,
    false,
    "tcpListen: socket() call failed!",
    "tcpListen: accept() call failed! errno=%d\n",
    "tcpClose",
    false,
    true,
};
