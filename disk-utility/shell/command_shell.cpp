/*
 * Matches the second argument against the command table, ignoring case, and runs the first
 * matching row's handler; otherwise it prints the whole table.
 */
#include "command_shell.h"

#include "platform/wstr.h"

namespace {

// With 8-column tab stops the help text starts at column 24: 6 letters and a space need three
// tabs, 7 and a space two, 15 and a space one.
const WCHAR* HelpFormatFor(size_t nameLength) {
    if (nameLength <= 6) return u"%s \t\t\t%s\r\n";
    if (nameLength <= 14) return u"%s \t\t%s\r\n";
    return u"%s \t%s\r\n";
}

}  // namespace

int32_t Help(const WCHAR* /*name*/, int32_t /*argc*/, WCHAR** /*argv*/) {
    for (int32_t i = 0; i < CommandTableCount; ++i) {
        const CommandEntry& row = CommandTable[i];
        PrintHelpLine(HelpFormatFor(wcslen(row.name)), row.name, row.help);
    }
    return 1;
}

int32_t DispatchCommand(int32_t argc, WCHAR** argv) {
    if (argc < 2 || CommandTableCount <= 0 || argv == nullptr || argv[1] == nullptr)
        return Help(u"Help", argc, argv);
    for (int32_t i = 0; i < CommandTableCount; ++i) {
        const CommandEntry& row = CommandTable[i];
        if (_wcsicmp(argv[1], row.name) == 0) return row.handler(argv[1], argc, argv);
    }
    return Help(u"Help", argc, argv);
}

int wmain(int argc, WCHAR** argv) {
    DispatchCommand(argc, argv);
    return 0;
}
