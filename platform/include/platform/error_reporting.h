// The core library's error-reporting dump facility. A capture writes a dump
// of one process, centred on one of its threads, into the dump folder the
// registry names and lists the new file under
// HKEY_LOCAL_MACHINE\System\ErrorReporting\DumpFiles (the value's name is the
// file's device path).
//
// Settings, read at every capture from System\ErrorReporting\DumpSettings:
//   DumpEnabled   DWORD; 0 refuses captures (missing: enabled)
//   DumpDirectory string, read by its data size (missing: "\Windows\DumpFiles")
//   MaxDumpSize   DWORD, the largest dump file in bytes (missing or not a
//                 DWORD: 0x4000000)
//
// A dump is an ELF core file of the whole 32-bit process, as gdb's gcore
// writes one: one NT_PRSTATUS and NT_FPREGSET note per thread, the asked
// thread's first, with NT_PRPSINFO, NT_AUXV and NT_FILE, then the process's
// memory: its writable and anonymous mappings, of each thread's stack the part
// in use. When the whole would exceed MaxDumpSize, mappings are left out
// (listed with no bytes), the threads' stacks last. The file is created 0600
// in a folder made 0700: it holds the process's memory.
//
// When the calling thread is the process's tracer (a debugger in break state)
// its threads are dumped as they stand in their stops. When nobody traces the
// process, the facility attaches by itself, stops every thread for the time it
// takes and leaves the process running and untraced afterwards.
//
// The profile can make captures fail, for tests:
//   [[faults]] device = "ErrorReporting", request = "capture": fails with the
//              fault's error; request = "list": the dump is written but not
//              listed.
#pragma once

#include "platform/types.h"

// Non-zero on success. Failures leave the last error: ERROR_INVALID_PARAMETER
// (no such process, or the thread is not one of its threads or cannot be
// read), ERROR_ACCESS_DENIED (another debugger holds it), ERROR_NOT_SUPPORTED
// (dumps disabled), ERROR_DISK_FULL (the file could not be written whole; no
// file is left), ERROR_PATH_NOT_FOUND (the dump folder cannot be made).
BOOL CaptureDumpFile(DWORD processId, DWORD threadId, LPVOID reserved);
