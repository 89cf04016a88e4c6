// Console input from standard input.
#include "platform/console_input.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace plat {
namespace {
// Guards the source slot alone; it is not held while a line is read.
std::mutex g_lock;
ConsoleLineSource& Source() {
    // Allocated once and not freed, so it stays usable while other static objects are destroyed at
    // exit.
    static auto* s = new ConsoleLineSource();
    return *s;
}
}  // namespace
void SetConsoleInput(ConsoleLineSource source) {
    std::lock_guard<std::mutex> g(g_lock);
    Source() = std::move(source);
}
}  // namespace plat

bool ReadConsoleLine(char* buffer, size_t size, bool* cut) {
    if (!buffer || size == 0) return false;
    *cut = false;
    buffer[0] = 0;
    std::string line;
    plat::ConsoleLineSource source;
    {
        // The source is copied under the lock and called after it is released, so a source that
        // blocks does not hold up SetConsoleInput.
        std::lock_guard<std::mutex> g(plat::g_lock);
        source = plat::Source();
    }
    if (source) {
        if (!source(&line)) return false;
    } else {
        // A line is read in pieces so no line, however long, takes more memory.
        char piece[1024];
        bool any = false;
        for (;;) {
            if (!fgets(piece, sizeof piece, stdin)) {
                if (!any) return false;
                break;
            }
            any = true;
            size_t n = strlen(piece);
            // Keeps up to size + 1 bytes: size - 1 characters plus "\r\n". With size 4, "abc\r\n"
            // fits uncut, while "abcd\r\n" is kept as "abcd\r", trimmed to "abcd" and cut to
            // "abc". Pieces past the cap are still read, so the next call starts on a new line.
            if (line.size() < size + 1) line.append(piece, std::min(n, size + 1 - line.size()));
            if (n > 0 && piece[n - 1] == '\n') break;
        }
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > size - 1) {
        *cut = true;
        line.resize(size - 1);
    }
    memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = 0;
    return true;
}
