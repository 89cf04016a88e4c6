// The OS support library under both of its names, QZ.Common.System.OS.dll and
// QZ.Platform.OS.dll: the ring buffers and the system trace (platform/systrace.h),
// kept by the platform in ringbuffers/ringbuffers.bin and ringbuffers/systrace.bin under
// the device root, copied to the path asked for (an empty file when the
// source is missing). Both return 0 or the last-error value.
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/root.h"
#include "platform/systrace.h"

namespace {

DWORD CopyOut(const char* source, LPCWSTR path) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    std::ifstream in(plat::RootPath(source), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    BOOL ok = bytes.empty() ||
              WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(out);
    return error;
}

DWORD DumpRingBuffersUnformattedEx(LPCWSTR path, DWORD) {
    return CopyOut("ringbuffers/ringbuffers.bin", path);
}

DWORD DumpSysTrace(LPCWSTR path, DWORD) {
    plat::FlushSysTrace();  // this program's own records too
    return CopyOut("ringbuffers/systrace.bin", path);
}

}  // namespace

PLAT_REGISTER_LIBRARY(u"QZ.Common.System.OS.dll",
                      {"DumpRingBuffersUnformattedEx",
                       plat::LibraryProc(&DumpRingBuffersUnformattedEx)},
                      {"DumpSysTrace", plat::LibraryProc(&DumpSysTrace)});
PLAT_REGISTER_LIBRARY(u"QZ.Platform.OS.dll",
                      {"DumpRingBuffersUnformattedEx",
                       plat::LibraryProc(&DumpRingBuffersUnformattedEx)},
                      {"DumpSysTrace", plat::LibraryProc(&DumpSysTrace)});
