// Console input: lines typed at the device's console (standard input, which
// may be a pipe).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Reads one line without its line end ("\n" or "\r\n") into `buffer`
// (terminated). A line that does not fit is skipped to its end and reported
// with *cut = true (the buffer then holds its start). False at the end of the
// input or on a read error.
bool ReadConsoleLine(char* buffer, size_t size, bool* cut);

namespace plat {
// Tests in process: lines come from `source` (false: end of input); null
// restores standard input.
using ConsoleLineSource = std::function<bool(std::string* line)>;
void SetConsoleInput(ConsoleLineSource source);
}  // namespace plat
