// File functional tests: FillPartition, CreateFiles, CopyFile, SecureErase,
// CompareTwoFiles and MultipleFiles.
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
#include "platform/sync.h"
#include "platform/wstr.h"

namespace {

constexpr ULONGLONG kGiB = 1ull << 30;
constexpr DWORD kKeepBack = 4096;

bool FreeSpace(LPCWSTR path, ULONGLONG* available) {
    ULARGE_INTEGER caller, total, free;
    if (!GetDiskFreeSpaceExW(path, &caller, &total, &free)) return false;
    *available = caller.QuadPart;
    return true;
}

// Moves the file pointer to a 64-bit offset from the start.
bool SeekTo(HANDLE h, ULONGLONG offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    DWORD low = SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

HANDLE CreateUnbuffered(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

// One data file of the fill; false when the fill has to go on to its final
// file (the disk is full or a write failed).
bool WriteFillFile(HANDLE file, LPCWSTR name, const BYTE* buffer, DWORD bufferSize,
                   ULONGLONG fileSize, bool writeData) {
    if (writeData) {
        // Whole buffers only: what is left of the file's size goes to the
        // final file, which takes the remainder of the space.
        ULONGLONG whole = fileSize / bufferSize;
        for (ULONGLONG i = 0; i < whole; ++i) {
            const DWORD want = bufferSize;
            DWORD written = 0;
            BOOL ok = WriteFile(file, buffer, want, &written, nullptr);
            if (written < want) {
                DWORD error = GetLastError();
                if (error != ERROR_DISK_FULL)
                    wprintf(u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n", name,
                            error, static_cast<DWORD>(i), written);
                return false;
            }
            if (!ok) {
                wprintf(u"Write Failed, error: %d\r\n", GetLastError());
                return false;
            }
        }
        return true;
    }
    if (!SeekTo(file, fileSize)) {
        DWORD error = GetLastError();
        if (error != ERROR_DISK_FULL)
            wprintf(u"FillPartition: SetFilePointer to %d, Failed!  rc: %d\r\n",
                    static_cast<DWORD>(fileSize), error);
        return false;
    }
    if (!SetEndOfFile(file)) {
        DWORD error = GetLastError();
        if (error != ERROR_DISK_FULL) wprintf(u"FillPartition: SetEndOfFile Failed! rc: %d\r\n", error);
        return false;
    }
    return true;
}

// The final file, of the space that remains less 4096 bytes.
void WriteFinalFile(LPCWSTR partition, const BYTE* buffer, DWORD bufferSize, DWORD size,
                    bool writeData) {
    WCHAR name[kPathChars] = {};
    if (!AppendPath(name, partition) || !AppendPath(name, u"\\FillFileFinalFile")) return;
    FileHandle file(CreateUnbuffered(name));
    if (writeData) {
        DWORD whole = size / bufferSize;
        for (DWORD i = 0; i < whole; ++i) {
            DWORD written = 0;
            BOOL ok = WriteFile(file.get(), buffer, bufferSize, &written, nullptr);
            if (written == 0) {
                if (!WriteFile(file.get(), buffer, bufferSize - kKeepBack, &written, nullptr) &&
                    written == 0)
                    wprintf(u"Write Failed, error: %d\r\n", GetLastError());
                return;
            }
            if (!ok) {
                wprintf(u"Write return Failed, error: %d\r\n", GetLastError());
                return;
            }
        }
        DWORD rest = size % bufferSize;
        DWORD written = 0;
        if (rest == 0 || WriteFile(file.get(), buffer, rest, &written, nullptr)) return;
        if (written == 0 && rest > kKeepBack) {
            if (!WriteFile(file.get(), buffer, rest - kKeepBack, &written, nullptr) && written == 0)
                wprintf(u"Write Failed, error: %d\r\n", GetLastError());
            return;
        }
        wprintf(u"Write Failed, FinalFile error: %d\r\n", GetLastError());
        return;
    }
    bool moved = SeekTo(file.get(), size);
    if (!moved) {
        DWORD error = GetLastError();
        if (error == ERROR_DISK_FULL) {
            wprintf(u"FillPartition: SetFilePointer FinalFile Failed! rc: %d\r\n", error);
            return;
        }
        moved = SeekTo(file.get(), size - kKeepBack);
        if (!moved) {
            wprintf(u"FillPartition: SetFilePointer FinalFile Failed! rc: %d\r\n", GetLastError());
            return;
        }
    }
    if (!SetEndOfFile(file.get()))
        wprintf(u"FillPartition: SetEndOfFile FinalFile Failed: rc: %d\r\n", GetLastError());
}

DWORD FillPartitionWorker(LPCWSTR partition, bool writeData, const BYTE* pattern,
                          DWORD patternLength, DWORD percent) {
    DWORD bufferSize = 0;
    BYTE* buffer = AllocateFillBuffer(&bufferSize);
    if (buffer == nullptr) return ERROR_OUTOFMEMORY;
    FillPattern(buffer, bufferSize, pattern, patternLength);
    ULARGE_INTEGER caller, total, free;
    if (!GetDiskFreeSpaceExW(partition, &caller, &total, &free)) {
        DWORD error = GetLastError();
        wprintf(u"FillPartition: get disk free spaced FAILED\r\n");
        ::free(buffer);
        return error;
    }
    ULONGLONG reserve = 0, toFill = caller.QuadPart;
    if (percent < 100) {
        reserve = caller.QuadPart / 100 * (100 - percent);
        toFill = caller.QuadPart - reserve;
    }
    wprintf(u"\nGetDiskFreeSpaceEx reports:\n");
    wprintf(u"  Available space to caller = %I64u MB\n", toFill >> 20);
    wprintf(u"  Total space               = %I64u MB\n", total.QuadPart >> 20);
    wprintf(u"  Free space on drive       = %I64u MB\n", free.QuadPart >> 20);

    DWORD n = 0;
    for (;; ++n) {
        // A file of less than 4096 bytes is left to the final file.
        if (toFill <= kKeepBack) break;
        ULONGLONG fileSize = toFill < kGiB ? toFill - kKeepBack : kGiB;
        WCHAR name[kPathChars] = {};
        if (!AppendPath(name, partition) || !AppendPath(name, u"\\FillFile") ||
            !AppendNumber(name, n)) {
            wprintf(u"Createfile Failed: %s, error: %d\r\n", partition, 206);
            ::free(buffer);
            return 206;
        }
        HANDLE file = CreateUnbuffered(name);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            wprintf(u"Createfile Failed: %s, error: %d\r\n", name, error);
            ::free(buffer);
            return error;
        }
        bool full = !WriteFillFile(file, name, buffer, bufferSize, fileSize, writeData);
        CloseHandle(file);
        if (full) break;
        ULONGLONG before = toFill, now = 0;
        FreeSpace(partition, &now);
        if (percent < 100) {
            if (now <= reserve) break;
            toFill = now - reserve;
        } else {
            toFill = now;
        }
        wprintf(u"Space Remaining: %I64u MB\n", toFill >> 20);
        // A file that took no space would be made again and again.
        if (toFill >= before) break;
    }

    ULONGLONG now = 0;
    if (!FreeSpace(partition, &now)) {
        DWORD error = GetLastError();
        wprintf(u"FillPartition: get free disk space FAILED at loop: %d\r\n", n);
        ::free(buffer);
        return error;
    }
    ULONGLONG remaining = percent < 100 ? (now > reserve ? now - reserve : 0) : now;
    DWORD low = static_cast<DWORD>(remaining);
    wprintf(u"FillPartition: remaining disk space is: %ld bytes\r\n", low);
    if (low > kKeepBack) WriteFinalFile(partition, buffer, bufferSize, low - kKeepBack, writeData);
    ::free(buffer);
    if (!FreeSpace(partition, &now)) {
        DWORD error = GetLastError();
        wprintf(u"FillPartition: get free disk space FAILED at end: %u\r\n", error);
        return error;
    }
    wprintf(u"FillPartition: remaining disk space is: %u bytes\r\n", static_cast<DWORD>(now));
    return 1;
}

// CreateFiles' kinds of file.
enum class FileKind { Small, Large, TwoMb };

// Writes one file of the kind; 1, 0 or the last error (see CreateFiles).
DWORD WriteKindFile(LPCWSTR name, FileKind kind, const BYTE* buffer, DWORD bufferSize) {
    FileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        wprintf(u"File Create failed for %s, error: %d\r\n", name, GetLastError());
        return ERROR_INVALID_DRIVE;
    }
    ULONGLONG total = kind == FileKind::Small ? 100 : kind == FileKind::TwoMb ? 2097152 : 8 * kGiB;
    DWORD loop = 0;
    for (ULONGLONG done = 0; done < total; done += bufferSize, ++loop) {
        DWORD want = total - done < bufferSize ? static_cast<DWORD>(total - done) : bufferSize;
        DWORD written = 0;
        BOOL ok = WriteFile(file.get(), buffer, want, &written, nullptr);
        if (written == 0) {
            DWORD error = GetLastError();
            wprintf(u"Write Failed: %s, error: %d, loop: %d, bytesWritten: %d\r\n", name, error,
                    loop, written);
            return error;
        }
        if (!ok) {
            wprintf(u"Write Failed, error: %d\r\n", GetLastError());
            return 0;
        }
        if (written < want) done -= want - written;
    }
    return 1;
}

DWORD CreateFilesWorker(LPCWSTR directory, WCHAR kindLetter, long count) {
    DWORD bufferSize = 0;
    BYTE* buffer = AllocateFillBuffer(&bufferSize);
    if (buffer == nullptr) return ERROR_OUTOFMEMORY;
    memset(buffer, 0x08, bufferSize);
    WCHAR kind = towupper16(kindLetter);
    DWORD result = 1;
    if (kind == u'D' || kind == u'B') {
        for (long i = 0; i < count; ++i) {
            WCHAR dir[kPathChars] = {};
            if (!AppendPath(dir, directory) || !AppendPath(dir, u"\\Dir") ||
                !AppendNumber(dir, static_cast<ULONGLONG>(i)) || wcslen(dir) + 16 >= kPathChars) {
                result = 206;
                break;
            }
            if (!CreateDirectoryW(dir, nullptr)) result = GetLastError();
            if (i % 100 == 0) wprintf(u"Createfiles:  at file/Directory %d\r\n", i);
            int files = kind == u'D' ? 1 : 100;
            for (int k = 0; k < files; ++k) {
                WCHAR name[kPathChars];
                wcscpy(name, dir);
                AppendPath(name, u"\\SmallFile");
                AppendNumber(name, static_cast<ULONGLONG>(k));
                result = WriteKindFile(name, FileKind::Small, buffer, bufferSize);
                if (result != 1) break;
                if (kind == u'B') {
                    wcscpy(name, dir);
                    AppendPath(name, u"\\LargeFile");
                    AppendNumber(name, static_cast<ULONGLONG>(k));
                    result = WriteKindFile(name, FileKind::TwoMb, buffer, bufferSize);
                    if (result != 1) break;
                }
            }
            if (result != 1 && result != ERROR_ALREADY_EXISTS) break;
        }
    } else {
        FileKind fileKind = kind == u'L' ? FileKind::Large : FileKind::Small;
        for (long i = 0; i < count && result == 1; ++i) {
            WCHAR name[kPathChars] = {};
            if (!AppendPath(name, directory) || !AppendPath(name, u"\\FillFile_") ||
                !AppendNumber(name, static_cast<ULONGLONG>(i))) {
                result = 206;
                break;
            }
            if (i % 100 == 0) wprintf(u"Createfiles:  at file %d\r\n", i);
            result = WriteKindFile(name, fileKind, buffer, bufferSize);
        }
    }
    free(buffer);
    return result;
}

DWORD SecureEraseWorker(LPCWSTR fileName) {
    constexpr DWORD kBlockBytes = 4096;
    HeapBuffer zeroBuffer(kBlockBytes), originalBuffer(kBlockBytes), erasedBuffer(kBlockBytes);
    BYTE* zeros = zeroBuffer.get();
    BYTE* original = originalBuffer.get();
    BYTE* erased = erasedBuffer.get();
    if (!zeros || !original || !erased) return ERROR_OUTOFMEMORY;
    FileHandle file(CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr));
    if (!file.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", fileName, GetLastError());
        return 0;
    }
    LARGE_INTEGER size;
    GetFileSizeEx(file.get(), &size);
    wprintf(u"File Size: %d, %d\r\n", static_cast<DWORD>(size.QuadPart >> 32),
            static_cast<DWORD>(size.QuadPart));
    DWORD moved = 0;
    ReadFile(file.get(), original, 512, &moved, nullptr);
    SeekTo(file.get(), 0);
    // The whole file is overwritten, however large it is.
    LONGLONG total = size.QuadPart, at = 0;
    while (at < total) {
        DWORD want = total - at < kBlockBytes ? static_cast<DWORD>(total - at) : kBlockBytes;
        DWORD written = 0;
        BOOL ok = WriteFile(file.get(), zeros, want, &written, nullptr);
        if (!ok && GetLastError() != 0) {
            wprintf(u"WriteBytes failed (%d) at %lld of %lld with a buffer of %d", GetLastError(), at,
                    total, want);
            break;
        }
        if (written == 0) {
            wprintf(u"WriteBytes didn't write anything at %lld of %lld with a buffer of %d", at,
                    total, want);
            break;
        }
        if (written < want)
            wprintf(u"WriteBytes didn't write expected amount. Only wrote %d out of %d at %lld of "
                    u"%lld",
                    written, want, at, total);
        at += written;
    }
    SeekTo(file.get(), 0);
    ReadFile(file.get(), erased, 512, &moved, nullptr);
    FlushFileBuffers(file.get());
    wprintf(u"  ***   Original file contents in first block   ***\r\n");
    HexDump(original, 512);
    wprintf(u"\r\n  ***   Erased file contents in first block   ***\r\n");
    HexDump(erased, 512);
    file.Close();
    if (!DeleteFileW(fileName)) {
        DWORD error = GetLastError();
        wprintf(u"SecureErase DeleteFile FAILED %d...", error);
        return error;
    }
    wprintf(u"Finished overwriting file: %s with %lld bytes\r\n", fileName, at);
    return 1;
}

