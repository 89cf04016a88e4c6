// Kelvix's program entry and its attach road.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "settings.h"

struct ProcessEntry {
    DWORD processId;
    std::u16string exeName;
};

int wmain(int argc, WCHAR** argv);
void AttachAndDebug(Settings* settings);
void GetProcessList(std::vector<ProcessEntry>* list);
bool FindProcessByName(const std::vector<ProcessEntry>& list, const WCHAR* name,
                       ProcessEntry* entry);
