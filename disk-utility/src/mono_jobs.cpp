// Print and copy job emulations: MonoPrint, MonoCopy and DebugTest.
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "file_helpers.h"
#include "page_emulation.h"
#include "print_line.h"
#include "sectors.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kMiB = 1 << 20;
constexpr DWORD kMonoPrintBytes = MonoPrintBytes();
// DebugTest writes every piece of its sequential file from this source offset.
constexpr DWORD kNonRandomSource = 4096;

// Both files sit at fixed paths in the \Customer folder and are recreated with CREATE_ALWAYS, so a
// file left by an earlier run is overwritten.
const WCHAR kNonRandomFile[] = u"\\Customer\\NonRandom.txt";
const WCHAR kRandomFile[] = u"\\Customer\\random.txt";

// Share mode 0 lets one handle at a time have the file, so callers close it before opening it
// again. FILE_FLAG_NO_BUFFERING bypasses the file cache, which makes the reads go to the disk but
// requires transfer lengths and file positions in whole sectors. A failed open comes back as
// INVALID_HANDLE_VALUE, for the caller to test.
HANDLE OpenUnbuffered(LPCWSTR name, DWORD disposition) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

// Keeps the low 32 bits of the pointer, to suit the 0x%08x in the messages.
DWORD Address(const BYTE* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// DebugTest's buffers: the emulation's three, and the image of the file just
// written, which its whole-file reads are compared with.
struct DebugBuffers {
    // The four blocks start zeroed, and one that could not be allocated stays null, so ok() has to
    // be checked before they are used. Pass the struct by reference: its destructor frees these
    // pointers.
    BYTE* read = static_cast<BYTE*>(calloc(1, kMiB));
    BYTE* source = static_cast<BYTE*>(calloc(1, kMiB));
    BYTE* copy = static_cast<BYTE*>(calloc(1, kMiB));
    BYTE* image = static_cast<BYTE*>(calloc(1, kMonoPrintBytes));
    // free accepts null, so this also cleans up when only some of the allocations succeeded.
    ~DebugBuffers() {
        free(read);
        free(source);
        free(copy);
        free(image);
    }
    bool ok() const { return read && source && copy && image; }
};

// Writes the 50 pieces to the file, piece i from `source` + offset(i) (the
// same offset for all when `fixedOffset` is set). False after printing why.
bool WritePieces(HANDLE file, const BYTE* source, const DWORD* fixedOffset) {
    // The pieces go out in table order without seeking, so the file holds them back to back
    // wherever they came from in `source`. PieceImage must follow the same order and the same
    // choice of offset, or the later compares fail.
    for (const MonoPiece& piece : kMonoPrintTable) {
        // A null pointer, not a zero value, selects the table's offsets, so 0 would still be
        // usable as a fixed offset.
        DWORD from = fixedOffset ? *fixedOffset : piece.sourceOffset;
        DWORD moved = 0;
        if (!WriteFile(file, source + from, piece.length, &moved, nullptr)) {
            wprintf(u"Write Failed 1, buffSize: %d, error: %d\r\n", piece.length, GetLastError());
            return false;
        }
        // WriteFile can succeed and still move fewer bytes, for example on a full disk; that ends
        // the job too, since the later pieces would land at the wrong position.
        if (moved != piece.length) {
            wprintf(u"Write Failed, buffSize: %d, error: %d\r\n", piece.length, GetLastError());
            return false;
        }
    }
    return true;
}

// What a file written by WritePieces from `source` holds.
void PieceImage(BYTE* image, const BYTE* source, const DWORD* fixedOffset) {
    // `at` moves on by each piece's length, so `image` needs room for the sum of all lengths.
    BYTE* at = image;
    for (const MonoPiece& piece : kMonoPrintTable) {
        memcpy(at, source + (fixedOffset ? *fixedOffset : piece.sourceOffset), piece.length);
        at += piece.length;
    }
}

// One read of the whole file into `into`. False after printing why.
bool ReadWhole(HANDLE file, BYTE* into, const WCHAR* shortLine, const WCHAR* failedLine) {
    // The two format strings separate a failed call (`failedLine`) from a short read
    // (`shortLine`). Each must take two integers, the byte count and the error code, in that
    // order.
    DWORD moved = 0;
    if (!ReadFile(file, into, kMonoPrintBytes, &moved, nullptr)) {
        wprintf(failedLine, kMonoPrintBytes, GetLastError());
        return false;
    }
    if (moved != kMonoPrintBytes) {
        wprintf(shortLine, kMonoPrintBytes, GetLastError());
        return false;
    }
    return true;
}

// The sequential file: written, read back whole and compared.
bool DebugNonRandom(DebugBuffers& b) {
    FileHandle file(OpenUnbuffered(kNonRandomFile, CREATE_ALWAYS));
    if (!file.valid()) {
        wprintf(u"File Create NonRandom failed::error: %d\r\n", GetLastError());
        return false;
    }
    if (!WritePieces(file.get(), b.source, &kNonRandomSource)) return false;
    // Closed first because the open above shares with nobody: a second open would be refused while
    // this handle lives.
    file.Close();
    file.Reset(OpenUnbuffered(kNonRandomFile, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"File Create NonRandom failed::error: %d\r\n", GetLastError());
        return false;
    }
    if (!ReadWhole(file.get(), b.read,
                   u"Read NonRandom Full buffer Failed, buffSize: %d, error: %d\r\n",
                   u"Read NonRandom full buffer Failed 1, buffSize: %d, error: %d\r\n"))
        return false;
    file.Close();
    // Every piece came from the same source range: the file is compared with
    // what was written, not with the source's start.
    PieceImage(b.image, b.copy, &kNonRandomSource);
    // A mismatch is only reported. The function still returns true, so DebugRandom runs after it;
    // only a failed open, write or read returns false.
    if (memcmp(b.read, b.image, kMonoPrintBytes) == 0)
        wprintf(u"SUCCESS:   NonRandom Full Buffer read compare\r\n");
    else
        wprintf(u"ERROR:   NonRandom Full Buffer read compare\r\n");
    // The whole-file read has overwritten the start of `read`. It is set back to the original data
    // because DebugRandom compares the full 1 MiB of it, including bytes that no piece covers.
    memcpy(b.read, b.copy, kMiB);
    return true;
}

// The emulated job's file: written, read back piece by piece, then whole.
void DebugRandom(DebugBuffers& b) {
    FileHandle file(OpenUnbuffered(kRandomFile, CREATE_ALWAYS));
    if (!file.valid()) {
        wprintf(u"File Create failed::error: %d\r\n", GetLastError());
        return;
    }
    if (!WritePieces(file.get(), b.source, nullptr)) return;
    file.Close();
    // Checks that writing left the caller's buffer untouched, using the copy taken before any
    // write. A difference here ends the job, while the same check after the reads only prints its
    // result.
    if (memcmp(b.source, b.copy, kMiB) != 0) {
        wprintf(u"ERROR:   Write buffer data has been modified!!!!!\r\n");
        return;
    }
    wprintf(u"SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n");

    file.Close();
    file.Reset(OpenUnbuffered(kRandomFile, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"File Create failed::error: %d\r\n", GetLastError());
        return;
    }
    bool mismatch = false;
    DWORD number = 0;
    for (const MonoPiece& piece : kMonoPrintTable) {
        // The file is read in sequence, but each piece goes back to the offset it was written
        // from, so `read` is rebuilt in the layout of `source`. Where ranges overlap, a later
        // piece puts the same bytes there again.
        BYTE* at = b.read + piece.sourceOffset;
        DWORD moved = 0;
        if (!ReadFile(file.get(), at, piece.length, &moved, nullptr)) {
            wprintf(u"Read Failed 1, buffSize: %d, error: %d\r\n", piece.length, GetLastError());
            return;
        }
        if (moved != piece.length) {
            wprintf(u"Read Failed, buffSize: %d, error: %d\r\n", piece.length, GetLastError());
            return;
        }
        // Compared with `copy`, not `source`, so a changed write buffer cannot affect the verdict.
        // A bad piece is dumped and remembered, and the loop goes on to show the others; `number`
        // is its index in the table, from 0.
        if (memcmp(at, b.copy + piece.sourceOffset, piece.length) != 0) {
            wprintf(u"ERROR:   Buffer compare to write buffer failed at: %d, Addr: 0x%08x!!!!\r\n",
                    number, Address(at));
            HexDump(at, piece.length);
            mismatch = true;
        }
        ++number;
    }
    file.Close();
    if (memcmp(b.source, b.copy, kMiB) != 0)
        wprintf(u"ERROR:   Write buffer data has been modified!!!!!\r\n");
    else
        wprintf(u"SUCCESS: Write buffer MATCHES original buffer !!!!!\r\n");
    if (mismatch)
        wprintf(u"ERROR:   Read buffer doesn't match write buffer\r\n");
    else
        wprintf(u"SUCCESS: Read buffer MATCHES write buffer\r\n");
    // Covers the whole 1 MiB, so it also catches a read that wrote outside its own piece's range.
    if (memcmp(b.read, b.copy, kMiB) != 0)
        wprintf(
            u"ERROR:   Entire Buffer compare to write buffer compare, starting Addr: 0x%08x\r\n",
            Address(b.read));
    else
        wprintf(u"SUCCESS:   Entire Buffer compare to write buffer compare!!!!\r\n");

    file.Close();
    file.Reset(OpenUnbuffered(kRandomFile, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"File Create failed::error: %d\r\n", GetLastError());
        return;
    }
    // This read starts at the beginning of `read` and replaces the rebuilt layout with the file's
    // own, so the compare with `copy` has to come before it.
    if (!ReadWhole(file.get(), b.read, u"Read Full buffer Failed, buffSize: %d, error: %d\r\n",
                   u"Read full buffer Failed 1, buffSize: %d, error: %d\r\n"))
        return;
    file.Close();
    // The pieces' source ranges overlap, so the file holds them one after
    // another: compared with that, not with the source's start.
    PieceImage(b.image, b.copy, nullptr);
    if (memcmp(b.read, b.image, kMonoPrintBytes) == 0)
        wprintf(u"SUCCESS:   Full Buffer read compare\r\n");
    else
        wprintf(u"ERROR:   Full Buffer read compare\r\n");
}

}  // namespace

