// The platform's run-time library loader. The device's platform libraries
// (the FAT utility, Quillon, the debugger's helpers, ...) are part of this
// layer: each registers its file name and its entry points, and LoadLibraryW /
// GetProcAddress find them by name (the file name compared without case, bare
// or in the device's library folder \Windows). The profile can take a library
// away:
//   [libraries."fatutil.dll"] present = false
// makes LoadLibraryW of it fail with ERROR_MOD_NOT_FOUND. Any other path names
// a library file, under fs/ or (an engineer's path) of this machine: it is
// loaded as it is; a missing file fails with ERROR_MOD_NOT_FOUND, one that is
// no library with ERROR_BAD_EXE_FORMAT.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

typedef void (*FARPROC)();

HMODULE LoadLibraryW(LPCWSTR fileName);
// Entry points by narrow or wide name; null with ERROR_PROC_NOT_FOUND when the
// library has no such entry, ERROR_INVALID_HANDLE for a module not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
BOOL FreeLibrary(HMODULE module);
// The program's own module (null module): its handle, and its file as a path
// of this machine ("/usr/bin/x"), which opens as a UserPath (host_path.h).
HMODULE GetModuleHandleW(LPCWSTR moduleName);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

namespace plat {

struct LibraryEntry {
    const char* name;
    FARPROC address;
};

// Registers a platform library under its file name ("fatutil.dll").
void RegisterLibrary(std::u16string_view fileName, std::vector<LibraryEntry> entries);

struct LibraryRegistrar {
    LibraryRegistrar(const char16_t* fileName, std::initializer_list<LibraryEntry> entries) {
        RegisterLibrary(fileName, std::vector<LibraryEntry>(entries));
    }
};

// Casts any function to the loader's entry type.
template <class F>
FARPROC LibraryProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

}  // namespace plat

#define PLAT_LIB_CONCAT_(a, b) a##b
#define PLAT_LIB_CONCAT(a, b) PLAT_LIB_CONCAT_(a, b)
// PLAT_REGISTER_LIBRARY(u"fatutil.dll", {"FormatVolumeEx", plat::LibraryProc(&FormatVolumeEx)})
#define PLAT_REGISTER_LIBRARY(fileName, ...)                                                 \
    static ::plat::LibraryRegistrar PLAT_LIB_CONCAT(s_libraryRegistrar_, __LINE__)(fileName, \
                                                                                   {__VA_ARGS__})
