// What the layer reads of this machine's processes from /proc: the process and
// thread lists, a thread's times and priority, and the ELF files a process
// maps. Shared by Tool Help and the ptrace debug backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::proc {

std::vector<DWORD> ListProcesses();
// The thread ids of a process (its /proc/PID/task entries), ascending.
std::vector<DWORD> ListThreads(DWORD pid);
// True when pid names a process (a thread group leader), not a bare thread.
bool IsProcess(DWORD pid);
// The base name of the executable file, at full length; the short command name
// when the executable cannot be read (kernel threads). Empty when gone.
std::string ExeName(DWORD pid);
struct Status {
    DWORD ppid = 0;
    DWORD threads = 0;
    DWORD tracerPid = 0;
};
bool ReadStatus(DWORD pid, Status* status);

struct TaskStat {
    char state = '?';
    uint64_t utime = 0;      // clock ticks
    uint64_t stime = 0;
    uint64_t starttime = 0;  // clock ticks after boot
    long priority = 0;
    long nice = 0;
    unsigned long rtPriority = 0;
    unsigned long policy = 0;
};
bool ReadTaskStat(DWORD pid, DWORD tid, TaskStat* stat);
// On the device's scale: 251 is normal; nice moves it, real-time lowers it.
int DevicePriority(const TaskStat& stat);
// 100-ns units.
uint64_t TicksTo100ns(uint64_t ticks);
// The FILETIME (100-ns units since 1601) of a thread's start.
uint64_t StartFileTime(const TaskStat& stat);

struct Module {
    DWORD base = 0;
    DWORD end = 0;
    std::string path;  // as /proc/PID/maps names it
};
// The ELF files mapped in the process, by ascending base. False when the
// mappings cannot be read (the process is gone). `raw`, when given, receives
// the text of the maps file (to tell whether anything changed).
bool ReadModules(DWORD pid, std::vector<Module>* modules, std::string* raw = nullptr);
bool ReadMapsText(DWORD pid, std::string* text);
std::vector<Module> ModulesFromMaps(DWORD pid, const std::string& text);
std::string BaseName(const std::string& path);
// A path of /proc/PID/maps or /proc/PID/exe without the " (deleted)" the
// kernel adds once the file is removed.
std::string WithoutDeletedMark(std::string path);

}  // namespace plat::proc
