#include "console_io.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_access.h"
#include "platform/caller_memory.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/sync.h"
#include "platform/wstr.h"

ConsoleState g_console;
int32_t g_logHandle;

namespace {

CRITICAL_SECTION s_consoleLock;
FILE* s_input;

FILE* input() { return s_input ? s_input : stdin; }

void enterConsole() {
    // The first print happens on the main thread before any worker exists.
    if (!g_console.lockReady) {
        InitializeCriticalSection(&s_consoleLock);
        g_console.lockReady = 1;
    }
    EnterCriticalSection(&s_consoleLock);
}

DWORD s_lastFlush;

// Shows the narrow text on the console. Narrow text is UTF-8 on this device,
// the console's own encoding, so it goes out as it stands. Finished lines are
// flushed at least every 50 ms (and before every read of the console and at
// the end), so a reader of a pipe sees them at once without a write per line.
void showText(const char* text) {
    plat::WriteConsoleUtf8(text);
    if (!std::strchr(text, '\n')) return;
    const DWORD now = GetTickCount();
    if (now - s_lastFlush >= 50) {
        plat::FlushOutput();
        s_lastFlush = now;
    }
}

}  // namespace

void consolePrint(const char* format, ...) {
    enterConsole();
    va_list args;
    va_start(args, format);
    _vsnprintf(g_console.line, sizeof g_console.line, format, args);
    va_end(args);
    showText(g_console.line);
    // The log write stays inside the lock so that lines printed by several
    // threads reach the log whole and in the console's order.
    if (g_logHandle > 0) {
        const std::string copy(g_console.line);
        writeHandle(g_logHandle, copy.data(), static_cast<int32_t>(copy.size()));
    }
    LeaveCriticalSection(&s_consoleLock);
}

void consoleShow(const char* format, ...) {
    char text[CONSOLE_LINE];
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof text, format, args);
    va_end(args);
    enterConsole();
    showText(text);
    LeaveCriticalSection(&s_consoleLock);
}

void endConsole() {
    enterConsole();
    if (g_logHandle > 0) closeHandle(g_logHandle);
    g_logHandle = 0;
    plat::FlushOutput();
}

void consoleExit(int code) {
    endConsole();
    exit(code);
}

void setConsoleInput(FILE* in) { s_input = in; }

