// File write/read verification tests: RandWriteReadTest, SeqWriteReadTest,
// FileAccessTest and TimedTest. In the first three every 32-bit word of the
// file holds its own word index.
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The test generator: one process-wide state, 23-bit draws.
UINT32 g_state = 0;
UINT32 Draw() {
    g_state = g_state * 1103515245u + 12345u;
    return g_state & 0x7FFFFF;
}
// A draw scaled into a range, the product kept to 32 bits.
UINT32 Scale(UINT32 d, UINT32 range) { return static_cast<UINT32>(d * range) / 0x7FFFFF; }

constexpr DWORD kMaxWrites = 8192;
UINT32 g_writeOrder[kMaxWrites];

void ShuffleWords(UINT32* table, UINT32 n) {
    if (n <= 1) return;
    for (UINT32 i = n - 1; i >= 1; --i) {
        UINT32 m = i + 1;
        UINT32 d;
        do {
            d = Draw();
        } while (d > 0x7FFFFE - (0x7FFFFF % m));
        UINT32 j = d % m;
        UINT32 t = table[i];
        table[i] = table[j];
        table[j] = t;
    }
}

void FillIndexes(UINT32* words, UINT32 count, UINT32 first) {
    for (UINT32 i = 0; i < count; ++i) words[i] = first + i;
}

// The first word that does not hold its index, or count when all do.
UINT32 FirstMisread(const UINT32* words, UINT32 count, UINT32 first) {
    for (UINT32 i = 0; i < count; ++i)
        if (words[i] != first + i) return i;
    return count;
}

