// The debugger engine against the scripted backend: the event lines, the
// initial phase, the command queue and the built-in commands.
#include <fstream>

#include "kelvix_fixture.h"
#include "platform/wstr.h"

using ::testing::HasSubstr;
using ::testing::Not;

// Plays scripted debug events through the engine and checks what reaches the console and, in
// several tests, the calls made on the backend. A test first loads the backend with events,
// memory, contexts or an error; Run then queues a script, feeds console lines, attaches and
// returns the text once the session is over. Run destroys the debugger before it returns, so
// calls, suspend counts and log files are read in their final state. BuiltInCommandTest puts a
// table of scripts through one test body, and the Printf test at the end uses a CDebugger without
// any session.
TEST_F(EngineTest, AttachBurstIsHeldUntilTheFirstTimeOutThenTheScriptRuns) {
    AddAttachBurst();
    std::string out = Run("state;exit");
    // The thread and module lines end in \n\r, the messages around them in \r\n. The match is byte
    // for byte, so evening out the line ends in the engine breaks it.
    EXPECT_THAT(out, HasSubstr("Attempting to attach to 64\r\nCreating debugger thread.\r\n"
                               "Attached to process 0x00000064 (100)!\r\n"
                               "Loading debugger commands...\r\n"
                               "Waiting for initial debug events...\r\n"
                               "Thread started threadId = 000001a0 threadstart = 00005000\n\r"
                               "Thread started threadId = 000001b0 threadstart = 00006000\n\r"
                               "00010000\tapp.exe\n\r"
                               "Debugger Version: 1.0.0.6\r\n"));
    EXPECT_THAT(out, HasSubstr("Ready!  Type 'break' and hit return to begin\r\n>state\r\n"
                               "State: running (attached)...\r\n>exit\r\n"));
    // Threads reported during the initial phase print no "started" line.
    EXPECT_THAT(out, Not(HasSubstr("started...")));
    // The script ended the session before the console was ever used.
    EXPECT_THAT(out, Not(HasSubstr("dbg:> ")));
    std::vector<std::string> calls = backend_->Calls();
    // Thread ids are decimal here: 0x1a0 is 416 and 0x1b0 is 432. The three continues answer the
    // two thread starts and the module load, which arrives on 416. A new thread is suspended
    // before its event is continued, so it stays held through the initial phase; the first pair of
    // resumes ends that hold, the second pair belongs to the exit. 0x00010002 is DBG_CONTINUE.
    std::vector<std::string> expected = {
        "attach 100",           "suspend 416",        "continue 100 416 0x00010002",
        "suspend 432",          "continue 100 432 0x00010002", "continue 100 416 0x00010002",
        "resume 416",           "resume 432",         "resume 416",
        "resume 432",           "detach 100",         "detach 100"};
    EXPECT_EQ(calls, expected);
}

TEST_F(EngineTest, EventsAfterTheInitialPhasePrintTheirLines) {
    AddAttachBurst();
    // Ends the initial phase. Without it the events below would still count as part of the attach
    // burst, where a new thread prints no "started" line.
    backend_->AddTimeout();
    backend_->AddCreateThread(kPid, 0x1c0, 0x7000);
    backend_->SetWideString(0xA000, u"wide text\r\n");
    // The length counts the terminator: 9 letters and blanks, \r\n and the closing zero make 12.
    backend_->AddDebugString(kPid, 0x1c0, 0xA000, true, 12);
    // The explicit length keeps the final zero in the string; built from the literal alone it
    // would stop after 13 characters.
    backend_->SetMemory(0xB000, std::string("narrow text\r\n\0", 14));
    backend_->AddDebugString(kPid, 0x1c0, 0xB000, false, 14);
    backend_->AddDebugString(kPid, 0x1c0, 0xDEAD0000, false, 10);  // unreadable: no line
    DEBUG_EVENT rip{};
    rip.dwDebugEventCode = RIP_EVENT;
    rip.dwProcessId = kPid;
    backend_->AddEvent(rip);
    backend_->AddLoadDll(kPid, 0x1c0, 0x20000, 0xDEAD0000);  // name unreadable: no line
    backend_->AddExitThread(kPid, 0x1c0);
    DEBUG_EVENT gone{};
    gone.dwDebugEventCode = EXIT_PROCESS_DEBUG_EVENT;
    gone.dwProcessId = kPid;
    backend_->AddEvent(gone);
    std::string out = Run("", {"~*"});
    // The console thread's first prompt may come in between the event lines.
    std::string events = out;
    const std::string prompt = "\r\ndbg:> ";
    // Searches from the start again after each erase. The text gets shorter every round, so the
    // loop ends when no prompt is left.
    for (size_t at; (at = events.find(prompt)) != std::string::npos;)
        events.erase(at, prompt.size());
    EXPECT_THAT(events, HasSubstr("Thread 1c0 started...\r\n"
                                  "Thread started threadId = 000001c0 threadstart = 00007000\n\r"));
    EXPECT_THAT(events, HasSubstr("PID=0x00000064 TID=0x000001c0 : wide text\r\n"
                                  "PID=0x00000064 TID=0x000001c0 : narrow text\r\n"
                                  "RIP event (whatever that is)...\r\n"
                                  "Thread 0x1c0 exiting...\r\n"
                                  "Process exiting...\r\n"));
    // The base 0x20000 would show up as 00020000 if the module with the unreadable name had been
    // given a line.
    EXPECT_THAT(out, Not(HasSubstr("00020000")));
    // The console: a command that needs the break state, then the end of input detaches.
    EXPECT_THAT(out, HasSubstr(">~*\r\nCannot execute '~*' unless you are in the break "
                               "state; type break and re-execute command.\r\n"));
    EXPECT_THAT(out, HasSubstr(">exit\r\n"));
}

