// The command line: every switch row and its spellings, values, help, the
// rows that skip an argument, missing values, the settings list and the
// level filter of the log.
#include <gtest/gtest.h>

#include "spine_util.h"
#include "svr_log.h"
#include "svr_options.h"

namespace {

using plat::testing::TempDeviceRoot;
using spine::Args;
using spine::Count;

// The parsed options are globals, so SetUp resets them before each test. A test that parses more
// than once has to call svrResetOptions itself in between, and clear the log if it checks the text
// of a single run.
class Options : public ::testing::Test {
  protected:
    void SetUp() override { svrResetOptions(); }
    // Callers check three results: 1 for an accepted line, 0 for a rejected one and 2 when help
    // was printed. Args is taken by value, so the argument storage lives for the whole call.
    int Parse(Args args) { return mainParseCommandLine(args.argc(), args.argv()); }

    TempDeviceRoot root_;
    spine::DebugCapture log_;
};

// Each row gives a spelling and the address of the flag it must set to 1. Several spellings share
// one flag, and rows such as -DUMMYDRIVER and -quessaquad show that letter case does not matter.
TEST_F(Options, EverySpellingSetsItsGlobal) {
    struct Case {
        const char* spelling;
        const int32_t* global;
    } cases[] = {
        {"-dummyDriver", &g_dummyDriverMode},
        {"-DUMMYDRIVER", &g_dummyDriverMode},
        {"-sr120", &g_sr120},
        {"-staticImage", &g_staticImageMode},
        {"-eng", &g_useRealEngine},
        {"-engine", &g_useRealEngine},
        {"-realEngine", &g_useRealEngine},
        {"-overrideCfg", &g_overrideConfig},
        {"-overrideConfig", &g_overrideConfig},
        {"-vornik", &g_useVornikEngine},
        {"-vornikQ", &g_useVornikQuadEngine},
        {"-vornikQuad", &g_useVornikQuadEngine},
        {"-quessa", &g_useQuessaEngine},
        {"-quessaNew8", &g_useQuessaNewBeamsEngine},
        {"-quessaN", &g_useQuessaNewBeamsEngine},
        {"-quessaQ", &g_useQuessaQuadEngine},
        {"-quessaquad", &g_useQuessaQuadEngine},
        {"-lemmickSQ", &g_useLemmickBroltQuadEngine},
        {"-lemmickBroltQuad", &g_useLemmickBroltQuadEngine},
        {"-pexo", &g_useMonoQuadEngine},
        {"-pexobrolt", &g_useMonoQuadEngine},
        {"-ulvobrolt", &g_useMonoQuadEngine},
        {"-pbd", &g_usePBD},
        {"-zimmet", &g_useZimmetEngine},
        {"-ulvo", &g_useUlvoEngine},
        {"-monoProd", &g_monoProduct},
        {"-tivraDisableInterp", &g_tivraDisableInterp},
        {"-tivraNo1200Table", &g_tivraNo1200Table},
        {"-drosk", &g_droskServerMode},
        {"-ignoreKill", &g_ignoreKill},
        {"-killOnEndJob", &g_killOnEndJob},
    };
    for (const Case& c : cases) {
        // Without a reset for each row, a second spelling of the same flag would pass on the 1
        // left by the first.
        svrResetOptions();
        EXPECT_EQ(Parse(Args{c.spelling}), 1) << c.spelling;
        EXPECT_EQ(*c.global, 1) << c.spelling;
    }
}

TEST_F(Options, ValueSwitchesStoreTheirValues) {
    // The value -7 begins with a dash and is still taken as a value, not as a switch. -tivra takes
    // two values, 2 for the direction and 55 for the percentage, and also raises its own override
    // flag.
    ASSERT_EQ(Parse(Args{"-debug", "3", "-beam", "5", "-cropTop", "-7", "-cropBottom", "8",
                         "-tivraInterval", "9", "-tivraSplice", "x10", "-tivra", "2", "55"}),
              1);
    EXPECT_EQ(g_debugMsgLevel, 3);
    EXPECT_EQ(g_beam, 5);
    EXPECT_EQ(g_cropTop, -7);
    EXPECT_EQ(g_cropBottom, 8);
    EXPECT_EQ(g_tivraInterval, 9);
    EXPECT_EQ(g_tivraSplice, 0);  // text that is no number gives 0
    EXPECT_EQ(g_tivraOverride, 1);
    EXPECT_EQ(g_tivraDir, 2);
    EXPECT_EQ(g_tivraPcntInflect, 55);

    svrResetOptions();
    // Each of these switches takes four values and raises its own flag. -topMargin and -sideM fill
    // cyan, magenta, yellow and black in that order, while -sidemb fills black for beams 0 to 3.
    ASSERT_EQ(Parse(Args{"-topMargin", "1", "2", "3", "4", "-sideM", "5", "6", "7", "8", "-sidemb",
                         "9", "10", "11", "12"}),
              1);
    // Three groups of five, each a flag followed by its four values; the array of globals below
    // has to keep the same order.
    const int32_t expected[] = {1, 1, 2, 3, 4, 1, 5, 6, 7, 8, 1, 9, 10, 11, 12};
    const int32_t actual[] = {g_topMarginAdjust,
                              g_cyanTopMarginAdjust,
                              g_magentaTopMarginAdjust,
                              g_yellowTopMarginAdjust,
                              g_blackTopMarginAdjust,
                              g_sideMarginAdjust,
                              g_cyanSideMarginAdjust,
                              g_magentaSideMarginAdjust,
                              g_yellowSideMarginAdjust,
                              g_blackSideMarginAdjust,
                              g_sideMarginAdjustBeam,
                              g_blackSideMarginAdjustBeam0,
                              g_blackSideMarginAdjustBeam1,
                              g_blackSideMarginAdjustBeam2,
                              g_blackSideMarginAdjustBeam3};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(actual[i], expected[i]) << i;
}

TEST_F(Options, HelpAnywhereStopsTheWalk) {
    for (const char* help : {"-?", "-h", "-H", "-help", "-HELP", "-Help"}) {
        svrResetOptions();
        log_.Clear();
        // Both arguments after the help switch are bad, -bogus as unknown and -debug for its
        // missing value. Either would turn the result into 0 if the walk went on.
        EXPECT_EQ(Parse(Args{"-sr120", help, "-bogus", "-debug"}), 2) << help;
        const std::string text = log_.Text();
        EXPECT_EQ(Count(text, "[Orvane] svrHelp(): "), 23u) << help;
        EXPECT_NE(text.find("[Orvane] svrHelp(): Avaliable switches are: \n"), std::string::npos);
        EXPECT_EQ(text.find("Unrecognized switch"), std::string::npos);
    }
    // _tmain reports the printed help as success.
    svrResetOptions();
    Args args{"-h"};
    EXPECT_EQ(_tmain(args.argc(), args.argv()), 1);
}

TEST_F(Options, SkippingSwitchesTakeTheNextArgumentWhateverItIs) {
    // The argument 0 is swallowed without being interpreted, so the flag still ends up as 1.
    EXPECT_EQ(Parse(Args{"-ignoreKill", "0"}), 1);
    EXPECT_EQ(g_ignoreKill, 1);
    svrResetOptions();
    EXPECT_EQ(Parse(Args{"-killOnEndJob"}), 1);  // last on the line: nothing to skip
    EXPECT_EQ(g_killOnEndJob, 1);

    svrResetOptions();
    log_.Clear();
    // Here the skipped argument is -debug itself. That leaves 3 standing alone, which is no
    // switch, so the line is rejected.
    EXPECT_EQ(Parse(Args{"-ignoreKill", "-debug", "3"}), 0);
    const std::string text = log_.Text();
    EXPECT_NE(text.find("[Orvane] mainParseCommandLine(): Unrecognized switch: 3\n"),
              std::string::npos);
    // The settings list without its five beam lines follows.
    EXPECT_EQ(Count(text, "mainParseCommandLine(): g_"), 45u);
    EXPECT_EQ(text.find("g_sideMarginAdjustBeam"), std::string::npos);
}

TEST_F(Options, MissingValuesAreRejectedWithoutReadingPastTheLine) {
    // Every row ends too early for its last switch, by one value or more: -topm has three of its
    // four. The message carries one fixed name per switch whichever spelling was used, so
    // -sideMarginBeam is reported as sidemb.
    struct Case {
        Args args;
        const char* line;
    } cases[] = {
        {Args{"-tivra", "1"}, "Missing tivra arguments\n"},
        {Args{"-tivra"}, "Missing tivra arguments\n"},
        {Args{"-sr120", "-debug"}, "Missing debug arguments\n"},
        {Args{"-beam"}, "Missing beam arguments\n"},
        {Args{"-cropBottom"}, "Missing cropBottom arguments\n"},
        {Args{"-tivraSplice"}, "Missing tivraSplice arguments\n"},
        {Args{"-topm", "1", "2", "3"}, "Missing topm arguments\n"},
        {Args{"-sideMarginBeam", "1"}, "Missing sidemb arguments\n"},
    };
    for (Case& c : cases) {
        svrResetOptions();
        log_.Clear();
        EXPECT_EQ(mainParseCommandLine(c.args.argc(), c.args.argv()), 0) << c.line;
        EXPECT_NE(log_.Text().find(std::string("mainParseCommandLine(): ") + c.line),
                  std::string::npos)
            << log_.Text();
    }
    // _tmain turns it into its bad-command-line result.
    svrResetOptions();
    log_.Clear();
    Args args{"-cropTop"};
    // Help and a bad line must stay distinct here: _tmain gives 1 for printed help and 0 for this.
    EXPECT_EQ(_tmain(args.argc(), args.argv()), 0);
    EXPECT_NE(log_.Text().find("[Orvane] Orvane(): ERROR with parsing command-line\n"),
              std::string::npos);
}

TEST_F(Options, SettingsListAndEngineOverride) {
    ASSERT_EQ(Parse(Args{}), 1);
    std::string text = log_.Text();
    EXPECT_EQ(Count(text, "[Orvane] mainParseCommandLine(): g_"), 50u);
    // Position 0 means that the list is the first thing written when no switch is given.
    EXPECT_EQ(text.find("[Orvane] mainParseCommandLine(): g_dummyDriverMode              = 0\n"),
              0u);
    EXPECT_NE(text.find("g_tivraPcntInflect             = 100\n"), std::string::npos);
    EXPECT_NE(text.find("g_blackSideMarginAdjustBeam3   = 0\n"), std::string::npos);
    // At the default level of 1 this setting is printed three times, and a change to the list has
    // to keep that count.
    EXPECT_EQ(Count(text, "g_debugMsgLevel                = 1\n"), 3u);
    EXPECT_EQ(text.find("g_tivraOverride"), std::string::npos);
    EXPECT_EQ(text.find("Overriding"), std::string::npos);

    svrResetOptions();
    log_.Clear();
    // Choosing this engine also turns on g_useRealEngine and logs that it did so. -monoProd below
    // turns on the same flag but must do it silently.
    ASSERT_EQ(Parse(Args{"-quessaQuad"}), 1);
    EXPECT_EQ(g_useRealEngine, 1);
    EXPECT_NE(log_.Text().find("Overriding, g_useRealEngine    = 1\n"), std::string::npos);

    svrResetOptions();
    log_.Clear();
    ASSERT_EQ(Parse(Args{"-monoProd"}), 1);
    EXPECT_EQ(g_useRealEngine, 1);
    EXPECT_EQ(log_.Text().find("Overriding"), std::string::npos);
}

TEST_F(Options, PcodeBackDoorNeedsItsFile) {
    log_.Clear();
    // The switch is rejected as long as the file is absent from the device root, even though its
    // spelling is valid.
    EXPECT_EQ(Parse(Args{"-pcode"}), 0);
    EXPECT_NE(log_.Text().find("Pcode back door file doesn't exist\n"), std::string::npos);
    // One byte is enough content for the switch to be accepted.
    root_.WriteFile("fs/MachineData/Log/pcode_K.raw", "k");
    svrResetOptions();
    log_.Clear();
    EXPECT_EQ(Parse(Args{"-PCODEBACKDOOR"}), 1);
    EXPECT_NE(log_.Text().find("Pcode back door file found\n"), std::string::npos);
}

TEST_F(Options, LogLevelFilterAndCut) {
    g_debugMsgLevel = 1;
    // A line is written when its level is not above g_debugMsgLevel, so level 2 is dropped at
    // setting 1 and level 1 passes.
    svrLog(2, "fn", "hidden\n");
    svrLog(1, "fn", "shown %d\n", 7);
    EXPECT_EQ(log_.Text(), "[Orvane] fn(): shown 7\n");
    log_.Clear();
    // The cut applies to the formatted message alone: 255 of the 400 characters remain, and the
    // prefix in front of them is not counted.
    svrLog(0, "fn", "%s", std::string(400, 'x').c_str());
    EXPECT_EQ(log_.Text(), "[Orvane] fn(): " + std::string(255, 'x'));

    // With -debug -1 nothing is written at all, not even level 0 lines.
    svrResetOptions();
    log_.Clear();
    // Level 0 is above -1, so even the settings list that parsing normally prints is suppressed.
    EXPECT_EQ(Parse(Args{"-debug", "-1"}), 1);
    EXPECT_EQ(log_.Text(), "");
}

}  // namespace
