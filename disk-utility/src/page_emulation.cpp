// The mono print and mono copy page emulations (see page_emulation.h).
#include "page_emulation.h"

#include "file_helpers.h"
#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

// Every write and read starts at the beginning of this buffer, so it must be at least as long as
// the longest piece in kMonoPrintTable.
constexpr DWORD kPrintBuffer = 512 * 1024;
constexpr DWORD kMaxPages = 30;
constexpr ULONGLONG kManyPagesFree = 300ull << 20;

// The space free to the caller in the folder (low 32 bits, as the pages are
// counted); false, after saying so, when it cannot be read.
bool FreeSpaceLow(LPCWSTR path, DWORD* free) {
    // Only `avail`, the space open to the caller, is used. With 5 GiB available its low part is 1
    // GiB.
    ULARGE_INTEGER avail = {}, total = {}, totalFree = {};
    if (!GetDiskFreeSpaceExW(path, &avail, &total, &totalFree)) {
        wprintf(u"FillPartition: get disk free spaced FAILED\r\n");
        return false;
    }
    *free = avail.LowPart;
    return true;
}

// One emulation: its pages in the folder, written, read back and timed.
class PageRun {
  public:
    // `strip` 0: the mono print job's writes; otherwise `kMonoCopyStrips`
    // strips of that size (with the mono copy lines).
    PageRun(LPCWSTR path, const WCHAR* prefix, BYTE* buffer, DWORD strip, DWORD pages)
        : path_(path), prefix_(prefix), buffer_(buffer), strip_(strip), pages_(pages) {}
    // Every page made is gone when the run ends, however it ended.
    ~PageRun() {
        // Names are rebuilt from the page numbers, so `path_` and `prefix_` must outlive the
        // object. Pages that Run has already deleted are tried again, which just fails without
        // effect.
        WCHAR name[kPathChars];
        for (DWORD i = 0; i < made_; ++i)
            if (PageName(i, name)) DeleteFileW(name);
    }
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    // Writes every page, then reads each back (deleting it after it is read
    // when asked). False after a failure's line.
    bool Run(bool deleteAfterRead) {
        WCHAR name[kPathChars];
        // All pages are written before the first is read, because ReadPage reads into the same
        // buffer and overwrites the data being written.
        for (DWORD i = 0; i < pages_; ++i)
            if (!PageName(i, name) || !WritePage(i, name)) return false;
        for (DWORD i = 0; i < pages_; ++i) {
            if (!PageName(i, name) || !ReadPage(name)) return false;
            if (deleteAfterRead) DeleteFileW(name);
        }
        return true;
    }

    void PrintAverages() const {
        // Divides by `pages_`, so a run needs at least one page. The figures hold only after Run
        // returned true, since the sums include finished pages alone.
        wprintf(u"    Average Write BPS per page: %lu\r\n", static_cast<DWORD>(writeSum_ / pages_));
        wprintf(u"    Average Read  BPS per page: %lu\r\n", static_cast<DWORD>(readSum_ / pages_));
    }

  private:
    DWORD StripLength(DWORD s) const { return strip_ ? strip_ : kMonoPrintTable[s].length; }
    ULONGLONG PageBytes() const {
        // Widened to 64 bits before multiplying. For strips of 638976 bytes a page is 31,948,800
        // bytes. The loops below run kMonoPrintStrips times, so both strip counts must agree or
        // the rates would be wrong.
        return strip_ ? static_cast<ULONGLONG>(strip_) * kMonoCopyStrips : MonoPrintBytes();
    }

    bool PageName(DWORD page, WCHAR* name) const {
        // The appends need an empty string to start from. With path \Customer, the mono print
        // prefix and page 3, the name becomes \Customer\MonoPageNum_3.
        name[0] = 0;
        if (AppendPath(name, path_) && AppendPath(name, prefix_) && AppendNumber(name, page))
            return true;
        wprintf(u"The path %s%s%d is too long\r\n", path_, prefix_, page);
        return false;
    }

