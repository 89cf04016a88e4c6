// "lm" and "dd".
#include "commands.h"

#include "debugger.h"

int ListModulesCommand::Execute(std::string) {
    NotBuiltYet(debugger, "lm");
    return 1;
}

void ListModulesCommand::Help(IStreamWriter* writer) {
    WriteString(writer, "lm     ->  Lists base address and module\r\n");
    WriteString(writer,
                "lm -v  ->  Provides more detail (including base, base + size) but takes a process "
                "snapshot.\r\n");
}

int DDCommand::Execute(std::string) {
    NotBuiltYet(debugger, "dd");
    return 1;
}

void DDCommand::Help(IStreamWriter* writer) {
    WriteString(writer, "dd [/c] range     ->  Lists memory\r\n");
}
