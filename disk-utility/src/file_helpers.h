// Routines the file and performance tests share: fill, compare and timed
// transfers, paths inside a folder, and the mono print emulation.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The widest path the tests build, terminator included.
constexpr size_t kPathChars = MAX_PATH;

// Copies the pattern over the buffer again and again, the last copy cut at
// the buffer's end. A pattern of no bytes leaves the buffer as it is.
void FillPattern(BYTE* buffer, DWORD length, const BYTE* pattern, DWORD patternLength);

// 0 when the two are equal; otherwise prints where they first differ and
// returns that offset (-1 when it is the first byte).
int CompareBuffersVerbose(const BYTE* first, const BYTE* second, DWORD length);

// Opens the file (read/write, `disposition`, `flags`), moves `total` bytes
// between it and the buffer in `chunk`-sized transfers and a remainder
// (write when `direction` > 0, read otherwise), closes it, and stores the
// rate in bytes per second (open and close inside the timing). 1 or 0.
int TimedFileTransfer(LPCWSTR fileName, BYTE* buffer, DWORD total, DWORD disposition, DWORD flags,
                      DWORD chunk, int direction, ULONGLONG* rate);

// Bytes per second as (bytes / ms) x 1000; a transfer inside one tick counts
// as one millisecond.
ULONGLONG RatePerSecond(ULONGLONG bytes, DWORD elapsedMs);

// Appends to a path. False, with the path unchanged, when the result would
// not fit kPathChars: a cut path would name some other file.
bool AppendPath(WCHAR* path, LPCWSTR part);
bool AppendNumber(WCHAR* path, ULONGLONG n);
// `folder` + "\" + `name` into path. False, after printing why, when the
// name is not a plain file name (it holds a path separator, a colon, or is
// "." or "..", so the file would not be in the folder) or the path is too long.
bool FileInFolder(WCHAR* path, LPCWSTR folder, LPCWSTR name);

// A zero-filled buffer of the largest of 16, 8, 4, 2 and 1 MiB that can be
// had; null when none.
BYTE* AllocateFillBuffer(DWORD* size);

// A zero-filled heap buffer, freed when it goes; null when it could not be had.
class HeapBuffer {
  public:
    explicit HeapBuffer(size_t size);
    ~HeapBuffer();
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    BYTE* get() const { return p_; }

  private:
    BYTE* p_;
};

// Closes a file handle when it goes.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const;
    void Close();
    void Reset(HANDLE h) {
        Close();
        h_ = h;
    }

  private:
    HANDLE h_ = reinterpret_cast<HANDLE>(-1);
};

// The thread parameter record of MultipleFiles and MonoPrint.
struct MonoPrintParams {
    DWORD index;
    LPCWSTR partition;
    LPCWSTR fileName;
};

// The mono print emulation on the files partition\fileName<index> and
// ...<index>_NonRandom: writes, reads back and compares them, then deletes
// them. Returns the last transfer's success flag, 14 for no memory, 0 when a
// file could not be made.
DWORD SimulateMonoPrintFile(LPVOID params);
