// Dump folders, thread dumps and ring-buffer dumps.
#include "dumps.h"

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/wstr.h"
#include "settings.h"

namespace {

bool IsDotEntry(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// "%s\%s" into a path of at most 259 characters; false (and no path) when
// it would be longer, so a cut path can never name another file.
bool JoinPath(WCHAR* out, const WCHAR* a, const WCHAR* b) {
    return _snwprintf(out, MAX_PATH, u"%s\\%s", a, b) >= 0 && wcslen(out) < MAX_PATH;
}

// The entries of a folder (pattern "*.*"), without "." and "..".
std::vector<WIN32_FIND_DATAW> ListFolder(const WCHAR* folder) {
    std::vector<WIN32_FIND_DATAW> entries;
    WCHAR pattern[MAX_PATH];
    if (!JoinPath(pattern, folder, u"*.*")) return entries;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        if (!IsDotEntry(data.cFileName)) entries.push_back(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

}  // namespace

bool CreateFolderPath(const WCHAR* folder) {
    std::u16string path(folder);
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\') continue;
        std::u16string part = path.substr(0, i);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

void DeleteDirectoryContents(const WCHAR* folder) {
    for (const WIN32_FIND_DATAW& entry : ListFolder(folder)) {
        WCHAR path[MAX_PATH];
        if (!JoinPath(path, folder, entry.cFileName)) continue;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!DeleteFileW(path)) ce_printf("Failed to delete %S!\r\n", path);
            continue;
        }
        std::vector<WIN32_FIND_DATAW> inner = ListFolder(path);
        if (inner.empty()) continue;
        for (const WIN32_FIND_DATAW& e : inner) {
            WCHAR innerPath[MAX_PATH];
            if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (JoinPath(innerPath, path, e.cFileName)) DeleteFileW(innerPath);
        }
        RemoveDirectoryW(path);
    }
}

void DumpProcessThreads(Settings*) { ce_printf("Thread dumps (-d): not built yet\r\n"); }

bool CaptureThreadDump(DWORD, DWORD, bool) {
    ce_printf("Thread dumps: not built yet\r\n");
    return false;
}

void CleanDumpDirectories() { ce_printf("!CleanDumpDirs: not built yet\r\n"); }

void DumpRingBuffers(const WCHAR* path) {
    // The debugger's log folder, where the system trace (and the -wtf dump) go.
    CreateFolderPath(u"\\MachineData\\Log");
    HMODULE library = LoadLibraryW(u"QZ.Common.System.OS.dll");
    if (!library) library = LoadLibraryW(u"QZ.Platform.OS.dll");
    if (!library) return;
    typedef DWORD (*DumpFn)(LPCWSTR, DWORD);
    auto ring = reinterpret_cast<DumpFn>(GetProcAddress(library, "DumpRingBuffersUnformattedEx"));
    if (ring)
        ce_printf("DumpRingBuffers returned %x\r\n", ring(path, 2));
    else
        ce_printf("Cannot find entry point DumpRingBuffersUnformattedEx\r\n");
    auto trace = reinterpret_cast<DumpFn>(GetProcAddress(library, "DumpSysTrace"));
    if (trace)
        ce_printf("DumpSysTrace returned %x\r\n", trace(u"\\MachineData\\Log\\SysTrace.bin", 2));
    else
        ce_printf("Cannot find entry point DumpSysTrace\r\n");
    FreeLibrary(library);
}


#include "debugger.h"

bool CDebugger::CaptureCurrentThreadDump(DWORD threadId) {
    return CaptureThreadDump(processId, threadId, verbose);
}
