// Writing an ELF core file of a stopped 32-bit process (the dump facility's
// format; see platform/error_reporting.h).
#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

struct CoreThread {
    pid_t tid = 0;
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    bool fpValid = false;
    int signal = 0;  // the signal it stopped for, 0 for none
};

// One line of /proc/PID/maps.
struct CoreMapping {
    uint32_t start = 0;
    uint32_t end = 0;
    bool read = false, write = false, exec = false;
    uint32_t offset = 0;
    std::string path;
    unsigned long anonymousKb = 0;  // its written pages (smaps "Anonymous:")
};
// The mappings of /proc/PID/maps or /proc/PID/smaps text.
std::vector<CoreMapping> ParseMappings(const std::string& mapsText);

// Where the core goes: writes `size` bytes at `offset`, in rising offsets;
// 0, or non-zero to end the writing with that value.
using CoreSink = std::function<int(const void* data, size_t size, uint64_t offset)>;

// Writes the core of `pid`: the threads' notes in the order given, then
// memory, the file kept within `maxSize` bytes. Returns 0, the sink's value,
// or an errno value (EFBIG: not even the notes fit; ESRCH: no mappings). *size: the file's size
// (the sink was given bytes up to there, with holes between segments).
int WriteElfCore(const CoreSink& sink, pid_t pid, const std::vector<CoreThread>& threads,
                 uint64_t maxSize, uint64_t* size);

}  // namespace plat
