// File attribute and alignment tests: FileCompare, OddFile and
// OddFileBuffers, over the four open modes (normal, no buffering,
// write-through, both).
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "file_helpers.h"
#include "print_line.h"
#include "sectors.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kNoBuff = FILE_FLAG_NO_BUFFERING;
constexpr DWORD kWriteThrough = FILE_FLAG_WRITE_THROUGH;
constexpr DWORD kBoth = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH;

// A buffer of the tests, its bytes as `p`.
struct Buffer {
    HeapBuffer heap;
    BYTE* p;
    explicit Buffer(size_t n) : heap(n), p(heap.get()) {}
};

DWORD CmdBuffCompare(LPCWSTR directory) {
    constexpr DWORD kBytes = 3u << 20;
    constexpr DWORD kWrite = 512;
    DWORD attributes = GetFileAttributesW(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        wprintf(u"CmdBuffCompare GetFileAttributesEx FAILED: %ld\r\n", GetLastError());
        return 0;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        wprintf(u"CmdBuffCompare:  this is not a directory\r\n");
        return 0;
    }
    Buffer readBuffer(kBytes);
    if (!readBuffer.p) {
        wprintf(u"Create/Read memory allocation of pBuffRead FAILED\r\n");
        return 0;
    }
    Buffer writeBuffer(kBytes);
    if (!writeBuffer.p) {
        wprintf(u"Create/Read memory allocation of pBuffWrite FAILED\r\n");
        return 0;
    }
    WCHAR folder[kPathChars] = {};
    WCHAR file[kPathChars] = {};
    size_t n = wcslen(directory);
    bool slash = n > 0 && directory[n - 1] == u'\\';
    if (!AppendPath(folder, directory) || (!slash && !AppendPath(folder, u"\\")) ||
        !AppendPath(folder, u"TestDir12345") || !AppendPath(file, folder) ||
        !AppendPath(file, u"\\TempFile.txt")) {
        wprintf(u"CmdBuffCompare: the path %s is too long\r\n", directory);
        return 0;
    }
    struct Mode {
        const WCHAR* createHeading;
        DWORD flags;
    };
    static const Mode kCreates[] = {{u"\r\n  CreateNoBuff\r\n", kNoBuff},
                                    {u"\r\n  CreateWriteThrough\r\n", kWriteThrough},
                                    {u"\r\n  CreateNoBuff with WriteThrough\r\n", kBoth},
                                    {u"\r\n  CreateNormalFile\r\n", FILE_ATTRIBUTE_NORMAL}};
    struct ReadTest {
        const WCHAR* heading;
        const WCHAR* failure;
        DWORD flags;
    };
    static const ReadTest kReads[] = {
        {u"    NoBuff Tests: ", u"NoBuff test failed, ERROR: %d\r\n", kNoBuff},
        {u"    WriteThrough Tests: ", u"WriteThrough test failed, ERROR: %d\r\n", kWriteThrough},
        {u"    NoBuff with WriteThrough Tests: ",
         u"NoBuff with WriteThrough test failed, ERROR: %d\r\n", kBoth},
        {u"    Normal Tests: ", u"Normal test failed, ERROR: %d\r\n", FILE_ATTRIBUTE_NORMAL}};
    DWORD result = 0;
    for (const Mode& create : kCreates) {
        wprintf(create.createHeading);
        if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            wprintf(u"Failed to create directory, ERROR: %d\r\n", GetLastError());
            return 0;
        }
        FileHandle h(CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 create.flags, nullptr));
        if (!h.valid()) {
            wprintf(u"\r\nERROR: %d, Failed to create %s\r\n", GetLastError(), file);
            return 0;
        }
        FillRandomRuns(writeBuffer.p, kBytes);
        for (DWORD at = 0; at < kBytes; at += kWrite) {
            DWORD written = 0;
            if (!WriteFile(h.get(), writeBuffer.p + at, kWrite, &written, nullptr) ||
                written != kWrite) {
                wprintf(u"\r\nWrite failed, ERROR: %d\r\n", GetLastError());
                return 0;
            }
        }
        h.Close();
        for (const ReadTest& test : kReads) {
            wprintf(test.heading);
            memset(readBuffer.p, 0, kBytes);
            FileHandle r(CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     test.flags, nullptr));
            DWORD got = 0;
            if (!r.valid() || !ReadFile(r.get(), readBuffer.p, kBytes, &got, nullptr)) {
                wprintf(test.failure, GetLastError());
                result = 0;
                continue;
            }
            result = 1;
            CompareBuffersVerbose(writeBuffer.p, readBuffer.p, kBytes);
        }
        DeleteFileW(file);
        RemoveDirectoryW(folder);
    }
    return result;
}