DWORD CompareTwoFilesWorker(LPCWSTR name1, LPCWSTR name2) {
    constexpr DWORD kChunk = 1024;
    HeapBuffer first(kChunk), second(kChunk);
    BYTE* a = first.get();
    BYTE* b = second.get();
    if (!a || !b) {
        wprintf(u"LocalAlloc failed for %s, error: %d\r\n", a ? name2 : name1, GetLastError());
        return 0;
    }
    FileHandle f1(CreateFileW(name1, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f1.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", name1, GetLastError());
        return 0;
    }
    FileHandle f2(CreateFileW(name2, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f2.valid()) {
        wprintf(u"File Open failed for %s, error: %d\r\n", name2, GetLastError());
        return 0;
    }
    DWORD size1 = GetFileSize(f1.get(), nullptr);
    DWORD size2 = GetFileSize(f2.get(), nullptr);
    if (size1 == 0) wprintf(u"Invalid FileSize for %s, error: %d\r\n", name1, GetLastError());
    if (size2 == 0) wprintf(u"Invalid FileSize for %s, error: %d\r\n", name2, GetLastError());
    wprintf(u"File Sizes: File1 Size=0x%08x File2 Size=0x%08x\r\n", size1, size2);
    if (size1 != size2)
        wprintf(u"FileSizes differs, will continue file data comparison anyway!\r\n");
    for (DWORD offset = 0; offset < size1;) {
        DWORD read1 = 0, read2 = 0;
        if (!ReadFile(f1.get(), a, kChunk, &read1, nullptr)) {
            wprintf(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", name1, read1,
                    GetLastError());
            return 0;
        }
        if (!ReadFile(f2.get(), b, kChunk, &read2, nullptr)) {
            wprintf(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", name2, read2,
                    GetLastError());
            return 0;
        }
        if (read1 != read2) {
            wprintf(u"Stopping file comparison due to unequal bytes read from files(File1 "
                    u"BytesRead:%d File2 BytesRead:%d). Please retry comparison",
                    read1, read2);
            return 0;
        }
        if (read1 == 0) return 0;  // file 1 ended before its size said
        int at = CompareBuffersVerbose(a, b, read1);
        if (at != 0) {
            wprintf(u"Compare buffers failed at file offset:%d\r\n", offset + (at < 0 ? 0 : at));
            return 0;
        }
        offset += read1;
    }
    // Files of different sizes are not equal, even when one holds the other.
    return size1 == size2 ? 1 : 0;
}

}  // namespace

TEMBRAK_HANDLER(CmdFillPartition) {
    if (argc < 5) {
        PrintLine(u"FillPartition <partition name> <write data y/n> <fill percentage> [fill "
                  u"pattern]\r\n");
        PrintLine(u"If you would like to specify a fill pattern, it is the last argument.\r\nDo not "
                  u"put spaces in the pattern\r\n");
        PrintLine(u"\texamples:\r\n\tFillPartition \\Customer y 100\r\n");
        PrintLine(u"\tFillPartition \\Customer y 75 This_is_my_fill_pattern\r\n");
        return 0;
    }
    bool writeData = argv[3][0] == u'y' || argv[3][0] == u'Y';
    long percent = wcstol(argv[4], nullptr, 10);
    if (percent < 1 || percent > 100) {
        PrintLine(u"Fill percentage needs to be between 1 and 100.\r\n");
        return 0;
    }
    static const char kDefault[] = "PatternFill_0123";
    BYTE pattern[260] = {};
    DWORD patternLength = 16;
    memcpy(pattern, kDefault, 16);
    if (argc == 6) {
        // The pattern in UTF-8 with its terminating zero byte.
        int n = argv[5][0] == 0 ? 0
                                : WideCharToMultiByte(CP_UTF8, 0, argv[5], -1,
                                                      reinterpret_cast<char*>(pattern),
                                                      sizeof(pattern), nullptr, nullptr);
        if (n <= 1) {
            PrintLine(u"The fill pattern must be text of 1 to 259 bytes in UTF-8.\r\n");
            return 0;
        }
        patternLength = static_cast<DWORD>(n);
    }
    DWORD result = FillPartitionWorker(argv[2], writeData, pattern, patternLength,
                                       static_cast<DWORD>(percent));
    return ReportResult(u"\r\nCould not open Partition %s\r\n\r\n",
                        u"\r\nFillPartition returned %d\r\n\r\n", argv[2], result);
}

TEMBRAK_HANDLER(CmdCreateFiles) {
    if (argc < 5) {
        PrintLine(u"CreateFiles <Directory name> <L/S/D/B> <number of files/directories to "
                  u"create>\n\texample: CreateFiles \\Customer\\NewDirectory S 1024\n");
        PrintLine(u"\t<L/S/D/B> L = Large Files, S = Small Files, \r\n\tD = Directories with 1 "
                  u"small file\r\n\tB = Directories with 100 small and 100 2MB files\r\n");
        return 0;
    }
    long count = wcstol(argv[4], nullptr, 10);
    DWORD result = CreateFilesWorker(argv[2], argv[3][0], count < 0 ? 0 : count);
    return ReportResult(u"\r\nCould not open directory %s, please create it\r\n\r\n",
                        u"\r\nCreateFiles returned %d\r\n\r\n", argv[2], result);
}

TEMBRAK_HANDLER(CmdCopyFile) {
    if (argc < 4) {
        PrintLine(u"CopyFile <Source file name> <Destination File Name>\r\n");
        PrintLine(u"CopyFile \\Customer\\NewDir\\SourceFile \\Core\\FileName\r\n");
        return 0;
    }
    BOOL ok = CopyFileW(argv[2], argv[3], FALSE);
    if (!ok) PrintLine(u"\r\nCould not Copy File: Error: %d\r\n\r\n", GetLastError());
    return ok;
}

TEMBRAK_HANDLER(CmdSecureErase) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <File Name>\r\n", name);
        PrintLine(u"\t%s \\Customer\\filename\r\n", name);
        return 0;
    }
    return ReportWorkerResult(u"\r\nSecureErase returned %d\r\n\r\n", argv[2],
                              SecureEraseWorker(argv[2]));
}

