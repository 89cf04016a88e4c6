#include "dump_options.h"

#include "platform/ce.h"

namespace {
constexpr size_t kNameChars = 64;
}

int DumpOptions::dumpOptions(int argc, WCHAR** argv) {
    if (argc <= 0) {
        ce_printf("Bad argc (%d) argument.\r\n", argc);
        return 0;
    }
    if (argv == nullptr) {
        ce_printf("Bad argv argument.\r\n");
        return 0;
    }
    name_[0] = 0;
    if (argv[0] == nullptr) {
        ce_printf("Error!  Null argvPtr!\r\n");
    } else {
        // The name after the last folder separator (the device's backslash,
        // or the slash of a host path), cut at ".exe".
        const WCHAR* start = argv[0];
        for (const WCHAR* p = argv[0]; *p; p++)
            if (*p == u'\\' || *p == u'/') start = p + 1;
        StringCchCopyW(name_, kNameChars + 1, start);
        WCHAR* dot = wcsstr(name_, u".exe");
        if (!dot) dot = wcsstr(name_, u".EXE");
        if (dot) *dot = 0;
    }
    for (int i = 1; i < argc; i++) {
        const WCHAR* arg = argv[i];
        if (arg == nullptr) break;
        if (_wcsicmp(arg, u"-?") == 0 || _wcsicmp(arg, u"--help") == 0) {
            usage();
            exit_ = 1;
        } else if (_wcsicmp(arg, u"-e") == 0 || _wcsicmp(arg, u"--extra") == 0) {
            extra_ = 1;
        } else if (_wcsicmp(arg, u"-v") == 0 || _wcsicmp(arg, u"--verbose") == 0) {
            verbose_ = 1;
        } else {
            invalidOption(arg);
            return 0;
        }
    }
    return 1;
}

void DumpOptions::invalidOption(const WCHAR* argument) {
    ce_printf("%S: invalid option -- %S\r\n", name_, argument);
    ce_printf("Try '%S --help' for more information.\r\n", name_);
}

void DumpOptions::printResults() {
    ce_printf("  name_    = %S\r\n", name_);
    ce_printf(exit_ ? "  exit_    = TRUE\r\n" : "  exit_    = FALSE\r\n");
    ce_printf(extra_ ? "  extra_   = TRUE\r\n" : "  extra_   = FALSE\r\n");
    ce_printf(verbose_ ? "  verbose_ = TRUE\r\n" : "  verbose_ = FALSE\r\n");
}

void DumpOptions::usage() {
    ce_printf("\r\nUsage: %S [OPTION]\r\n", name_);
    ce_printf("Retrieves debug information from the Color\\Mono Video Driver.\r\n");
    ce_printf("Example: %S > \\MachineData\\Log\\Lusket.log\r\n", name_);
    ce_printf("\r\nOptions:\r\n");
    ce_printf("  -?, --help     this help message\r\n");
    ce_printf("  -e, --extra    dump additional info to \\MachineData\\Log\\VideoDebug.log\r\n");
    ce_printf("  -v, --verbose  enable extra debug information\r\n");
    ce_printf("\r\nExit status is 0 if ok and -1 if a problem was encountered.\r\n");
}
