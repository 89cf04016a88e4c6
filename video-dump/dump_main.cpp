// The dump tool's one pass: parse, then each imaging driver in a fixed order.
#include "dump_logs.h"
#include "dump_options.h"
#include "platform/ce.h"

namespace {

HANDLE openDriver(const WCHAR* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Opens one driver and runs its dump step, with the lines around it. A
// driver that cannot be opened is reported when verbose (and with
// `alwaysNotOpened`, when given, in any case).
void dumpDriver(const WCHAR* name, bool verbose, int (*step)(HANDLE, int), const char* notOpened,
                const char* alwaysNotOpened = nullptr) {
    HANDLE driver = openDriver(name);
    if (driver == INVALID_HANDLE_VALUE) {
        if (verbose) ce_printf("%s", notOpened);
        if (alwaysNotOpened) ce_printf("%s", alwaysNotOpened);
        return;
    }
    if (verbose) ce_printf("Driver opened.  Dumping logs...\r\n");
    if (!step(driver, verbose))
        ce_printf("Unable to dump logs.\r\n");
    else if (verbose)
        ce_printf("Log dump complete.\r\n");
    CloseHandle(driver);
}

template <int (*Step)(HANDLE)>
int plain(HANDLE driver, int) {
    return Step(driver);
}

}  // namespace

int dumpMain(int argc, WCHAR** argv, WCHAR** envp) {
    DumpOptions options;
    if (!options.dumpOptions(argc, argv)) return -1;
    const bool verbose = options.getVerbose() != 0;
    if (verbose) {
        ce_printf("Command line parsed with the following results:\r\n");
        options.printResults();
    }
    if (options.getExit()) return 0;

    ce_printf("Opening HWA driver...\r\n");
    if (verbose) ce_printf("Opening HWA driver...\r\n");
    dumpDriver(u"HWA1:", verbose, plain<dumpHwaLogs>, "Unable to open hwa driver.\r\n");

    if (verbose) ce_printf("Opening HWA DroskMarnu driver...\r\n");
    ce_printf("Opening HWA DroskMarnu driver...\r\n");
    dumpDriver(u"MRC1:", verbose, plain<dumpMarnuLogs>,
               "Unable to open hwa drosk marnu driver.\r\n",
               "Unable to open hwa drosk marnu driver. \r\n");

    if (verbose) ce_printf("Opening color driver...\r\n");
    dumpDriver(u"CVD1:", verbose, plain<dumpColorVideoLogs>, "Unable to open color driver.\r\n");
    if (verbose) ce_printf("Opening mono driver...\r\n");
    dumpDriver(u"MVD1:", verbose, dumpMonoVideoLogs, "Unable to open mono driver.\r\n");
    if (verbose) ce_printf("Opening pwa driver...\r\n");
    dumpDriver(u"PWA1:", verbose, plain<dumpPwaLogs>, "Unable to open pwa driver.\r\n");
    if (verbose) ce_printf("Opening vekmar driver...\r\n");
    dumpDriver(u"VKD1:", verbose, plain<dumpVkdLogs>, "Unable to open vekmar driver.\r\n");
    return 0;
}
