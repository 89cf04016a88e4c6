// The driver test harness framework: the common body of the driver test
// programs. Each program runs named tests against one driver and reports pass
// or fail per test; it compiles this framework with its own settings record
// (device, registry key, header-revision request, error texts, the main
// loop's policy) and its own tests. Operations return 1 for success and 0 for
// failure unless stated.
#pragma once

#include <cstddef>

#include "platform/ce.h"
#include "platform/devmgr.h"
#include "platform/qz_driver.h"
#include "platform/registry.h"

// The state of the driver under test: the device handle (0: not open) and the
// activation handle (0 or the invalid handle: not loaded).
struct DriverContext {
    HANDLE device;
    HANDLE activation;
};

// The 8-byte header-revision record: the revision of the driver interface the
// program was built for (in), then the driver's own revision (out).
struct HeaderRevision {
    DWORD revision;
    DWORD driverRevision;
};
static_assert(sizeof(HeaderRevision) == 8);

enum class MainDump { OnNoArgumentsOrFailure, OnNoArguments, Never };

// What a program sets differently. Formats take their arguments in the order
// the comment gives; a format may leave the later ones out.
struct HarnessSettings {
    const char* program;           // "Imbry": the Hello line and the goodbye line
    const char* sourceFile;        // the main source file's path, for "Hello"
    const char* sourceTimestamp;   // its modification time, "Tue Aug 10 05:15:15 2021"
    const WCHAR* deviceName;       // "TWC1:"
    const WCHAR* registryKey;      // the key the driver is loaded from
    const WCHAR* registryTestKey;  // the key the Registry test reads
    const char* driverName;        // "Tarnway" for the "Device is Loaded" line
    bool activationEntry;          // pass the "TestHarness" entry when loading
    DWORD headerIoctl;             // the header-revision request
    DWORD headerOutSize;           // its output size: 8, or 0 for none
    DWORD headerRevision;          // the revision the program was built for
    bool handshakeOnOpen;          // EnsureOpen sends the header revision
    // The driver's text for a full driver error code (0x2000000 and up), or
    // null when the program prints no driver-error lines at all.
    const char* (*driverErrorText)(DWORD code);
    const char* activateFailLine;        // (handle, error)
    const char* badConfigHint;           // the 1610 hint, whole lines
    const char* ensureActivateFailLine;  // (handle, error)
    const char* openFailLine;            // "Open" test, (error)
    const char* unknownTestLine;
    bool stopAtFirstFailure;
    MainDump mainDump;
    DWORD waitASecondMs;  // 0: the program has no WaitASecond
    DWORD waitAMinuteMs;
    // DumpRegistry: the keys it dumps (null: "Drivers\QZ\Print" and the
    // loaded key), its buffer sizes, the line when a key does not open (with
    // the key and the error; null: the standard line), and whether the test
    // passes whatever the dump's result.
    const WCHAR* const* dumpRegistryKeys = nullptr;
    DWORD dumpNameChars = 100;
    DWORD dumpDataBytes = 100;
    const char* registryOpenFailLine = nullptr;
    bool dumpRegistryAlwaysPasses = false;
    bool closeRunsCloseAll = true;  // "Close": CloseAll, or only CloseDriver
};

// Build-time switches with their fixed initial values.
extern DWORD g_printFlags;        // bit 0 console, bit 1 kernel debug output
extern BYTE g_closeOnCloseTest;   // "Close" runs CloseAll
extern BYTE g_dumpOnFailure;      // the main loop runs DumpAll after a failure
extern BYTE g_deactivateOnClose;  // CloseAll also unloads the driver
extern BYTE g_inUseReported;      // the "already in use" message was printed

// The settings of the running program (HarnessMain sets them).
const HarnessSettings& Harness();
void SetHarness(const HarnessSettings* settings);

void PrintText(const char* text);
// Formats into the 200-byte print buffer, cutting longer lines, then prints.
void PrintFormat(const char* format, ...);
// Prints text of any length in slices of 199 characters.
void PrintLongText(const char* text);

// Prints one line describing the error code (none when the program has no
// driver-error texts); ReportDriverError reads the thread's last error.
void ReportDriverErrorCode(DWORD code);
void ReportDriverError();

int ActivateDriver(DriverContext* context);
int DeactivateDriver(DriverContext* context);
int OpenDriver(DriverContext* context);
int CheckHeaderRevision(DriverContext* context, HeaderRevision* record);
int EnsureActivated(DriverContext* context);
int EnsureOpen(DriverContext* context);
int CloseDriver(DriverContext* context);
// Closes the device and, with g_deactivateOnClose, unloads the driver; a
// program's own handles (queues) are closed first by `closeOwn`, when given.
int CloseAll(DriverContext* context, void (*closeOwn)(void* program) = nullptr,
             void* program = nullptr);
// Prints every value of one key under HKEY_LOCAL_MACHINE; name and data
// buffers of the given sizes (100 characters and 100 bytes in most programs).
int DumpRegistryKey(const WCHAR* key, DWORD nameChars = 100, DWORD dataBytes = 100);

// The command-line words after a test name that the test takes as its
// arguments. Next() converts the next word into `buffer` (bounded, always
// terminated) and moves on; false when no word is left.
class ArgumentCursor {
  public:
    ArgumentCursor(int count, WCHAR** words, int next)
        : count_(count), words_(words), next_(next) {}
    bool Next(char* buffer, size_t size);
    bool AtEnd() const { return next_ >= count_; }
    int Position() const { return next_; }

  private:
    int count_;
    WCHAR** words_;
    int next_;
};

// The words the running main loop takes its names and the tests their
// arguments from (an empty list when no main loop runs).
ArgumentCursor& CurrentArguments();

// Converts a wide word into narrow text with the bounded "%S" format.
void NarrowWord(const WCHAR* word, char* buffer, size_t size);

// Runs a standard test by name. Returns false when `name` is none of them;
// otherwise *result holds the test's result.
bool RunStandardTest(const char* name, DriverContext* context, int* result,
                     void (*closeOwn)(void* program) = nullptr, void* program = nullptr);

// One program: its settings and what it adds to the framework.
struct HarnessProgram {
    const HarnessSettings* settings;
    void* (*create)();  // a zeroed program context
    void (*destroy)(void* program);
    DriverContext* (*driver)(void* program);
    // The index of the first test name (1 unless the program reads a selector).
    int (*firstTest)(int count, WCHAR** words);
    // RunTest: runs the test `name`, which may take words from `args`.
    int (*runTest)(const char* name, void* program, ArgumentCursor& args);
    void (*dumpAll)(void* program);  // null: the program has none
    void (*finish)(void* program);   // the closing step of the main loop
};

// The main loop; its result is the process exit code.
int HarnessMain(int count, WCHAR** words, const HarnessProgram& program);
