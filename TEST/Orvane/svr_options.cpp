// The command line: the option table, its parser, the settings list and the
// help text.
#include <cstring>
#include <string>

#include "platform/ce.h"
#include "svr_log.h"
#include "svr_options.h"

int32_t g_dummyDriverMode;
int32_t g_sr120;
int32_t g_staticImageMode;
int32_t g_useRealEngine;
int32_t g_overrideConfig;
int32_t g_useVornikEngine;
int32_t g_useVornikQuadEngine;
int32_t g_useQuessaEngine;
int32_t g_useQuessaNewBeamsEngine;
int32_t g_useQuessaQuadEngine;
int32_t g_useLemmickBroltQuadEngine;
int32_t g_useMonoQuadEngine;
int32_t g_usePBD;
int32_t g_tivraOverride;
// This and the percentage below are the option values with a start value other than 0. They stay
// in force unless -tivra is given, which replaces both together.
int32_t g_tivraDir = 1;
int32_t g_tivraPcntInflect = 100;
int32_t g_useZimmetEngine;
int32_t g_useUlvoEngine;
int32_t g_monoProduct;
int32_t g_beam;
int32_t g_cropTop;
int32_t g_cropBottom;
int32_t g_tivraInterval;
int32_t g_tivraDisableInterp;
int32_t g_tivraNo1200Table;
int32_t g_droskServerMode;
int32_t g_tivraSplice;
int32_t g_ignoreKill;
int32_t g_killOnEndJob;
int32_t g_topMarginAdjust;
int32_t g_cyanTopMarginAdjust;
int32_t g_magentaTopMarginAdjust;
int32_t g_yellowTopMarginAdjust;
int32_t g_blackTopMarginAdjust;
int32_t g_sideMarginAdjust;
int32_t g_cyanSideMarginAdjust;
int32_t g_magentaSideMarginAdjust;
int32_t g_yellowSideMarginAdjust;
int32_t g_blackSideMarginAdjust;
int32_t g_sideMarginAdjustBeam;
int32_t g_blackSideMarginAdjustBeam0;
int32_t g_blackSideMarginAdjustBeam1;
int32_t g_blackSideMarginAdjustBeam2;
int32_t g_blackSideMarginAdjustBeam3;
int32_t g_pcodeBackDoor;

uint32_t g_hostLinkMode;
// Has to start at 1, because svrCvp returns as soon as it finds 0 here after a message.
int32_t g_getEventsStatus = 1;

