// Stacks, memory, modules and the stack helper against the scripted backend.
#include <fcntl.h>

#include "kelvix_fixture.h"
#include "platform/library.h"
#include "stacks.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<plat::StackFrame> Frames(int count, DWORD firstSp, bool repeatAt = false,
                                     int repeat = -1) {
    std::vector<plat::StackFrame> frames;
    for (int i = 0; i < count; ++i) {
        plat::StackFrame f;
        f.pc = 0x401000 + i * 0x10;
        f.sp = repeatAt && i >= repeat ? firstSp + repeat * 0x20 : firstSp + i * 0x20;
        f.params[0] = i;
        frames.push_back(f);
    }
    return frames;
}

// A helper that claims more frames than its buffer holds and fills a text to its end.
DWORD GreedyHelper(HANDLE, DWORD, DWORD, char* frames, DWORD* count) {
    memset(frames, 'm', 60 * 260);
    memcpy(frames, "Managed.Frame()", 16);
    *count = 1000;
    return 0;
}
PLAT_REGISTER_LIBRARY(u"greedyhelp.dll", {"DebuggerGetStackOnly", plat::LibraryProc(&GreedyHelper)});

}  // namespace

TEST_F(EngineTest, NativeStackAsksBlockByBlockAndStopsAtTheEnd) {
    AddAttachBurst();
    backend_->SetCallStack(0x1a0, Frames(30, 0x7000));
    std::string out = Run("break;kb;exit");
    std::string stack = Between(out, "BEGIN NATIVE CALLSTACK", "END NATIVE CALLSTACK\r\n");
    EXPECT_THAT(stack, HasSubstr("BEGIN NATIVE CALLSTACK\r\n  EIP = 0x00401000\r\n  Priority = 251\r\n"
                                 "  FramePtr RetAddr    Arg1       Arg2       Arg3       Arg4\r\n"
                                 "0x00007000 0x00401000 0x00000000 0x00000000 0x00000000 0x00000000\n"
                                 "0x00007020 0x00401010 0x00000001 0x00000000 0x00000000 0x00000000\n"));
    EXPECT_THAT(stack, HasSubstr("0x000073a0 0x004011d0 0x0000001d"));  // the 30th frame
    EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 4 + 30);
}

TEST_F(EngineTest, ARepeatedFramePointerEndsTheWalkAfterPrintingIt) {
    AddAttachBurst();
    backend_->SetCallStack(0x1a0, Frames(100, 0x7000, true, 3));
    std::string stack = Between(Run("break;kb;exit"), "BEGIN", "END NATIVE CALLSTACK\r\n");
    EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 4 + 5);  // frames 0..4, 4 repeats 3
}

TEST_F(EngineTest, AWalkStopsPastTwoHundredFrames) {
    AddAttachBurst();
    backend_->SetCallStack(0x1b0, Frames(256, 0x7000));
    std::string stack = Between(Run("break;~ 1b0;kb;exit"), "BEGIN", "END NATIVE CALLSTACK\r\n");
    EXPECT_EQ(std::count(stack.begin(), stack.end(), '\n'), 4 + 225);  // nine blocks of 25
}

TEST_F(EngineTest, AllThreadStacksAndTheStackCommands) {
    AddAttachBurst();
    backend_->SetCallStack(0x1a0, Frames(2, 0x7000));
    backend_->SetCallStack(0x1b0, Frames(1, 0x8000));
    std::string out = Run("break;~* kb;!clrstack;!dumpstack;~*e!clrstack;exit");
    EXPECT_EQ(std::count(out.begin(), out.end(), 'B') >= 2, true);
    EXPECT_THAT(out, HasSubstr(">!clrstack\r\n\r\n\r\n Thread: 0x000001a0 (416) (hThread="));
    EXPECT_THAT(out, HasSubstr("====MANAGED STACK====\r\n\r\nNOT A MANAGED STACK (84440001)\r\n>!dumpstack"));
    EXPECT_THAT(out, HasSubstr("NOT A MANAGED STACK (84440001)\r\n\r\n\r\n====NATIVE STACK====\r\n"
                               "BEGIN NATIVE CALLSTACK\r\n"));
    size_t threadHeads = 0;
    for (size_t at = out.find("Thread stack for thread handle: 0x"); at != std::string::npos;
         at = out.find("Thread stack for thread handle: 0x", at + 1))
        ++threadHeads;
    EXPECT_EQ(threadHeads, 2u);
    EXPECT_THAT(out, HasSubstr(">~*e!clrstack\r\n\r\n\r\n Thread: 0x000001a0"));
    EXPECT_THAT(out, HasSubstr("\r\n\r\n Thread: 0x000001b0 (432)"));
}

