// What the imaging drivers answer to their debug-log requests: a text of the
// driver's own making, or exactly the text the device profile gives for it
// (`[drivers.<name>] <key> = "..."`). With `unterminated = true` in the
// driver's table the driver misbehaves as a faulty one would: it fills the
// caller's whole buffer with its text and writes no terminator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace plat {

// The profile's text for `section.key` ("drivers.hwa1", "error_log") when it
// is set, else what `made` builds.
std::string DriverText(const std::string& section, const char* key,
                       const std::function<std::string()>& made);

// Writes the text into the caller's buffer of `size` bytes at `address`
// (through the checked copy): cut to size - 1 bytes and terminated, or, for
// an unterminated driver, repeated over all `size` bytes. False (last error
// set) when the buffer is empty or cannot be written.
bool WriteDriverText(const std::string& section, uint32_t address, uint32_t size,
                     const std::string& text);

// Answers a state-dump request (a StateDumpRequest as the input buffer) with
// the text for `key`.
BOOL AnswerStateDump(const std::string& section, const void* in, DWORD inSize, const char* key,
                     const std::function<std::string()>& made);

// Answers a log-copy request, whose 4-byte input holds the address of a
// CopyDebugInfoRequest: selector 1 the text for "error_log", 0 the text for
// "event_log", 2 runs `debugFile` (the driver writes its own debug file;
// null: the selector is refused).
BOOL AnswerLogCopy(const std::string& section, const void* in, DWORD inSize,
                   const std::function<std::string()>& errorLog,
                   const std::function<std::string()>& eventLog,
                   const std::function<bool()>& debugFile);

// Keeps the last `maxLines` lines of a driver's text file under run/ with
// `line` appended (the file is written whole, atomically), so logs that
// several processes add to stay bounded.
void AppendBoundedLog(const std::string& relativePath, const std::string& line, size_t maxLines);
// The whole file under run/, or "" when there is none.
std::string ReadRunFile(const std::string& relativePath);

}  // namespace plat