TEMBRAK_HANDLER(CmdCompareTwoFiles) {
    if (argc < 4) {
        PrintLine(u"\r\n%s <filename 1> <filename 2>\r\n", name);
        return 0;
    }
    return static_cast<int32_t>(CompareTwoFilesWorker(argv[2], argv[3]));
}

TEMBRAK_HANDLER(CmdMultipleFiles) {
    if (argc < 5) {
        PrintLine(u"MultipleThreads <Partition Name> <File name> <number of threads to "
                  u"use>\r\n\texample: MultipleThreads Customer TestFile 5\r\n");
        PrintLine(u"This would start 5 threads reading/writing to disk\r\n");
        return 0;
    }
    constexpr long kMaxThreads = 100;
    long count = wcstol(argv[4], nullptr, 10);
    if (count > kMaxThreads) count = kMaxThreads;
    if (count < 0) count = 0;
    PrintLine(u"NumThreads: %d\r\n", count);
    WCHAR probe[kPathChars];
    if (!FileInFolder(probe, argv[2], argv[3])) return 0;
    MonoPrintParams params[kMaxThreads];
    HANDLE threads[kMaxThreads] = {};
    for (long i = 0; i < count; ++i) {
        params[i] = {static_cast<DWORD>(i), argv[2], argv[3]};
        threads[i] = CreateThread(nullptr, 0, SimulateMonoPrintFile, &params[i], 0, nullptr);
        if (threads[i] == nullptr) PrintLine(u"\r\nCount\r\n");
    }
    PrintLine(u"Waiting 10 seconds for threads to finish\r\n");
    Sleep(10000);
    for (;;) {
        int running = 0;
        for (long i = 0; i < count; ++i) {
            DWORD code = 0;
            if (threads[i] != nullptr && GetExitCodeThread(threads[i], &code) && code == STILL_ACTIVE)
                ++running;
        }
        if (running == 0) break;
        PrintLine(u"Waiting 10 seconds for threads to finish: %d\r\n", running);
        Sleep(10000);
    }
    for (long i = 0; i < count; ++i)
        if (threads[i] != nullptr) CloseHandle(threads[i]);
    return 0;
}
