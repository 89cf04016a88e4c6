/*
 * Fills and compares buffers, times file transfers, builds length-checked paths, and replays a
 * fixed list of print-job writes against real files. Paths grow through AppendPath, which alone
 * enforces the kPathChars limit for the helpers built on it. Files opened here sit in a
 * FileHandle, so an early return still closes them. SimulateMonoPrintFile runs NonRandomPass first
 * and goes on to the pieces of kMonoPrintTable only if that returns non-zero; both work on one
 * MonoRun, which owns the buffers and deletes the files when it goes. Failures are printed where
 * they happen and reach the caller only as a return value.
 */
#include "file_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/wstr.h"

void FillPattern(BYTE* buffer, DWORD length, const BYTE* pattern, DWORD patternLength) {
    if (patternLength == 0) return;
    for (DWORD at = 0; at < length; at += patternLength) {
        // A length of 10 with a pattern of 4 copies 4, 4 and then 2 bytes. Comparing what is left,
        // not at + patternLength, keeps the test from wrapping.
        DWORD n = length - at < patternLength ? length - at : patternLength;
        memcpy(buffer + at, pattern, n);
    }
}

int CompareBuffersVerbose(const BYTE* first, const BYTE* second, DWORD length) {
    // Once this finds a difference, the byte walk below is bound to stop at an i under length, so
    // first[i] and second[i] can be read.
    if (memcmp(first, second, length) == 0) return 0;
    wprintf(u"Compare of read and write FAILED: %d\n", length);
    DWORD i = 0;
    while (i < length && first[i] == second[i]) ++i;
    wprintf(u"\tFailed comparing buffers at: %d\n", i);
    wprintf(u"\tCurrent Word-> Written: 0x%x, Read: 0x%x\n", first[i], second[i]);
    if (i + 1 < length) wprintf(u"\tNext Word-> Written: 0x%x, Read: 0x%x\n", first[i + 1], second[i + 1]);
    if (i > 0) wprintf(u"\tPrevious Word-> Written: 0x%x, Read: 0x%x\n", first[i - 1], second[i - 1]);
    // Offset 0 can not be returned as it is, since 0 already means equal.
    return i == 0 ? -1 : static_cast<int>(i);
}

ULONGLONG RatePerSecond(ULONGLONG bytes, DWORD elapsedMs) {
    // The division comes first and drops its remainder: 1048576 bytes in 300 ms give 3495 x 1000 =
    // 3495000. Results are thus multiples of 1000, and fewer bytes than milliseconds give 0.
    return bytes / (elapsedMs ? elapsedMs : 1) * 1000;
}

int TimedFileTransfer(LPCWSTR fileName, BYTE* buffer, DWORD total, DWORD disposition, DWORD flags,
                      DWORD chunk, int direction, ULONGLONG* rate) {
    const bool write = direction > 0;
    const WCHAR* op = write ? u"Write" : u"Read";
    DWORD start = GetTickCount();
    // The share mode is 0, so the open fails while another handle holds the file. Read and write
    // access are both asked for whatever the direction.
    FileHandle file(CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                                flags, nullptr));
    if (!file.valid()) {
        wprintf(u"File Create failed for %s, error: %d\r\n", fileName, GetLastError());
        return 0;
    }
    // 10000 bytes in chunks of 4096 make 2 chunks and a rest of 1808. A chunk of 0 skips the loop
    // and moves everything as the rest.
    DWORD chunks = chunk ? total / chunk : 0;
    DWORD rest = chunk ? total % chunk : total;
    BYTE* p = buffer;
    for (DWORD i = 0; i < chunks; ++i, p += chunk) {
        DWORD moved = 0;
        BOOL ok = write ? WriteFile(file.get(), p, chunk, &moved, nullptr)
                        : ReadFile(file.get(), p, chunk, &moved, nullptr);
        // A short transfer counts as a failure even when the call itself succeeds. `rate` is left
        // unwritten on every failure path.
        if (!ok || moved != chunk) {
            wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", op, chunk, GetLastError());
            return 0;
        }
    }
    DWORD moved = 0;
    // This runs even when total is a multiple of chunk: it then asks for 0 bytes and expects 0
    // moved.
    BOOL ok = write ? WriteFile(file.get(), p, rest, &moved, nullptr)
                    : ReadFile(file.get(), p, rest, &moved, nullptr);
    if (!ok || moved != rest) {
        wprintf(u"%s 1 Failed, error: %d\r\n", op, GetLastError());
        return 0;
    }
    // Closed by hand because the destructor would run only after the clock is read, leaving the
    // close out of the time.
    file.Close();
    if (rate) *rate = RatePerSecond(total, GetTickCount() - start);
    return 1;
}

