#include "file_simulation.h"

#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "file_helpers.h"
#include "print_line.h"
#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Reads a trace as text, one line at a time, without its line end.
class TraceReader {
  public:
    explicit TraceReader(LPCWSTR file)
        : file_(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
    ~TraceReader() {
        if (Valid(file_)) CloseHandle(file_);
    }
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;
    bool opened() const { return Valid(file_); }

    enum Result { kLine, kEnd, kTooLong, kError };
    // `line` holds kSimLineChars + 1 characters. A line longer than that is
    // read to its end and reported as kTooLong.
    Result Next(char* line) {
        DWORD length = 0;
        bool tooLong = false, any = false;
        for (;;) {
            if (at_ == have_) {
                if (eof_) break;
                DWORD n = 0;
                if (!ReadFile(file_, chunk_, sizeof chunk_, &n, nullptr)) return kError;
                at_ = 0;
                have_ = n;
                if (n == 0) {
                    eof_ = true;
                    break;
                }
            }
            char c = chunk_[at_++];
            any = true;
            if (c == '\n') break;
            if (length < kSimLineChars)
                line[length++] = c;
            else
                tooLong = true;
        }
        if (!any) return kEnd;
        if (length > 0 && line[length - 1] == '\r') --length;
        line[length] = 0;
        return tooLong ? kTooLong : kLine;
    }

  private:
    HANDLE file_;
    char chunk_[65536];
    DWORD at_ = 0, have_ = 0;
    bool eof_ = false;
};

// A heap line buffer for the reader.
char* NewLine() { return static_cast<char*>(malloc(kSimLineChars + 1)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Splits a line into at most `capacity` blank-separated words, in place.
int SplitWords(char* line, char** words, int capacity) {
    int n = 0;
    char* p = line;
    while (*p && n < capacity) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        words[n++] = p;
        while (*p && !IsBlank(*p)) ++p;
        if (*p) *p++ = 0;
    }
    return n;
}

// A decimal number of the trace: digits only (a sign is refused), at most
// `limit`.
bool ParseNumber(const char* s, uint64_t limit, uint64_t* value) {
    if (!*s) return false;
    uint64_t v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

// A file name under the test folder: "\" then components that are neither
// empty, "." nor "..", with no drive or other separator, so that the file
// can lie nowhere but in the test folder.
bool SafeTraceName(const char* name) {
    size_t n = strlen(name);
    if (n < 2 || n > 259 || name[0] != '\\') return false;
    const char* part = name + 1;
    for (const char* p = name + 1;; ++p) {
        if (*p == '\\' || *p == 0) {
            size_t len = static_cast<size_t>(p - part);
            if (len == 0 || (len == 1 && part[0] == '.') ||
                (len == 2 && part[0] == '.' && part[1] == '.'))
                return false;
            if (*p == 0) break;
            part = p + 1;
        } else if (*p == ':' || *p == '/' || static_cast<unsigned char>(*p) < 0x20) {
            return false;
        }
    }
    return true;
}

void CopyId(char* id, const char* word) {
    memset(id, 0, 12);
    strncpy(id, word, 8);
}

// The file table: registering replaces the handle of a slot holding the id,
// else takes the first free slot; a full table keeps nothing.
class FileTable {
  public:
    FileTable(SimFileHandle* slots, DWORD count) : slots_(slots), count_(count) {}

    SimFileHandle* Holding(const char* id) {
        for (DWORD i = 0; i < count_ && slots_[i].fileId[0]; ++i)
            if (strcmp(slots_[i].fileId, id) == 0) return &slots_[i];
        return nullptr;
    }
    bool Register(const char* id, HANDLE file) {
        SimFileHandle* slot = Holding(id);
        for (DWORD i = 0; !slot && i < count_; ++i)
            if (!slots_[i].fileId[0]) slot = &slots_[i];
        if (!slot) return false;
        if (slot->fileId[0] && Valid(slot->file) && slot->file != file) CloseHandle(slot->file);
        CopyId(slot->fileId, id);
        slot->file = file;
        return true;
    }
    // The open handle of an id; null (and a line at the first free slot)
    // when none is open under it.
    HANDLE Find(const char* id) {
        for (DWORD i = 0; i < count_; ++i) {
            if (!slots_[i].fileId[0]) {
                wprintf(u"empty location found for entry: %d, %S\r\n", i, id);
                return nullptr;
            }
            if (strcmp(slots_[i].fileId, id) == 0) return Valid(slots_[i].file) ? slots_[i].file
                                                                                 : nullptr;
        }
        return nullptr;
    }
    // Closes the id's handle; the slot keeps the id.
    void Close(const char* id) {
        SimFileHandle* slot = Holding(id);
        if (slot && Valid(slot->file)) CloseHandle(slot->file);
        if (slot) slot->file = INVALID_HANDLE_VALUE;
    }
    void CloseAll() {
        for (DWORD i = 0; i < count_; ++i) {
            if (slots_[i].fileId[0] && Valid(slots_[i].file)) CloseHandle(slots_[i].file);
            slots_[i].file = INVALID_HANDLE_VALUE;
        }
    }

  private:
    SimFileHandle* slots_;
    DWORD count_;
};

// A zero-filled buffer starting on a page, as the device's large blocks do,
// so that unbuffered transfers at aligned offsets go straight to the disk.
BYTE* PageBuffer(uint64_t size) {
    constexpr uint64_t kPage = 4096;
    uint64_t rounded = (size + kPage - 1) / kPage * kPage;
    if (rounded > SIZE_MAX) return nullptr;
    void* p = aligned_alloc(kPage, static_cast<size_t>(rounded));
    if (p) memset(p, 0, static_cast<size_t>(rounded));
    return static_cast<BYTE*>(p);
}

DWORD Failed(DWORD error) { return error ? error : ERROR_GEN_FAILURE; }

DWORD SimulatedWrite(HANDLE file, BYTE* pattern, DWORD size, DWORD offset, bool verbose) {
    if (verbose) wprintf(u"sim: %s %d %d\r\n", u"Write", size, offset);
    // (size / 8) pairs {size mod 65536, offset}: one pair, then copies of what
    // is stamped already, doubling (a pair at a time would cost more than the
    // transfer it prepares).
    const DWORD stamp[2] = {size % 65536, offset};
    BYTE* at = pattern + offset;
    const DWORD stamped = size / 8 * 8;
    if (stamped) memcpy(at, stamp, sizeof stamp);
    for (DWORD done = stamped ? 8 : 0; done < stamped;) {
        DWORD n = done < stamped - done ? done : stamped - done;
        memcpy(at + done, at, n);
        done += n;
    }
    DWORD written = 0;
    BOOL ok = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
                  INVALID_SET_FILE_POINTER &&
              WriteFile(file, pattern + offset, size, &written, nullptr);
    if (!ok) {
        wprintf(u"Write Failed 1, buffSize: %d, error: %d\r\n", size, GetLastError());
        return Failed(GetLastError());
    }
    if (written < size) {
        wprintf(u"Write Failed, buffSize: %d, error: %d\r\n", size, GetLastError());
        return Failed(GetLastError());
    }
    return 0;
}

DWORD SimulatedRead(HANDLE file, BYTE* readBuffer, const BYTE* pattern, DWORD size, DWORD offset,
                    bool verbose) {
    if (verbose) wprintf(u"sim: %s %d %d\r\n", u"Read", size, offset);
    DWORD read = 0;
    BOOL ok = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
                  INVALID_SET_FILE_POINTER &&
              ReadFile(file, readBuffer + offset, size, &read, nullptr);
    if (!ok) {
        wprintf(u"Read Failed, buffSize: %d, read: %d, error: %d\r\n", size, read,
                GetLastError());
        return Failed(GetLastError());
    }
    if (read == 0 || !verbose) return 0;
    // Only the bytes read are compared: a read that ends at the end of the
    // file is no mismatch.
    if (CompareBuffersVerbose(readBuffer + offset, pattern + offset, read) != 0) {
        wprintf(u"ERROR: Buffer compare FAILED %d bytes\r\n", read);
        HexDump(readBuffer + offset, 512);
        HexDump(pattern + offset, 512);
        exit(0);
    }
    return 0;
}

// The test folder + a trace name; false (with the open failure line) when it
// does not fit.
bool TracePath(WCHAR* path, LPCWSTR folder, const WCHAR* name) {
    path[0] = 0;
    return AppendPath(path, folder) && AppendPath(path, name);
}

void FreeRecords(SimOperation* records, DWORD count) {
    for (DWORD i = 0; i < count; ++i) free(records[i].name);
    free(records);
}

// One replay of the records; 0 or the failing step's error.
DWORD ReplayOnce(const SimOperation* records, DWORD count, LPCWSTR folder, FileTable& table,
                 BYTE* readBuffer, BYTE* pattern, bool verbose) {
    WCHAR path[kPathChars] = {};
    WCHAR lastOpened[kPathChars] = {};
    for (DWORD i = 0; i < count; ++i) {
        const SimOperation& op = records[i];
        if (op.operation == kSimOpen) {
            if (!TracePath(path, folder, op.name)) {
                wprintf(u"%s%s: File Create failed::error: %d\r\n", folder, op.name,
                        ERROR_FILENAME_EXCED_RANGE);
                return ERROR_FILENAME_EXCED_RANGE;
            }
            CreateDirectoryPath(path, verbose);
            if (verbose) wprintf(u"sim: OpenFile %s\r\n", path);
            // An id opened again without a close: its old handle goes first,
            // or the new open of the same unshared file could never succeed.
            table.Close(op.fileId);
            HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_FLAG_NO_BUFFERING, nullptr);
            if (!Valid(h)) {
                DWORD error = Failed(GetLastError());
                wprintf(u"%s: File Create failed::error: %d\r\n", path, error);
                return error;
            }
            if (!table.Register(op.fileId, h)) CloseHandle(h);
            wcscpy(lastOpened, path);
        } else if (op.operation == kSimClose) {
            table.Close(op.fileId);
        } else if (op.size > 0) {
            const bool write = op.operation == kSimWrite;
            HANDLE h = table.Find(op.fileId);
            DWORD error = ERROR_INVALID_HANDLE;
            if (h)
                error = write ? SimulatedWrite(h, pattern, op.size, op.offset, verbose)
                              : SimulatedRead(h, readBuffer, pattern, op.size, op.offset, verbose);
            if (error) {
                wprintf(write ? u"Write Failed: %s\r\n   Error: %d\r\n"
                              : u"Read Failed: %s\r\n   Error: %d\r\n",
                        lastOpened, error);
                return error;
            }
        }
    }
    return 0;
}

}  // namespace

DWORD getSimulationFileNumEntries(LPCWSTR file) {
    TraceReader reader(file);
    if (!reader.opened()) {
        wprintf(u"Open %s FAILED: %d\r\n", file, GetLastError());
        return 0;
    }
    char* line = NewLine();
    if (!line) {
        wprintf(u"getSimulationFileNumEntries: Out of memory for read line \r\n");
        return 0;
    }
    DWORD lines = 0;
    for (;;) {
        TraceReader::Result r = reader.Next(line);
        if (r == TraceReader::kEnd || r == TraceReader::kError) break;
        ++lines;
    }
    free(line);
    return lines;
}

uint64_t ParseSimulationFile(LPCWSTR file, SimOperation* records, DWORD capacity, DWORD* count) {
    *count = 0;
    if (!records) {
        wprintf(u"Simulation pointer is NULL, processed %d", 0);
        return 0;
    }
    TraceReader reader(file);
    if (!reader.opened()) {
        wprintf(u"Open %s FAILED: %d\r\n", file, GetLastError());
        return 0;
    }
    char* line = NewLine();
    if (!line) {
        wprintf(u"Out of memory for read line \r\n");
        return 0;
    }
    uint64_t largest = 0;
    bool refused = false;
    for (DWORD number = 1; *count < capacity; ++number) {
        TraceReader::Result r = reader.Next(line);
        if (r == TraceReader::kEnd) break;
        if (r == TraceReader::kError) {
            wprintf(u"Read of %s FAILED: %d\r\n", file, GetLastError());
            refused = true;
            break;
        }
        if (r == TraceReader::kTooLong) {
            wprintf(u"Simulation line %d is longer than %d characters\r\n", number,
                    kSimLineChars);
            refused = true;
            break;
        }
        char* words[6];
        int n = SplitWords(line, words, 6);
        uint64_t operation = 0;
        // Lines of no operation the replay knows are skipped.
        if (n < 2 || !ParseNumber(words[1], 0xFFFFFFFFull, &operation) || operation > kSimClose)
            continue;
        SimOperation& op = records[*count];
        uint64_t size = 0, offset = 0;
        bool ok;
        switch (operation) {
            case kSimRead:
            case kSimWrite:
                ok = n >= 5 && ParseNumber(words[3], 0xFFFFFFFFull, &size) &&
                     ParseNumber(words[4], 0xFFFFFFFFull, &offset);
                break;
            case kSimOpen:
                ok = n >= 5 && SafeTraceName(words[4]);
                break;
            default:
                ok = n >= 3;
                break;
        }
        if (!ok) {
            wprintf(u"Simulation line %d can not be replayed: it needs %S\r\n", number,
                    operation == kSimOpen    ? "an id and a name \\dir\\file in the test folder"
                    : operation == kSimClose ? "an id"
                                             : "an id, a size and an offset in bytes");
            refused = true;
            break;
        }
        memset(&op, 0, sizeof op);
        op.operation = static_cast<DWORD>(operation);
        if (operation == kSimOpen) {
            CopyId(op.fileId, words[3]);
            int chars = MultiByteToWideChar(CP_ACP, 0, words[4], -1, nullptr, 0);
            op.name = chars > 0 ? static_cast<WCHAR*>(calloc(static_cast<size_t>(chars),
                                                               sizeof(WCHAR)))
                                : nullptr;
            if (!op.name) {
                wprintf(u"Out of memory for filename \r\n");
                break;
            }
            MultiByteToWideChar(CP_ACP, 0, words[4], -1, op.name, chars);
        } else {
            CopyId(op.fileId, words[2]);
            if (operation != kSimClose) {
                op.size = static_cast<DWORD>(size);
                op.offset = static_cast<DWORD>(offset);
                if (offset + size > largest) largest = offset + size;
            }
        }
        ++*count;
    }
    free(line);
    if (refused) return 0;
    wprintf(u"Found %d simulation entries\r\n", *count);
    return largest;
}

bool CreateDirectoryPath(LPCWSTR path, bool verbose) {
    // Components between backslashes; the first one (the volume) is kept,
    // the last one names the file.
    const WCHAR* start = path;
    while (*start == u'\\') ++start;
    const WCHAR* firstEnd = wcschr(start, u'\\');
    if (!firstEnd) return true;
    WCHAR directory[kPathChars] = {};
    for (const WCHAR* end = wcschr(firstEnd + 1, u'\\'); end; end = wcschr(end + 1, u'\\')) {
        size_t length = static_cast<size_t>(end - start);
        if (length + 2 > kPathChars) return false;
        directory[0] = u'\\';
        memcpy(directory + 1, start, length * sizeof(WCHAR));
        directory[length + 1] = 0;
        if (CreateDirectoryW(directory, nullptr)) {
            if (verbose) wprintf(u"Created Directory: %s\r\n", directory);
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        wprintf(u"CreateDirectoryPath failed: %d, for path: %s at \r\n\t%s\r\n", error, path,
                directory);
        return false;
    }
    return true;
}

DWORD CmdFilterTest(LPCWSTR simulationFile, LPCWSTR testDirectory, DWORD pages, DWORD loops,
                    bool verbose) {
    DWORD lines = getSimulationFileNumEntries(simulationFile);
    if (lines == 0) {
        wprintf(u"Simulation scan FAILED\r\n");
        return 0;
    }
    auto* slots = static_cast<SimFileHandle*>(calloc(lines, sizeof(SimFileHandle)));
    if (!slots) {
        wprintf(u"No memory for file access ids\r\n");
        return ERROR_OUTOFMEMORY;
    }
    auto* records = static_cast<SimOperation*>(calloc(lines, sizeof(SimOperation)));
    if (!records) {
        wprintf(u"No memory for file operation\r\n");
        free(slots);
        return ERROR_OUTOFMEMORY;
    }
    DWORD count = 0;
    uint64_t largest = ParseSimulationFile(simulationFile, records, lines, &count);
    if (count == 0 || largest == 0) {
        wprintf(u"Failed to get operations from simulation file\r\n");
        FreeRecords(records, count);
        free(slots);
        return 0;
    }
    const uint64_t wanted = largest + 4096;
    // Sizes printed whole: a trace may reach past what 32 bits of them hold.
    wprintf(u"Largest File size found is: %I64u\r\n", wanted);
    // Beyond the cap the two buffers are not asked for: they would not be had.
    BYTE* readBuffer = largest <= kSimMaxExtent ? PageBuffer(wanted) : nullptr;
    BYTE* pattern = nullptr;
    DWORD result = 0;
    if (!readBuffer) {
        wprintf(u"Failed to get read buffer memory: %I64u bytes\r\n", wanted);
        result = ERROR_OUTOFMEMORY;
    } else if (!(pattern = PageBuffer(wanted))) {
        wprintf(u"Failed to get write buffer memory: %I64u bytes\r\n", wanted);
        result = ERROR_OUTOFMEMORY;
    }
    FileTable table(slots, lines);
    uint64_t totalTicks = 0;
    for (DWORD loop = 0; result == 0 && loop < loops; ++loop) {
        DWORD* words = reinterpret_cast<DWORD*>(pattern);
        for (uint64_t w = 0; w < wanted / 4; ++w) words[w] = static_cast<DWORD>(w % 65536);
        memset(readBuffer, 0, wanted);
        WCHAR path[kPathChars];
        for (DWORD i = 0; i < count; ++i)
            if (records[i].operation == kSimOpen && TracePath(path, testDirectory, records[i].name))
                DeleteFileW(path);
        DWORD start = GetTickCount();
        result = ReplayOnce(records, count, testDirectory, table, readBuffer, pattern, verbose);
        totalTicks += GetTickCount() - start;
        if (result) break;
        if (loop % 100 == 0) wprintf(u"Finished loop %d of %d\r\n", loop, loops);
        wprintf(u"Finished loop %d, in %d ticks, %d seconds\r\n", loop,
                static_cast<DWORD>(totalTicks), static_cast<DWORD>(totalTicks / 1000));
    }
    if (result == 0) {
        // Pages per minute over the replays' own time; a run inside one tick
        // counts as one tick.
        uint64_t ppm = static_cast<uint64_t>(pages) * loops * 60000 / (totalTicks ? totalTicks : 1);
        wprintf(u"PPM reports as: %d\r\n", static_cast<DWORD>(ppm > 0x7FFFFFFF ? 0x7FFFFFFF : ppm));
        wprintf(u"***********   Finished    *************\r\n");
    }
    // Every file the trace left open is closed (not only the last one used);
    // the files stay in the folder.
    table.CloseAll();
    free(pattern);
    free(readBuffer);
    FreeRecords(records, count);
    free(slots);
    return result;
}

TEMBRAK_HANDLER(CmdFileSimulation) {
    if (argc < 7) {
        PrintLine(u"\r\n%s <Path to simulation file> <Path to test directory> <number of pages in "
                  u"simulation> <number of loops> <verbose> \r\n",
                  argv[1]);
        PrintLine(u"%s \\simFile.txt \\Customer 25 1 y \r\n", argv[1]);
        PrintLine(u"  -- If doing performance set verbose to no\r\n");
        return 0;
    }
    long pages = wcstol(argv[4], nullptr, 10);
    long loops = wcstol(argv[5], nullptr, 10);
    // A negative count would run for ever: it is refused like 0.
    if (pages <= 0) {
        PrintLine(u"numPages needs to be > 0\r\n");
        return 1;
    }
    if (loops <= 0) {
        PrintLine(u"numLoops needs to be > 0\r\n");
        return 1;
    }
    bool verbose = _wcsicmp(argv[6], u"yes") == 0 || _wcsicmp(argv[6], u"y") == 0;
    CmdGetHealth(name, argc, argv);
    DWORD result = CmdFilterTest(argv[2], argv[3], static_cast<DWORD>(pages),
                                 static_cast<DWORD>(loops), verbose);
    CmdGetHealth(name, argc, argv);
    return ReportResult(u"\r\nCould not open drive %s\r\n\r\n",
                        u"\r\nCmdFilterTest returned %d\r\n\r\n", argv[2], result);
}
