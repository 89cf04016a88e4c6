#include "platform/ole.h"

#include "platform/format.h"

int StringFromGUID2(const GUID& g, LPWSTR buffer, int cchMax) {
    constexpr int kLength = 39;
    if (buffer == nullptr || cchMax < kLength) return 0;
    _snwprintf(buffer, static_cast<size_t>(cchMax),
               u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
               g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
               g.Data4[7]);
    return kLength;
}
