// The driver test harness framework (see harness.h).
#include "framework/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

DWORD g_printFlags = 1;
BYTE g_closeOnCloseTest = 1;
BYTE g_dumpOnFailure = 1;
BYTE g_deactivateOnClose = 0;
BYTE g_inUseReported = 0;

namespace {

constexpr size_t kPrintBuffer = 200;
constexpr size_t kSlice = 199;
// One per thread: the message threads of a harness print too.
thread_local char g_printBuffer[kPrintBuffer];

const HarnessSettings* g_settings = nullptr;
ArgumentCursor* g_cursor = nullptr;

bool Loaded(HANDLE activation) {
    return activation != nullptr && activation != INVALID_HANDLE_VALUE;
}

unsigned HandleWord(HANDLE h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

const char* SystemErrorText(DWORD code) {
    switch (code) {
        case 2:
            return "File Not Found.";
        case 6:
            return "Invalid Handle.";
        case 18:
            return "No More Files.";
        case 31:
            return "Device is not functioning.";
        case 55:
            return "Device does not exist.";
        case 87:
            return "Invalid Parameter.";
        case 110:
            return "Cannot open file or device.";
        case 1610:
            return "The configuration data is corrupt.";
        case 2404:
            return "Device is in use.";
        default:
            return nullptr;
    }
}

}  // namespace

const HarnessSettings& Harness() { return *g_settings; }
void SetHarness(const HarnessSettings* settings) { g_settings = settings; }

void PrintText(const char* text) {
    if (g_printFlags & 1) ce_puts(text);
    if (g_printFlags & 2) NKDbgPrintfW(u"%S", text);
}

void PrintFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    _vsnprintf(g_printBuffer, kPrintBuffer, format, args);
    va_end(args);
    g_printBuffer[kPrintBuffer - 1] = 0;
    PrintText(g_printBuffer);
}

void PrintLongText(const char* text) {
    // Slices are copied out rather than cut in place, so a text that must not
    // be written to (a literal, a driver's buffer) prints the same.
    size_t n = strlen(text);
    char slice[kSlice + 1];
    for (size_t k = 0; k <= n; k += kSlice) {
        size_t len = n - k < kSlice ? n - k : kSlice;
        memcpy(slice, text + k, len);
        slice[len] = 0;
        PrintText(slice);
        if (len < kSlice) break;
    }
}

void ReportDriverErrorCode(DWORD code) {
    const HarnessSettings& s = Harness();
    if (!s.driverErrorText) return;
    if (code >= QZ_ERROR_BASE) {
        PrintFormat("QZ Driver Error %08x: %s \r\n", code - QZ_ERROR_BASE, s.driverErrorText(code));
        return;
    }
    const char* text = SystemErrorText(code);
    if (text)
        PrintFormat("System Error %d: %s \r\n", code, text);
    else
        PrintFormat("System Error %d: %s \r\n", code,
                    "Not in this list; see the platform's list of system error codes.");
}

void ReportDriverError() { ReportDriverErrorCode(GetLastError()); }

int ActivateDriver(DriverContext* context) {
    const HarnessSettings& s = Harness();
    DWORD one = 1;
    REGINI entry = {u"TestHarness", reinterpret_cast<LPBYTE>(&one), sizeof one, REG_DWORD};
    context->activation = ActivateDeviceEx(s.registryKey, s.activationEntry ? &entry : nullptr,
                                           s.activationEntry ? 1 : 0, nullptr);
    return Loaded(context->activation) ? 1 : 0;
}

int DeactivateDriver(DriverContext* context) {
    if (!DeactivateDevice(context->activation)) return 0;
    context->activation = nullptr;
    return 1;
}

