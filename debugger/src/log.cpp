// The engine's formatted print and the log that ".logopen" installs.
#include <cstdarg>
#include <cstring>

#include "debugger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/output.h"
#include "platform/wstr.h"

void CDebugger::Printf(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = 0;
    DWORD length = static_cast<DWORD>(strlen(text));
    if (writer) {
        DWORD written = 0;
        writer->Write(text, length, &written);
    } else {
        ce_puts(std::string_view(text, length));
    }
}

void CDebugger::OpenLog(const char* path) {
    CloseLog();
    WCHAR wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    wide[MAX_PATH - 1] = 0;
    plat::UserPath name(wide);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // output falls back to the console print
    // The log holds the target's memory and stacks: its owner's only.
    plat::RestrictToOwner(name.c_str());
    writer = new LogAndConsoleWriter(new FileHandleWriter(file), new FileStreamWriter(stdout));
    Printf("Opened log '%s'\r\n", path);
}

void CDebugger::CloseLog() {
    IStreamWriter* old = writer;
    writer = nullptr;
    delete old;
}