constexpr DWORD kOddSizes[5] = {1048565, 1083577, 524359, 4227065, 3145731};
constexpr DWORD kOddBuffer = 4227072;
constexpr DWORD kOddChunk = 32 * 1024;

// The %ld columns of the tables hold 32 bits.
LONG Column(ULONGLONG rate) { return rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(rate); }

// One half of OddFile: each size written, flushed out of the cache by the
// flush file, read back and compared. 0, or the error of a flush file that
// could not be made.
DWORD OddFileHalf(LPCWSTR base, LPCWSTR flushName, DWORD flags, bool checkFlush, BYTE* out,
                  BYTE* in, ULONGLONG* readRates, ULONGLONG* writeRates) {
    for (int i = 0; i < 5; ++i) {
        WCHAR name[kPathChars] = {};
        if (!AppendPath(name, base) || !AppendNumber(name, kOddSizes[i])) break;
        memset(in, 0, kOddBuffer);
        if (!TimedFileTransfer(name, out, kOddSizes[i], CREATE_ALWAYS, flags, kOddChunk, 1,
                               &writeRates[i])) {
            wprintf(u"Write to %s, failed\n", name);
            break;
        }
        FileHandle flush(CreateFileW(flushName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!flush.valid()) {
            DWORD error = GetLastError();
            wprintf(u"File Create failed for %s, error: %d\r\n", flushName, error);
            return error;
        }
        DWORD written = 0;
        if (!WriteFile(flush.get(), out, kOddBuffer, &written, nullptr) || written != kOddBuffer)
            if (checkFlush)
                wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", u"Write", kOddBuffer,
                        GetLastError());
        flush.Close();
        if (!TimedFileTransfer(name, in, kOddSizes[i], OPEN_EXISTING, flags, kOddChunk, -1,
                               &readRates[i])) {
            wprintf(u"Read to %s, failed\n", name);
            break;
        }
        CompareBuffersVerbose(out, in, kOddSizes[i]);
    }
    return 0;
}

