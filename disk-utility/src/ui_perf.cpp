// UIPerf: the file accesses with which the control panel's user interface
// starts, replayed stage by stage and timed with the tick count.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "commands.h"
#include "print_line.h"
#include "ui_files.h"

#include "platform/clock.h"
#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"

using namespace ui_files;

namespace {

constexpr DWORD kBufferBytes = 3u << 20;
constexpr int kPasses = 100;
constexpr int kSlots = 7;
constexpr int kPoints = 10;  // T0 .. T9
// Stage times past these mark the system as slow to respond.
constexpr DWORD kSlowFontReadsMs = 20;
constexpr DWORD kSlowSoundMs = 10;

constexpr DWORD kSoundRead = 1404;
constexpr DWORD kFontRead = 4096;
constexpr DWORD kLayoutRead = 521;
constexpr DWORD kFrameworkRead = 4096;
constexpr DWORD kViewMetaRead = 714;

// The journal's ends as the data model grows it, flushed after the fifth and
// the twelfth.
constexpr DWORD kJournalEnds[] = {42503, 42527, 42543, 42559, 42575, 42591, 42615,
                                  42631, 42647, 42651, 43079, 43095, 42575, 43135,
                                  43151, 43167, 43171, 43537, 43553};
constexpr size_t kFlushAfter[] = {5, 12};

HANDLE OpenExisting(LPCWSTR path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// Sets the file's end at `size` bytes from its start: 0, or 14 after printing
// which step failed.
DWORD duSetFileEndofFile(HANDLE file, DWORD size, LPCWSTR name) {
    if (SetFilePointer(file, static_cast<LONG>(size), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        wprintf(u"duSetFileEndofFile: SetFilePointer to %d failed for %s, error: %d\r\n", size,
                name, GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    if (!SetEndOfFile(file)) {
        wprintf(u"duSetFileEndofFile: SetEndOfFile at %d failed for %s, error: %d\r\n", size, name,
                GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    return 0;
}

// Reads `length` bytes at `offset`: the bytes read (a short read printed), or
// 14 when the file pointer cannot be moved there.
DWORD duReadFileWithSeek(HANDLE file, BYTE* buffer, DWORD offset, DWORD length, LPCWSTR name) {
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        wprintf(u"READ Failed of %s, error: %d\r\n", name, GetLastError());
        return ERROR_OUTOFMEMORY;
    }
    DWORD got = 0;
    if (!ReadFile(file, buffer, length, &got, nullptr) || got != length)
        wprintf(u"READ Failed of %s, error: %d\r\n", name, GetLastError());
    return got;
}

// The files and searches a pass has open, closed when it ends however it ends.
class PassHandles {
  public:
    PassHandles() = default;
    PassHandles(const PassHandles&) = delete;
    PassHandles& operator=(const PassHandles&) = delete;
    ~PassHandles() { CloseAll(); }

    // Opens the file (printing the failure); kept until Close or the pass's end.
    HANDLE Open(LPCWSTR path) {
        HANDLE h = OpenExisting(path);
        if (!Valid(h)) {
            wprintf(u"Open for read failed for %s, error: %d\r\n", path, GetLastError());
            return INVALID_HANDLE_VALUE;
        }
        files_.push_back(h);
        return h;
    }
    void Keep(HANDLE h) { files_.push_back(h); }
    void Close(HANDLE h) {
        Forget(files_, h);
        CloseHandle(h);
    }
    // A search for one file followed at once by its close (the search need
    // not find anything).
    HANDLE Find(LPCWSTR path) {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(path, &data);
        if (Valid(h)) finds_.push_back(h);
        return h;
    }
    void EndFind(HANDLE h) {
        if (!Valid(h)) return;
        Forget(finds_, h);
        FindClose(h);
    }
    void CloseAll() {
        for (HANDLE h : files_) CloseHandle(h);
        for (HANDLE h : finds_) FindClose(h);
        files_.clear();
        finds_.clear();
    }

  private:
    static void Forget(std::vector<HANDLE>& v, HANDLE h) {
        v.erase(std::remove(v.begin(), v.end(), h), v.end());
    }
    std::vector<HANDLE> files_, finds_;
};

struct UiRun {
    HANDLE store = INVALID_HANDLE_VALUE;
    BYTE* buffer = nullptr;
    LPCWSTR framework = kFramework;  // the library in use, or its updated copy
    DWORD interval[kSlots] = {};
    bool slow = false;
    ~UiRun() {
        if (Valid(store)) CloseHandle(store);
        free(buffer);
    }

    // One read of n bytes into the buffer; false after printing a short read.
    bool Read(HANDLE h, DWORD n, LPCWSTR path) {
        DWORD got = 0;
        if (ReadFile(h, buffer, n, &got, nullptr) && got == n) return true;
        wprintf(u"READ Failed of %s, error: %d\r\n", path, GetLastError());
        return false;
    }
    void Mark(DWORD code) {
        BYTE out = 0;
        DWORD returned = 0;
        DeviceIoControl(store, code, nullptr, 0, &out, sizeof out, &returned, nullptr);
    }
    bool SoundTwice(PassHandles& ph);
    bool Pass(DWORD t[kPoints]);
};

// The sound file looked at twice: its size, then its size and its data.
bool UiRun::SoundTwice(PassHandles& ph) {
    GetFileAttributesW(kMenuSound);
    HANDLE h = ph.Open(kMenuSound);
    if (!Valid(h) || !Read(h, 0, kMenuSound)) return false;
    GetFileSize(h, nullptr);
    ph.Close(h);
    GetFileAttributesW(kMenuSound);
    h = ph.Open(kMenuSound);
    if (!Valid(h) || !Read(h, 0, kMenuSound)) return false;
    GetFileSize(h, nullptr);
    if (!Read(h, kSoundRead, kMenuSound)) return false;
    ph.Close(h);
    return true;
}

// One pass; false when a failure ended it (its line printed).
bool UiRun::Pass(DWORD t[kPoints]) {
    PassHandles ph;
    // Set-up, untimed: the journal in use and the three fonts, open.
    LPCWSTR journalName = kJournal1;
    HANDLE journal = OpenExisting(kJournal1);
    if (Valid(journal)) {
        ph.Keep(journal);
    } else {
        journalName = kJournal0;
        journal = ph.Open(kJournal0);
        if (!Valid(journal)) return false;
    }
    SetFilePointer(journal, 0, nullptr, FILE_BEGIN);
    const LPCWSTR fontNames[3] = {kFont1, kFont2, kFont3};
    HANDLE fonts[3];
    for (int i = 0; i < 3; ++i) {
        fonts[i] = ph.Open(fontNames[i]);
        if (!Valid(fonts[i])) return false;
        SetFilePointer(fonts[i], 0, nullptr, FILE_BEGIN);
    }
    t[0] = GetTickCount();

    // Stage 1: the menu sound, then the journal grows.
    HANDLE h = ph.Open(kMenuSound);
    if (!Valid(h)) return false;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    GetFileSize(h, nullptr);
    ph.Close(h);
    GetFileAttributesW(kMenuSound);
    h = ph.Open(kMenuSound);
    if (!Valid(h)) return false;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    if (!Read(h, kSoundRead, kMenuSound)) return false;
    ph.Close(h);
    for (size_t i = 0; i < sizeof kJournalEnds / sizeof kJournalEnds[0]; ++i) {
        if (duSetFileEndofFile(journal, kJournalEnds[i], journalName) != 0) return false;
        if (i + 1 == kFlushAfter[0] || i + 1 == kFlushAfter[1]) FlushFileBuffers(journal);
    }
    t[1] = GetTickCount();

    // Stage 2: the journal to the disk.
    FlushFileBuffers(journal);
    t[2] = GetTickCount();

    // Stage 3: the sound file again.
    if (!SoundTwice(ph)) return false;
    t[3] = GetTickCount();

    // Stage 4: glyphs from the fonts.
    const DWORD fontReads[5][2] = {{0, 8192}, {0, 4096}, {1, 8192}, {1, 4096}, {2, 4096}};
    for (const auto& r : fontReads)
        if (duReadFileWithSeek(fonts[r[0]], buffer, r[1], kFontRead, fontNames[r[0]]) != kFontRead)
            return false;
    t[4] = GetTickCount();
    if (t[4] - t[3] > kSlowFontReadsMs) slow = true;

    // Stage 5: the sound file once more.
    if (!SoundTwice(ph)) return false;
    t[5] = GetTickCount();
    Mark(IOCTL_DISK_MARK_START);
    if (t[5] - t[4] > kSlowSoundMs) slow = true;

    // Stage 6: the dialog's layouts looked for.
    const LPCWSTR layouts[3] = {kLayoutText, kLayoutBinary800, kLayoutBinary};
    const int slots[3][2] = {{0, 2}, {3, 4}, {5, 6}};
    for (int i = 0; i < 3; ++i) {
        HANDLE f = ph.Find(layouts[i]);
        interval[slots[i][0]] = GetTickCount();
        ph.EndFind(f);
        interval[slots[i][1]] = GetTickCount();
    }
    t[6] = GetTickCount();

    // Stage 7: the binary layout read, the framework library looked into.
    GetFileAttributesW(kLayoutBinary);
    h = ph.Open(kLayoutBinary);
    if (!Valid(h) || !Read(h, 0, kLayoutBinary)) return false;
    GetFileSize(h, nullptr);
    if (!Read(h, kLayoutRead, kLayoutBinary)) return false;
    ph.Close(h);
    if (GetFileAttributesW(framework) == INVALID_FILE_ATTRIBUTES) {
        wprintf(u"GetFileAttributes FAILED for %s\r\n", framework);
        return false;
    }
    HANDLE library = ph.Open(framework);  // open until the pass ends
    if (!Valid(library)) return false;
    GetFileSize(library, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(library, &info)) {
        wprintf(u"GetFileInformationByHandle failed for %s, error: %d\r\n", framework,
                GetLastError());
        return false;
    }
    if (!Read(library, 0, framework) || !Read(library, kFrameworkRead, framework)) return false;
    if (!GetFileInformationByHandle(library, &info)) {
        wprintf(u"GetFileInformationByHandle failed for %s, error: %d\r\n", framework,
                GetLastError());
        return false;
    }
    t[7] = GetTickCount();

    // Stage 8: the view's metadata looked for.
    for (LPCWSTR meta : {kViewMeta800, kViewMeta, kViewMeta}) ph.EndFind(ph.Find(meta));
    t[8] = GetTickCount();

    // Untimed tail: the view's metadata read.
    GetFileAttributesW(kViewMeta);
    h = ph.Open(kViewMeta);
    if (!Valid(h) || !Read(h, 0, kViewMeta)) return false;
    GetFileSize(h, nullptr);
    if (!Read(h, kViewMetaRead, kViewMeta)) return false;
    ph.Close(h);
    Mark(IOCTL_DISK_MARK_END);
    t[9] = GetTickCount();

    wprintf(u"%7d | %7d | %7d | %7d | %7d | %7d | %7d | %7d | %7d \r\n", t[1] - t[0], t[2] - t[1],
            t[3] - t[2], t[4] - t[3], t[5] - t[4], t[6] - t[5], t[7] - t[6], t[8] - t[7],
            t[9] - t[0]);
    return true;
}

void UIPerfWorker() {
    UiRun run;
    HANDLE h = OpenExisting(kFramework);
    if (!Valid(h)) {
        wprintf(u"Open for read failed for %s, error: %d\r\n", kFramework, GetLastError());
        run.framework = kFrameworkUpdate;
        h = OpenExisting(kFrameworkUpdate);
        if (!Valid(h)) {
            wprintf(u"Please copy %s\r\n to %s\r\n before continuing\r\n", kFramework,
                    kFrameworkUpdate);
            return;
        }
    }
    CloseHandle(h);
    h = OpenExisting(kJournal1);
    if (Valid(h)) {
        CloseHandle(h);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        wprintf(u"Reboot and set FOSKBOOT to 3 to use jrn files\r\n");
        return;
    }
    run.store = OpenStore(u"DSK1:");
    if (!Valid(run.store)) {
        wprintf(u"Unable to open store DSK1:\r\n");
        return;
    }
    run.buffer = static_cast<BYTE*>(calloc(1, kBufferBytes));
    if (run.buffer == nullptr) {
        wprintf(u"Create/Read memory allocation of pBuffer FAILED\r\n");
        return;
    }

    wprintf(u"        UI Entry file access timing\r\n");
    wprintf(
        u"Stage 1 | Stage 2 | Stage 3 | Stage 4 | Stage 5 | Stage 6 | Stage 7 | Stage 8 | "
        u"Total \r\n");
    for (int passes = 0;;) {
        DWORD t[kPoints] = {};
        run.slow = false;
        bool completed = run.Pass(t);
        if (completed && run.slow) {
            wprintf(u"  >>> slow respond\r\n");
            for (int i = 0; i < kSlots; ++i) wprintf(u"Interval[%d]: %d \r\n", i, run.interval[i]);
            return;
        }
        if (++passes >= kPasses || (!completed && run.slow)) return;
    }
}

}  // namespace

TEMBRAK_HANDLER(CmdUIPerf) {
    (void)argv;
    if (argc > 2) {
        PrintLine(u"\r\n%s \r\n", name);
        return 0;
    }
    UIPerfWorker();
    return 0;
}
