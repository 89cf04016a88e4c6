// Native and managed call stacks, the stack helper and the module table.
#include "stacks.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "debugger.h"
#include "platform/debug.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/sync.h"
#include "platform/toolhelp.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kNotManaged = 0x84440001u;
constexpr DWORD kFramesPerQuery = 25;
constexpr DWORD kMaxFrames = 200;
constexpr DWORD kManagedFrames = 60;
constexpr DWORD kManagedFrameText = 260;

void WriteFormatted(IStreamWriter* writer, size_t limit, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    plat::FormatAppendV(text, format, args);
    va_end(args);
    if (text.size() > limit - 1) text.resize(limit - 1);
    DWORD written = 0;
    writer->Write(text.data(), static_cast<DWORD>(text.size()), &written);
}

}  // namespace

bool PrintCallStackFrames(IStreamWriter* writer, DWORD count, const CallSnapshotEx* records) {
    DWORD previousFrame = 0;
    for (DWORD i = 0; i < count; ++i) {
        const CallSnapshotEx& r = records[i];
        // Six words and a bare line feed: scripts read the line that way.
        WriteFormatted(writer, 128, "0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x 0x%8.8x\n",
                       r.dwFramePtr, r.dwReturnAddr, r.dwParams[0], r.dwParams[1], r.dwParams[2],
                       r.dwParams[3]);
        if (r.dwFramePtr == previousFrame) return false;
        previousFrame = r.dwFramePtr;
    }
    return true;
}

void PrintNativeCallStack(IStreamWriter* writer, HANDLE thread) {
    if (!thread) thread = GetCurrentThread();
    CallSnapshotEx records[kFramesPerQuery];
    static_assert(sizeof records == 700);
    memset(records, 0, sizeof records);
    DWORD got = GetThreadCallStack(thread, kFramesPerQuery, records, STACKSNAP_EXTENDED_INFO, 0);
    int priority = CeGetThreadPriority(thread);
    // The header's EIP is the first frame's address: where the thread is.
    WriteFormatted(writer, 260,
                   "BEGIN NATIVE CALLSTACK\r\n  EIP = 0x%8.8x\r\n  Priority = %d\r\n  FramePtr "
                   "RetAddr    Arg1       Arg2       Arg3       Arg4\r\n",
                   got ? records[0].dwReturnAddr : 0u, priority);
    DWORD total = 0;
    while (got > 0 && got <= kFramesPerQuery) {
        if (!PrintCallStackFrames(writer, got, records)) break;
        total += got;
        if (total > kMaxFrames) break;
        memset(records, 0, sizeof records);
        got = GetThreadCallStack(thread, kFramesPerQuery, records, STACKSNAP_EXTENDED_INFO, total);
    }
    WriteString(writer, "END NATIVE CALLSTACK\r\n");
}

void CDebugger::DumpThreadStacks(DWORD threadId, DWORD threadLocalBase, bool managedOnly) {
    if (!getStackOnly && !getStackOnlyEx) {
        Printf("\r\nERROR: No cfdbghelp functions have been loaded, can't get callstack!\r\n");
        return;
    }
    std::vector<char> frames(kManagedFrames * kManagedFrameText, 0);
    DWORD count = kManagedFrames;
    HANDLE thread = GetThreadHandle(threadId);
    DWORD status = getStackOnlyEx ? getStackOnlyEx(process, threadLocalBase, runtimeBase,
                                                   frames.data(), &count, verbose ? 1 : 0)
                                  : getStackOnly(process, threadLocalBase, runtimeBase,
                                                 frames.data(), &count);
    Printf("\r\n\r\n Thread: 0x%08x (%d) (hThread=0x%08x)\r\n", threadId, threadId,
           static_cast<DWORD>(reinterpret_cast<uintptr_t>(thread)));
    Printf("Thread Priority: %d\r\n", CeGetThreadPriority(thread));
    if (!managedOnly) {
        CONTEXT c{};
        c.ContextFlags = 0x47;
        if (thread) GetThreadContext(thread, &c);
        PrintContext(c);
    }
    Printf("====MANAGED STACK====\r\n\r\n");
    if (status == kNotManaged) {
        Printf("NOT A MANAGED STACK (%x)\r\n", status);
    } else {
        // The helper's count and texts are not trusted to stay in the buffer.
        DWORD shown = std::min(count, kManagedFrames);
        for (DWORD i = 0; i < shown; ++i) {
            const char* text = frames.data() + i * kManagedFrameText;
            Printf("%d) ", static_cast<int>(i));
            Printf("%.*s", static_cast<int>(strnlen(text, kManagedFrameText)), text);
            Printf("\r\n");
        }
    }
    if (!managedOnly) {
        FileStreamWriter console(stdout);
        IStreamWriter* out = writer ? writer : &console;
        WriteString(out, "\r\n\r\n====NATIVE STACK====\r\n");
        PrintNativeCallStack(out, thread);
        WriteString(out, "\r\n");
    }
}

