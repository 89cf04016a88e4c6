// Storage performance tests: FilePerformance, FilePerf, Iops,
// DelayPerformance and DirListPerf. Rates are bytes per second from the tick
// count; DelayPerformance times each read with the hardware microsecond timer.
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "file_helpers.h"
#include "page_emulation.h"
#include "print_line.h"
#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/output.h"
#include "platform/qzq1.h"
#include "platform/registers.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kMiB = 1u << 20;
constexpr DWORD kTableBytes = 12 * kMiB;
constexpr DWORD kLargeFileBytes = 30 * kMiB;
constexpr DWORD kBufferSizes[5] = {16384, 32768, 65536, 131072, 262144};

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// A buffer used from its first 64-byte boundary, freed when it goes.
struct AlignedBuffer {
    HeapBuffer heap;
    BYTE* p;
    explicit AlignedBuffer(DWORD bytes)
        : heap(static_cast<size_t>(bytes) + 128),
          p(static_cast<BYTE*>(AlignBuffer64(heap.get(), bytes + 128))) {}
};

// `folder` + `name` into path; false after saying so when it does not fit.
bool NameIn(WCHAR* path, LPCWSTR folder, LPCWSTR name) {
    path[0] = 0;
    if (AppendPath(path, folder) && AppendPath(path, name)) return true;
    wprintf(u"The path %s%s is too long\r\n", folder, name);
    return false;
}

// A whole decimal number of at least `least`, or false after saying it is none.
bool ParseCount(LPCWSTR text, LPCWSTR what, DWORD least, DWORD most, DWORD* value) {
    WCHAR* end = nullptr;
    long v = wcstol(text, &end, 10);
    if (end == text || *end != 0 || v < static_cast<long>(least) || v > static_cast<long>(most)) {
        PrintLine(u"\r\nThe %s \"%s\" must be a whole number from %u to %u\r\n", what, text, least,
                  most);
        return false;
    }
    *value = static_cast<DWORD>(v);
    return true;
}

}  // namespace

// As TimedFileTransfer, on a file the caller opened: the timing starts at the
// call and ends after the file is closed. A chunk fails only when it moves
// nothing or reports failure; the file is closed then too, so no handle is
// left behind.
int TimedHandleTransfer(HANDLE file, BYTE* buffer, DWORD total, DWORD chunk, int direction,
                        ULONGLONG* rate) {
    const bool write = direction > 0;
    const WCHAR* op = write ? u"Write" : u"Read";
    DWORD start = GetTickCount();
    DWORD chunks = chunk ? total / chunk : 0;
    DWORD rest = chunk ? total % chunk : total;
    BYTE* p = buffer;
    for (DWORD i = 0; i < chunks; ++i, p += chunk) {
        DWORD moved = 0;
        BOOL ok = write ? WriteFile(file, p, chunk, &moved, nullptr)
                        : ReadFile(file, p, chunk, &moved, nullptr);
        if (!ok || moved == 0) {
            wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", op, chunk, GetLastError());
            CloseHandle(file);
            return 0;
        }
    }
    DWORD moved = 0;
    BOOL ok = write ? WriteFile(file, p, rest, &moved, nullptr)
                    : ReadFile(file, p, rest, &moved, nullptr);
    if (!ok || (rest != 0 && moved == 0)) {
        wprintf(u"%s 1 Failed, error: %d\r\n", op, GetLastError());
        CloseHandle(file);
        return 0;
    }
    CloseHandle(file);
    if (rate) *rate = RatePerSecond(total, GetTickCount() - start);
    return 1;
}