int OpenDriver(DriverContext* context) {
    context->device = CreateFileW(Harness().deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    return context->device != INVALID_HANDLE_VALUE ? 1 : 0;
}

int CheckHeaderRevision(DriverContext* context, HeaderRevision* record) {
    const HarnessSettings& s = Harness();
    DWORD returned = 0;
    return DeviceIoControl(context->device, s.headerIoctl, record, sizeof *record,
                           s.headerOutSize ? record : nullptr, s.headerOutSize, &returned, nullptr)
               ? 1
               : 0;
}

int EnsureActivated(DriverContext* context) {
    int result = 1;
    if (!Loaded(context->activation) && !ActivateDriver(context)) {
        DWORD error = GetLastError();
        if (error == ERROR_DEVICE_IN_USE) {
            if (!g_inUseReported) {
                PrintText("Cannot install driver, already in use.\r\n");
                PrintText(
                    "\r\n ! ! ! Using existing driver instance. ! ! !\r\n"
                    "    Driver changes not installed\r\n\r\n");
            }
        } else {
            PrintFormat(Harness().ensureActivateFailLine, HandleWord(context->activation), error);
            ReportDriverErrorCode(error);
            result = 0;
        }
    }
    g_inUseReported = 1;
    return result;
}

int EnsureOpen(DriverContext* context) {
    if (context->device != nullptr) return 1;
    if (!OpenDriver(context)) {
        // A failed open leaves no handle, so a later test tries again.
        DWORD error = GetLastError();
        context->device = nullptr;
        PrintText("Cannot open device driver.\r\n");
        ReportDriverErrorCode(error);
        return 0;
    }
    if (!Harness().handshakeOnOpen) return 1;
    HeaderRevision record = {Harness().headerRevision, 0xFFFFFFFFu};
    if (CheckHeaderRevision(context, &record)) return 1;
    if (GetLastError() == QZ_ERROR_UNRECOGNIZED_IOCTL)
        PrintText("Possibly incompatible header file detected. Proceeding anyway.\r\n");
    else
        PrintText("Header file incompatibility detected\r\n");
    return 1;
}

int CloseDriver(DriverContext* context) {
    if (context->device == nullptr) return 1;
    if (!CloseHandle(context->device)) {
        DWORD error = GetLastError();
        PrintFormat("Close failed. Handle = %08x\r\n", HandleWord(context->device));
        ReportDriverErrorCode(error);
        return 0;
    }
    context->device = nullptr;
    return 1;
}

int CloseAll(DriverContext* context, void (*closeOwn)(void*), void* program) {
    if (closeOwn) closeOwn(program);
    int result = CloseDriver(context);
    if (g_deactivateOnClose) {
        int deactivated = 1;
        if (Loaded(context->activation) && !DeactivateDriver(context)) {
            DWORD error = GetLastError();
            PrintFormat("Deactivate failed. Handle = %08x.\r\n", HandleWord(context->activation));
            ReportDriverErrorCode(error);
            deactivated = 0;
        }
        result = result && deactivated;
    }
    return result;
}

int DumpRegistryKey(const WCHAR* key, DWORD nameChars, DWORD dataBytes) {
    PrintFormat("Registry key dump: %S\r\n", key);
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h) != ERROR_SUCCESS) {
        const char* line = Harness().registryOpenFailLine;
        PrintFormat(line ? line : "Cannot open registry key %S, error %08x\r\n", key,
                    GetLastError());
        return 0;
    }
    WCHAR name[101];
    BYTE data[102];
    if (nameChars > 100) nameChars = 100;
    if (dataBytes > 100) dataBytes = 100;
    for (DWORD index = 0;; ++index) {
        // Both sizes are set afresh for every value, and the data is cleared,
        // so short values and unterminated texts print only what they hold.
        DWORD nameSize = nameChars, dataSize = dataBytes, type = 0;
        memset(name, 0, sizeof name);
        memset(data, 0, sizeof data);
        LONG rc = RegEnumValueW(h, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (rc != ERROR_SUCCESS) {
            if (rc != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
                PrintFormat("Reg Enum Value, idx %d return %08x\r\n", index, rc);
            break;
        }
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            PrintFormat("  %S, type = %d, value = %S\r\n", name, type,
                        reinterpret_cast<const WCHAR*>(data));
        } else if (type == REG_DWORD) {
            DWORD v;
            memcpy(&v, data, sizeof v);
            PrintFormat("  %S, type = %d, value = 0x%08x\r\n", name, type, v);
        } else {
            PrintFormat("  %S, type = %d, value = %02x %02x %02x %02x\r\n", name, type, data[0],
                        data[1], data[2], data[3]);
        }
    }
    RegCloseKey(h);
    return 1;
}