TEMBRAK_HANDLER(CmdMonoPrint) {
    if (argc < 5) {
        PrintLine(
            u"MonoPrint <Partition Name> <File name> <number of files to use>\r\n\texample: "
            u"MonoPrint Customer TestFile 5\r\n");
        PrintLine(u"This would run 5 mono print file emulations verifing data\r\n");
        return 0;
    }
    constexpr long kMaxFiles = 10;
    // Text that is not a number gives 0, and 0 or a negative count runs nothing. A count of 25 is
    // cut to 10.
    long count = wcstol(argv[4], nullptr, 10);
    if (count > kMaxFiles) count = kMaxFiles;
    WCHAR probe[kPathChars];
    // Done once before the first job, so that a folder and file name that cannot be combined stop
    // the command early. The path built in `probe` is not used afterwards.
    if (count > 0 && !FileInFolder(probe, argv[2], argv[3])) return 0;
    for (long i = 0; i < count; ++i) {
        // Each job gets its index from 0, so a count of 3 passes 0, 1 and 2. The struct lives on
        // the stack for one pass of the loop.
        MonoPrintParams params{static_cast<DWORD>(i), argv[2], argv[3]};
        SimulateMonoPrintFile(&params);
    }
    return 0;
}

TEMBRAK_HANDLER(CmdMonoCopy) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"MonoCopy <Partition Name> \r\n\texample: MonoCopy Customer\r\n");
        PrintLine(u"This would run the mono copy performance test\r\n");
        return 0;
    }
    // The timing's result is dropped, so the command returns 0 even after a failure, which shows
    // only in the printed lines.
    MonoCopyPagePerformance(argv[2]);
    return 0;
}

TEMBRAK_HANDLER(CmdDebugTest) {
    (void)name;
    (void)argc;
    (void)argv;
    DebugBuffers b;
    if (!b.ok()) return 0;
    // `copy` and `read` are taken from the filled `source` before any file is written: `copy` is
    // the reference for every later compare and must stay unchanged.
    FillRandomRuns(b.source, kMiB);
    memcpy(b.copy, b.source, kMiB);
    memcpy(b.read, b.source, kMiB);
    // The second file is tried only when the first could be written and read.
    if (DebugNonRandom(b)) DebugRandom(b);
    return 0;
}
