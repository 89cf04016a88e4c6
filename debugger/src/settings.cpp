// Option parsing for Kelvix.
#include "settings.h"

#include "platform/output.h"
#include "platform/wstr.h"

const char kKelvixVersion[] = "1.0.0.6";
const WCHAR kHangScript[] =
    u"break;lm -v;.logopen \\machinedata\\log\\hang_analysis.log;~*;~*e!dumpstack;g;break "
    u"30000;~*;~*e!dumpstack;g;break 30000;~*;~*e!dumpstack;g;.logclose;exit;";
const WCHAR kRingDumpWtfPath[] = u"\\MachineData\\Log\\ringbuffer_wtf.log";
const WCHAR kTarvoFolder[] = u"\\MachineData\\Log\\Tarvo";
static_assert(sizeof(kHangScript) / sizeof(WCHAR) - 1 == 152);
static_assert(sizeof(kRingDumpWtfPath) / sizeof(WCHAR) - 1 == 35);

namespace {

const WCHAR kAliasTarget[] = u"qz.common.services.systemmain.exe";
static_assert(sizeof(kAliasTarget) / sizeof(WCHAR) - 1 == 33);

// A process or thread id: decimal, as an unsigned 32-bit number. Text that is
// no number, or a number that does not fit 32 bits, gives 0 (never another id).
DWORD ParseId(const WCHAR* text) {
    WCHAR* end = nullptr;
    unsigned long long v = _wcstoui64(text, &end, 10);
    const WCHAR* p = text;
    while (*p == u' ' || *p == u'\t') ++p;
    if (*p == u'-' || v > 0xFFFFFFFFull) return 0;
    return static_cast<DWORD>(v);
}

}  // namespace

Settings* Settings::Instance() {
    static Settings* instance = new Settings();
    return instance;
}

void Settings::PrintUsage(const WCHAR* reason) {
    ce_printf("%S\r\n", reason);
    ce_printf("Arguments: \r\n");
    ce_printf("-attach          Attach the debugger.\r\n");
    ce_printf("-n\t\t\t\t Name of the process on which to perform actions.\r\n");
    ce_printf("-d\t\t\t\t Create a crash dump for each thread in the process.\r\n");
    ce_printf("-k\t\t\t\t Kill the process.\r\n");
    ce_printf("-tid\t\t\t Create a crash dump for a single thread (versus all threads); should "
              "be in decimal (not hex) format.\r\n");
    ce_printf("-pid\t\t\t Specify the process id (versus -n); should be in decimal (not hex) "
              "format.\r\n");
    ce_printf("-ml\t\t\t     Dump a list of modules.\r\n");
    ce_printf("-ringdump file   Dumps the system ring buffers, file name (and path) is "
              "required.\r\n");
    ce_printf("-wtf\t\t\t What is The Failure?  Does the best to analize what's going wrong.  "
              "You MUST provide -n or -pid for this to work correctly!\r\n");
    ce_printf("-hang\t\t\t Dumps .net and native callstacks.");
}

void Settings::Parse(WCHAR** argv, int argc) {
    parsedOk = true;
    auto is = [](const WCHAR* arg, const WCHAR* name) { return _wcsicmp(arg, name) == 0; };
    // A missing value ends the walk over the arguments; the checks below still run.
    bool ended = false;
    for (int i = 1; i < argc && !ended; ++i) {
        const WCHAR* arg = argv[i];
        // An option with a value takes the next argument, whatever it is.
        auto value = [&](const WCHAR* reason) -> const WCHAR* {
            if (i + 1 >= argc) {
                PrintUsage(reason);
                ended = true;
                return nullptr;
            }
            return argv[++i];
        };
        if (is(arg, u"-n")) {
            const WCHAR* v = value(u"The -n argument requires a process name.");
            if (!v) break;
            processName = (is(v, u"fosk") || is(v, u"systemmain")) ? kAliasTarget : v;
        } else if (is(arg, u"-?") || is(arg, u"/?")) {
            PrintUsage(u"Usage");
        } else if (is(arg, u"-d") || is(arg, u"-dump")) {
            dump = true;
        } else if (is(arg, u"-k") || is(arg, u"-kill")) {
            kill = true;
        } else if (is(arg, u"-attach")) {
            attach = true;
        } else if (is(arg, u"-tid")) {
            const WCHAR* v = value(u"The -tid argument requires a thread id.");
            if (!v) break;
            threadId = ParseId(v);
        } else if (is(arg, u"-pid")) {
            const WCHAR* v = value(u"The -pid argument requires a process id.");
            if (!v) break;
            processId = ParseId(v);
        } else if (is(arg, u"-ringdump")) {
            const WCHAR* v = value(u"The -ringdump argument requires a dump file path.");
            if (!v) break;
            ringDumpPath = v;
        } else if (is(arg, u"-wtf")) {
            ringDumpPath = kRingDumpWtfPath;
            dump = true;
        } else if (is(arg, u"-hang")) {
            ringDumpPath = kRingDumpWtfPath;
            hang = true;
        } else if (is(arg, u"-verbose")) {
            verbose = true;
        } else if (is(arg, u"-cmd")) {
            const WCHAR* v = value(u"The -cmd argument requires...well some commands.");
            if (!v) break;
            script = v;
        }
    }
    if (hang) {
        if (!script.empty())
            PrintUsage(
                u"The -cmd and -hang arguments are incompatible, ignoring -cmd switch, performing "
                u"hang analysis");
        script = kHangScript;
    }
    if (dump && processName.empty() && processId == 0) {
        dump = false;
        PrintUsage(
            u"The -dump and -wtf cmd arguments require a process id (-pid) or name (-n).  WILL "
            u"NOT generate kdmps.");
    }
}
