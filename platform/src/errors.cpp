/*
 * Keeps a last-error value for each thread and turns error numbers into text. SetLastError and
 * GetLastError share that value, while FormatMessageW takes its number from the caller, asks
 * SystemText for the wording and builds a numbered fallback when there is none.
 */
#include "platform/errors.h"

namespace {
thread_local DWORD t_lastError = 0;

const char* SystemText(DWORD id) {
    switch (id) {
        case ERROR_SUCCESS:
            return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough storage is available to process this command.";
        case ERROR_GEN_FAILURE:
            return "A device attached to the system is not functioning.";
        case ERROR_NOT_SUPPORTED:
            return "The request is not supported.";
        case ERROR_DEV_NOT_EXIST:
            return "The specified network resource or device is no longer available.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_TIMEOUT:
            return "This operation returned because the timeout period expired.";
        default:
            return nullptr;
    }
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD FormatMessageW(DWORD, LPCVOID, DWORD id, DWORD, WCHAR* buffer, DWORD size, void*) {
    if (!buffer || size == 0) return 0;
    const char* text = SystemText(id);
    char fallback[48];
    if (!text) {
        static const char kDigits[] = "0123456789";
        char digits[12];
        int n = 0;
        DWORD v = id;
        // Digits come out lowest first, 1460 as 0, 6, 4, 1, and are copied back in reverse. Ten
        // digits at most, with the 14-character prefix, the dot and the NUL, need 26 of the 48
        // bytes.
        do {
            digits[n++] = kDigits[v % 10];
            v /= 10;
        } while (v);
        int k = 0;
        for (const char* p = "Unknown error "; *p; ++p) fallback[k++] = *p;
        while (n) fallback[k++] = digits[--n];
        fallback[k++] = '.';
        fallback[k] = 0;
        text = fallback;
    }
    DWORD i = 0;
    // One place is kept for the NUL: with size 4, "Access is denied." becomes "Acc" and 3 is
    // returned.
    for (; text[i] && i + 1 < size; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
    buffer[i] = 0;
    return i;
}
