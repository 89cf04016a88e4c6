// Kelvix's command line: the option holder and its parse.
#pragma once

#include <string>

#include "platform/types.h"

extern const char kKelvixVersion[];  // "1.0.0.6"
extern const WCHAR kHangScript[];
extern const WCHAR kRingDumpWtfPath[];
extern const WCHAR kTarvoFolder[];

class Settings {
public:
    virtual ~Settings() = default;
    static Settings* Instance();
    void Parse(WCHAR** argv, int argc);
    void PrintUsage(const WCHAR* reason);

    std::u16string processName;
    bool dump = false;
    bool hang = false;
    bool verbose = false;
    bool kill = false;
    bool attach = false;
    std::u16string ringDumpPath;
    std::u16string script;
    DWORD threadId = 0;
    DWORD processId = 0;
    bool parsedOk = false;
};
