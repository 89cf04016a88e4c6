// The debugger's command objects, registered by name with the engine.
#pragma once

#include <string>

#include "platform/types.h"
#include "writers.h"

class CDebugger;

class Command {
public:
    virtual ~Command() = default;
    virtual const char* Name() = 0;
    virtual int Execute(std::string args) = 0;
    virtual int RequiredState() = 0;
    virtual void Help(IStreamWriter* writer) = 0;
};

class StdDbgCommand : public Command {
public:
    explicit StdDbgCommand(CDebugger* debugger) : debugger(debugger) {}

protected:
    CDebugger* debugger;
};

class ListModulesCommand : public StdDbgCommand {
public:
    using StdDbgCommand::StdDbgCommand;
    const char* Name() override { return "lm"; }
    int Execute(std::string args) override;
    int RequiredState() override { return 1; }
    void Help(IStreamWriter* writer) override;
};

class DDCommand : public StdDbgCommand {
public:
    using StdDbgCommand::StdDbgCommand;
    const char* Name() override { return "dd"; }
    int Execute(std::string args) override;
    int RequiredState() override { return 1; }
    void Help(IStreamWriter* writer) override;

    DWORD lastAddress = 0;
    DWORD wordsPerLine = 4;
};