namespace {

// The hardware timer's counter, mapped once for the process.
volatile ULONG* g_timerCounter = nullptr;

BOOL MapHardwareTimer() {
    static HANDLE timer = INVALID_HANDLE_VALUE;
    static TimerMapRequest request;
    if (g_timerCounter != nullptr) return TRUE;
    timer = CreateFileW(u"QZQ1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (!Valid(timer)) {
        wprintf(u"Cannot open QZQ1: driver\r\n");
        return FALSE;
    }
    memset(&request, 0, sizeof(request));
    request.selector = TIMER_MAP_SELECTOR_USEC;
    DWORD returned = 0;
    // A request that succeeds without mapping anything leaves no counter to read.
    if (!DeviceIoControl(timer, IOCTL_USER_MAP_TIMER, &request, sizeof(request), nullptr, 0,
                         &returned, nullptr) ||
        request.mappedAddress == 0) {
        DWORD error = GetLastError();
        wprintf(u"IOCTL_USER_MAP_TIMER failed!\n");
        CloseHandle(timer);
        timer = INVALID_HANDLE_VALUE;
        SetLastError(error ? error : ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    g_timerCounter = reinterpret_cast<volatile ULONG*>(
        static_cast<uintptr_t>(request.mappedAddress) + kTimerCounterOffset);
    return TRUE;
}

// Entries below the directory (each subdirectory counts 1 and its own
// entries), their low 32-bit sizes added to `bytes`.
DWORD WalkDirectory(LPCWSTR directory, ULONGLONG* bytes) {
    WCHAR pattern[kPathChars] = {};
    if (!AppendPath(pattern, directory) || !AppendPath(pattern, u"\\*.*")) return 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (!Valid(find)) return 0;
    DWORD count = 0;
    do {
        if (wcscmp(data.cFileName, u".") == 0 || wcscmp(data.cFileName, u"..") == 0) continue;
        ++count;
        *bytes += data.nFileSizeLow;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            WCHAR sub[kPathChars] = {};
            // A folder whose path does not fit is counted but not entered.
            if (AppendPath(sub, directory) && AppendPath(sub, u"\\") &&
                AppendPath(sub, data.cFileName))
                count += WalkDirectory(sub, bytes);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

// One table of the FilePerformance worker.
struct PerfTable {
    const WCHAR* title;
    const WCHAR* header;
    const WCHAR* readRow;
    const WCHAR* writeRow;
    const WCHAR* file;
    DWORD flags;
};

#define PERF_COLUMNS u"%9ld     %9ld     %9ld     %9ld     %9ld\n"
const PerfTable kTables[4] = {
    {u"Default File Attributes Performance Test\r\n", u"             " PERF_COLUMNS,
     u"DefaultRead   " PERF_COLUMNS, u"DefaultWrite  " PERF_COLUMNS, u"\\DefaultFile",
     FILE_ATTRIBUTE_NORMAL},
    {u"\n\nNo Buffered File Attributes Performance Test\r\n", u"             " PERF_COLUMNS,
     u"NoBuffRead   " PERF_COLUMNS, u"NoBuffWrite  " PERF_COLUMNS, u"\\NoBuffering",
     FILE_FLAG_NO_BUFFERING},
    {u"\n\nWriteThrough File Attributes Performance Test\r\n", u"              " PERF_COLUMNS,
     u"WrThroughRd   " PERF_COLUMNS, u"WrThroughWr   " PERF_COLUMNS, u"\\WriteThough",
     FILE_FLAG_WRITE_THROUGH},
    {u"\n\nWriteThrough with No Buffering File Attributes Performance Test\r\n",
     u"             " PERF_COLUMNS, u"WrTNoBuffRd   " PERF_COLUMNS, u"WrTNoBuffWr   " PERF_COLUMNS,
     u"\\NoBufWriteThough", FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH},
};
#undef PERF_COLUMNS

void PrintRow(const WCHAR* format, const DWORD* c) {
    wprintf(format, c[0], c[1], c[2], c[3], c[4]);
}

// The timed write of one cell. The write-through table times the write on a
// file opened just before; only when that fails is it timed with the open.
int TimedCellWrite(const PerfTable& t, LPCWSTR name, BYTE* buffer, DWORD chunk, ULONGLONG* rate) {
    if (t.flags == FILE_FLAG_WRITE_THROUGH) {
        HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_WRITE_THROUGH, nullptr);
        if (Valid(file) && TimedHandleTransfer(file, buffer, kTableBytes, chunk, 1, rate)) return 1;
    }
    return TimedFileTransfer(name, buffer, kTableBytes, CREATE_ALWAYS, t.flags, chunk, 1, rate);
}

// One table; false when a timed transfer failed (the worker ends).
bool RunTable(const PerfTable& t, LPCWSTR path, BYTE* buffer, DWORD interior, DWORD maxLoops) {
    WCHAR name[kPathChars];
    if (!NameIn(name, path, t.file)) return false;
    wprintf(u"%s", t.title);
    DWORD header[5];
    for (int i = 0; i < 5; ++i) header[i] = kBufferSizes[i];
    PrintRow(t.header, header);
    for (DWORD loop = 0; loop < maxLoops; ++loop) {
        DWORD reads[5], writes[5];
        for (int i = 0; i < 5; ++i) {
            ULONGLONG readSum = 0, writeSum = 0;
            for (DWORD n = 0; n < interior; ++n) {
                ULONGLONG readRate = 0, writeRate = 0;
                if (!TimedCellWrite(t, name, buffer, kBufferSizes[i], &writeRate)) {
                    wprintf(u"Write to %s, failed\n", t.file);
                    DeleteFileW(name);
                    return false;
                }
                if (!TimedFileTransfer(name, buffer, kTableBytes, OPEN_EXISTING, t.flags,
                                       kBufferSizes[i], -1, &readRate)) {
                    wprintf(u"Read to %s, failed\n", t.file);
                    DeleteFileW(name);
                    return false;
                }
                readSum += readRate;
                writeSum += writeRate;
                DeleteFileW(name);
            }
            reads[i] = static_cast<DWORD>(readSum) / interior;
            writes[i] = static_cast<DWORD>(writeSum) / interior;
        }
        PrintRow(t.readRow, reads);
        PrintRow(t.writeRow, writes);
    }
    return true;
}

// The memory-mapped read of the large file, copied word by word into the
// 12 MiB buffer (wrapping to its start).
void MappedRead(LPCWSTR largeFile, DWORD* buffer) {
    DWORD start = GetTickCount();
    HANDLE file = CreateFileForMappingW(largeFile, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD size = Valid(file) ? GetFileSize(file, nullptr) : 0;
    HANDLE mapping = Valid(file) ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, size, nullptr)
                                 : nullptr;
    if (mapping == nullptr) {
        wprintf(u"\nError: could not open mapping file, err=%d\n", GetLastError());
        if (Valid(file)) CloseHandle(file);
        return;
    }
    const DWORD* view =
        static_cast<const DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size));
    if (view == nullptr) {
        wprintf(u"\nError: could not map file, err=%d\n", GetLastError());
        CloseHandle(mapping);
        CloseHandle(file);
        return;
    }
    constexpr DWORD kWrapWords = kTableBytes / 4;
    const DWORD words = size / 4;
    for (DWORD i = 0, at = 0; i < words; ++i) {
        buffer[at] = view[i];
        if (++at == kWrapWords) at = 0;
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    wprintf(u"Memory Mapped Read, BPS: %lld\r\n", RatePerSecond(size, GetTickCount() - start));
}

DWORD FilePerformanceWorker(LPCWSTR path, DWORD interior, DWORD maxLoops) {
    WCHAR largeFile[kPathChars];
    if (!NameIn(largeFile, path, u"\\LargeFile")) return ERROR_FILENAME_EXCED_RANGE;
    wprintf(u"Write/Read %d byte file with single buffer test\r\n", kLargeFileBytes);
    {
        AlignedBuffer large(kLargeFileBytes);
        if (!large.p) {
            wprintf(u"Create/Read memory allocation FAILED\r\n");
        } else {
            for (DWORD i = 0; i < kLargeFileBytes; ++i) large.p[i] = static_cast<BYTE>(i % 256);
            ULONGLONG writeRate = 0, readRate = 0;
            TimedFileTransfer(largeFile, large.p, kLargeFileBytes, CREATE_ALWAYS,
                              FILE_FLAG_NO_BUFFERING, kLargeFileBytes, 1, &writeRate);
            TimedFileTransfer(largeFile, large.p, kLargeFileBytes, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, kLargeFileBytes, -1, &readRate);
            wprintf(u"  Write using buffersize of %d, BPS: %lld\r\n", kLargeFileBytes, writeRate);
            wprintf(u"  Read  using buffersize of %d, BPS: %lld\r\n\r\n", kLargeFileBytes,
                    readRate);
        }
    }
    if (GetFileAttributesW(largeFile) != INVALID_FILE_ATTRIBUTES) {
        AlignedBuffer mapped(kTableBytes);
        if (!mapped.p) {
            wprintf(u"Getting %d buffer failed\r\n", kTableBytes);
            DeleteFileW(largeFile);
            return ERROR_OUTOFMEMORY;
        }
        MappedRead(largeFile, reinterpret_cast<DWORD*>(mapped.p));
        DeleteFileW(largeFile);
    }
    AlignedBuffer table(kTableBytes);
    if (!table.p) {
        wprintf(u"Getting %d buffer failed\r\n", kTableBytes);
        return ERROR_OUTOFMEMORY;
    }
    for (const PerfTable& t : kTables)
        if (!RunTable(t, path, table.p, interior, maxLoops)) return 0;
    wprintf(u" Finished performance test\r\n");
    return 0;
}

const WCHAR* FlagsName(DWORD flags) {
    switch (flags) {
        case FILE_ATTRIBUTE_NORMAL: return u"FILE_ATTRIBUTE_NORMAL";
        case FILE_FLAG_NO_BUFFERING: return u"FILE_FLAG_NO_BUFFERING";
        case FILE_FLAG_WRITE_THROUGH: return u"FILE_FLAG_WRITE_THROUGH";
        case FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH:
            return u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)";
        default: return u"";
    }
}

DWORD FilePerfWorker(LPCWSTR path, DWORD bufferSize, DWORD flags) {
    constexpr DWORD kLoops = 60, kPasses = 6;
    WCHAR name[kPathChars];
    if (!NameIn(name, path, u"\\SelectedFile")) return ERROR_FILENAME_EXCED_RANGE;
    AlignedBuffer buffer(kTableBytes);
    if (!buffer.p) return ERROR_OUTOFMEMORY;
    wprintf(u"        File Attributes Performance Test, with bufferSize of %d\r\n        File "
            u"Attributes of : %s\r\n",
            bufferSize, FlagsName(flags));
    DWORD reads[kLoops], writes[kLoops];
    for (DWORD loop = 0; loop < kLoops; ++loop) {
        ULONGLONG readSum = 0, writeSum = 0;
        for (DWORD pass = 0; pass < kPasses; ++pass) {
            ULONGLONG readRate = 0, writeRate = 0;
            if (!TimedFileTransfer(name, buffer.p, kTableBytes, CREATE_ALWAYS, flags, bufferSize,
                                   1, &writeRate) ||
                !TimedFileTransfer(name, buffer.p, kTableBytes, OPEN_EXISTING, flags, bufferSize,
                                   -1, &readRate)) {
                wprintf(u"Write to %s, failed\n", name);
                DeleteFileW(name);
                return 0;
            }
            DeleteFileW(name);
            // The first pass of each loop warms up and is not counted.
            if (pass == 0) continue;
            readSum += readRate;
            writeSum += writeRate;
        }
        reads[loop] = static_cast<DWORD>((readSum / (kPasses - 1)) >> 20);
        writes[loop] = static_cast<DWORD>((writeSum / (kPasses - 1)) >> 20);
        if (loop % 10 == 0) {
            wprintf(u"loop %d:, Read: %ld MB/s, ", loop, reads[loop]);
            wprintf(u"Write: %ld MB/s\n", writes[loop]);
        }
    }
    for (int direction = 0; direction < 2; ++direction) {
        const DWORD* figures = direction == 0 ? reads : writes;
        ULONGLONG sum = 0;
        DWORD lowest = 999999, highest = 0;
        for (DWORD i = 0; i < kLoops; ++i) {
            sum += figures[i];
            if (figures[i] < lowest) lowest = figures[i];
            if (figures[i] > highest) highest = figures[i];
        }
        if (direction == 0)
            wprintf(u"Average Read  Speed: %ld MB/s, ", static_cast<DWORD>(sum / kLoops));
        else
            wprintf(u"Average Write Speed: %ld MB/s ", static_cast<DWORD>(sum / kLoops));
        wprintf(u"Lowest: %ld MB/s, Highest: %ld MB/s\n", lowest, highest);
    }
    return 0;
}

// One timed run of Iops: 30,000 transfers of 4 KiB one after another in the
// file. 1 after a full run, the error code after a transfer that moved
// nothing, 0 after one that reported failure.
DWORD IopsRun(HANDLE file, LPCWSTR name, BYTE* buffer, bool write, const WCHAR* failedLine,
              DWORD* elapsed) {
    constexpr DWORD kOps = 30000, kBytes = 4096;
    DWORD start = GetTickCount();
    for (DWORD i = 0; i < kOps; ++i) {
        DWORD moved = 0;
        BOOL ok = write ? WriteFile(file, buffer, kBytes, &moved, nullptr)
                        : ReadFile(file, buffer, kBytes, &moved, nullptr);
        if (!ok) {
            wprintf(failedLine, GetLastError());
            return 0;
        }
        if (moved == 0) {
            DWORD error = GetLastError();
            wprintf(write ? u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n"
                          : u"Read Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n",
                    name, error, i, moved);
            return error ? error : ERROR_HANDLE_EOF;
        }
    }
    *elapsed = GetTickCount() - start;
    return 1;
}

float IopsOf(DWORD elapsedMs) {
    // A run inside one tick has no finite rate, and prints as such.
    return 30000.0f / (static_cast<float>(elapsedMs) / 1000.0f);
}

DWORD IopsTest(LPCWSTR path) {
    AlignedBuffer buffer(kMiB);
    if (!buffer.p) return ERROR_OUTOFMEMORY;
    for (DWORD i = 0; i < kMiB; ++i) buffer.p[i] = static_cast<BYTE>(i % 256);
    WCHAR buffered[kPathChars], unbuffered[kPathChars];
    if (!NameIn(buffered, path, u"\\IopFileBuffered") ||
        !NameIn(unbuffered, path, u"\\IopFileNoBuffer"))
        return ERROR_FILENAME_EXCED_RANGE;
    DeleteFileW(buffered);
    DeleteFileW(unbuffered);

    struct Run {
        const WCHAR* file;
        DWORD disposition, flags;
        bool write;
        const WCHAR* openFailed;
        const WCHAR* failed;
        const WCHAR* result;
    };
    const Run runs[4] = {
        {buffered, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, true, u"\r\nERROR: %d, Failed to create %s\r\n",
         u"Write Failed, error: %d\r\n", u"4K Buffered writes IOPS: %f\r\n"},
        {buffered, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false,
         u"\r\nERROR: %d, Failed to create %s\r\n", u"Read Failed, error: %d\r\n",
         u"4K Buffered reads IOPS: %f\r\n"},
        {buffered, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, false,
         u"\r\nERROR: %d, Failed to open %s\r\n", u"Read Failed, error: %d\r\n",
         u"4K No Buffering reads IOPS: %f\r\n"},
        {unbuffered, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING, true,
         u"\r\nERROR: %d, Failed to create %s\r\n", u"NoBuffer Write Failed, error: %d\r\n",
         u"4K No Buffering writes IOPS: %f\r\n"},
    };
    DWORD result = 1;
    for (int i = 0; i < 4 && result == 1; ++i) {
        const Run& r = runs[i];
        HANDLE file = CreateFileW(r.file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, r.disposition,
                                  r.flags, nullptr);
        if (!Valid(file)) {
            DWORD error = GetLastError();
            wprintf(r.openFailed, error, r.file);
            result = i == 0 ? static_cast<DWORD>(-1) : error;
            break;
        }
        DWORD elapsed = 0;
        result = IopsRun(file, r.file, buffer.p, r.write, r.failed, &elapsed);
        CloseHandle(file);
        if (result == 1) wprintf(r.result, static_cast<double>(IopsOf(elapsed)));
        if (i == 2) DeleteFileW(buffered);
    }
    DeleteFileW(buffered);
    return result;
}

DWORD CommandTimingPerformance(LPCWSTR store, LPCWSTR partition) {
    constexpr DWORD kFlushBytes = 10 * kMiB;
    constexpr DWORD kReads = 426, kSectors = 48;
    constexpr DWORD kDelays[5] = {0, 400, 800, 1200, 1600};
    HANDLE hStore = OpenStore(store);
    if (!Valid(hStore)) {
        wprintf(u"CommandTimingPerformance: unable to open store\r\n");
        return 0;
    }
    HANDLE hPart = OpenPartition(hStore, partition);
    if (!Valid(hPart)) {
        wprintf(u"CommandTimingPerformance: OpenPartition: %s, FAILED: %d\r\n", partition,
                GetLastError());
        CloseHandle(hStore);
        return 0;
    }
    // Everything opened from here on is closed on the way out.
    struct Opened {
        HANDLE store, part;
        ~Opened() {
            CloseHandle(part);
            CloseHandle(store);
        }
    } opened{hStore, hPart};
    if (!MapHardwareTimer()) {
        wprintf(u"CommandTimingPerformance: Unable to map timer: %d\r\n", GetLastError());
        return 0;
    }
    WCHAR flushName[kPathChars] = {};
    if (!AppendPath(flushName, u"\\") || !AppendPath(flushName, partition) ||
        !AppendPath(flushName, u"\\FlushFile")) {
        wprintf(u"CommandTimingPerformance: the path \\%s\\FlushFile is too long\r\n", partition);
        return 0;
    }
    FileHandle flush(CreateFileW(flushName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING, nullptr));
    if (!flush.valid()) {
        wprintf(u"CommandTimingPerformance: File Create failed, error: %d\r\n", GetLastError());
        return 0;
    }
    HeapBuffer buffer(kFlushBytes);
    if (!buffer.get()) {
        wprintf(u"CommandTimingPerformance: Create/Read memory allocation FAILED\r\n");
        return 0;
    }
    DWORD moved = 0;
    if (!WriteFile(flush.get(), buffer.get(), kFlushBytes, &moved, nullptr) ||
        moved != kFlushBytes) {
        wprintf(u"Write Failed, error: %d\r\n", GetLastError());
        return 0;
    }
    flush.Close();
    wprintf(u"Starting command timing with delay test\r\n");
    for (DWORD delay : kDelays) {
        DWORD sum = 0;
        for (DWORD i = 0; i < kReads; ++i) {
            Sleep(delay);
            DWORD before = READ_REGISTER_ULONG(g_timerCounter);
            DWORD error = ReadSectors(hPart, 0, kSectors, buffer.get(), kSectors * kSectorSize);
            DWORD after = READ_REGISTER_ULONG(g_timerCounter);
            if (error != 0) {
                wprintf(u"ReadSectors command failed\r\n");
                return 0;
            }
            sum += before - after;
        }
        wprintf(u" dwDelayTime: %d ms, Average Cmd time: %lu us\r\n", delay, sum / kReads);
        flush.Reset(CreateFileW(flushName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr));
        moved = 0;
        if (!flush.valid() || !ReadFile(flush.get(), buffer.get(), kFlushBytes, &moved, nullptr) ||
            moved != kFlushBytes) {
            wprintf(u"Read Failed, error: %d\r\n", GetLastError());
            return 0;
        }
        flush.Close();
    }
    return 1;
}

void DirListPerf(LPCWSTR path) {
    wprintf(u"Directory Timing for : %s\r\n", path);
    DWORD lowest = 9999999, highest = 0, count = 0;
    ULONGLONG sum = 0, bytes = 0;
    for (int i = 0; i < 10; ++i) {
        bytes = 0;
        DWORD start = GetTickCount();
        count = WalkDirectory(path, &bytes);
        DWORD took = GetTickCount() - start;
        if (took < lowest) lowest = took;
        if (took > highest) highest = took;
        sum += took;
    }
    wprintf(u"  Bytes Used: %lld, numFiles: %d\r\n", bytes, count);
    wprintf(u"    Avg TickCount: %ld, Min: %ld, Max: %ld\r\n", static_cast<DWORD>(sum / 10), lowest,
            highest);
}

}  // namespace

TEMBRAK_HANDLER(CmdFilePerformance) {
    if (argc < 3 || argc > 5) {
        PrintLine(u"\r\n%s <Full disk path> <[Interior Loops] [Max Loops]>\r\n", name);
        PrintLine(u"\t%s Customer 5 1\r\n", name);
        return 0;
    }
    DWORD interior = 1, maxLoops = 1;
    // No average comes of no interior loop: at least one is run.
    if (argc >= 4 && !ParseCount(argv[3], u"Interior Loops", 1, 1000000, &interior)) return 0;
    if (argc == 5 && !ParseCount(argv[4], u"Max Loops", 0, 1000000, &maxLoops)) return 0;
    MonoCopyPagePerformance(argv[2]);
    MonoPrintPagePerformance(argv[2]);
    FilePerformanceWorker(argv[2], interior, maxLoops);
    return 0;
}

TEMBRAK_HANDLER(CmdFilePerf) {
    if (argc < 5) {
        PrintLine(u"\r\n%s <Disk Path> <buffersize in kbytes> <file attributes>\r\n", name);
        PrintLine(u"\t File Attributes <1 - FILE_ATTRIBUTE_NORMAL, 2 - FILE_FLAG_NO_BUFFERING\r\n"
                  u"\t 3 - FILE_FLAG_WRITE_THROUGH, 4 - "
                  u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)>\r\n");
        PrintLine(u"\t \\Customer  64 1\r\n");
        return 0;
    }
    DWORD kib = 0;
    if (!ParseCount(argv[3], u"buffer size in kbytes", 1, 0x3FFFFF, &kib)) return 0;
    WCHAR* end = nullptr;
    unsigned long attribute = wcstoul(argv[4], &end, 10);
    if (end == argv[4] || *end != 0) {
        PrintLine(u"\r\nThe file attributes \"%s\" are not a decimal number\r\n", argv[4]);
        return 0;
    }
    DWORD flags = static_cast<DWORD>(attribute);
    switch (attribute) {
        case 1: flags = FILE_ATTRIBUTE_NORMAL; break;
        case 2: flags = FILE_FLAG_NO_BUFFERING; break;
        case 3: flags = FILE_FLAG_WRITE_THROUGH; break;
        case 4: flags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH; break;
        default: break;
    }
    DWORD result = FilePerfWorker(argv[2], kib * 1024, flags);
    return ReportResult(u"\r\nCould not open drive %s\r\n\r\n", u"\r\nFilePerf returned %d\r\n\r\n",
                        argv[2], result);
}

TEMBRAK_HANDLER(CmdIops) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <path name>\r\n", name);
        PrintLine(u"\r\n%s \\Customer\r\n", name);
        return 0;
    }
    DWORD result = IopsTest(argv[2]);
    if (result != 0) PrintLine(u"\r\nIopsTest returned %d\r\n", result);
    return static_cast<int32_t>(result);
}

TEMBRAK_HANDLER(CmdDelayPerformance) {
    if (argc < 4) {
        PrintLine(u"\r\n%s <Disk Name> <Partition Name>\r\n", name);
        PrintLine(u"\t%s DSK1: Customer\r\n", name);
        return 0;
    }
    DWORD result = CommandTimingPerformance(argv[2], argv[3]);
    if (result == 0) PrintLine(u"%s test FAILED\r\n", name);
    return static_cast<int32_t>(result);
}

TEMBRAK_HANDLER(CmdDirListPerf) {
    if (argc != 3) {
        PrintLine(u"\r\n%s <Full disk path>>\r\n", name);
        PrintLine(u"\t%s \\Core\r\n", name);
        return 0;
    }
    DirListPerf(argv[2]);
    return 0;
}
