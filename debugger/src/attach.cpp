// The program entry, the attach road and the process list.
#include "attach.h"

#include "debugger.h"
#include "dumps.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/output.h"
#include "platform/toolhelp.h"
#include "platform/wstr.h"

void GetProcessList(std::vector<ProcessEntry>* list) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPNOHEAPS | TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        ce_printf("failed to create toolhelp snapshot.\r\n");
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = 564;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        list->push_back(ProcessEntry{entry.th32ProcessID, entry.szExeFile});
    CloseToolhelp32Snapshot(snapshot);
}

bool FindProcessByName(const std::vector<ProcessEntry>& list, const WCHAR* name,
                       ProcessEntry* entry) {
    for (const ProcessEntry& e : list) {
        if (_wcsicmp(e.exeName.c_str(), name) == 0) {
            *entry = e;
            return true;
        }
    }
    return false;
}

void AttachAndDebug(Settings* settings) {
    std::vector<ProcessEntry> list;
    GetProcessList(&list);
    DWORD target = settings->processId;
    if (target == 0 && !settings->processName.empty()) {
        ce_printf("Creating toolhelp snapshot.\r\n");
        ProcessEntry found{};
        if (FindProcessByName(list, settings->processName.c_str(), &found)) {
            target = found.processId;
        } else {
            ce_printf("Could not find process %S.\r\n", settings->processName.c_str());
        }
    }
    ProcessEntry kernel{};
    DWORD kernelId = FindProcessByName(list, u"nk.exe", &kernel) ? kernel.processId : 0;
    if (target == 0) return;
    ce_printf("Cleaning up old debug data (if any)\r\n.");
    CreateFolderPath(kTarvoFolder);
    plat::RestrictToOwner(kTarvoFolder);
    DeleteDirectoryContents(kTarvoFolder);
    CDebugger* debugger = CreateDebugger();
    if (!debugger) return;
    debugger->QueueScript(settings->script);
    debugger->Attach(target, kernelId);
    delete debugger;
}

int wmain(int argc, WCHAR** argv) {
    ce_printf("kelvix.exe ver %s\r\n", kKelvixVersion);
    Settings* settings = Settings::Instance();
    settings->Parse(argv, argc);
    if (settings->attach) {
        AttachAndDebug(settings);
    } else {
        if (settings->dump) DumpProcessThreads(settings);
        if (!settings->ringDumpPath.empty())
            DumpRingBuffers(plat::UserPath(settings->ringDumpPath.c_str()).c_str());
    }
    plat::FlushOutput();
    return 0;
}