TEST_F(EngineTest, StackHelperMissingSwappedAndUntrusted) {
    root_.WriteProfile("time_scale = 0.001\n[libraries.\"CFDBGHelp.dll\"]\npresent = false\n");
    AddAttachBurst();
    std::string out = Run(
        "break;!clrstack;.alt_cfdbg;.alt_cfdbg nosuch.dll;.alt_cfdbg QZ.Platform.OS.dll;"
        ".alt_cfdbg greedyhelp.dll;!clrstack;exit");
    EXPECT_THAT(out, HasSubstr(">!clrstack\r\n\r\nERROR: No cfdbghelp functions have been loaded, "
                               "can't get callstack!\r\n"));
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg failed because no arguments were provided\r\n"));
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg nosuch.dll (nosuch.dll) failed with error 126\r\n"));
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg QZ.Platform.OS.dll to find the DebuggerGetStackOnly or "
                               "DebuggerGetStackOnlyEx functions with error 127\r\n"));
    EXPECT_THAT(out, HasSubstr("Loaded new cfdbghelp ('greedyhelp.dll') library.\n\r"));
    // At most the 60 frames of the buffer, each text at most its 260 bytes.
    EXPECT_THAT(out, HasSubstr("0) Managed.Frame()\r\n1) " + std::string(260, 'm') + "\r\n"));
    EXPECT_THAT(out, HasSubstr("59) " + std::string(260, 'm') + "\r\n>exit"));
    EXPECT_THAT(out, Not(HasSubstr("60) ")));
}

TEST_F(EngineTest, AltCfdbgLoadsTheLibraryFileItsPathNames) {
    const std::string dir = KELVIX_TARGET_DIR;
    const std::string helper = dir + "/libkelvix_stackhelper.so";
    const std::string noEntries = dir + "/libkelvix_plugin.so";
    const std::string missing = root_.Path("no-such-folder/CFDBGHelp.dll");
    root_.WriteFile("fs/Windows/notalibrary.dll", "text");
    AddAttachBurst();
    std::string out = Run("break;.alt_cfdbg " + missing + ";.alt_cfdbg " + noEntries +
                          ";.alt_cfdbg \\Windows\\notalibrary.dll;.alt_cfdbg " + helper +
                          ";!clrstack");
    // A path that names no file is not the built-in library of that name.
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg " + missing + " (" + missing +
                               ") failed with error 126\r\n"));
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg " + noEntries +
                               " to find the DebuggerGetStackOnly or DebuggerGetStackOnlyEx "
                               "functions with error 127\r\n"));
    EXPECT_THAT(out, HasSubstr(".alt_cfdbg \\Windows\\notalibrary.dll (\\Windows\\notalibrary.dll) "
                               "failed with error 193\r\n"));
    EXPECT_THAT(out, HasSubstr("Loaded new cfdbghelp ('" + helper + "') library.\n\r"));
    EXPECT_THAT(out, HasSubstr("====MANAGED STACK====\r\n\r\n0) Helper.From.A.File()\r\n"));
}

struct DdCase {
    const char* script;
    const char* expected;
};
class DdTest : public EngineTest, public ::testing::WithParamInterface<DdCase> {};

