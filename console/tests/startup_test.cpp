// Start-up, options, the main menu, script and console input and the log tee,
// through the real binary.
#include "quorbin_fixture.h"

using namespace quorbin_test;

// The whole output is compared, so no banner may come before the usage text. A value must be
// joined to its option: in "-c 5" given as two arguments, the 5 is a stray argument. Sizes 0 and
// 4096 are refused like an unreadable size.
TEST_F(QuorbinTest, UsageAndBadOptionsEndWithTheUsageText) {
    struct Case {
        std::vector<std::string> args;
        std::string before;
    } cases[] = {
        {{"-x"}, ""},
        {{"-h"}, ""},
        {{"/?"}, ""},
        {{"5"}, "Invalid argument\n"},
        {{"-c", "5"}, "Invalid argument\n"},
        {{"-c  "}, "Error parsing mipio channel\n"},
        {{"-m "}, "Error parsing mipio size\n"},
        {{"-m0"}, "Error parsing mipio size\n"},
        {{"-m4096"}, "Error parsing mipio size\n"},
    };
    for (const Case& c : cases) {
        auto r = Quorbin(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.out, c.before + kUsage) << c.args[0];
    }
}

TEST_F(QuorbinTest, BannerAndMainMenuByteForByte) {
    auto r = Script("99", {"-q"});
    EXPECT_EQ(r.exitCode, 1);
    // Exit code 1 is the normal end of the console, here after a plain 99. The -q option leaves no
    // trace in the output.
    EXPECT_EQ(r.out, std::string(kBanner) + MainMenu() + kChoice);
}

TEST_F(QuorbinTest, EndOfInputEndsTheConsole) {
    auto r = Quorbin({});
    EXPECT_EQ(r.exitCode, 1);
    // The prompt is spelled out because kChoice ends in a line end, which is not printed when
    // there is no entry to read.
    EXPECT_EQ(r.out, std::string(kBanner) + MainMenu() + "\nEnter choice -> " +
                         "End of input -- exiting\n");
    // A script that stops in the middle of a menu hands over to the console,
    // which is closed too.
    r = Script("1$1$5");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Enter address to read from (in hex) -> End of input -- exiting\n"),
              std::string::npos);
}

TEST_F(QuorbinTest, ConsoleInputRejectsTextAndActsOnThePreviousChoice) {
    // abc at the first prompt keeps choice 0 (invalid); " 0x0" is a hex entry
    // with blanks before it; after 7, abc opens the misc menu again.
    auto r = Quorbin({}, "abc\n1\n1\n5\n   0x0\n99\n7\n99\nabc def\n99\n99\n");
    EXPECT_EQ(r.exitCode, 1);
    const std::string& o = r.out;
    EXPECT_NE(o.find("\nEnter choice -> Bad input -- ignoring\n\ninvalid value\n"),
              std::string::npos);
    EXPECT_NE(o.find("Enter address to read from (in hex) -> \n"
                     "Error: address 0x0 is not mapped in this process\n"),
              std::string::npos);
    // The choice before "abc def" was 7, and the 99 in between only left the misc menu, so the
    // rejected line acts as another 7. That is why the input needs two more 99s, one for the misc
    // menu and one for the main menu.
    const std::string again = "\nEnter choice -> Bad input -- ignoring\n\n\nMisc Menu:\n";
    EXPECT_NE(o.find(again), std::string::npos);
}

TEST_F(QuorbinTest, ScriptEntriesAndTheirFailures) {
    // A hex entry in a script must begin with 0x at once.
    auto r = Script("1$1$5$10");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with("Enter address to read from (in hex) -> Bad input -- exiting\n"));
    r = Script("1$1$5$zz");
    EXPECT_TRUE(r.out.ends_with("Bad input -- exiting\n"));
    r = Script("abc");
    EXPECT_EQ(r.out, std::string(kBanner) + MainMenu() + "\nEnter choice -> Bad input -- exiting\n");
    // 8 in the memory submenu returns silently; 99 there ends the program.
    r = Script("1$8$1$99");
    EXPECT_EQ(r.exitCode, 1);
    const std::string sub =
        "1 - Direct memory read/write operations\n2 - Indirect memory ops using hookif  - "
        "disabled\n3 - Indirect memory ops using asicif \n4 - Indirect memory ops using scnrdrvr  "
        "- disabled\n5 - Indirect memory ops using cpbsys  - disabled\n6 - Access formatter "
        "memory (via mipio/CPB)\n7 - Mapped accesses using /dev/mem  - disabled\n";
    // The text follows the four entries: 1 opens the submenu, 8 goes back to the main menu, 1
    // opens it again, and after 99 no further menu is drawn.
    EXPECT_EQ(r.out, std::string(kBanner) + MainMenu() + kChoice + sub + kChoice + MainMenu() +
                         kChoice + sub + kChoice);
}

