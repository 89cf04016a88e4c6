// Start-up, options and the main menu.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "platform/errors.h"
#include "platform/wstr.h"

namespace {

constexpr int kArgTable = 32;
constexpr size_t kBaseName = 40;
const char kDisabled[] = "-  disabled!";

// The c and m options: a signed decimal number. Returns false when the value
// holds only blanks; a value that does not begin with a number keeps *value.
bool parseNumberOption(const char* text, int32_t* value) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    if (*p == '\0') return false;
    char* end;
    const long v = strtol(p, &end, 10);
    if (end == p) return true;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    return true;
}

}  // namespace

void printUsage() {
    consolePrint("usage: Quorbin [options]\n");
    consolePrint(" valid options\n");
    consolePrint(" -cchan    : Use mipio channel chan\n");
    consolePrint(" -b        : Use mipiob (formatter) instead of mipio\n");
    consolePrint(" -e        : Use mipioc (engine) insead of mipio\n");
    consolePrint(" -a        : Use mipiod (auxilliary CPB) insead of mipio\n");
    consolePrint(" -n        : Use mipioe (yarpek/accelerator) insead of mipio\n");
    consolePrint(" -msize    : Use size MB of memory for mipio menu\n");
    consoleExit(1);
}

int wmain(int argc, char16_t** argv) {
    // The table has room for 32 arguments, or for all of a longer command line.
    std::vector<char*> table(static_cast<size_t>(argc < kArgTable ? kArgTable : argc + 1), nullptr);
    if (argc <= 0) return quorbin::main(argc, table.data());
    size_t total = 0;
    for (int i = 0; i < argc; ++i) total += wcslen(argv[i]) + 1;
    char* block = static_cast<char*>(calloc(total, 1));
    if (!block) return 1;
    char* at = block;
    for (int i = 0; i < argc; ++i) {
        const int len = static_cast<int>(wcslen(argv[i]));
        table[static_cast<size_t>(i)] = at;
        // The room is the argument's length in wide characters, so a character
        // that needs more than one byte makes the conversion fail.
        int n = len ? WideCharToMultiByte(CP_ACP, 0, argv[i], len, at, len, nullptr, nullptr) : 0;
        if (len && n <= 0) {
            consolePrint("Error:  Could not convert from unicode!  err=%d\n",
                         static_cast<int>(GetLastError()));
            n = 0;
        }
        at[n] = '\0';
        at += n + 1;
    }
    const int result = quorbin::main(argc, table.data());
    free(block);
    return result;
}

int quorbin::main(int argc, char** argv) {
    char baseName[kBaseName];
    strncpy(baseName, "\\$device\\MIP", kBaseName);
    int32_t channel = 9;
    int32_t sizeMB = 128;
    bool statusDump = false;
    g_logHandle = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' && arg[0] != '/') {
            consolePrint("Invalid argument\n");
            printUsage();
        }
        const char* value = arg[1] ? arg + 2 : arg + 1;
        switch (arg[1] >= 'A' && arg[1] <= 'Z' ? arg[1] - 'A' + 'a' : arg[1]) {
            case 'a':
                strncpy(baseName, "\\$device\\MPD", kBaseName);
                break;
            case 'b':
                strncpy(baseName, "\\$device\\MPB", kBaseName);
                break;
            case 'e':
                strncpy(baseName, "\\$device\\MPC", kBaseName);
                break;
            case 'n':
                strncpy(baseName, "\\$device\\MPE", kBaseName);
                break;
            case 'c':
                if (*value && !parseNumberOption(value, &channel)) {
                    consolePrint("Error parsing mipio channel\n");
                    printUsage();
                }
                break;
            case 'm':
                // Sizes from 1 MB to 2047 MB: the byte count must fit 31 bits.
                if (*value) {
                    int32_t mb = sizeMB;
                    if (!parseNumberOption(value, &mb) || mb < 1 || mb > 2047) {
                        consolePrint("Error parsing mipio size\n");
                        printUsage();
                    }
                    sizeMB = mb;
                }
                break;
            case 'l':
                // A later l replaces the log; the earlier file is closed.
                if (g_logHandle > 0) closeHandle(g_logHandle);
                g_logHandle = openDevice(value, OPEN_WRITE | OPEN_CREATE_NEW | OPEN_CREATE_ALWAYS);
                break;
            case 'i':
                if (*value) {
                    g_console.scriptPos = value;
                    g_console.scriptLeft = static_cast<int32_t>(strlen(value));
                }
                break;
            case 'd':
                statusDump = true;
                break;
            case 'q':
                break;
            default:
                printUsage();
        }
    }
    const int32_t memorySize = sizeMB << 20;
    consolePrint("Quorbin v%04X.%04X\n", 0x2013, 0x1029);
    if (statusDump)
        dumpSystemStatus();
    else
        interactiveMenu(channel, baseName, memorySize);
    // Worker threads of the thread tests may still be printing.
    endConsole();
    return 1;
}

int interactiveMenu(int32_t channel, const char* baseName, int32_t memorySize) {
    bool mipioDisabled = false;
    bool asicifDisabled = false;
    int32_t choice = 0;
    for (;;) {
        consolePrint(
            "\nInteractive Menu:\n 1 - Memory operations\n 2 - Scanner operations %s\n 3 - Mipio "
            "operations %s\n 4 - Hookif operations %s\n 5 - Asicif operations %s\n 6 - Cpbsys "
            "menu %s\n 7 - Misc  menu\n 8 - network related tests\n 9 - thread related "
            "tests\n10 - i2c menu\n99 - exit\n",
            kDisabled, mipioDisabled ? kDisabled : "", kDisabled, asicifDisabled ? kDisabled : "",
            kDisabled);
        promptDecimal("\nEnter choice -> ", &choice);
        switch (choice) {
            case 1:
                consolePrint(
                    "1 - Direct memory read/write operations\n2 - Indirect memory ops using "
                    "hookif %s\n3 - Indirect memory ops using asicif %s\n4 - Indirect memory ops "
                    "using scnrdrvr %s\n5 - Indirect memory ops using cpbsys %s\n6 - Access "
                    "formatter memory (via mipio/CPB)\n7 - Mapped accesses using /dev/mem %s\n",
                    " - disabled", asicifDisabled ? " - disabled" : "", " - disabled",
                    " - disabled", " - disabled");
                promptDecimal("\nEnter choice -> ", &choice);
                if (choice == 1) {
                    memoryOpsMenu();
                } else if (choice == 3) {
                    if (!asicifDisabled) asicifDisabled = asicMemoryMenu() == 0;
                } else if (choice == 6) {
                    mipioMemoryMenu(baseName, channel);
                }
                break;
            case 2:
            case 4:
            case 6:
                break;
            case 3:
                if (!mipioDisabled) mipioDisabled = mipioMenu(channel, baseName, memorySize) == 0;
                break;
            case 5:
                if (!asicifDisabled) asicifDisabled = asicifMenu(channel) == 0;
                break;
            case 7:
                miscMenu();
                break;
            case 8:
                networkMenu();
                break;
            case 9:
                threadMenu();
                break;
            case 10:
                i2cMenu();
                break;
            case 99:
                return 1;
            default:
                consolePrint("invalid value\n");
        }
        if (choice == 99) return 1;
    }
}