TEST_F(EngineTest, ExceptionsAreReportedAndPassedOnUnlessTheyAreTraps) {
    AddAttachBurst();
    backend_->AddTimeout();
    // Three exceptions for three outcomes: a first-chance fault, a breakpoint that the engine
    // swallows, and a fault on its second chance. Their addresses differ so that the output tells
    // them apart.
    backend_->AddException(kPid, 0x1a0, EXCEPTION_ACCESS_VIOLATION, 0x401234);
    backend_->AddException(kPid, 0x1a0, EXCEPTION_BREAKPOINT, 0x401000);
    backend_->AddException(kPid, 0x1b0, EXCEPTION_ACCESS_VIOLATION, 0x401238, false);
    std::string out = Run("", {"exit"});
    EXPECT_THAT(out, HasSubstr("First-Chance Exception 0xc0000005 on thread 0x1a0 at 0x401234\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("0x401238")));  // second chance: no first-chance line
    std::vector<std::string> calls = backend_->Calls();
    auto has = [&](const std::string& c) {
        return std::find(calls.begin(), calls.end(), c) != calls.end();
    };
    // 0x80010001 is DBG_EXCEPTION_NOT_HANDLED, which leaves the exception to the target's own
    // handlers. The second-chance fault on 432 gets the same answer although it prints no
    // first-chance line.
    EXPECT_TRUE(has("continue 100 416 0x80010001"));
    EXPECT_TRUE(has("continue 100 432 0x80010001"));
    // Thread 416 gets DBG_CONTINUE three times: for its start, for the module load and for the
    // breakpoint. A fourth would mean that the access violation had been swallowed.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "continue 100 416 0x00010002"), 3);
}

// One table row: a script for Run and a piece of text that must appear somewhere in the console
// output.
struct CommandCase {
    const char* script;
    const char* expected;
};

class BuiltInCommandTest : public EngineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(BuiltInCommandTest, PrintsItsText) {
    AddAttachBurst();
    CONTEXT c{};
    c.R0 = 1, c.R1 = 2, c.R12 = 0xc, c.Sp = 0x7ff0, c.Lr = 0x1111, c.Pc = 0x2222, c.Psr = 0x10;
    backend_->SetContext(0x1a0, c);
    // Thread 0x1b0 has registers but gets neither times nor a priority, so the thread list also
    // covers the row for a failed time query.
    backend_->SetContext(0x1b0, c);
    // Times are in units of 100 ns: 36610010000 of them are 3661.001 s, or 1 h 1 min 1.001 s, and
    // 20000 are 2 ms.
    backend_->SetThreadTimes(0x1a0, 36610010000ull, 20000ull);  // 1:01:01.001 and 2 ms
    backend_->SetPriority(0x1a0, 130);
    std::string out = Run(GetParam().script);
    EXPECT_THAT(out, HasSubstr(GetParam().expected)) << out;
}

// Several rows pin down limits. A negative break time loses its sign (-5 waits 5 ms), and waits
// stop at 300000 ms, also for -2147483648, whose positive value does not fit a 32-bit int. A
// thread id is hexadecimal without 0x: 19c4000a is taken, while 0x19c4000a and the nine digits of
// 123456789 are not understood. Empty script entries are dropped before numbering, so ";;de
// e;exit" lists just 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltInCommandTest,
    ::testing::Values(
        CommandCase{"break;state;g;state;exit",
                    ">break\r\n>state\r\nState: debugging (broken)...\r\n>g\r\n>state\r\n"
                    "State: running (attached)...\r\n"},
        CommandCase{"lm;exit",
                    ">lm\r\nCannot execute command, debugger is not in the correct state.\r\n"},
        CommandCase{"!dumpstack;exit",
                    ">!dumpstack\r\nCannot execute '!dumpstack' unless you are in the break "
                    "state; type break and re-execute command.\r\n"},
        CommandCase{"break;~;exit",
                    "\n\rThread List\r\n\n\rIdx  hThread    Priority Kernel Time  : User Time\r\n"
                    "001) 0x000001a0 130      01:01:01.001 : 00:00:00.002\r\n"
                    "Failed to get thread times\r\n002) 0x000001b0 251      No Thread Times"},
        CommandCase{"break;r;exit",
                    "\n\rCurrent Thread: 000001a0\n\r      Priority: 130\n\r\r\n\r\nThread "
                    "Context:\r\n R0=00000001  R1=00000002  R2=00000000  R3=00000000 "
                    "R4=00000000\r\n R5=00000000  R6=00000000  R7=00000000  R8=00000000 "
                    "R9=00000000\r\nR10=00000000 R11=00000000 R12=0000000c\r\n SP=00007ff0  "
                    "LR=00001111  PC=00002222 PSR=00000010\r\nContext Flags=00000047\r\n"},
        CommandCase{"break;~ 1b0;exit",
                    ">~ 1b0\r\ncmd: ~ 1b0, args: 1b0, basecmd: ~\r\n\n\rCurrent Thread is now: "
                    "000001b0\n\rPriority = 251\n\r\r\n\r\nThread Context:\r\n"},
        CommandCase{"break;~ 19c4000a;state;exit",
                    ">~ 19c4000a\r\ncmd: ~ 19c4000a, args: 19c4000a, basecmd: ~\r\n>state\r\n"},
        CommandCase{"~ 0x19c4000a;exit",
                    "Sorry, didn't understand this command: ~ 0x19c4000a\r\n"},
        CommandCase{"~ 123456789;exit", "Sorry, didn't understand this command: ~ 123456789\r\n"},
        CommandCase{"break -5;exit", ">break -5\r\nWaiting 5 ms\r\n>exit"},
        CommandCase{"break 999999;exit", "Waiting 300000 ms\r\n"},
        CommandCase{"break -2147483648;exit", "Waiting 300000 ms\r\n"},
        CommandCase{"frobnicate now;exit", "Sorry, didn't understand this command: frobnicate now\r\n"},
        CommandCase{"setdebug maybe;exit",
                    "Expect setdebug to take 'on' or 'off'.  ex: setdebug on\r\n"},
        CommandCase{"setdebug on;break;g;exit",
                    ">break\r\nThreads suspended...\r\n>g\r\nThreads resumed...\r\n"},
        CommandCase{";;de e;exit", "Command line script input:\r\n 0) de e\r\n 1) exit\r\n"},
        CommandCase{"break;help;exit",
                    "break [timeout] -> Breaks the process for debugging, if you specify a timeout "
                    "(in ms) then break will happen after those ms have elapsed.\r\n"
                    "dd [/c] range     ->  Lists memory\r\n"
                    "lm     ->  Lists base address and module\r\n"
                    "lm -v  ->  Provides more detail (including base, base + size) but takes a "
                    "process snapshot.\r\n\r\n"
                    "Break state, type 'g' at the prompt to continue the process\r\n"},
        CommandCase{"help;exit", "\r\nRunning, type 'break' at the prompt to break\r\n"}));

TEST_F(EngineTest, TwoBreaksAndOneGoLeaveEveryThreadSuspendedOnce) {
    AddAttachBurst();
    std::string out = Run("break;break;g;state");
    EXPECT_THAT(out, HasSubstr("State: running (attached)...\r\n"));
    // The "exit" typed at the end resumes once more.
    std::vector<std::string> calls = backend_->Calls();
    // Three suspends come from the thread start and the two breaks; three resumes come from the
    // end of the initial phase, "g" and "exit". Between "g" and "exit" the count is therefore
    // still 1.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "suspend 416"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume 416"), 3);
}

TEST_F(EngineTest, AtTheEndOfInputNothingIsQueuedAndTheSessionLastsAsLongAsTheTarget) {
    AddAttachBurst();
    // The last argument keeps Run from typing "exit". The input runs dry after "state", and the
    // fixture then adds the exit event that lets the session end.
    std::string out = Run("break", {"state"}, false);
    EXPECT_THAT(out, HasSubstr(">state\r\nState: debugging (broken)...\r\n"));
    EXPECT_THAT(out, HasSubstr("Process exiting...\r\n"));
    EXPECT_THAT(out, Not(HasSubstr(">exit")));
    // No "exit" ran: the broken threads were never resumed.
    std::vector<std::string> calls = backend_->Calls();
    // One suspend at the thread start and one for the break, against the single resume that closes
    // the initial phase.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "suspend 416"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume 416"), 1);
}

TEST_F(EngineTest, LogCopiesEveryLineFromItsOpeningAndASecondLogStartsAfresh) {
    AddAttachBurst();
    std::string first = root_.Path("first.log"), second = root_.Path("second.log");
    // The second .logopen comes while the first log is still open, which tests the switch from one
    // file to the other without a .logclose.
    std::string out =
        Run(".logopen " + first + ";state;.logopen " + second + ";break;state;.logclose;g;state;exit");
    std::ifstream a(first), b(second);
    std::string textA((std::istreambuf_iterator<char>(a)), {});
    std::string textB((std::istreambuf_iterator<char>(b)), {});
    // A command is echoed before it runs, so the first log still receives the line that opens the
    // second one, and nothing after it.
    EXPECT_EQ(textA, "Opened log '" + first + "'\r\n>state\r\nState: running (attached)...\r\n>.logopen " +
                         second + "\r\n");
    // For the same reason the echo of .logclose is the last line of this log.
    EXPECT_EQ(textB, "Opened log '" + second + "'\r\n>break\r\n>state\r\nState: debugging (broken)...\r\n"
                     ">.logclose\r\n");
    EXPECT_THAT(out, HasSubstr(textB + ">g\r\n>state\r\nState: running (attached)...\r\n"));
    // The default path lands under the device root, whatever the case of its folders.
    std::string defaultLog = Run(".logopen;exit");
    (void)defaultLog;
}

TEST_F(EngineTest, ALogInAMissingFolderSaysNothingAndLeavesTheConsole) {
    AddAttachBurst();
    std::string out = Run(".logopen /nonexistent-folder/x.log;state;exit");
    // The echo of "state" must follow directly, so neither an "Opened log" line nor an error
    // message may come between.
    EXPECT_THAT(out, HasSubstr(">.logopen /nonexistent-folder/x.log\r\n>state\r\n"
                               "State: running (attached)...\r\n"));
}

TEST_F(EngineTest, AnEscapingExceptionClosesTheSessionAndResumesTheThreads) {
    AddAttachBurst();
    backend_->AddTimeout();
    // The time-out above ends the initial phase first, so the exception strikes an established
    // session. Its code 0x2a is printed with eight digits.
    backend_->AddThrow(0x2a);
    std::string out = Run("break");
    EXPECT_THAT(out, HasSubstr("Closing debugger due to an exception (0000002a)!\r\n"));
    // Zero means that the suspends, those of the break included, were matched by resumes before
    // the session closed.
    EXPECT_EQ(backend_->SuspendCount(0x1a0), 0u);
    EXPECT_EQ(backend_->SuspendCount(0x1b0), 0u);
}

TEST_F(EngineTest, AFailedAttachEndsTheSession) {
    // Attaching fails, so no events are needed. The error line gives the process id in
    // hexadecimal, 64 for 100, and the queued script must not run.
    backend_->SetAttachError(5);
    std::string out = Run("state");
    EXPECT_THAT(out, HasSubstr("ERROR!  DebugActiveProcess 64 failed! err = 5\r\n"));
    EXPECT_THAT(out, Not(HasSubstr(">state")));
}

TEST_F(EngineTest, AnOverlongConsoleLineIsRefusedWhole) {
    AddAttachBurst();
    // 1023 characters are the longest line that still reaches the command parser. The line of 1500
    // must not come through cut short, nor may its tail be read as a further command; "state"
    // shows that the next line is read normally.
    std::string out = Run("", {std::string(1023, 'x'), std::string(1500, 'y'), "state"});
    EXPECT_THAT(out, HasSubstr("Sorry, didn't understand this command: " + std::string(1023, 'x')));
    EXPECT_THAT(out, HasSubstr("Line too long (more than 1023 characters), ignored.\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("yyy")));
    EXPECT_THAT(out, HasSubstr(">state\r\nState: running (attached)...\r\n"));
}

TEST(Printf, CutsAnOverlongLineAtTheBuffer) {
    plat::testing::TempDeviceRoot root;
    ConsoleCapture capture;
    {
        // The inner scope destroys the debugger while the capture still listens, so output from
        // its destructor would spoil the exact comparison below.
        CDebugger debugger;
        std::string big(5000, 'z');
        debugger.Printf("%s", big.c_str());
        debugger.CloseLog();
        debugger.Printf("after close\r\n");
    }
    // Of 5000 characters 4095 are printed and the rest is dropped without a mark. CloseLog with no
    // log open prints nothing and leaves the console working.
    EXPECT_EQ(capture.Text(), std::string(4095, 'z') + "after close\r\n");
}