bool AppendPath(WCHAR* path, LPCWSTR part) {
    size_t have = wcslen(path);
    // With >= one place stays free for the terminator. `path` must already be terminated and have
    // room for kPathChars characters.
    if (have + wcslen(part) >= kPathChars) return false;
    wcscpy(path + have, part);
    return true;
}

bool AppendNumber(WCHAR* path, ULONGLONG n) {
    // The largest 64-bit number has 20 digits, so it fits with its terminator.
    WCHAR digits[24];
    StringCchPrintfW(digits, 24, u"%I64u", n);
    return AppendPath(path, digits);
}

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Walks the components of `text` from `depth`, "." staying and ".." going
// up. False when a ".." would go above `floor`.
bool WalkComponents(LPCWSTR text, int floor, int* depth) {
    for (const WCHAR* p = text; *p != 0;) {
        while (IsSeparator(*p)) ++p;
        const WCHAR* start = p;
        while (*p != 0 && !IsSeparator(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        // An empty component turns up only when separators end the text; runs of them elsewhere
        // are skipped as one.
        if (length == 0 || (length == 1 && start[0] == u'.')) continue;
        if (length == 2 && start[0] == u'.' && start[1] == u'.') {
            // Tested before going up, at every step: a name that climbs past the floor and comes
            // back down is refused too.
            if (*depth <= floor) return false;
            --*depth;
            continue;
        }
        ++*depth;
    }
    return true;
}

}  // namespace

bool FileInFolder(WCHAR* path, LPCWSTR folder, LPCWSTR name) {
    // The name may lead through folders of the volume; it may not climb out
    // of the volume the folder lies in (or out of the root for the root),
    // nor name the volume itself.
    int depth = 0;
    WalkComponents(folder, 0, &depth);
    // For the folder \Vol\dir the depth is 2 and the floor 1: "..\x" goes to 1 and back to 2 and
    // passes, "..\..\x" is refused at its second "..", and ".." alone ends at 1, the volume
    // itself, and is refused by the depth test. For the root both start at 0.
    const int volume = depth > 0 ? 1 : 0;
    if (!WalkComponents(name, volume, &depth) || depth <= volume) {
        wprintf(u"%s is not a file name: it must name a file in %s\r\n", name, folder);
        return false;
    }
    path[0] = 0;
    // The parts are joined as given, with any ".." left in the text. When one does not fit, path
    // keeps the parts before it, so it is of use only after true.
    if (!AppendPath(path, folder) || !AppendPath(path, u"\\") || !AppendPath(path, name)) {
        wprintf(u"The path %s\\%s is too long\r\n", folder, name);
        return false;
    }
    return true;
}

BYTE* AllocateFillBuffer(DWORD* size) {
    // Halving 1 gives 0, which ends the loop after the 1 MiB try. The caller owns the block and
    // releases it with free.
    for (DWORD mb = 16; mb >= 1; mb /= 2) {
        BYTE* p = static_cast<BYTE*>(calloc(1, static_cast<size_t>(mb) << 20));
        if (p != nullptr) {
            *size = mb << 20;
            return p;
        }
    }
    *size = 0;
    return nullptr;
}

namespace {

// Blocks of a page and more start on a page, as the device's heap gives
// them: unbuffered transfers from them then need no bounce.
constexpr size_t kPage = 4096;

BYTE* ZeroedBlock(size_t size) {
    if (size < kPage) return static_cast<BYTE*>(calloc(1, size ? size : 1));
    // Without this test the rounding below could wrap to a tiny block for a huge size.
    if (size > SIZE_MAX - kPage) return nullptr;
    // aligned_alloc wants a multiple of the alignment: 5000 becomes 8192. The padding is zeroed as
    // well.
    size_t rounded = (size + kPage - 1) / kPage * kPage;
    BYTE* p = static_cast<BYTE*>(aligned_alloc(kPage, rounded));
    if (p) memset(p, 0, rounded);
    return p;
}

}  // namespace

HeapBuffer::HeapBuffer(size_t size) : p_(ZeroedBlock(size)) {}
HeapBuffer::~HeapBuffer() { free(p_); }

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; neither may reach
// CloseHandle.
bool FileHandle::valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

void FileHandle::Close() {
    if (valid()) CloseHandle(h_);
    // Forgetting the handle makes a second Close, or the destructor after a Close, do nothing.
    h_ = INVALID_HANDLE_VALUE;
}

namespace {

constexpr DWORD kMiB = 1 << 20;
constexpr DWORD kNonRandomBlocks = 50, kBlock = 4096;

// Unshared, so a file must be closed before it is opened again. Unbuffered transfers need
// sector-sized lengths and file offsets, which the multiples of 4096 used here meet.
HANDLE OpenUnbuffered(LPCWSTR name, DWORD disposition) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_FLAG_NO_BUFFERING, nullptr);
}