void NarrowWord(const WCHAR* word, char* buffer, size_t size) {
    _snprintf(buffer, size, "%S", word);
    buffer[size - 1] = 0;
}

ArgumentCursor& CurrentArguments() {
    static ArgumentCursor none(0, nullptr, 0);
    return g_cursor ? *g_cursor : none;
}

bool ArgumentCursor::Next(char* buffer, size_t size) {
    if (next_ >= count_) return false;
    NarrowWord(words_[next_++], buffer, size);
    return true;
}

namespace {

int TestHello() {
    const HarnessSettings& s = Harness();
    PrintFormat("%s\r\n", s.program);
    PrintFormat("  File: %s\r\n", s.sourceFile);
    PrintFormat("  Timestamp: %s\r\n", s.sourceTimestamp);
    return 1;
}

int TestActivate(DriverContext* context) {
    const HarnessSettings& s = Harness();
    if (ActivateDriver(context)) {
        PrintFormat("%s Device is Loaded. Handle = %08x \r\n", s.driverName,
                    HandleWord(context->activation));
        return 1;
    }
    DWORD error = GetLastError();
    PrintFormat(s.activateFailLine, HandleWord(context->activation), error);
    ReportDriverErrorCode(error);
    if (error == ERROR_BAD_CONFIGURATION) PrintText(s.badConfigHint);
    return 0;
}

int TestOpen(DriverContext* context) {
    if (!EnsureActivated(context)) return 0;
    if (OpenDriver(context)) {
        PrintFormat("Test::Open success. Handle = %08x\r\n", HandleWord(context->device));
        return 1;
    }
    DWORD error = GetLastError();
    context->device = nullptr;
    PrintFormat(Harness().openFailLine, error);
    ReportDriverErrorCode(error);
    return 0;
}

int TestRegistry() {
    HKEY h;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Harness().registryTestKey, 0, 0, &h);
    if (rc != ERROR_SUCCESS) {
        PrintFormat("Cannot open registry key, error %08x\r\n", rc);
        return 0;
    }
    DWORD values[2] = {0, 0};
    const WCHAR* names[2] = {u"Index", u"DeviceID"};
    const char* fails[2] = {"Cannot read registry key value for Index, error %08x\r\n",
                            "Cannot read registry key value for DeviceID, error %08x\r\n"};
    for (int i = 0; i < 2; ++i) {
        DWORD type = 0, size = sizeof values[i];
        rc = RegQueryValueExW(h, names[i], nullptr, &type, reinterpret_cast<BYTE*>(&values[i]),
                              &size);
        // Only a 4-byte number is an index or an id.
        if (rc == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof values[i]))
            rc = ERROR_INVALID_DATA;
        if (rc != ERROR_SUCCESS) {
            PrintFormat(fails[i], rc);
            RegCloseKey(h);
            return 0;
        }
    }
    RegCloseKey(h);
    PrintFormat("Read registry index = %d, id = %08x\r\n", values[0], values[1]);
    return 1;
}

int TestBadIoctl(DriverContext* context) {
    if (!EnsureOpen(context)) return 0;
    PrintText("Bad Ioctl test. Expect failure.\r\n");
    const DWORD code = 0xDEADBEEF;
    DWORD returned = 0;
    if (DeviceIoControl(context->device, code, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        PrintFormat("Ioctl succeeded, expected failure. ioctl: %d.\r\n", code);
        return 0;
    }
    DWORD error = GetLastError();
    PrintFormat("Ioctl failed. ioctl = %d\r\n", code);
    ReportDriverErrorCode(error);
    PrintText("Test::BadIoctl: Success\r\n");
    return 1;
}

int TestBadExit(DriverContext* context) {
    if (!EnsureOpen(context)) return 0;
    PrintText("Bad Exit test. There is no happy ending this time.\r\n");
    PrintText("  The test program is terminating, leaving the driver in an undefined state.\r\n");
    PrintText("  You are on your own to decide if this is a pass or failure.\r\n");
    ExitProcess(1);
}

int TestHeaderCompatibility(DriverContext* context) {
    if (!EnsureOpen(context)) return 0;
    const DWORD mine = Harness().headerRevision;
    int result = 1;
    HeaderRevision record = {0, 0xFFFFFFFFu};
    if (CheckHeaderRevision(context, &record)) {
        PrintText("Compatibility passes for revision 0. Should fail.\r\n");
        result = 0;
    }
    record = {mine + 100, 0xFFFFFFFFu};
    if (CheckHeaderRevision(context, &record)) {
        PrintFormat("Compatibility passes for revision %d. Should fail.\r\n", mine + 100);
        result = 0;
    }
    record = {mine, 0xFFFFFFFFu};
    if (!CheckHeaderRevision(context, &record)) {
        PrintFormat("Compatibility fails revision %d (driver at %d).\r\n", mine,
                    static_cast<int>(record.driverRevision));
        result = 0;
    }
    return result;
}

int TestWaitForMe() {
    PrintText("Hit return to continue.\r\n");
    plat::FlushOutput();
    getchar();
    return 1;
}

}  // namespace

