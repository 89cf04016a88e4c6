// Quorbin's console layer: every line it shows goes through consolePrint (the
// console, and the log file when one is open), every value it asks for through
// the prompt routines, which read the input script given on the command line
// while any of it is left and the console after that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#define CONSOLE_LINE 8192

struct ConsoleState {
    const char* scriptPos;  // next unread character of the script; null: no script
    int32_t scriptLeft;     // bytes of script still unread
    uint32_t lockReady;     // the console lock has been initialised
    char line[CONSOLE_LINE];
};
extern ConsoleState g_console;
// The log file's handle: a log is open while it is greater than 0.
extern int32_t g_logHandle;

void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The device access layer's error lines: the console only, never the log.
void consoleShow(const char* format, ...) __attribute__((format(printf, 1, 2)));

void promptDecimal(const char* prompt, int32_t* value);
void promptHex(const char* prompt, uint32_t* value);
// Reads one line of text into buffer (capacity bytes, always terminated;
// a longer entry is cut to fit).
void promptText(const char* prompt, char* buffer, size_t capacity);

// Where an element of a hex display comes from: the value of `size` bytes at
// `address` (kHexValue), no value there (kHexBlank, shown blank), or a read
// that failed (kHexUnreadable, shown as question marks).
enum HexElement { kHexValue, kHexBlank, kHexUnreadable };
using HexFetch = std::function<HexElement(uint32_t address, uint32_t size, uint32_t* value)>;
// Values read from the console's own memory at the displayed address.
HexElement fetchMemory(uint32_t address, uint32_t size, uint32_t* value);
// Values read from `buffer`, which holds the `count` bytes that begin at
// `start`; elements that are not wholly inside it are shown blank.
HexFetch fetchBuffer(const void* buffer, uint32_t start, uint32_t count);
// Shows `count` bytes from `start` as lines of 16 bytes in elements of 1, 2 or
// 4 bytes (display size 1, 2, anything else but 0).
void hexDisplay(uint32_t start, int32_t count, int32_t displaySize, const HexFetch& fetch);

// The end of the run: closes the log and flushes the output under the console
// lock, which is never left again, so a worker thread that is still printing
// neither writes to the closed log nor shows a line that the log misses; its
// next line waits for the process to end.
void endConsole();
// Ends the program (the log closed and the output flushed first).
[[noreturn]] void consoleExit(int code);

// Tests: where console input is read (null: standard input).
void setConsoleInput(FILE* input);
