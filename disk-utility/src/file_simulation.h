// FileSimulation: the replay of a recorded access pattern (a text trace of
// opens, reads, writes and closes of several files) on unbuffered files in a
// test folder, with its pages-per-minute figure.
#pragma once

#include <cstdint>

#include "platform/types.h"

// One accepted line of the trace.
struct SimOperation {
    DWORD operation;  // kSimRead .. kSimClose
    char fileId[12];  // up to 8 characters and a terminating zero
    DWORD size;
    DWORD offset;
    WCHAR* name;  // open lines: the file under the test folder; owned, else null
};
static_assert(sizeof(SimOperation) == 28);

// One slot of the replay's file table; a free slot has an empty id.
struct SimFileHandle {
    char fileId[12];
    HANDLE file;  // INVALID_HANDLE_VALUE once the trace closed it
};
static_assert(sizeof(SimFileHandle) == 16);

constexpr DWORD kSimRead = 0, kSimWrite = 1, kSimOpen = 2, kSimClose = 3;
// Longest trace line, terminator excluded.
constexpr DWORD kSimLineChars = 2047;
// The largest offset + size a trace may reach: the replay keeps two buffers
// of that size (and 4 KiB) in memory.
constexpr uint64_t kSimMaxExtent = 256ull << 20;

// Lines of the trace file; 0 when it cannot be read.
DWORD getSimulationFileNumEntries(LPCWSTR file);
// Parses at most `capacity` records; *count is the number stored. Returns the
// largest extent (offset + size of the reads and writes), 0 when the trace
// could not be read or holds a line that cannot be replayed as written.
uint64_t ParseSimulationFile(LPCWSTR file, SimOperation* records, DWORD capacity, DWORD* count);
// Creates the folders of `path` below its first component, up to the last.
bool CreateDirectoryPath(LPCWSTR path, bool verbose);
// The replay. 0, 14 for memory, or the last error of the failed step.
DWORD CmdFilterTest(LPCWSTR simulationFile, LPCWSTR testDirectory, DWORD pages, DWORD loops,
                    bool verbose);
