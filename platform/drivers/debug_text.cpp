#include "debug_text.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/caller_memory.h"
#include "platform/cvd.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/state_dump.h"

namespace plat {

std::string DriverText(const std::string& section, const char* key,
                       const std::function<std::string()>& made) {
    const std::string path = section + "." + key;
    return ProfileHas(path) ? ProfileString(path, "") : made();
}

bool WriteDriverText(const std::string& section, uint32_t address, uint32_t size,
                     const std::string& text) {
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    bool ok;
    if (ProfileBool(section + ".unterminated", false)) {
        std::string filled;
        filled.reserve(size);
        const std::string unit = text.empty() ? std::string(1, '?') : text;
        while (filled.size() < size) filled.append(unit, 0, size - filled.size());
        ok = WriteCallerMemory(address, filled.data(), filled.size());
    } else {
        ok = WriteCallerText(address, size, text);
    }
    if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
    return ok;
}

BOOL AnswerStateDump(const std::string& section, const void* in, DWORD inSize, const char* key,
                     const std::function<std::string()>& made) {
    if (!in || inSize < sizeof(StateDumpRequest)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StateDumpRequest request;
    std::memcpy(&request, in, sizeof(request));
    return WriteDriverText(section, request.address, request.size, DriverText(section, key, made))
               ? TRUE
               : FALSE;
}

BOOL AnswerLogCopy(const std::string& section, const void* in, DWORD inSize,
                   const std::function<std::string()>& errorLog,
                   const std::function<std::string()>& eventLog,
                   const std::function<bool()>& debugFile) {
    uint32_t pointer;
    cvd::CopyDebugInfoRequest request;
    if (!in || inSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(&pointer, in, 4);
    if (!ReadCallerMemory(pointer, &request, sizeof(request))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (request.selector) {
        case cvd::kCopyErrorLog:
            return WriteDriverText(section, request.bufferAddress, request.bufferSize,
                                   DriverText(section, "error_log", errorLog));
        case cvd::kCopyEventLog:
            return WriteDriverText(section, request.bufferAddress, request.bufferSize,
                                   DriverText(section, "event_log", eventLog));
        case cvd::kCopyDebugFile:
            if (debugFile) return debugFile() ? TRUE : FALSE;
            [[fallthrough]];
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

std::string ReadRunFile(const std::string& relativePath) {
    std::ifstream in(RootPath("run/" + relativePath), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AppendBoundedLog(const std::string& relativePath, const std::string& line, size_t maxLines) {
    const std::string host = RootPath("run/" + relativePath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    std::string text = ReadRunFile(relativePath) + line;
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    size_t at = 0;
    while (lines > maxLines) {
        at = text.find('\n', at) + 1;
        lines--;
    }
    WriteFileAtomic(host, text.data() + at, text.size() - at);
}

}  // namespace plat