void CDebugger::ReplaceStackHelper(const std::string& args) {
    if (args.empty()) {
        Printf(".alt_cfdbg failed because no arguments were provided\r\n");
        return;
    }
    std::u16string wide = plat::ToUtf16(args);
    // The engineer's path: a device path, or one of this machine.
    plat::UserPath path(wide);
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library) {
        Printf(".alt_cfdbg %s (%S) failed with error %d\r\n", args.c_str(), wide.c_str(),
               static_cast<int>(GetLastError()));
        return;
    }
    auto only = reinterpret_cast<PFN_DebuggerGetStackOnly>(
        GetProcAddress(library, "DebuggerGetStackOnly"));
    auto onlyEx = reinterpret_cast<PFN_DebuggerGetStackOnlyEx>(
        GetProcAddress(library, "DebuggerGetStackOnlyEx"));
    if (!only && !onlyEx) {
        Printf(".alt_cfdbg %s to find the DebuggerGetStackOnly or DebuggerGetStackOnlyEx "
               "functions with error %d\r\n",
               args.c_str(), static_cast<int>(GetLastError()));
        FreeLibrary(library);
        return;
    }
    getStackOnly = only;
    getStackOnlyEx = onlyEx;
    if (stackHelper) FreeLibrary(stackHelper);
    stackHelper = library;
    Printf("Loaded new cfdbghelp ('%s') library.\n\r", args.c_str());
}

bool GetModuleList(DWORD processId, std::vector<ModuleEntry>* modules) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W entry{};
    entry.dwSize = 1076;
    bool any = false;
    for (BOOL ok = Module32First(snapshot, &entry); ok; ok = Module32Next(snapshot, &entry)) {
        modules->push_back(ModuleEntry{static_cast<DWORD>(reinterpret_cast<uintptr_t>(entry.modBaseAddr)),
                                       entry.modBaseSize, entry.szModule});
        any = true;
    }
    CloseToolhelp32Snapshot(snapshot);
    return any;
}

void PrintModuleTable(const std::vector<ModuleEntry>& modules, IStreamWriter* writer) {
    char line[1024];
    _snprintf(line, sizeof line, "BaseAddr   BaseSize   Base+Size  Module\r\n");
    DWORD written = 0;
    if (!writer->Write(line, static_cast<DWORD>(strlen(line)), &written)) return;
    try {
        DWORD previous = 0;
        for (const ModuleEntry& m : modules) {
            if (m.base == previous) continue;
            previous = m.base;
            _snprintf(line, sizeof line, "0x%08X 0x%08X 0x%08X %S\r\n", m.base, m.size,
                      m.base + m.size, m.name.c_str());
            line[sizeof line - 1] = 0;
            writer->Write(line, static_cast<DWORD>(strlen(line)), &written);
        }
    } catch (...) {
        WriteString(writer, "Exception, exiting\r\n");
    }
}