DWORD CmdOddFileAccess(LPCWSTR directory) {
    WCHAR normal[kPathChars] = {}, unbuffered[kPathChars] = {}, flush[kPathChars] = {};
    if (!AppendPath(normal, directory) || !AppendPath(normal, u"\\DefaultFile") ||
        !AppendPath(unbuffered, directory) || !AppendPath(unbuffered, u"\\NoBuffering") ||
        !AppendPath(flush, directory) || !AppendPath(flush, u"\\FlushCache") ||
        wcslen(normal) + 8 >= kPathChars || wcslen(unbuffered) + 8 >= kPathChars) {
        wprintf(u"CmdOddFileAccess: the path %s is too long\r\n", directory);
        return 206;
    }
    Buffer out(kOddBuffer), in(kOddBuffer);
    if (!out.p || !in.p) return ERROR_OUTOFMEMORY;
    for (DWORD i = 0; i < kOddBuffer; ++i) out.p[i] = static_cast<BYTE>(i % 256);
    const DWORD* s = kOddSizes;
    wprintf(u"Odd File access Test\r\n");
    wprintf(u"Default File Attributes Performance Test, with 32KB buffer\r\n");
    wprintf(u"File Size     %9ld     %9ld     %9ld     %9ld     %9ld\n", s[0], s[1], s[2], s[3], s[4]);
    ULONGLONG readRates[5] = {}, writeRates[5] = {};
    if (DWORD e = OddFileHalf(normal, flush, FILE_ATTRIBUTE_NORMAL, false, out.p, in.p, readRates,
                              writeRates))
        return e;
    const ULONGLONG* r = readRates;
    const ULONGLONG* w = writeRates;
    wprintf(u"ReadBPS       %9ld     %9ld     %9ld     %9ld     %9ld\n", Column(r[0]), Column(r[1]),
            Column(r[2]), Column(r[3]), Column(r[4]));
    wprintf(u"WriteBPS      %9ld     %9ld     %9ld     %9ld     %9ld\n", Column(w[0]), Column(w[1]),
            Column(w[2]), Column(w[3]), Column(w[4]));
    wprintf(u"\nNoBuffering File Attributes Performance Test, with 32KB buffer\r\n");
    wprintf(u"File Size    %9ld     %9ld     %9ld     %9ld     %9ld\n", s[0], s[1], s[2], s[3], s[4]);
    memset(readRates, 0, sizeof(readRates));
    memset(writeRates, 0, sizeof(writeRates));
    if (DWORD e = OddFileHalf(unbuffered, flush, FILE_FLAG_NO_BUFFERING, true, out.p, in.p,
                              readRates, writeRates))
        return e;
    wprintf(u"Read BPS     %9ld     %9ld     %9ld     %9ld     %9ld\n", Column(r[0]), Column(r[1]),
            Column(r[2]), Column(r[3]), Column(r[4]));
    wprintf(u"WriteBPS     %9ld     %9ld     %9ld     %9ld     %9ld\n", Column(w[0]), Column(w[1]),
            Column(w[2]), Column(w[3]), Column(w[4]));
    return 1;
}

// One case of OddFileBuffers: 1 when the data came back as written.
DWORD OddBufferCase(DWORD flags, DWORD writeOffset, DWORD readOffset, DWORD size) {
    const WCHAR* name = u"\\Customer\\Temp\\TestFile";
    Buffer out(static_cast<size_t>(writeOffset) + size);
    Buffer in(static_cast<size_t>(readOffset) + size);
    if (!out.p || !in.p) {
        wprintf(u"LocalAlloc failed for %s, error: %d\r\n", name, GetLastError());
        return 0;
    }
    FileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                flags, nullptr));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", name, GetLastError());
        return 0;
    }
    memset(out.p, 'H', static_cast<size_t>(writeOffset) + size);
    DWORD moved = 0;
    if (!WriteFile(file.get(), out.p + writeOffset, size, &moved, nullptr) || moved != size) {
        wprintf(u"Write Failed: %s, bytesWritten: %d, Error=0x%08x\r\n", name, moved, GetLastError());
        return 0;
    }
    file.Close();
    file.Reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                           nullptr));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", name, GetLastError());
        return 0;
    }
    memset(in.p, 0, static_cast<size_t>(readOffset) + size);
    moved = 0;
    if (!ReadFile(file.get(), in.p + readOffset, size, &moved, nullptr) || moved != size) {
        wprintf(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", name, moved, GetLastError());
        return 0;
    }
    file.Close();
    int at = CompareBuffersVerbose(out.p + writeOffset, in.p + readOffset, size);
    if (at != 0) {
        wprintf(u"Compare buffers failed at offset:%d\r\n", at < 0 ? 0 : at);
        return 0;
    }
    return 1;
}