TEST_P(DdTest, PrintsTheWords) {
    AddAttachBurst();
    std::string words;
    for (DWORD i = 0; i < 80; ++i) {
        DWORD w = 0x11110000 + i;
        words.append(reinterpret_cast<const char*>(&w), 4);
    }
    backend_->SetMemory(0x1000, words);
    std::string out = Run(std::string("break;") + GetParam().script + ";exit");
    EXPECT_THAT(out, HasSubstr(GetParam().expected)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DdTest,
    ::testing::Values(
        DdCase{"dd 1000;dd",
               ">dd 1000\r\n0x00001000 : 0x11110000 0x11110001 0x11110002 0x11110003 \r\n"
               "0x00001010 : 0x11110004 0x11110005 0x11110006 0x11110007 \r\n"
               "0x00001020 : 0x11110008 0x11110009 0x1111000a 0x1111000b \r\n"
               "0x00001030 : 0x1111000c 0x1111000d 0x1111000e 0x1111000f \r\n"
               "0x00001040 : 0x11110010 0x11110011 0x11110012 0x11110013 \r\n"
               "0x00001050 : 0x11110014 0x11110015 0x11110016 0x11110017 \r\n"
               "0x00001060 : 0x11110018 0x11110019 0x1111001a 0x1111001b \r\n"
               "0x00001070 : 0x1111001c 0x1111001d 0x1111001e 0x1111001f \r\n"
               ">dd\r\n0x00001080 : 0x11110020 "},
        DdCase{"dd /c 8 0x1000",
               "0x00001000 : 0x11110000 0x11110001 0x11110002 0x11110003 0x11110004 0x11110005 "
               "0x11110006 0x11110007 \r\n0x00001020 : "},
        DdCase{"dd /c5 1000",
               "0x00001078 : 0x1111001e 0x1111001f \r\n>exit"},
        DdCase{"dd /c 0 1000", "0x00001010 : 0x11110004 0x11110005 0x11110006 0x11110007 \r\n"},
        DdCase{"dd /c 64 1000", "0x11110000 0x11110001 0x11110002"},
        DdCase{"dd /c", ">dd /c\r\nDidn't understand memory range 0!\r\n"},
        DdCase{"dd 1000;dd zzz", ">dd zzz\r\n0x00001080 : 0x11110020 "},
        DdCase{"dd 5000;dd", ">dd 5000\r\nFailed to read process memory!\r\n>dd\r\nDidn't understand "
                             "memory range 0!\r\n"},
        DdCase{"dd 1100", ">dd 1100\r\nFailed to read process memory!\r\n"}));

TEST_F(EngineTest, ModuleListReadsTheNamesAgainAndSkipsUnreadableOnes) {
    AddAttachBurst();
    backend_->SetWideString(0x9400, u"mscoree3_5.dll");
    backend_->AddLoadDll(kPid, 0x1a0, 0x30000, 0x9400);
    backend_->AddLoadDll(kPid, 0x1a0, 0x20000, 0xDEAD0000);
    std::string out = Run("lm;break;lm;exit");
    EXPECT_THAT(out, HasSubstr(">lm\r\nCannot execute command, debugger is not in the correct state.\r\n"));
    EXPECT_THAT(out, HasSubstr(">lm\r\nBaseAddr   Module\r\n0x00010000 app.exe\r\n"
                               "0x00030000 mscoree3_5.dll\r\n>exit"));
}

TEST(ConsoleWriterTest, AWriteThatCannotGoOutFailsAndTheModuleTableStopsAtItsHeader) {
    // Standard output on a full device: what the console writer takes never
    // reaches it, so the writer says so and the table writes no more.
    EXPECT_EXIT(
        {
            struct Counting : IStreamWriter {
                IStreamWriter* inner;
                int calls = 0;
                bool Write(const void* data, DWORD length, DWORD* written) override {
                    ++calls;
                    return inner->Write(data, length, written);
                }
            };
            plat::SetConsoleSink(nullptr);
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            fputs("earlier text\n", stdout);
            fflush(stdout);
            FileStreamWriter console(stdout);
            DWORD written = 7;
            bool ok = console.Write("x", 1, &written);
            Counting counting;
            counting.inner = &console;
            PrintModuleTable({{0x1000, 0x100, u"a.so"}, {0x2000, 0x100, u"b.so"}}, &counting);
            _exit(!ok && written == 0 && counting.calls == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
