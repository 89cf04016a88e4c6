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

// As TimedFileTransfer, on a file the caller opened (the open is not timed);
// the file is closed whether the transfer succeeded or not. 1 or 0.
int TimedHandleTransfer(HANDLE file, BYTE* buffer, DWORD total, DWORD chunk, int direction,
                        ULONGLONG* rate);

// Bytes per second as (bytes / ms) x 1000; a transfer inside one tick counts
// as one millisecond.
ULONGLONG RatePerSecond(ULONGLONG bytes, DWORD elapsedMs);

// Appends to a path. False, with the path unchanged, when the result would
// not fit kPathChars: a cut path would name some other file.
bool AppendPath(WCHAR* path, LPCWSTR part);
bool AppendNumber(WCHAR* path, ULONGLONG n);
// `folder` + "\" + `name` into path; the name may hold folders of its own
// ("a\b"). False, after printing why, when the name would leave the volume
// the folder lies in (its ".." climb out of it, or out of the root when the
// folder is the root), names no file in it, or the path is too long.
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

// One write of the mono print emulation: a range of its 1 MiB source.
struct MonoPiece {
    DWORD sourceOffset;
    DWORD length;
};

// The writes of one mono print job, in order. The page emulations of the
// performance tests write the same lengths.
inline constexpr MonoPiece kMonoPrintTable[50] = {
    {0, 4096},       {512, 4096},     {1792, 8192},    {9856, 20480},   {30336, 4096},
    {30848, 4096},   {34560, 4096},   {40064, 8192},   {40576, 4096},   {41088, 4096},
    {41600, 4096},   {42624, 4096},   {43840, 4096},   {45312, 4096},   {46528, 4096},
    {47680, 4096},   {49600, 4096},   {50944, 4096},   {52352, 4096},   {53888, 4096},
    {55360, 4096},   {56448, 4096},   {57984, 4096},   {59584, 4096},   {61120, 4096},
    {62656, 4096},   {64064, 4096},   {67968, 8192},   {72192, 8192},   {78656, 12288},
    {90944, 4096},   {94336, 4096},   {96000, 8192},   {101952, 20480}, {122112, 20480},
    {141504, 20480}, {159872, 16384}, {173696, 20480}, {191040, 20480}, {208064, 20480},
    {227904, 28672}, {253248, 28672}, {278656, 28672}, {305152, 28672}, {333824, 28672},
    {359936, 8192},  {366784, 4096},  {367296, 4096},  {367808, 4096},  {368320, 4096},
};
constexpr DWORD kMonoPrintStrips = 50;

constexpr DWORD MonoPrintBytes() {
    DWORD n = 0;
    for (const MonoPiece& p : kMonoPrintTable) n += p.length;
    return n;
}
static_assert(MonoPrintBytes() == 487424);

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