TEST_F(QuorbinTest, DirectMemoryMenuReportsUnmappedAddresses) {
    // After 1$1 opens the direct menu, choice 1 takes an address and a value, 5 an address, and 8
    // an address, 16 and the display size 1 for bytes. The 10 is an invalid choice. A failed
    // access must still return to the menu, or the entries after it would answer the wrong
    // prompts.
    auto r = Script("1$1$1$0x10$0x5$5$0x10$8$0x10$16$1$10$99$99");
    EXPECT_EQ(r.exitCode, 1);
    const std::string& o = r.out;
    EXPECT_NE(o.find("Writing address 0x10 to 0x5\nError: address 0x10 is not mapped in this "
                     "process\n"),
              std::string::npos);
    EXPECT_NE(o.find("Enter address to read from (in hex) -> \nError: address 0x10 is not mapped"),
              std::string::npos);
    EXPECT_NE(o.find("Enter display size (1-bytes, 2-halfs, 3-words) ->\nError: address 0x10 is "
                     "not mapped"),
              std::string::npos);
    EXPECT_NE(o.find("\nEnter choice -> \ninvalid value\n"), std::string::npos);
}

TEST_F(QuorbinTest, LogFileHoldsWhatTheConsoleShowed) {
    auto r = Script("1$1$9$0x100$2$0$99$99", {"-l\\quorbin.log"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Loop 0 \nLoop 1 \n"), std::string::npos);
    EXPECT_EQ(root_.ReadFile("fs/quorbin.log"), r.out);
    // A second l replaces the first log; the device layer's error lines reach
    // the console only.
    r = Script("3$99$99", {"-l\\first.log", "-l\\second.log", "-cabc", "-c31"});
    // Only the last -l collects output. Likewise -cabc does not end in the usage text, and the
    // later -c31 sets the channel.
    EXPECT_EQ(root_.ReadFile("fs/first.log"), "");
    EXPECT_NE(r.out.find("tests (sender) - ch 31\n"), std::string::npos);
    EXPECT_EQ(root_.ReadFile("fs/second.log"), r.out);
    root_.WriteProfile("[drivers.mip1]\npresent = false\n");
    const std::string error = "Error: CreateFile failed for \\$device\\MIP31:, error=2\n";
    r = Script("3$3$99", {"-l\\third.log", "-c31"});
    // Once the device has failed to open, the main menu marks entry 3 as disabled, hence
    // MainMenu(true).
    EXPECT_NE(r.out.find(error + "Couldnt open \\$device\\MIP31\n" + MainMenu(true)),
              std::string::npos);
    std::string log = r.out;
    // One copy of the error line is taken out, so the comparison also fails if the console printed
    // it twice or if the log received it.
    log.erase(log.find(error), error.size());
    EXPECT_EQ(root_.ReadFile("fs/third.log"), log);
}

TEST_F(QuorbinTest, LogPathOutsideTheDeviceFailsWithError3) {
    auto r = Script("99", {"-l\\..\\..\\escape.log"});
    // The error comes before the banner, so the log is opened first. The run then goes on without
    // a log up to the 99.
    EXPECT_EQ(r.out, "Error: CreateFile failed for \\..\\..\\escape.log:, error=3\n" +
                         std::string(kBanner) + MainMenu() + kChoice);
}

TEST_F(QuorbinTest, ChannelOptionsPickTheDevice) {
    root_.WriteProfile("[drivers.mpb1]\npresent = true\n");
    // The option letter may be a capital, and a slash works in place of the dash.
    for (const char* option : {"-C5", "/c5"}) {
        auto r = Script("3$99$99", {option});
        EXPECT_NE(r.out.find("1 - throughput tests (sender) - ch 5\n"), std::string::npos) << option;
    }
    // Only the letter counts: -bn is b. The later option wins.
    auto r = Script("3$99$99", {"-e", "-bn"});
    // The profile adds the mpb1 driver, so b can open its device and no failure line appears.
    EXPECT_EQ(r.out.find("Couldnt open"), std::string::npos) << r.out;
    r = Script("3$99$99", {"-b", "-a"});
    // Here a is the later option, and the failure line names its MPD device, with 9 as the channel
    // when no -c is given.
    EXPECT_NE(r.out.find("Couldnt open \\$device\\MPD9\n"), std::string::npos);
}
