// The C run time's stream files on the device's file system: a narrow device
// path ("/MachineData/Log/x.log" or "\MachineData\Log\x.log") maps into the
// device root's fs/ folder as CreateFileW's paths do. The stream is the host
// C library's, so fputs, fwrite and fclose work on it as they stand.
#pragma once

#include <cstdio>

// fopen on the device: null (with errno set) when the path leaves the device
// root or the file cannot be opened in `mode`.
FILE* ce_fopen(const char* devicePath, const char* mode);
