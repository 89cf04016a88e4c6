// OverWrite: how a file behaves when it is created anew over itself, and what
// a zero-size file reads back, with and without buffering.
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "print_line.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

// One buffer serves all steps, so it must hold the largest use of it: 1,048,576 bytes against a
// fill of 100,000 and a read request of 131,072.
constexpr DWORD kBufferBytes = 1u << 20;
constexpr DWORD kReadBytes = 128u << 10;

// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE; null is refused as well,
// so a handle variable can be tested before it is closed.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// The size of the named file, from its directory entry; false when it has none.
bool FileSizeByName(LPCWSTR path, DWORD* size) {
    WIN32_FIND_DATAW data;
    // Looking the name up needs no open of the file, so this works while OverWrite still holds the
    // file with no sharing allowed.
    HANDLE find = FindFirstFileW(path, &data);
    if (!Valid(find)) return false;
    FindClose(find);
    *size = data.nFileSizeLow;
    return true;
}

// The format must take the size first and the path second, as both are passed in that order.
void PrintSizeLine(const WCHAR* format, LPCWSTR path) {
    DWORD size = 0;
    if (FileSizeByName(path, &size))
        wprintf(format, size, path);
    else
        wprintf(u"%s File does not exist!\r\n", path);
}

// CREATE_ALWAYS cuts an existing file to zero length, and on success over an existing file
// GetLastError gives ERROR_ALREADY_EXISTS. The share mode of 0 means an earlier handle to the same
// file must be closed first, or this open fails.
HANDLE CreateAnew(LPCWSTR path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A write that succeeds but stores fewer bytes than asked counts as a failure too. The failure
// format takes size, written and error in that order, and the handle stays the caller's to close.
bool WriteAll(HANDLE h, const BYTE* buffer, DWORD size, const WCHAR* failure) {
    DWORD written = 0;
    if (WriteFile(h, buffer, size, &written, nullptr) && written == size) return true;
    wprintf(failure, size, written, GetLastError());
    return false;
}

// The zero-size file: created empty with `flags`, then read back.
enum class ZeroRead { Failed, Read };
// The caller must delete the file first, because OPEN_ALWAYS keeps the contents of one that
// exists. The second handle goes to *last even when the read fails, and the caller closes it; if
// the first open fails, *last is left as it was.
ZeroRead ReadZeroSize(LPCWSTR path, DWORD flags, BYTE* buffer, DWORD* read,
                      const WCHAR* createFailure, const WCHAR* readFailure, HANDLE* last) {
    HANDLE h =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (!Valid(h)) {
        wprintf(createFailure, GetLastError());
        return ZeroRead::Failed;
    }
    // With a share mode of 0 the second open would fail while this handle is still open.
    CloseHandle(h);
    h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    *last = h;
    *read = 0;
    // Reading at the end of a file succeeds with a count of 0, so an empty file gives
    // ZeroRead::Read and Failed is kept for real errors.
    if (!Valid(h) || !ReadFile(h, buffer, kReadBytes, read, nullptr)) {
        wprintf(readFailure, GetLastError());
        return ZeroRead::Failed;
    }
    return ZeroRead::Read;
}

// The steps are chained through ok: the first failure skips the later ones and falls through to
// the common cleanup. The result is 1 on every path, so success or failure shows only in the
// printed lines.
DWORD OverWrite(LPCWSTR folder) {
    WCHAR fileOne[MAX_PATH], fileTwo[MAX_PATH];
    // A cut path could name another file, which the test would then truncate.
    if (FAILED(StringCchPrintfW(fileOne, MAX_PATH, u"%s\\OverWriteFile.txt", folder)) ||
        FAILED(StringCchPrintfW(fileTwo, MAX_PATH, u"%s\\SmallFile.txt", folder))) {
        wprintf(u"Folder name is too long: %s\r\n", folder);
        return 1;
    }
    BYTE* buffer = static_cast<BYTE*>(calloc(1, kBufferBytes));
    if (buffer == nullptr) {
        wprintf(u"Unable to allocate memory: %d\r\n", GetLastError());
        return 1;
    }
    memset(buffer, 'A', 100000);
    HANDLE h = INVALID_HANDLE_VALUE;

    DeleteFileW(fileOne);
    wprintf(u"Create %s and write 100,000 bytes\r\n", fileOne);
    h = CreateAnew(fileOne);
    if (!Valid(h)) {
        wprintf(u"File Create failed::error: %d\r\n", GetLastError());
        free(buffer);
        return 1;
    }
    wprintf(u"File CreateFile ::GetLastError: %d\r\n", GetLastError());
    bool ok =
        WriteAll(h, buffer, 16000, u"Write 1 Failed, buffSize: %d, written: %d, error: %d\r\n");
    // Closed before the size is looked up, since a directory entry may lag behind while the file
    // is open. Resetting h keeps the cleanup at the end from closing it twice.
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (ok) {
        PrintSizeLine(u"    %d  %s\r\n", fileOne);
        h = CreateAnew(fileOne);
        if (!Valid(h)) {
            wprintf(u"File Create failed::error: %d\r\n", GetLastError());
            ok = false;
        }
    }
    if (ok) {
        wprintf(u"File CreateFile 2::GetLastError: %d\r\n", GetLastError());
        PrintSizeLine(u" File size after open   %d  %s\r\n", fileOne);
        // This asks the open handle, while the line before it reads the directory entry; the two
        // can differ until the file is closed.
        wprintf(u" File size via GetFileSize   %d \r\n", GetFileSize(h, nullptr));
        CloseHandle(h);
        DWORD size = 0;
        FileSizeByName(fileOne, &size);
        wprintf(u" File size after close   %d \r\n", size);

        memset(buffer, 'D', 100000);
        h = CreateAnew(fileOne);
        if (!Valid(h)) {
            wprintf(u"File Create failed::error: %d\r\n", GetLastError());
            ok = false;
        }
    }
    if (ok) {
        wprintf(u"File CreateFile 3::GetLastError: %d\r\n", GetLastError());
        PrintSizeLine(u" File size after open   %d  %s\r\n", fileOne);
        // The second write is shorter than the first, so the size line tells the cases apart:
        // 8,000 when the old contents were cut off, 16,000 if the old length had survived.
        ok = WriteAll(h, buffer, 8000, u"Write 2 Failed, buffSize: %d, written: %d, error: %d\r\n");
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        if (ok) PrintSizeLine(u"    %d  %s\r\n", fileOne);
    }
    if (ok) {
        DeleteFileW(fileTwo);
        DWORD read = 0;
        ok = ReadZeroSize(fileTwo, FILE_ATTRIBUTE_NORMAL, buffer, &read,
                          u"ZeroSizeFile failed to create SMALL_FILE. Last Error = %d \r\n",
                          u"read file failed %ld \r\n", &h) == ZeroRead::Read;
        // Must come before the DeleteFileW below, which fails while this handle denies sharing.
        if (Valid(h)) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        if (ok && read != 0) {
            wprintf(u"Bytes read FILE_ATTRIBUTE_NORMAL was not 0\r\n");
            ok = false;
        }
        if (ok && !DeleteFileW(fileTwo)) {
            wprintf(u" ZeroSizeFile:  delete file %s FAILED: %ld\r\n", fileTwo, GetLastError());
            ok = false;
        }
    }
    if (ok) {
        DWORD read = 0;
        if (ReadZeroSize(fileTwo, FILE_FLAG_NO_BUFFERING, buffer, &read,
                         u"ZeroSizeFile failed to create SMALL_FILE/FILE_FLAG_NO_BUFFERING. Last "
                         u"Error = %d \r\n",
                         u"read file failed with FILE_FLAG_NO_BUFFERING: error %ld \r\n",
                         &h) == ZeroRead::Read)
            wprintf(u"Bytes read FILE_FLAG_NO_BUFFERING was: %d, expected 0\r\n", read);
    }
    if (Valid(h)) CloseHandle(h);
    free(buffer);
    return 1;
}

}  // namespace

// argv[2] is the first argument the usage line names, which is why argc must be at least 3.
TEMBRAK_HANDLER(CmdOverWrite) {
    if (argc < 3) {
        PrintLine(u"%s <Directory> \r\n", name);
        PrintLine(u"%s \\Customer\r\n", name);
        return 1;
    }
    return static_cast<int32_t>(OverWrite(argv[2]));
}
