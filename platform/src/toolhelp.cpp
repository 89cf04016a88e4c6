// Tool Help snapshots over /proc, taken whole when the snapshot is created.
#include "platform/toolhelp.h"

#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/wstr.h"
#include "proc_info.h"

namespace plat {
namespace {

class Snapshot : public HandleObject {
public:
    DWORD flags = 0;
    std::vector<PROCESSENTRY32W> processes;
    std::vector<THREADENTRY32> threads;
    std::vector<MODULEENTRY32W> modules;
    size_t processAt = 0, threadAt = 0, moduleAt = 0;
};

void CopyName(WCHAR* dst, size_t cch, const std::string& utf8) {
    std::u16string w = ToUtf16(utf8);
    StringCchCopyW(dst, cch, w.c_str());
}

void TakeProcesses(Snapshot* s) {
    for (DWORD pid : proc::ListProcesses()) {
        proc::Status st;
        if (!proc::ReadStatus(pid, &st)) continue;
        std::string name = proc::ExeName(pid);
        if (name.empty()) continue;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        e.th32ProcessID = pid;
        e.cntThreads = st.threads;
        e.th32ParentProcessID = st.ppid;
        e.pcPriClassBase = 251;
        CopyName(e.szExeFile, MAX_PATH, name);
        s->processes.push_back(e);
    }
}

void TakeThreads(Snapshot* s) {
    for (DWORD pid : proc::ListProcesses()) {
        if (!proc::IsProcess(pid)) continue;
        for (DWORD tid : proc::ListThreads(pid)) {
            THREADENTRY32 e{};
            e.dwSize = sizeof e;
            e.th32ThreadID = tid;
            e.th32OwnerProcessID = pid;
            e.th32CurrentProcessID = pid;
            proc::TaskStat st;
            e.tpBasePri = proc::ReadTaskStat(pid, tid, &st) ? proc::DevicePriority(st) : 251;
            s->threads.push_back(e);
        }
    }
}

bool TakeModules(Snapshot* s, DWORD pid) {
    std::vector<proc::Module> modules;
    if (!proc::ReadModules(pid, &modules)) return false;
    DWORD id = 1;
    for (const proc::Module& m : modules) {
        MODULEENTRY32W e{};
        e.dwSize = sizeof e;
        e.th32ModuleID = id++;
        e.th32ProcessID = pid;
        e.GlblcntUsage = e.ProccntUsage = 1;
        e.modBaseAddr = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(m.base));
        e.modBaseSize = m.end - m.base;
        e.hModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(m.base));
        CopyName(e.szModule, 256, proc::BaseName(m.path));
        CopyName(e.szExePath, MAX_PATH, m.path);
        s->modules.push_back(e);
    }
    return true;
}

template <class Entry>
BOOL Step(HANDLE h, Entry* entry, bool first, std::vector<Entry> Snapshot::*list,
          size_t Snapshot::*at) {
    auto s = LookupHandleAs<Snapshot>(h);
    if (!s) return FALSE;
    if (!entry || entry->dwSize < sizeof(Entry)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Entry>& items = (*s).*list;
    size_t& cursor = (*s).*at;
    if (first) cursor = 0;
    if (cursor >= items.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    DWORD size = entry->dwSize;
    *entry = items[cursor++];
    entry->dwSize = size;
    return TRUE;
}

}  // namespace
}  // namespace plat

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    using namespace plat;
    // The profile can make snapshots fail: [[faults]] device = "toolhelp",
    // request = "snapshot" (or "threads" for the thread walk of a snapshot).
    DWORD fault = 0;
    if (CheckFault(u"toolhelp", "snapshot", &fault)) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    auto s = std::make_shared<Snapshot>();
    s->flags = flags;
    if (flags & TH32CS_SNAPPROCESS) TakeProcesses(s.get());
    if (flags & TH32CS_SNAPTHREAD) TakeThreads(s.get());
    if (flags & TH32CS_SNAPMODULE) {
        if (processId == 0 || !proc::IsProcess(processId)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (!TakeModules(s.get(), processId)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    if ((flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(s);
}

BOOL CloseToolhelp32Snapshot(HANDLE snapshot) {
    if (!plat::LookupHandleAs<plat::Snapshot>(snapshot)) return FALSE;
    return plat::RemoveHandle(snapshot) ? TRUE : FALSE;
}

BOOL Process32First(HANDLE h, PROCESSENTRY32W* e) {
    return plat::Step(h, e, true, &plat::Snapshot::processes, &plat::Snapshot::processAt);
}
BOOL Process32Next(HANDLE h, PROCESSENTRY32W* e) {
    return plat::Step(h, e, false, &plat::Snapshot::processes, &plat::Snapshot::processAt);
}
BOOL Thread32First(HANDLE h, THREADENTRY32* e) {
    auto s = plat::LookupHandleAs<plat::Snapshot>(h);
    if (s && !(s->flags & TH32CS_SNAPTHREAD)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    DWORD fault = 0;
    if (s && plat::CheckFault(u"toolhelp", "threads", &fault)) {
        SetLastError(fault);
        return FALSE;
    }
    return plat::Step(h, e, true, &plat::Snapshot::threads, &plat::Snapshot::threadAt);
}
BOOL Thread32Next(HANDLE h, THREADENTRY32* e) {
    return plat::Step(h, e, false, &plat::Snapshot::threads, &plat::Snapshot::threadAt);
}
BOOL Module32First(HANDLE h, MODULEENTRY32W* e) {
    return plat::Step(h, e, true, &plat::Snapshot::modules, &plat::Snapshot::moduleAt);
}
BOOL Module32Next(HANDLE h, MODULEENTRY32W* e) {
    return plat::Step(h, e, false, &plat::Snapshot::modules, &plat::Snapshot::moduleAt);
}
