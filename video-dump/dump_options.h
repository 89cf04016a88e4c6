// The dump tool's command line: its flags and the program's own name.
#pragma once

#include <cstdint>

#include "platform/types.h"

class DumpOptions {
  public:
    DumpOptions() = default;
    virtual ~DumpOptions() = default;

    // Parses the wide argument vector: 1 when it was accepted, 0 otherwise
    // (the reason printed). Stops at the first unrecognised argument.
    virtual int dumpOptions(int argc, WCHAR** argv);
    virtual void invalidOption(const WCHAR* argument);
    virtual void printResults();
    virtual void usage();
    virtual int32_t getExit() { return exit_; }
    virtual int32_t getExtra() { return extra_; }
    virtual int32_t getVerbose() { return verbose_; }

  private:
    int32_t exit_ = 0;
    int32_t extra_ = 0;
    int32_t verbose_ = 0;
    WCHAR name_[65] = {};  // argv[0] after its folders, without ".exe"
};