namespace {

const char kParser[] = "mainParseCommandLine";

// One row of the option table. A row sets its flags to 1, then stores the
// values that follow the switch into `values` (or, for a row that skips
// arguments, passes over them unread).
struct OptionRow {
    // Unused places are null and are skipped by findOption. The first spelling is also the one
    // named in the missing-arguments message.
    const char16_t* spellings[5];
    int32_t* flags[2];
    int valueCount;  // values read after the switch
    int32_t* values[4];
    bool skipsOne;  // takes the following argument whatever it is
    // Ends parsing with the help text; the row's other fields are then not looked at.
    bool help;
};

// The parser and svrResetOptions both run off this table, so a new switch needs one row here to be
// parsed and reset, plus a row in kSettings to be printed. valueCount must match the number of
// filled value pointers, since the parser writes through each of them without a null test.
const OptionRow kOptions[] = {
    {{u"-?", u"-help", u"-h", u"-Help", u"-H"}, {}, 0, {}, false, true},
    {{u"-dummyDriver"}, {&g_dummyDriverMode}, 0, {}, false, false},
    {{u"-sr120"}, {&g_sr120}, 0, {}, false, false},
    {{u"-staticImage"}, {&g_staticImageMode}, 0, {}, false, false},
    {{u"-eng", u"-engine", u"-realEngine"}, {&g_useRealEngine}, 0, {}, false, false},
    {{u"-overrideCfg", u"-overrideConfig"}, {&g_overrideConfig}, 0, {}, false, false},
    {{u"-vornik"}, {&g_useVornikEngine}, 0, {}, false, false},
    {{u"-vornikQ", u"-vornikQuad", u"-vornikquad"}, {&g_useVornikQuadEngine}, 0, {}, false, false},
    {{u"-quessa"}, {&g_useQuessaEngine}, 0, {}, false, false},
    {{u"-quessaNew8", u"-quessaN"}, {&g_useQuessaNewBeamsEngine}, 0, {}, false, false},
    {{u"-quessaQ", u"-quessaQuad", u"-quessaquad"}, {&g_useQuessaQuadEngine}, 0, {}, false, false},
    {{u"-lemmickSQ", u"-lemmickBroltQuad", u"-lemmickbroltquad"},
     {&g_useLemmickBroltQuadEngine},
     0,
     {},
     false,
     false},
    {{u"-pexo", u"-pexobrolt", u"-ulvobrolt"}, {&g_useMonoQuadEngine}, 0, {}, false, false},
    {{u"-PBD"}, {&g_usePBD}, 0, {}, false, false},
    {{u"-tivra"}, {&g_tivraOverride}, 2, {&g_tivraDir, &g_tivraPcntInflect}, false, false},
    {{u"-zimmet"}, {&g_useZimmetEngine}, 0, {}, false, false},
    {{u"-ulvo"}, {&g_useUlvoEngine}, 0, {}, false, false},
    {{u"-monoProd"}, {&g_monoProduct, &g_useRealEngine}, 0, {}, false, false},
    {{u"-debug"}, {}, 1, {&g_debugMsgLevel}, false, false},
    {{u"-beam"}, {}, 1, {&g_beam}, false, false},
    {{u"-cropTop"}, {}, 1, {&g_cropTop}, false, false},
    {{u"-cropBottom"}, {}, 1, {&g_cropBottom}, false, false},
    {{u"-tivraInterval"}, {}, 1, {&g_tivraInterval}, false, false},
    {{u"-tivraDisableInterp"}, {&g_tivraDisableInterp}, 0, {}, false, false},
    {{u"-tivraNo1200Table"}, {&g_tivraNo1200Table}, 0, {}, true, false},
    {{u"-drosk"}, {&g_droskServerMode}, 0, {}, true, false},
    {{u"-tivraSplice"}, {}, 1, {&g_tivraSplice}, false, false},
    {{u"-ignoreKill"}, {&g_ignoreKill}, 0, {}, true, false},
    {{u"-killOnEndJob"}, {&g_killOnEndJob}, 0, {}, true, false},
    {{u"-topm", u"-topM", u"-topMargin"},
     {&g_topMarginAdjust},
     4,
     {&g_cyanTopMarginAdjust, &g_magentaTopMarginAdjust, &g_yellowTopMarginAdjust,
      &g_blackTopMarginAdjust},
     false,
     false},
    {{u"-sidem", u"-sideM", u"-sideMargin"},
     {&g_sideMarginAdjust},
     4,
     {&g_cyanSideMarginAdjust, &g_magentaSideMarginAdjust, &g_yellowSideMarginAdjust,
      &g_blackSideMarginAdjust},
     false,
     false},
    {{u"-sidemb", u"-sideMB", u"-sideMarginBeam"},
     {&g_sideMarginAdjustBeam},
     4,
     {&g_blackSideMarginAdjustBeam0, &g_blackSideMarginAdjustBeam1, &g_blackSideMarginAdjustBeam2,
      &g_blackSideMarginAdjustBeam3},
     false,
     false},
    {{u"-pcodeBackDoor", u"-pcode"}, {&g_pcodeBackDoor}, 0, {}, false, false},
};

// Looks through the rows in order and returns the first match. The comparison ignores case, so
// "-BEAM" finds the "-beam" row. Only whole words match: "-vornikQ" never matches "-vornik".
const OptionRow* findOption(const WCHAR* arg) {
    for (const OptionRow& row : kOptions)
        for (const char16_t* spelling : row.spellings)
            if (spelling && _wcsicmp(arg, spelling) == 0) return &row;
    // Null means an unknown switch, which makes the parser give up.
    return nullptr;
}

// One printed line of the settings list. It holds a pointer to the global, so the list shows the
// value at the time of printing.
struct Setting {
    const char* name;
    const int32_t* value;
    bool beam;  // left out of the list printed after an unrecognised switch
};

// The macro turns the variable's own identifier into the printed name, so a renamed global changes
// the log output with it.
#define SETTING(g) \
    { #g, &g, false }
#define BEAM_SETTING(g) \
    { #g, &g, true }
const Setting kSettings[] = {
    SETTING(g_dummyDriverMode),
    SETTING(g_sr120),
    SETTING(g_staticImageMode),
    SETTING(g_useRealEngine),
    SETTING(g_overrideConfig),
    SETTING(g_useVornikEngine),
    SETTING(g_debugMsgLevel),
    SETTING(g_useVornikEngine),
    SETTING(g_useVornikQuadEngine),
    SETTING(g_useQuessaEngine),
    SETTING(g_useQuessaNewBeamsEngine),
    SETTING(g_useQuessaQuadEngine),
    SETTING(g_useLemmickBroltQuadEngine),
    SETTING(g_useMonoQuadEngine),
    SETTING(g_usePBD),
    SETTING(g_tivraDir),
    SETTING(g_tivraPcntInflect),
    SETTING(g_useZimmetEngine),
    SETTING(g_useUlvoEngine),
    SETTING(g_monoProduct),
    SETTING(g_debugMsgLevel),
    SETTING(g_beam),
    SETTING(g_cropTop),
    SETTING(g_cropBottom),
    SETTING(g_tivraInterval),
    SETTING(g_tivraDisableInterp),
    SETTING(g_tivraNo1200Table),
    SETTING(g_droskServerMode),
    SETTING(g_tivraSplice),
    SETTING(g_ignoreKill),
    SETTING(g_killOnEndJob),
    SETTING(g_topMarginAdjust),
    SETTING(g_cyanTopMarginAdjust),
    SETTING(g_magentaTopMarginAdjust),
    SETTING(g_yellowTopMarginAdjust),
    SETTING(g_blackTopMarginAdjust),
    BEAM_SETTING(g_sideMarginAdjustBeam),
    BEAM_SETTING(g_blackSideMarginAdjustBeam0),
    BEAM_SETTING(g_blackSideMarginAdjustBeam1),
    BEAM_SETTING(g_blackSideMarginAdjustBeam2),
    BEAM_SETTING(g_blackSideMarginAdjustBeam3),
    SETTING(g_sideMarginAdjust),
    SETTING(g_cyanSideMarginAdjust),
    SETTING(g_magentaSideMarginAdjust),
    SETTING(g_yellowSideMarginAdjust),
    SETTING(g_blackSideMarginAdjust),
    SETTING(g_overrideConfig),
    SETTING(g_debugMsgLevel),
    SETTING(g_sideMarginAdjust),
    SETTING(g_pcodeBackDoor),
};
#undef SETTING
#undef BEAM_SETTING

// Names are padded so that every "= " starts in the same column.
constexpr size_t kSettingColumn = 31;

// Prints the table in order at level 0, which passes the log filter unless -debug set a negative
// level. The rows marked as beam settings appear only when withBeams is true.
void printSettings(bool withBeams) {
    for (const Setting& s : kSettings) {
        if (s.beam && !withBeams) continue;
        // The name becomes part of the format string itself, which works because it is a C++
        // identifier and so contains no percent sign. "g_sr120" has 7 characters and gets 24
        // spaces, which puts its "= " after column 31.
        std::string format = s.name;
        if (format.size() < kSettingColumn) format.append(kSettingColumn - format.size(), ' ');
        format += "= %d\n";
        svrLog(0, kParser, format.c_str(), *s.value);
    }
}

const char* const kHelpLines[] = {
    "Orvane Help\n",
    "For static image testing the syntax is from a telnet or Bash prompt:\n",
    "Orvane.exe -staticImage -quessa \n",
    "\n",
    "Then in second telnet\n",
    "Drummel.exe  MoveOnePage \n",
    "For static image testing the syntax is from a telnet or Bash prompt:\n",
    "Orvane.exe -staticImage -lemmickSQ \n",
    "\n",
    "Then in second telnet\n",
    "Drummel.exe  MoveOnePage \n",
    "For ASIC testing: \n",
    "Orvane.exe  \n",
    "This will wait for clients connection \n",
    "Avaliable switches are: \n",
    "-dummyDriver \n",
    " Uses a dummy driver in place of the real video driver, all \n",
    " IOCTL call returns are safe, benign responses of a typical \n",
    " single page print                                          \n",
    "                                                            \n",
    "-sr120 \n",
    "-staticImage \n",
    "-quessa \n",
};

}  // namespace

void svrHelp() {
    // The line is passed as an argument and not as the format, so a percent sign in the help text
    // would be printed as it stands.
    for (const char* line : kHelpLines) svrLog(0, "svrHelp", "%s", line);
}

// Walks the arguments once, applying each switch as it is met. Nothing is undone on failure:
// switches before the bad one keep their effect. Flags are only ever set here, so a second parse
// in the same process needs svrResetOptions first.
int mainParseCommandLine(int argc, WCHAR** argv) {
    // Starts at 1 because argv[0] is the program name.
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = findOption(argv[i]);
        // A value that no switch consumed ends up here too: in "-beam 2 3" the 3 is looked up as a
        // switch and ends the parse.
        if (!row) {
            std::string arg = plat::ToUtf8(argv[i]);
            svrLog(0, kParser, "Unrecognized switch: %s\n", arg.c_str());
            printSettings(false);
            return 0;
        }
        // Help wins over whatever follows it, but not over an unknown switch before it, which has
        // already returned 0.
        if (row->help) {
            svrHelp();
            return 2;
        }
        // Every value a switch needs must be on the command line; the vector
        // is never read past its end.
        if (argc - 1 - i < row->valueCount) {
            // Adding 1 drops the leading dash, so a short "-tivra 1" logs "Missing tivra
            // arguments". The test runs before the flags are set, so the incomplete switch itself
            // changes nothing.
            svrLog(0, kParser, "Missing %s arguments\n",
                   plat::ToUtf8(row->spellings[0] + 1).c_str());
            return 0;
        }
        for (int32_t* flag : row->flags)
            if (flag) *flag = 1;
        // For "-tivra 0 80" this stores 0 in g_tivraDir and 80 in g_tivraPcntInflect and leaves i
        // on the last value. Text that is not a number is stored as 0, and a word starting with a
        // dash is taken as a value too.
        for (int v = 0; v < row->valueCount; ++v) *row->values[v] = _wtoi(argv[++i]);
        // In "-drosk -beam 2" the "-beam" is passed over, and the 2 is then rejected as an unknown
        // switch; these rows need a filler word unless they come last.
        if (row->skipsOne && i + 1 < argc) ++i;
    }

    // Choosing a specific engine implies the real engine. This runs after the loop, so the
    // position of the switches does not matter. -monoProd gets the same effect through the second
    // flag of its row.
    if (g_useVornikEngine || g_useVornikQuadEngine || g_useQuessaQuadEngine || g_useQuessaEngine ||
        g_useQuessaNewBeamsEngine || g_useZimmetEngine || g_useUlvoEngine ||
        g_useLemmickBroltQuadEngine || g_useMonoQuadEngine) {
        g_useRealEngine = 1;
        svrLog(0, kParser, "Overriding, g_useRealEngine    = %d\n", 1);
    }

    // The switch is refused when the attributes of the file cannot be read, whatever the cause,
    // and the whole command line then counts as bad.
    if (g_pcodeBackDoor) {
        if (GetFileAttributesW(u"\\MachineData\\Log\\pcode_K.raw") == INVALID_FILE_ATTRIBUTES) {
            svrLog(0, kParser, "Pcode back door file doesn't exist\n");
            return 0;
        }
        svrLog(0, kParser, "Pcode back door file found\n");
    }

    // Printed last, so the list shows the final values, including an implied g_useRealEngine.
    printSettings(true);
    return 1;
}

// Clears everything the option table points at, then restores what must not be 0. The order
// matters: g_tivraDir, g_tivraPcntInflect and g_debugMsgLevel are values in the table, so the loop
// has just set them to 0.
void svrResetOptions() {
    for (const OptionRow& row : kOptions) {
        for (int32_t* flag : row.flags)
            if (flag) *flag = 0;
        for (int32_t* value : row.values)
            if (value) *value = 0;
    }
    g_tivraDir = 1;
    g_tivraPcntInflect = 100;
    g_debugMsgLevel = 1;
    // These two are not in the table, so the loop does not reach them.
    g_hostLinkMode = 0;
    g_getEventsStatus = 1;
}
