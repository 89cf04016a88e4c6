#include "print_line.h"

#include <cstdarg>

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