// The mono print emulation's buffers and files, freed and deleted at the end.
struct MonoRun {
    WCHAR one[kPathChars] = {}, two[kPathChars] = {};
    BYTE* read = nullptr;
    BYTE* source = nullptr;
    BYTE* copy = nullptr;
    // Handles on the two files must be closed by now, or the deletes fail; the functions here
    // ensure it by declaring their FileHandle after the MonoRun. A name still empty is skipped,
    // and a file never made is no error.
    ~MonoRun() {
        for (const WCHAR* f : {one, two})
            if (f[0] && !DeleteFileW(f) && GetLastError() != ERROR_FILE_NOT_FOUND)
                wprintf(u"ERROR:  Unable to delete file: (%s)  :%ld\r\n", f, GetLastError());
        free(read);
        free(source);
        free(copy);
    }
};

// The sequential file: 50 blocks written, read back whole and compared.
DWORD NonRandomPass(MonoRun& run) {
    FileHandle file(OpenUnbuffered(run.two, CREATE_ALWAYS));
    if (!file.valid()) {
        wprintf(u"%s: File Create failed::error: %d\r\n", run.two, GetLastError());
        return 0;
    }
    BOOL ok = TRUE;
    for (DWORD i = 0; i < kNonRandomBlocks; ++i) {
        DWORD moved = 0;
        ok = WriteFile(file.get(), run.source + kBlock * i, kBlock, &moved, nullptr);
        if (!ok) {
            wprintf(u"%s: Write Failed 1, buffSize: %d, error: %d\r\n", run.two, kBlock,
                    GetLastError());
            return 0;
        }
        if (moved != kBlock) {
            wprintf(u"%s: Write Failed, buffSize: %d, error: %d\r\n", run.two, kBlock,
                    GetLastError());
            return 0;
        }
    }
    // Needed before Reset: its argument, the new open, is evaluated before Reset closes the old
    // handle, and would fail against the unshared file.
    file.Close();
    file.Reset(OpenUnbuffered(run.two, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"%s: File Open NonRandom failed::error: %d\r\n", run.two, GetLastError());
        return 0;
    }
    // 50 x 4096 = 204800 bytes, well inside the 1 MiB buffers.
    const DWORD whole = kNonRandomBlocks * kBlock;
    DWORD moved = 0;
    ok = ReadFile(file.get(), run.read, whole, &moved, nullptr);
    if (!ok) {
        wprintf(u"%s: Read NonRandom full buffer Failed 1, buffSize: %d, error: %d\r\n", run.two,
                whole, GetLastError());
        return 0;
    }
    if (moved != whole) {
        wprintf(u"%s: Read NonRandom Full buffer Failed, buffSize: %d, error: %d\r\n", run.two,
                whole, GetLastError());
        return 0;
    }
    file.Close();
    // A mismatch is only printed; the pass still returns 1 and the caller goes on.
    if (memcmp(run.read, run.copy, whole) == 0)
        wprintf(u"SUCCESS: (%s)  NonRandom Full Buffer read compare\r\n", run.two);
    else
        wprintf(u"ERROR: (%s)  NonRandom Full Buffer read compare\r\n", run.two);
    return 1;
}

}  // namespace