DWORD OddFileBuffers(DWORD sizeMb) {
    static const WCHAR* const kHeadings[16] = {
        u"==>Testing aligned read/write file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n",
        u"==>Testing unaligned read/write file access with file attrs = FILE_ATTRIBUTE_NORMAL\r\n",
        u"==>Testing aligned write and unaligned read file access with file attrs = "
        u"FILE_ATTRIBUTE_NORMAL\r\n",
        u"==>Testing unaligned write and aligned read file access with file attrs = "
        u"FILE_ATTRIBUTE_NORMAL\r\n",
        u"==>Testing aligned file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n",
        u"==>Testing unaligned file access with file attrs = FILE_FLAG_NO_BUFFERING\r\n",
        u"==>Testing aligned write and unaligned read file access with file attrs = "
        u"FILE_FLAG_NO_BUFFERING\r\n",
        u"==>Testing unaligned write and aligned read file access with file attrs = "
        u"FILE_FLAG_NO_BUFFERING\r\n",
        u"==>Testing aligned file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n",
        u"==>Testing unaligned file access with file attrs = FILE_FLAG_WRITE_THROUGH\r\n",
        u"==>Testing aligned write and unaligned read file access with file attrs = "
        u"FILE_FLAG_WRITE_THROUGH\r\n",
        u"==>Testing unaligned write and aligned read file access with file attrs = "
        u"FILE_FLAG_WRITE_THROUGH\r\n",
        u"==>Testing aligned file access with file attrs = "
        u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n",
        u"==>Testing unaligned file access with file attrs = "
        u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n",
        u"==>Testing aligned write and unaligned read file access with file attrs = "
        u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n",
        u"==>Testing unaligned write and aligned read file access with file attrs = "
        u"(FILE_FLAG_NO_BUFFERING|FILE_FLAG_WRITE_THROUGH)\r\n",
    };
    static const DWORD kModes[4] = {FILE_ATTRIBUTE_NORMAL, kNoBuff, kWriteThrough, kBoth};
    static const DWORD kOffsets[4][2] = {{0, 0}, {4, 4}, {0, 4}, {4, 0}};
    const DWORD size = sizeMb << 20;
    wprintf(u"==>Testing file access with buffer size = %d MB\r\n", sizeMb);
    DWORD result = 1;
    bool chainFailed = false;
    for (int c = 0; c < 16; ++c) {
        wprintf(kHeadings[c]);
        if (c >= 4 && chainFailed) {
            result = 0;
        } else {
            result = OddBufferCase(kModes[c / 4], kOffsets[c % 4][0], kOffsets[c % 4][1], size);
            if (c >= 4 && result == 0) chainFailed = true;
        }
        wprintf(u"==>Test Result=%d\r\n\r\n", result);
    }
    return result;
}

}  // namespace

TEMBRAK_HANDLER(CmdFileCompare) {
    if (argc < 3) {
        PrintLine(u"FileCompare <Path to Directory/Partition>\r\nRun the test on \\Customer enter:  "
                  u"FileCompare \\Customer\r\n");
        return 0;
    }
    DWORD result = CmdBuffCompare(argv[2]);
    return ReportResult(u"\r\nCould not open Partition %s\r\n\r\n",
                        u"\r\nCmdFileCompare returned %d\r\n\r\n", argv[2], result);
}

TEMBRAK_HANDLER(CmdOddFile) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <Path to directory>\r\n", name);
        return 0;
    }
    return ReportWorkerResult(u"\r\nCmdOddFileAccess returned %d\r\n\r\n", argv[2],
                              CmdOddFileAccess(argv[2]));
}

TEMBRAK_HANDLER(CmdOddFileBuffers) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <Size of buffer in MB>\r\n", name);
        return 0;
    }
    long size = wcstol(argv[2], nullptr, 10);
    if (size < 1 || size > 16) {
        PrintLine(u"\r\nBuffer Size invalid. Try to use buffer size of 1-16\r\n");
        return 0;
    }
    return static_cast<int32_t>(OddFileBuffers(static_cast<DWORD>(size)));
}
