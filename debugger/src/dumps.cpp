// Dump folders, thread dumps and ring-buffer dumps.
#include "dumps.h"

#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error_reporting.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/toolhelp.h"
#include "platform/wstr.h"
#include "settings.h"

namespace {

constexpr WCHAR kUploadKey[] = u"System\\ErrorReporting\\UploadSettings";
constexpr WCHAR kDumpSettingsKey[] = u"System\\ErrorReporting\\DumpSettings";
constexpr WCHAR kDumpFilesKey[] = u"System\\ErrorReporting\\DumpFiles";
constexpr WCHAR kDumpFolder[] = u"\\MachineData\\Log\\DumpFiles";
constexpr DWORD kDumpLimit = 0x4000000u;
// How long the copy waits for the platform to list a dump it said it wrote.
constexpr int kListWaitSeconds = 30;

bool IsDotEntry(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) ||
           (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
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

// The names of the key's values. A name longer than the usual 260 characters
// is read whole rather than ending the list early.
std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    std::vector<WCHAR> name(MAX_PATH);
    for (DWORD index = 0;;) {
        DWORD chars = static_cast<DWORD>(name.size());
        LONG rc =
            RegEnumValueW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA && name.size() < 32768) {
            name.resize(32768);
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), chars);
        ++index;
    }
    return names;
}

HKEY OpenListKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDumpFilesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

std::set<std::u16string> ListedDumps() {
    std::set<std::u16string> names;
    if (HKEY key = OpenListKey()) {
        for (auto& n : ValueNames(key)) names.insert(n);
        RegCloseKey(key);
    }
    return names;
}

void SetDword(HKEY key, const WCHAR* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void DisableDumpUpload() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUploadKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    SetDword(key, u"DontUpload", 1);
    SetDword(key, u"NoConsentRequired", 1);
    RegCloseKey(key);
}

// A value that is missing, of another type or of another size cannot be read
// as a DWORD: the minimum is written then.
void RaiseRegistryDword(HKEY key, const WCHAR* name, DWORD minimum) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value || value < minimum)
        SetDword(key, name, minimum);
}

void ConfigureErrorReporting() {
    DisableDumpUpload();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDumpSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // 26 wide characters, without a terminating NUL: 52 bytes.
    RegSetValueExW(key, u"DumpDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDumpFolder),
                   static_cast<DWORD>(wcslen(kDumpFolder) * sizeof(WCHAR)));
    SetDword(key, u"DumpEnabled", 1);
    RaiseRegistryDword(key, u"MaxDiskUsage", kDumpLimit);
    RaiseRegistryDword(key, u"MaxDumpSize", kDumpLimit);
    RaiseRegistryDword(key, u"MaxLogFileSize", kDumpLimit);
    SetDword(key, u"DumpType", 1);
    RegCloseKey(key);
}

