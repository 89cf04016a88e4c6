/*
 * Formats one wide line in a stack buffer and prints it, and reports worker results through the
 * same path, ReportResult printing at most one line before it returns the result unchanged.
 */
#include "print_line.h"

#include <cstdarg>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/output.h"

int32_t PrintLine(const WCHAR* format, ...) {
    WCHAR line[256];
    va_list args;
    va_start(args, format);
    HRESULT hr = StringCchVPrintfW(line, 256, format, args);
    va_end(args);
    if (FAILED(hr)) return -1;
    // The text is printed as data, so a percent sign in it stands as it is.
    wprintf(u"%s", line);
    return 0;
}

void PrintCouldNotOpen(LPCWSTR store) { PrintLine(u"\r\nCould not open drive %s\r\n\r\n", store); }

int32_t ReportWorkerResult(const WCHAR* resultLine, LPCWSTR store, DWORD result) {
    return ReportResult(u"\r\nCould not open drive %s\r\n\r\n", resultLine, store, result);
}

int32_t ReportResult(const WCHAR* notOpenedLine, const WCHAR* resultLine, LPCWSTR name,
                     DWORD result) {
    // Zero prints nothing. Result 15 passes `name` and other values pass the number, so each
    // format must take that one argument.
    if (result == ERROR_INVALID_DRIVE)
        PrintLine(notOpenedLine, name);
    else if (result != 0)
        PrintLine(resultLine, result);
    return static_cast<int32_t>(result);
}
