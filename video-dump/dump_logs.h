// The dump tool: one step per imaging driver, each returning 1 on success
// and 0 on failure, and the program's main.
#pragma once

#include "platform/types.h"

// The "VKD1:" dump's log file: \MachineData\Log\VideoDebug.log, created anew
// (or \VideoDebug.log when the folder cannot take it).
class DebugLogFile {
  public:
    DebugLogFile();
    virtual ~DebugLogFile();
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;
    void DumpFile(const char* text);

  private:
    HANDLE file_;
};

int dumpHwaLogs(HANDLE driver);
int dumpMarnuLogs(HANDLE driver);
int dumpColorVideoLogs(HANDLE driver);
int dumpPwaLogs(HANDLE driver);
int dumpMonoVideoLogs(HANDLE driver, int verbose);
int dumpVkdLogs(HANDLE driver);

// -1 when the command line is rejected, else 0.
int dumpMain(int argc, WCHAR** argv, WCHAR** envp);