// Copies the dump the platform listed after `before` was taken to the
// thread's file in the Tarvo folder. A name listed earlier (an old crash's
// dump left in the list) is never taken for this thread's.
bool CopyDumpToKdmp(DWORD threadId, const std::set<std::u16string>& before) {
    HKEY key = OpenListKey();
    if (!key) return false;
    WCHAR destination[MAX_PATH];
    _snwprintf(destination, MAX_PATH, u"%s\\Thread_0x%08x.kdmp", kTarvoFolder, threadId);
    CreateFolderPath(kTarvoFolder);
    plat::RestrictToOwner(kTarvoFolder);
    auto fresh = [&](std::u16string* name) {
        for (auto& n : ValueNames(key)) {
            if (!before.count(n)) {
                *name = n;
                return true;
            }
        }
        return false;
    };
    std::u16string source;
    int waited = 0;
    while (!fresh(&source)) {
        if (waited == kListWaitSeconds) {
            ce_printf("\r\nNo dump file was listed for thread 0x%08x in %d seconds!\r\n", threadId,
                      kListWaitSeconds);
            RegCloseKey(key);
            return false;
        }
        ce_printf(".");
        plat::FlushOutput();
        Sleep(1000);
        ++waited;
    }
    bool copied = CopyFileW(source.c_str(), destination, FALSE) != FALSE;
    if (!copied) ce_printf("Failed to copy file %S to %S!\r\n", source.c_str(), destination);
    RegCloseKey(key);
    return copied;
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

// A link, even one to a folder, is deleted as a file: never what it points to.
bool IsFolder(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void DeleteDirectoryContents(const WCHAR* folder) {
    for (const WIN32_FIND_DATAW& entry : ListFolder(folder)) {
        WCHAR path[MAX_PATH];
        if (!JoinPath(path, folder, entry.cFileName)) continue;
        if (!IsFolder(entry)) {
            if (!DeleteFileW(path)) ce_printf("Failed to delete %S!\r\n", path);
            continue;
        }
        std::vector<WIN32_FIND_DATAW> inner = ListFolder(path);
        if (inner.empty()) continue;
        for (const WIN32_FIND_DATAW& e : inner) {
            WCHAR innerPath[MAX_PATH];
            if (IsFolder(e)) continue;
            if (JoinPath(innerPath, path, e.cFileName)) DeleteFileW(innerPath);
        }
        RemoveDirectoryW(path);
    }
}

void DumpProcessThreads(Settings* settings) {
    ce_printf("Creating toolhelp snapshot.\r\n");
    HANDLE snapshot =
        CreateToolhelp32Snapshot(TH32CS_SNAPNOHEAPS | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    bool matched = false;
    if (snapshot == INVALID_HANDLE_VALUE) {
        ce_printf("failed to create toolhelp snapshot.\r\n");
    } else {
        ce_printf("Toolhelp snapshot was created.\r\n");
        // The Tarvo folder is emptied once for the run: the dumps of every
        // matching process stay.
        bool tarvoCleaned = false;
        PROCESSENTRY32W process{};
        process.dwSize = 564;
        for (BOOL ok = Process32First(snapshot, &process); ok;
             ok = Process32Next(snapshot, &process)) {
            ce_printf("PID: %d, Threads: %d Exe: %S\r\n", process.th32ProcessID, process.cntThreads,
                      process.szExeFile);
            if (_wcsicmp(process.szExeFile, settings->processName.c_str()) != 0) continue;
            ce_printf("Trying to dump %S...\r\n", process.szExeFile);
            ce_printf("PID: %d, Threads: %d Exe: %S\r\n", process.th32ProcessID, process.cntThreads,
                      process.szExeFile);
            THREADENTRY32 thread{};
            thread.dwSize = 36;
            if (!Thread32First(snapshot, &thread)) {
                DWORD e = GetLastError();
                ce_printf("Failed to get the thread information %d (%x)\r\n", e, e);
                continue;
            }
            ConfigureErrorReporting();
            CleanDumpDirectories();
            if (!tarvoCleaned) {
                DeleteDirectoryContents(kTarvoFolder);
                tarvoCleaned = true;
            }
            int dumped = 0, failed = 0;
            do {
                if (thread.th32OwnerProcessID != process.th32ProcessID) continue;
                if (CaptureThreadDump(process.th32ProcessID, thread.th32ThreadID, true))
                    ++dumped;
                else
                    ++failed;
            } while (Thread32Next(snapshot, &thread));
            ce_printf("Dumped %d threads, failed to dump %d threads, total = %d\r\n", dumped,
                      failed, dumped + failed);
            matched = true;
        }
        CloseToolhelp32Snapshot(snapshot);
    }
    if (!matched)
        ce_printf(
            "ERROR: Failed to create kdmps, could not find a matching process!  Were your "
            "command line arguments correct?\r\n");
}

bool CaptureThreadDump(DWORD processId, DWORD threadId, bool verbose) {
    if (verbose) ce_printf("Dumping thread %d, %d (0x%08x)...\r\n", processId, threadId, threadId);
    std::set<std::u16string> before = ListedDumps();
    bool ok = CaptureDumpFile(processId, threadId, nullptr) != FALSE;
    if (ok) {
        // A dump that never reaches the Tarvo folder is no dump.
        ok = CopyDumpToKdmp(threadId, before);
    } else if (verbose) {
        DWORD e = GetLastError();
        ce_printf("Dump attempt returned 0x%x (%d)...\r\n", e, e);
    }
    CleanDumpDirectories();
    return ok;
}

void CleanDumpDirectories() {
    DeleteDirectoryContents(kDumpFolder);
    DeleteDirectoryContents(u"\\Windows\\DumpFiles");
    HKEY key = OpenListKey();
    if (!key) return;
    for (auto& name : ValueNames(key)) RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}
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