DWORD SimulateMonoPrintFile(LPVOID param) {
    const MonoPrintParams* p = static_cast<const MonoPrintParams*>(param);
    MonoRun run;
    WCHAR name[kPathChars] = {};
    // The 10 characters kept free are the length of "_NonRandom", so the append to run.two below
    // can not fail. run.one and run.two are still empty on this return, so nothing gets deleted.
    if (!AppendPath(name, p->partition) || !AppendPath(name, u"\\") ||
        !AppendPath(name, p->fileName) || !AppendNumber(name, p->index) ||
        wcslen(name) + 10 >= kPathChars) {
        wprintf(u"SimulateMonoPrintFile: the path %s\\%s is too long\r\n", p->partition,
                p->fileName);
        return 0;
    }
    wcscpy(run.one, name);
    wcscpy(run.two, name);
    AppendPath(run.two, u"_NonRandom");
    wprintf(u"SimulateMonoPrintFile: file: %s, file: %s\r\n", run.one, run.two);
    run.read = static_cast<BYTE*>(calloc(1, kMiB));
    run.source = static_cast<BYTE*>(calloc(1, kMiB));
    run.copy = static_cast<BYTE*>(calloc(1, kMiB));
    if (!run.read || !run.source || !run.copy) return ERROR_OUTOFMEMORY;
    FillRandomRuns(run.source, kMiB);
    memcpy(run.copy, run.source, kMiB);
    // The pieces end at 368320 + 4096 = 372416, so the reads never touch the rest of the 1 MiB.
    // Starting `read` as a copy lets the whole-buffer compare further down match there.
    memcpy(run.read, run.source, kMiB);
    if (NonRandomPass(run) == 0) return 0;

    FileHandle file(OpenUnbuffered(run.one, CREATE_ALWAYS));
    if (!file.valid()) {
        wprintf(u"%s: File Create failed::error: %d\r\n", run.one, GetLastError());
        return 0;
    }
    BOOL ok = TRUE;
    // sourceOffset is a place in the buffer, not in the file: the file just grows piece by piece.
    // The second piece comes from source offset 512 and lands at file offset 4096, so overlapping
    // source ranges are stored twice.
    for (const MonoPiece& piece : kMonoPrintTable) {
        DWORD moved = 0;
        ok = WriteFile(file.get(), run.source + piece.sourceOffset, piece.length, &moved, nullptr);
        if (!ok) {
            wprintf(u"%s, Write Failed 1, buffSize: %d, error: %d\r\n", run.one, piece.length,
                    GetLastError());
            return 0;
        }
        if (moved != piece.length) {
            wprintf(u"%s: Write Failed, buffSize: %d, error: %d\r\n", run.one, piece.length,
                    GetLastError());
            return 0;
        }
    }
    file.Close();
    // Checks that the writes left their own source buffer alone. If not, the run ends without the
    // read back and returns the last write's flag.
    if (memcmp(run.source, run.copy, kMiB) != 0) {
        wprintf(u"ERROR:  (%s)  Write buffer data has been modified!!!!!\r\n", run.one);
        return ok;
    }
    wprintf(u"SUCCESS: (%s)  Write buffer MATCHES original buffer !!!!!\r\n", run.one);

    file.Close();
    file.Reset(OpenUnbuffered(run.one, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"%s: File Create failed::error: %d\r\n", run.one, GetLastError());
        return 0;
    }
    bool failed = false;
    DWORD pieceNumber = 0;
    for (const MonoPiece& piece : kMonoPrintTable) {
        // Each piece goes back to the place it was written from, which undoes the file's layout.
        // Overlapping pieces rewrite the same bytes, hence the compare right after each read,
        // before the next can cover it.
        BYTE* at = run.read + piece.sourceOffset;
        DWORD moved = 0;
        ok = ReadFile(file.get(), at, piece.length, &moved, nullptr);
        if (!ok) {
            wprintf(u"%s: Read Failed 1, buffSize: %d, error: %d\r\n", run.one, piece.length,
                    GetLastError());
            return 0;
        }
        if (moved != piece.length) {
            wprintf(u"%s: Read Failed, buffSize: %d, error: %d\r\n", run.one, piece.length,
                    GetLastError());
            return 0;
        }
        if (memcmp(at, run.copy + piece.sourceOffset, piece.length) != 0) {
            wprintf(u"%s: ERROR:   Buffer compare to write buffer failed at: %d, Addr: 0x%08x!!!!\r\n",
                    run.one, pieceNumber, static_cast<DWORD>(reinterpret_cast<uintptr_t>(at)));
            HexDump(at, piece.length);
            // The loop goes on after a mismatch, so that every bad piece is dumped.
            failed = true;
        }
        ++pieceNumber;
    }
    file.Close();
    if (!failed) wprintf(u"SUCCESS: (%s)  Read buffer MATCHES write buffer\r\n", run.one);
    if (memcmp(run.read, run.copy, kMiB) != 0)
        wprintf(u"ERROR:  (%s)  Entire Buffer compare to write buffer compare, starting Addr: "
                u"0x%08x\r\n",
                run.one, static_cast<DWORD>(reinterpret_cast<uintptr_t>(run.read)));
    else
        wprintf(u"SUCCESS:  (%s) Entire Buffer compare to write buffer compare!!!!\r\n", run.one);

    file.Close();
    file.Reset(OpenUnbuffered(run.one, OPEN_EXISTING));
    if (!file.valid()) {
        wprintf(u"%s: File Create failed::error: %d\r\n", run.one, GetLastError());
        return 0;
    }
    // All 487424 bytes in one transfer, in file order and over the rebuilt buffer, so `read` no
    // longer lines up with `copy`. This tests the transfer alone; the content is not compared.
    const DWORD whole = MonoPrintBytes();
    DWORD moved = 0;
    ok = ReadFile(file.get(), run.read, whole, &moved, nullptr);
    if (!ok)
        wprintf(u"%s: Read full buffer Failed 1, buffSize: %d, error: %d\r\n", run.one, whole,
                GetLastError());
    else if (moved != whole)
        wprintf(u"%s: Read Full buffer Failed, buffSize: %d, error: %d\r\n", run.one, whole,
                GetLastError());
    return ok ? 1 : 0;
}