bool RunStandardTest(const char* name, DriverContext* context, int* result, void (*closeOwn)(void*),
                     void* program) {
    const HarnessSettings& s = Harness();
    if (!strcmp(name, "Hello")) {
        *result = TestHello();
    } else if (!strcmp(name, "BadExit")) {
        *result = TestBadExit(context);
    } else if (!strcmp(name, "HeaderCompatibility")) {
        *result = TestHeaderCompatibility(context);
    } else if (s.waitASecondMs && !strcmp(name, "WaitASecond")) {
        Sleep(s.waitASecondMs);
        *result = 1;
    } else if (!strcmp(name, "WaitAMinute")) {
        Sleep(s.waitAMinuteMs);
        *result = 1;
    } else if (!strcmp(name, "WaitForMe")) {
        *result = TestWaitForMe();
    } else if (!strcmp(name, "Activate")) {
        *result = TestActivate(context);
    } else if (!strcmp(name, "BadIoctl")) {
        *result = TestBadIoctl(context);
    } else if (!strcmp(name, "DumpRegistry")) {
        const WCHAR* standard[] = {u"Drivers\\QZ\\Print", s.registryKey, nullptr};
        int all = 1;
        for (const WCHAR* const* k = s.dumpRegistryKeys ? s.dumpRegistryKeys : standard; *k; ++k)
            all = DumpRegistryKey(*k, s.dumpNameChars, s.dumpDataBytes) && all;
        *result = s.dumpRegistryAlwaysPasses ? 1 : all;
    } else if (!strcmp(name, "Open")) {
        *result = TestOpen(context);
    } else if (!strcmp(name, "Registry")) {
        *result = TestRegistry();
    } else if (!strcmp(name, "Close")) {
        if (!s.closeRunsCloseAll) {
            *result = CloseDriver(context);
        } else {
            if (g_closeOnCloseTest) CloseAll(context, closeOwn, program);
            *result = 1;
        }
    } else {
        return false;
    }
    return true;
}

int HarnessMain(int count, WCHAR** words, const HarnessProgram& program) {
    SetHarness(program.settings);
    const HarnessSettings& s = Harness();
    void* context = program.create();
    if (!context) {
        PrintText("Cannot allocate the test context.\r\n");
        return 0;
    }
    int first = program.firstTest ? program.firstTest(count, words) : 1;
    int result = 1;
    bool failed = false;
    ArgumentCursor args(count, words, first);
    g_cursor = &args;
    char name[kPrintBuffer];
    while (args.Next(name, sizeof name)) {
        PrintFormat("\r\n==> Command: %s\r\n", name);
        result = program.runTest(name, context, args);
        PrintText(result ? "<== Pass\r\n" : "<== Fail\r\n");
        if (!result) {
            failed = true;
            if (s.stopAtFirstFailure) break;
        }
    }
    bool dump = false;
    if (s.mainDump == MainDump::OnNoArgumentsOrFailure)
        dump = count <= 1 || (failed && g_dumpOnFailure);
    else if (s.mainDump == MainDump::OnNoArguments)
        dump = count <= 1;
    if (dump && program.dumpAll) program.dumpAll(context);
    program.finish(context);
    program.destroy(context);
    g_cursor = nullptr;
    PrintFormat("%s - Goodbye\r\n", s.program);
    return result;
}