namespace {

bool scriptActive() { return g_console.scriptPos && g_console.scriptLeft != 0; }

// Moves the script on past the next '$' (the character the scan began at is
// never itself taken as the separator), or to its end.
void advanceScript() {
    for (;;) {
        if (g_console.scriptLeft == 0) return;
        --g_console.scriptLeft;
        ++g_console.scriptPos;
        if (g_console.scriptLeft > 0 && *g_console.scriptPos == '$') {
            ++g_console.scriptPos;
            --g_console.scriptLeft;
            return;
        }
    }
}

// The script's "%d" and "0x%X" scans, at most `left` characters.
bool scanNumber(const char* s, int32_t left, bool hex, uint64_t* magnitude, bool* negative) {
    const char* end = s + left;
    *negative = false;
    if (hex) {
        if (end - s < 2 || s[0] != '0' || s[1] != 'x') return false;
        s += 2;
    } else {
        while (s < end && isspace(static_cast<unsigned char>(*s))) ++s;
    }
    if (s < end && (*s == '-' || *s == '+')) *negative = *s++ == '-';
    uint64_t v = 0;
    int digits = 0;
    for (; s < end; ++s, ++digits) {
        const int c = static_cast<unsigned char>(*s);
        int d;
        if (isdigit(c))
            d = c - '0';
        else if (hex && isxdigit(c))
            d = (tolower(c) - 'a') + 10;
        else
            break;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturates past 32 bits
    }
    *magnitude = v;
    return digits > 0;
}

[[noreturn]] void endOfInput() {
    consolePrint("End of input -- exiting\n");
    consoleExit(1);
}

int next() {
    const int c = getc(input());
    return c;
}

// Skips blanks and line ends; false at the end of input.
bool skipSpace() {
    int c;
    while ((c = next()) != EOF)
        if (!isspace(c)) {
            ungetc(c, input());
            return true;
        }
    return false;
}

// Drops the rest of a rejected line (the line end itself stays).
void discardLine() {
    int c;
    while ((c = next()) != EOF && c != '\n') {
    }
    if (c == '\n') ungetc(c, input());
}

// The console's "%d" and " 0x%X": 1 when a value was read, 0 when the input
// does not match; the end of input ends the program.
int readNumber(bool hex, uint64_t* magnitude, bool* negative) {
    if (!skipSpace()) endOfInput();
    *negative = false;
    if (hex) {
        int c = next();
        if (c != '0') {
            ungetc(c, input());
            return 0;
        }
        c = next();
        if (c != 'x') {
            ungetc(c, input());
            return 0;
        }
    }
    int c = next();
    if (c == '-' || c == '+') {
        *negative = c == '-';
        c = next();
    }
    uint64_t v = 0;
    int digits = 0;
    for (;; c = next(), ++digits) {
        int d;
        if (c != EOF && isdigit(c))
            d = c - '0';
        else if (hex && c != EOF && isxdigit(c))
            d = (tolower(c) - 'a') + 10;
        else
            break;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;
    }
    if (c != EOF) ungetc(c, input());
    *magnitude = v;
    return digits > 0 ? 1 : 0;
}

int32_t toDecimal(uint64_t magnitude, bool negative) {
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

uint32_t toHex(uint64_t magnitude, bool negative) {
    const uint32_t v = magnitude > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(magnitude);
    return negative ? 0u - v : v;
}

template <class T, class Convert>
void promptNumber(const char* prompt, T* value, bool hex, Convert convert) {
    uint64_t magnitude;
    bool negative;
    consolePrint("%s", prompt);
    if (scriptActive()) {
        if (!scanNumber(g_console.scriptPos, g_console.scriptLeft, hex, &magnitude, &negative)) {
            consolePrint("Bad input -- exiting\n");
            consoleExit(1);
        }
        *value = convert(magnitude, negative);
        consolePrint("\n");
        advanceScript();
        return;
    }
    plat::FlushOutput();
    if (readNumber(hex, &magnitude, &negative) == 1) {
        *value = convert(magnitude, negative);
    } else {
        consolePrint("Bad input -- ignoring\n");
        discardLine();
    }
    consolePrint("\n");
}

}  // namespace

void promptDecimal(const char* prompt, int32_t* value) {
    promptNumber(prompt, value, false, toDecimal);
}

void promptHex(const char* prompt, uint32_t* value) { promptNumber(prompt, value, true, toHex); }

void promptText(const char* prompt, char* buffer, size_t capacity) {
    consolePrint("%s", prompt);
    size_t n = 0;
    if (scriptActive()) {
        int32_t copied = 0;
        const char* s = g_console.scriptPos;
        while (copied < g_console.scriptLeft && s[copied] != '$') {
            if (n + 1 < capacity) buffer[n++] = s[copied];
            ++copied;
        }
        if (capacity) buffer[n] = '\0';
        consolePrint("\n");
        advanceScript();
        return;
    }
    plat::FlushOutput();
    if (!skipSpace()) endOfInput();
    int c;
    while ((c = next()) != EOF && c != '\n')
        if (n + 1 < capacity) buffer[n++] = static_cast<char>(c);
    if (c == '\n') ungetc(c, input());
    if (capacity) buffer[n] = '\0';
    consolePrint("\n");
}

HexElement fetchMemory(uint32_t address, uint32_t size, uint32_t* value) {
    uint32_t v = 0;
    if (!plat::ReadCallerMemory(address, &v, size)) return kHexUnreadable;
    *value = v;
    return kHexValue;
}

HexFetch fetchBuffer(const void* buffer, uint32_t start, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return [bytes, start, count](uint32_t address, uint32_t size, uint32_t* value) {
        const uint64_t at = address;
        if (at < start || at + size > static_cast<uint64_t>(start) + count) return kHexBlank;
        uint32_t v = 0;
        std::memcpy(&v, bytes + (at - start), size);
        *value = v;
        return kHexValue;
    };
}

void hexDisplay(uint32_t start, int32_t count, int32_t displaySize, const HexFetch& fetch) {
    if (displaySize == 0) {
        consolePrint("Error: display size 0 is not valid\n");
        return;
    }
    if (count <= 0) return;
    const uint32_t e = displaySize == 1 || displaySize == 2 ? static_cast<uint32_t>(displaySize) : 4;
    const uint64_t a = start & ~static_cast<uint64_t>(e - 1);
    const uint64_t end = a + static_cast<uint64_t>(count);
    static const char* const kBlank[] = {"", "   ", "     ", "", "         "};
    static const char* const kQuery[] = {"", "?? ", "???? ", "", "???????? "};
    std::string text;
    for (uint64_t p = a & ~31ull; p < ((end + 31) & ~31ull); p += e) {
        const uint32_t p32 = static_cast<uint32_t>(p);
        if (p % 32 == 0)
            text += plat::FormatA("%08X: ", p32);
        else if (p % 16 == 0)
            text += plat::FormatA("......%X: ", p32 & 0xFF);
        uint32_t v = 0;
        const HexElement got = p >= a && p < end ? fetch(p32, e, &v) : kHexBlank;
        if (got == kHexUnreadable) {
            text += kQuery[e];
        } else if (got == kHexValue) {
            if (e == 4)
                text += plat::FormatA("%08X ", v);
            else if (e == 2)
                text += plat::FormatA("%04X ", v);
            else
                text += plat::FormatA("%02X ", v);
        } else {
            text += kBlank[e];
        }
        if ((p + e) % 16 == 0) {
            consolePrint("%s\n", text.c_str());
            text.clear();
        }
    }
}
