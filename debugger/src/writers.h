// Output writers: where the debugger's text goes. The console by default; a
// log file and the console after ".logopen".
#pragma once

#include <cstdio>

#include "platform/types.h"

class IStreamWriter {
public:
    virtual ~IStreamWriter() = default;
    // Writes `length` bytes of narrow text; *written receives the count.
    virtual bool Write(const void* data, DWORD length, DWORD* written) = 0;
};

// The console's standard output.
class FileStreamWriter : public IStreamWriter {
public:
    explicit FileStreamWriter(FILE* stream) : stream_(stream) {}
    bool Write(const void* data, DWORD length, DWORD* written) override;

private:
    FILE* stream_;
};

// An open file; the writer closes it.
class FileHandleWriter : public IStreamWriter {
public:
    explicit FileHandleWriter(HANDLE file) : file_(file) {}
    ~FileHandleWriter() override;
    bool Write(const void* data, DWORD length, DWORD* written) override;

private:
    HANDLE file_;
};

// Every write to the log, then to the console; owns both.
class LogAndConsoleWriter : public IStreamWriter {
public:
    LogAndConsoleWriter(IStreamWriter* log, IStreamWriter* console)
        : log_(log), console_(console) {}
    ~LogAndConsoleWriter() override;
    bool Write(const void* data, DWORD length, DWORD* written) override;

private:
    IStreamWriter* log_;
    IStreamWriter* console_;
};

// Writes NUL-terminated narrow text without its terminator.
void WriteString(IStreamWriter* writer, const char* text);
