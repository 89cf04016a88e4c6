// Date formatting by picture, as the core library's locale calls do it.
#pragma once

#include "platform/types.h"

typedef DWORD LCID;
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u

// Formats `date` (null: today, local time) under `picture` ("ddd',' MMM dd
// yyyy": d dd ddd dddd, M MM MMM MMMM, y yy yyyy, text in single quotes, ''
// for a quote). The device knows one locale, English names. Returns the
// characters written with the terminator; 0 with ERROR_INSUFFICIENT_BUFFER
// when `size` is too small, or ERROR_INVALID_PARAMETER. With size 0 returns
// the size needed. The profile can make it fail: [[faults]] device =
// "kernel", request = "GetDateFormat".
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out,
                   int size);
