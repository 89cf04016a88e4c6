#include "svr_log.h"

#include <cstdarg>

#include "platform/format.h"
#include "platform/output.h"
#include "svr_channel.h"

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

namespace {
void channelLine(const char* function, const char* text) { svrLog(0, function, "%s", text); }
}  // namespace

// The video server's channel: every line through svrLog, the progress of a
// listen step by step, a close whose failure is logged.
const ChannelStyle g_channelStyle = {
    channelLine,
    nullptr,
    true,
    true,
    "tcpListen: socket() call failed! %d\r\n",
    "tcpListen: accept() call failed! \n",
    "tcpClose\n\r",
    true,
    false,
};
