// The Tool Help library: snapshots of the processes, threads and modules of
// the device, taken from /proc. A process is named by the base name of its
// executable file (the target of /proc/PID/exe at full length); ids are Linux
// process and thread ids. A module is one ELF file mapped in /proc/PID/maps:
// base = the lowest start of its mappings, size = the highest end - base.
#pragma once

#include "platform/types.h"

#define TH32CS_SNAPHEAPLIST 0x1u
#define TH32CS_SNAPPROCESS 0x2u
#define TH32CS_SNAPTHREAD 0x4u
#define TH32CS_SNAPMODULE 0x8u
#define TH32CS_SNAPNOHEAPS 0x40000000u

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
    DWORD th32MemoryBase;
    DWORD th32AccessKey;
};
static_assert(sizeof(PROCESSENTRY32W) == 564);

struct THREADENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ThreadID;
    DWORD th32OwnerProcessID;
    LONG tpBasePri;
    LONG tpDeltaPri;
    DWORD dwFlags;
    DWORD th32AccessKey;
    DWORD th32CurrentProcessID;
};
static_assert(sizeof(THREADENTRY32) == 36);

struct MODULEENTRY32W {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE* modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    WCHAR szModule[256];
    WCHAR szExePath[MAX_PATH];
    DWORD dwFlags;
    DWORD dwReserved[2];
};
static_assert(sizeof(MODULEENTRY32W) == 1076);

typedef PROCESSENTRY32W PROCESSENTRY32;
typedef MODULEENTRY32W MODULEENTRY32;

// INVALID_HANDLE_VALUE on failure. A module snapshot needs a process id other
// than 0 (ERROR_INVALID_PARAMETER) of a process that exists.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL CloseToolhelp32Snapshot(HANDLE snapshot);
// A record whose dwSize is smaller than the record fails with
// ERROR_INVALID_PARAMETER; the end of the list is ERROR_NO_MORE_FILES.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry);
BOOL Module32First(HANDLE snapshot, MODULEENTRY32W* entry);
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32W* entry);