bool SeekWords(HANDLE h, ULONGLONG words, DWORD method = FILE_BEGIN) {
    ULONGLONG bytes = words * 4;
    LONG high = static_cast<LONG>(bytes >> 32);
    DWORD low = SetFilePointer(h, static_cast<LONG>(bytes), &high, method);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// Zero-filled word buffers, freed when they go; any that is missing is null.
struct Words {
    UINT32* p = nullptr;
    explicit Words(ULONGLONG count) {
        p = count * 4 > 0x7FFFFFFF ? nullptr
                                   : static_cast<UINT32*>(calloc(1, count ? count * 4 : 4));
    }
    ~Words() { free(p); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
};

HANDLE CreateForWriting(LPCWSTR name) {
    return CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
HANDLE OpenForReading(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

DWORD RandWriteReadTest(LPCWSTR path, UINT32 seed) {
    wprintf(u"Running RandWriteReadTest \r\n");
    memset(g_writeOrder, 0, sizeof(g_writeOrder));
    if (seed == 0) {
        SYSTEMTIME t;
        GetSystemTime(&t);
        UINT32 s = t.wSecond ? t.wSecond : 1, m = t.wMinute ? t.wMinute : 1;
        UINT32 h = t.wHour ? t.wHour : 1, d = t.wDay ? t.wDay : 1;
        seed = s * m * h * d;
        wprintf(u"Using seed 0x%x second = %d minute = %d hour = %d day = %d\r\n", seed, s, m, h, d);
    } else {
        wprintf(u"Using inputted seed 0x%x\r\n", seed);
    }
    g_state = seed;
    const UINT32 fileSize = Draw();
    // A file of fewer words than its head leaves no chunks to write.
    if (fileSize < 2) {
        wprintf(u"RandWriteReadTest: seed 0x%x gives a file of %d words, too small to test\r\n",
                seed, fileSize);
        return ERROR_OUTOFMEMORY;
    }
    const UINT32 offset = Scale(Draw(), fileSize - 1);
    FileHandle file(CreateForWriting(path));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    if (!SeekWords(file.get(), fileSize)) {
        wprintf(u"RandWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    if (!SetEndOfFile(file.get())) {
        wprintf(u"RandWriteReadTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    UINT32 numWrites = Scale(Draw(), kMaxWrites) + 100;
    if (numWrites > fileSize - offset) numWrites = fileSize - offset;
    const UINT32 writeSize = (fileSize - offset) / numWrites;
    const UINT32 leftover = fileSize - numWrites * writeSize - offset;
    Words chunk(writeSize), head(offset), rest(leftover), whole(fileSize);
    if (!chunk.p || !head.p || !rest.p || !whole.p) {
        wprintf(u"Buffer allocation failure \r\n");
        return ERROR_OUTOFMEMORY;
    }
    for (UINT32 i = 0; i < numWrites; ++i) g_writeOrder[i] = i;
    if (numWrites >= 2) ShuffleWords(g_writeOrder, numWrites);
    wprintf(u"RandWriteReadTest: fileSize = %d, offset = %d, numWrites = %d, writeSize = %d, "
            u"leftover = %d \r\n",
            fileSize, offset, numWrites, writeSize, leftover);
    for (UINT32 w = 0; w < numWrites; ++w) {
        UINT32 k = 0;
        while (g_writeOrder[k] != w) ++k;
        UINT32 start = offset + k * writeSize;
        SeekWords(file.get(), start);
        FillIndexes(chunk.p, writeSize, start);
        DWORD written = 0;
        BOOL rc = WriteFile(file.get(), chunk.p, writeSize * 4, &written, nullptr);
        if (written != writeSize * 4) {
            wprintf(u"Write Failed, rc = %d, writeSize: %d, error: %d\r\n", rc, writeSize,
                    GetLastError());
            return static_cast<DWORD>(-1);
        }
    }
    SeekWords(file.get(), 0);
    FillIndexes(head.p, offset, 0);
    DWORD written = 0;
    BOOL rc = WriteFile(file.get(), head.p, offset * 4, &written, nullptr);
    if (written != offset * 4) {
        wprintf(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", rc, offset, GetLastError());
        return static_cast<DWORD>(-1);
    }
    SeekWords(file.get(), fileSize - leftover);
    FillIndexes(rest.p, leftover, fileSize - leftover);
    rc = WriteFile(file.get(), rest.p, leftover * 4, &written, nullptr);
    if (written != leftover * 4)
        wprintf(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", rc, fileSize - leftover,
                GetLastError());
    file.Close();
    file.Reset(OpenForReading(path));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    SeekWords(file.get(), 0);
    DWORD got = 0;
    ReadFile(file.get(), whole.p, fileSize * 4, &got, nullptr);
    if (got == 0) {
        wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", fileSize, GetLastError());
        return static_cast<DWORD>(-1);
    }
    // Every word of the file: what a short read left out reads as a misread.
    UINT32 bad = FirstMisread(whole.p, fileSize, 0);
    if (bad < fileSize) {
        wprintf(u"Sequential Misread i = %d and buffer[i] = %d\r\n", bad, whole.p[bad]);
        return static_cast<DWORD>(-1);
    }
    file.Close();
    file.Reset(OpenForReading(path));
    for (int iteration = 0; iteration < 1000; ++iteration) {
        UINT32 address = Scale(Draw(), fileSize - 1);
        UINT32 length = Scale(Draw(), fileSize - address);
        if (length == 0) continue;
        Words piece(length);
        if (!piece.p) {
            wprintf(u"Buffer allocation failure \r\n");
            return ERROR_OUTOFMEMORY;
        }
        SeekWords(file.get(), address);
        got = 0;
        ReadFile(file.get(), piece.p, length * 4, &got, nullptr);
        if (got == length * 4)
            wprintf(u"Read bytes SUCCESSFULL\r\n");
        else
            wprintf(u"%s Failed, buffSize: %d, bytesRead: %d, error: %d\r\n", u"Read", length, got,
                    GetLastError());
        // Every word of the piece, also after a short read.
        bad = FirstMisread(piece.p, length, address);
        if (bad < length) {
            wprintf(u"Random read Misread.  iteration = %d, j = %d, readAddress + j = %d and "
                    u"buffer[j] = %d\r\n",
                    iteration, bad, address + bad, piece.p[bad]);
            return static_cast<DWORD>(-1);
        }
    }
    wprintf(u"RandWriteReadTest Passed.  \r\n");
    file.Close();
    DeleteFileW(path);
    return 0;
}

// One file of `words` words: sized, written, read back and checked. False
// after printing the failing step (preceded by `context` when given).
bool SeqFile(LPCWSTR path, UINT32 words, const WCHAR* context, DWORD contextBytes) {
    constexpr UINT32 kPiece = 8388608;  // 32 MiB
    auto note = [&]() {
        if (context) wprintf(context, contextBytes);
    };
    FileHandle file(CreateForWriting(path));
    if (!file.valid()) {
        note();
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return false;
    }
    if (!SeekWords(file.get(), words)) {
        note();
        wprintf(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n", GetLastError());
        return false;
    }
    if (!SetEndOfFile(file.get())) {
        note();
        wprintf(u"SeqWriteReadTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", GetLastError());
        return false;
    }
    UINT32 piece = words < kPiece ? words : kPiece;
    Words out(piece), in(piece);
    if (!out.p || !in.p) {
        wprintf(u"Buffer allocation failure \r\n");
        return false;
    }
    for (UINT32 at = 0; at < words || at == 0; at += piece) {
        UINT32 n = words - at < piece ? words - at : piece;
        if (!SeekWords(file.get(), at)) {
            note();
            wprintf(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n",
                    GetLastError());
            return false;
        }
        FillIndexes(out.p, n, at);
        DWORD written = 0;
        BOOL rc = WriteFile(file.get(), out.p, n * 4, &written, nullptr);
        if (written != n * 4) {
            wprintf(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", rc, words, GetLastError());
            return false;
        }
        if (words == 0) break;
    }
    file.Close();
    file.Reset(OpenForReading(path));
    if (!file.valid()) {
        note();
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return false;
    }
    for (UINT32 at = 0; at < words; at += piece) {
        UINT32 n = words - at < piece ? words - at : piece;
        if (!SeekWords(file.get(), at)) {
            if (context) wprintf(u"Running with fileSize = %d bytes, position = %d\r\n",
                                 contextBytes, at * 4);
            wprintf(u"SeqWriteReadTest: SetFilePointer FinalFile Failed! rc: %d\r\n",
                    GetLastError());
            return false;
        }
        DWORD got = 0;
        ReadFile(file.get(), in.p, n * 4, &got, nullptr);
        if (got == 0) {
            wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", words, GetLastError());
            return false;
        }
        UINT32 bad = FirstMisread(in.p, got / 4 < n ? got / 4 : n, at);
        if (bad < n) {
            if (context)
                wprintf(u"Running with fileSize = %d bytes, amountLeft = %d\r\n", contextBytes,
                        words - at);
            wprintf(u"Sequential Misread i = %d and buffer[i] = %d\r\n", at + bad,
                    bad < got / 4 ? in.p[bad] : 0);
            return false;
        }
    }
    return true;
}

DWORD SeqWriteReadTest(LPCWSTR folder, LPCWSTR path) {
    wprintf(u"Running SeqWriteReadTest. \r\n");
    wprintf(u"Create, write then read a file of every size from 1 UINT32 to 16896 UINT32 (this "
            u"will take minutes) \r\n");
    struct Delete {
        LPCWSTR p;
        ~Delete() { DeleteFileW(p); }
    } deleteAtEnd{path};
    for (UINT32 n = 1; n <= 16896; ++n)
        if (!SeqFile(path, n, nullptr, 0)) return 1;
    wprintf(u"Creating, writing and reading a 135KB file \r\n");
    if (!SeqFile(path, 34560, nullptr, 0)) return 1;
    ULARGE_INTEGER caller, total, free;
    DWORD available = 0;
    if (GetDiskFreeSpaceExW(folder, &caller, &total, &free)) available = caller.LowPart;
    UINT32 words = available > 0x7FFFFFFC ? 0x1FFFFFFF : available / 4;
    wprintf(u"Creating, writing and reading a %d byte file (this will take minutes)\r\n", words * 4);
    if (!SeqFile(path, words, u"Running with fileSize = %d bytes\r\n", words * 4)) return 1;
    wprintf(u"SeqWriteReadTest passed. \r\n");
    return 0;
}

DWORD FileAccessTest(LPCWSTR path) {
    constexpr UINT32 kWords = 8388608;
    constexpr LONG kBytes = 32 << 20;
    wprintf(u"Running FileAccessTest. \r\n");
    Words out(kWords);
    if (!out.p) return 0;
    FileHandle file(CreateForWriting(path));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return 0;
    }
    if (!SeekWords(file.get(), kWords)) {
        wprintf(u"FileAccessTest: SetFilePointer FinalFile Failed! rc: %d\r\n", GetLastError());
        return 0;
    }
    if (!SetEndOfFile(file.get())) {
        wprintf(u"FileAccessTest: SetEndOfFile FinalFile Failed: rc: %d\r\n", GetLastError());
        return 0;
    }
    if (SetFilePointer(file.get(), -kBytes, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
        wprintf(u"FileAccessTest: SetFilePointer FinalFile Failed! rc: %d\r\n", GetLastError());
        return 0;
    }
    FillIndexes(out.p, kWords, 0);
    DWORD written = 0;
    BOOL rc = WriteFile(file.get(), out.p, kBytes, &written, nullptr);
    if (written != static_cast<DWORD>(kBytes)) {
        wprintf(u"Write Failed, rc = %d, offset: %d, error: %d\r\n", rc, kWords, GetLastError());
        return 0;
    }
    Words in(kWords);
    if (!in.p) return 0;
    file.Close();
    file.Reset(OpenForReading(path));
    if (!file.valid()) {
        wprintf(u"Open file failed::error: %d\r\n", GetLastError());
        return 0;
    }
    SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT);
    DWORD got = 0;
    ReadFile(file.get(), in.p, kBytes, &got, nullptr);
    if (got == 0) {
        wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", u"Read", kWords, GetLastError());
        return 0;
    }
    UINT32 bad = FirstMisread(in.p, kWords, 0);
    if (bad < kWords) {
        wprintf(u"Sequential Misread i = %d and buffer[i] = %d\r\n", bad, in.p[bad]);
        return 0;
    }
    wprintf(u"FileAccessTest passed. \r\n");
    file.Close();
    DeleteFileW(path);
    return 0;
}

// One pass of TimedTest: five files of 5 MiB written, read and compared.
DWORD TimedPass(LPCWSTR folder) {
    constexpr DWORD kBytes = 5242880;
    HeapBuffer written(kBytes), readBack(kBytes);
    BYTE* out = written.get();
    BYTE* in = readBack.get();
    if (!out || !in) return ERROR_OUTOFMEMORY;
    FillRandomRuns(out, kBytes);
    for (DWORD i = 0; i < 5; ++i) {
        WCHAR name[kPathChars] = {};
        if (!AppendPath(name, folder) || !AppendPath(name, u"\\File") || !AppendNumber(name, i))
            return 206;
        FileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            DWORD error = GetLastError();
            wprintf(u"File create failed for %s, Error: %ld", name, error);
            return error;
        }
        wprintf(u"Writing %d bytes to File: %s\r\n", kBytes, name);
        DWORD moved = 0;
        BOOL rc = WriteFile(file.get(), out, kBytes, &moved, nullptr);
        wprintf(u"write returned: rc: %d, bytes: %d\r\n", rc, moved);
        if (moved == 0) {
            DWORD error = GetLastError();
            wprintf(u"Write Failed: %s, error: %ld, loop: %d\r\n", name, error, i + 1);
            return error;
        }
        if (!rc) {
            DWORD error = GetLastError();
            wprintf(u"Write Failed, error: %d\r\n", error);
            return error;
        }
        wprintf(u"Reading %d bytes from File: %s\r\n", kBytes, name);
        SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
        rc = ReadFile(file.get(), in, kBytes, &moved, nullptr);
        wprintf(u"read returned: rc: %d, bytes: %d\r\n", rc, moved);
        if (moved == 0) {
            DWORD error = GetLastError();
            wprintf(u"Read Failed: %s, error: %ld, loop: %d\r\n", name, error, i + 1);
            return error ? error : ERROR_HANDLE_EOF;
        }
        if (!rc) {
            DWORD error = GetLastError();
            wprintf(u"Read Failed, error: %d\r\n", error);
            return error;
        }
        int compared = CompareBuffersVerbose(out, in, kBytes);
        if (compared != 0) {
            wprintf(u"CompareBuffers failed -- Got data corruption\r\n");
            return static_cast<DWORD>(compared);
        }
    }
    return 0;
}

DWORD TimedTest(LPCWSTR folder, LPCWSTR minutesText, ULONGLONG minutes) {
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
        wprintf(u"%s partition does not exist!\r\n", folder);
        return static_cast<DWORD>(-1);
    }
    wprintf(u"Using %s directory to write/read tests for %s minutes\r\n", folder, minutesText);
    SYSTEMTIME t;
    GetLocalTime(&t);
    wprintf(u"Test start time is: %02d:%02d\r\n", t.wHour, t.wMinute);
    // Elapsed time in 64 bits from the 32-bit tick count, across its wraps.
    const ULONGLONG duration = minutes * 60000;
    constexpr ULONGLONG kReportEvery = 300000;
    DWORD last = GetTickCount();
    ULONGLONG elapsed = 0, nextReport = kReportEvery;
    do {
        DWORD result = TimedPass(folder);
        if (result != 0) {
            GetLocalTime(&t);
            wprintf(u">>>>>>>>>   Test Failed at: %02d:%02d\r\n", t.wHour, t.wMinute);
            return result;
        }
        DWORD now = GetTickCount();
        elapsed += static_cast<DWORD>(now - last);
        last = now;
        if (elapsed >= nextReport) {
            GetLocalTime(&t);
            wprintf(u"Test running, current time:  %02d:%02d\r\n", t.wHour, t.wMinute);
            nextReport = elapsed + kReportEvery;
        }
    } while (elapsed < duration);
    GetLocalTime(&t);
    wprintf(u"Test Successfully finished at: %02d:%02d\r\n", t.wHour, t.wMinute);
    return 0;
}

// A whole decimal number, or false after saying it is none.
bool ParseNumber(LPCWSTR text, const WCHAR* what, long* value) {
    WCHAR* end = nullptr;
    long v = wcstol(text, &end, 10);
    if (end == text || *end != 0) {
        PrintLine(u"\r\nThe %s \"%s\" is not a decimal number\r\n", what, text);
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

TEMBRAK_HANDLER(CmdRandWriteReadTest) {
    if (argc != 5) {
        PrintLine(u"RandWriteReadTest <Path Name> <filename> <seed or 0>\r\n\texample: "
                  u"RandWriteReadTest \\Customer RandFile 88\r\n");
        PrintLine(u"  If seed is 0, test will generate a random seed\r\r");
        return 0;
    }
    // As the device reads it: the leading decimal digits, so "0x58" is 0, a
    // random seed.
    const long seed = wcstol(argv[4], nullptr, 10);
    WCHAR path[kPathChars];
    if (!FileInFolder(path, argv[2], argv[3])) return 0;
    if (seed != 0) PrintLine(u"\r\nSeed interger value = %x \r\n\r\n", seed);
    return static_cast<int32_t>(RandWriteReadTest(path, static_cast<UINT32>(seed)));
}

TEMBRAK_HANDLER(CmdSeqWriteReadTest) {
    if (argc != 4) {
        PrintLine(u"SeqWriteReadTest <Path Name> <filename>\r\n\texample: RandWriteReadTest "
                  u"\\Customer SeqFile\r\n");
        return 0;
    }
    WCHAR path[kPathChars];
    if (!FileInFolder(path, argv[2], argv[3])) return 0;
    return static_cast<int32_t>(SeqWriteReadTest(argv[2], path));
}

TEMBRAK_HANDLER(CmdFileAccessTest) {
    if (argc != 4) {
        PrintLine(u"FileAccessTest <Path Name> <filename>\r\n\texample: FileAccessTest \\Customer "
                  u"AccessFile\r\n");
        return 0;
    }
    WCHAR path[kPathChars];
    if (!FileInFolder(path, argv[2], argv[3])) return 0;
    return static_cast<int32_t>(FileAccessTest(path));
}

TEMBRAK_HANDLER(CmdTimedTest) {
    if (argc < 4) {
        PrintLine(u"%s <Directory> <Number of minutes to run>\r\n", name);
        PrintLine(u"%s \\Customer 10\r\n", name);
        return 0;
    }
    long minutes = 0;
    if (!ParseNumber(argv[3], u"minute count", &minutes)) return 0;
    if (minutes < 0) {
        PrintLine(u"\r\nThe minute count cannot be negative: %s\r\n", argv[3]);
        return 0;
    }
    return static_cast<int32_t>(TimedTest(argv[2], argv[3], static_cast<ULONGLONG>(minutes)));
}
