// The one-command-per-run shell: the program entry hands its arguments to the
// dispatcher, which runs the matching row of the command table or, when no row
// matches, prints the table as help. The shell is compiled into more than one
// program; each program supplies its own table and its own help-line printer.
#pragma once

#include <cstdint>

#include "platform/types.h"

// A handler receives the command name as typed (argv[1]), the full argument
// count and the full vector; its own arguments are argv[2] onward.
typedef int32_t (*CommandHandler)(const WCHAR* name, int32_t argc, WCHAR** argv);

struct CommandEntry {
    const WCHAR* name;
    CommandHandler handler;
    const WCHAR* help;
};
static_assert(sizeof(CommandEntry) == 12);

// Supplied by the program that compiles the shell.
extern const CommandEntry CommandTable[];
extern const int32_t CommandTableCount;
// Prints one help line: `format` takes the row's name and help text.
void PrintHelpLine(const WCHAR* format, const WCHAR* name, const WCHAR* help);

// Runs the command named by argv[1]; returns its handler's result, or Help's (1)
// when no command ran.
int32_t DispatchCommand(int32_t argc, WCHAR** argv);
// Prints the table in order; ignores its arguments; returns 1.
int32_t Help(const WCHAR* name, int32_t argc, WCHAR** argv);
// The program entry: one dispatch, and always 0 (commands report only as text).
int wmain(int argc, WCHAR** argv);
