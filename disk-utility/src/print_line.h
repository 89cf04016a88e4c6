// Formatted printing of one wide line to the console, bounded to 255 characters.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Returns 0 when the line was printed; -1, printing nothing, when formatting
// failed or the text did not fit 255 characters and the terminator.
int32_t PrintLine(const WCHAR* format, ...);

// "Could not open drive <store>", the line of a worker's result 15.
void PrintCouldNotOpen(LPCWSTR store);

// A worker's result as its command reports it: 15 names the store, any other
// non-zero result is printed with `resultLine` (which takes the number).
int32_t ReportWorkerResult(const WCHAR* resultLine, LPCWSTR store, DWORD result);
// The same with the command's own line for 15 (which takes `name`).
int32_t ReportResult(const WCHAR* notOpenedLine, const WCHAR* resultLine, LPCWSTR name,
                     DWORD result);