    bool WritePage(DWORD page, const WCHAR* name) {
        // Started before the open and read again after the close, so the rate covers both as well
        // as the transfers.
        DWORD start = GetTickCount();
        FileHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_NO_BUFFERING, nullptr));
        if (!file.valid()) {
            wprintf(u"Open for write failed for %s, error: %d\r\n", name, GetLastError());
            return false;
        }
        // Set as soon as the file exists, before its first write, so that the destructor also
        // removes a page that was only partly written.
        made_ = page + 1;
        for (DWORD s = 0; s < kMonoPrintStrips; ++s) {
            const DWORD length = StripLength(s);
            DWORD moved = 0;
            BOOL ok = WriteFile(file.get(), buffer_, length, &moved, nullptr);
            if (ok && moved == length) continue;
            // Fetched before any printing, which could change the last error.
            DWORD error = GetLastError();
            if (strip_ == 0 && !ok)
                wprintf(u"Write Failed 1, buffSize: %d, error: %d\r\n", length, error);
            else if (strip_ == 0)
                wprintf(u"Write Failed, buffSize: %d, error: %d\r\n", length, error);
            else if (!ok)
                wprintf(u"Write Failed 1, file: %s, Strip: %d, error: %d\r\n", name, s, error);
            else
                wprintf(u"Write Failed, file: %s, Strip: %d, error: %d\r\n", name, s, error);
            return false;
        }
        file.Close();
        // Unsigned subtraction gives the right time even if the tick count wraps: from 0xFFFFFFF0
        // to 0x10 is 32 ms.
        writeSum_ += RatePerSecond(PageBytes(), GetTickCount() - start);
        return true;
    }

    bool ReadPage(const WCHAR* name) {
        DWORD start = GetTickCount();
        FileHandle file(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_NO_BUFFERING, nullptr));
        if (!file.valid()) {
            wprintf(u"Open for read failed for %s, error: %d\r\n", name, GetLastError());
            return false;
        }
        for (DWORD s = 0; s < kMonoPrintStrips; ++s) {
            const DWORD length = StripLength(s);
            DWORD moved = 0;
            // The data read is not compared with what was written; only its length and the time
            // count here.
            BOOL ok = ReadFile(file.get(), buffer_, length, &moved, nullptr);
            if (ok && moved == length) continue;
            if (!ok)
                wprintf(u"Read Failed 1, %s, Strip: %d, error: %d\r\n", name, s, GetLastError());
            else
                wprintf(u"Read Failed, %s, Strip: %d, error: %d\r\n", name, s, GetLastError());
            return false;
        }
        file.Close();
        readSum_ += RatePerSecond(PageBytes(), GetTickCount() - start);
        return true;
    }

    LPCWSTR path_;
    const WCHAR* prefix_;
    BYTE* buffer_;
    DWORD strip_, pages_;
    // One more than the number of the last page created; the destructor deletes pages 0 up to
    // this.
    DWORD made_ = 0;
    // Sums of per-page rates, so the average is the mean of rates, not total bytes over total
    // time: pages at 10 and 30 MB/s average 20, though together they moved at 15.
    ULONGLONG writeSum_ = 0, readSum_ = 0;
};

}  // namespace

DWORD MonoPrintPagePerformance(LPCWSTR path) {
    DWORD free = 0;
    // When the free space cannot be read, the run goes on with 10 pages.
    DWORD pages = FreeSpaceLow(path, &free) && free >= kManyPagesFree ? kMaxPages : 10;
    HeapBuffer buffer(kPrintBuffer);
    if (!buffer.get()) return ERROR_OUTOFMEMORY;
    FillRandomRuns(buffer.get(), kPrintBuffer);
    wprintf(u"Starting Mono maser performance test\r\n");
    PageRun run(path, u"\\MonoPageNum_", buffer.get(), 0, pages);
    // The pages stay on disk until `run` is destroyed on return, so all of them take up space at
    // once.
    if (!run.Run(false)) return 0;
    wprintf(u"Mono Print Page Performance\r\n");
    run.PrintAverages();
    return 1;
}

DWORD MonoCopyPagePerformance(LPCWSTR path) {
    wprintf(u"Starting Mono copy page performance test\r\n");
    for (DWORD strip : kMonoCopyStripSizes) {
        DWORD free = 0;
        DWORD pages = 10;
        // With 100,000,000 bytes free, strips of 319488 bytes (15,974,400 a page) give 6 pages and
        // strips of 638976 give 3. If the space cannot be read, the 10 above stands.
        if (FreeSpaceLow(path, &free)) pages = free / (strip * kMonoCopyStrips);
        if (pages > kMaxPages) pages = kMaxPages;
        // Stops here rather than run with no pages, which would make PrintAverages divide by zero.
        // The remaining strip size is not tried either.
        if (pages == 0) {
            wprintf(u"FAILED: Not enough free disk space\r\n");
            return 0;
        }
        // One strip is enough, as each of the page's writes sends the same bytes. Declared before
        // `run`, which keeps a pointer to it.
        HeapBuffer buffer(strip);
        if (!buffer.get()) return ERROR_OUTOFMEMORY;
        wprintf(u"-->  Mono copy case, %d strips, strip size: %d bytes, %d pages\r\n",
                kMonoCopyStrips, strip, pages);
        FillRandomRuns(buffer.get(), strip);
        PageRun run(path, u"\\MonoCopyPageNum_", buffer.get(), strip, pages);
        // Each page is deleted once read, so the next strip size finds its space free again.
        if (!run.Run(true)) return 0;
        run.PrintAverages();
    }
    return 1;
}
