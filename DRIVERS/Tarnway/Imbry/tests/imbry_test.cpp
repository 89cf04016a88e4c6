// Imbry end to end against the simulated engine link driver.
#include "harness_fixture.h"

namespace {

using harness_test::HarnessRun;

class Imbry : public HarnessRun {
  protected:
    Imbry() : HarnessRun("Imbry") {}
};

TEST_F(Imbry, EveryTestPassesOnTheHealthyDriver) {
    // The queue loopback passes before and after the message tests.
    auto r = Run({"0",
                  "Hello",
                  "Open",
                  "HeaderCompatibility",
                  "MsgQueue",
                  "AdvFeats",
                  "AdvFeats",
                  "AdvFeatInit",
                  "AutoNavSetup",
                  "ContentCap",
                  "CurrentLang",
                  "GraphicCap",
                  "InitComplete",
                  "PrinterInfo",
                  "ProcID",
                  "ProductInfo",
                  "SetBootMode",
                  "SystemStatus",
                  "TitleCap",
                  "MsgQueue",
                  "Baudrate",
                  "Setup",
                  "Write",
                  "SetupFlowCtrl",
                  "Power1On",
                  "Power1Off",
                  "Power2On",
                  "Power2Off",
                  "TerminationOn",
                  "TerminationOff",
                  "ResetCANErrors",
                  "Registry",
                  "DumpRegistry",
                  "BadIoctl",
                  "WaitASecond",
                  "WaitAMinute",
                  "WaitForMe",
                  "Events",
                  "DumpAll",
                  "Close"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    // The platform loaded the driver: the in-use message once.
    EXPECT_TRUE(Has(r.out,
                    "\r\n==> Command: Open\r\nCannot install driver, already in use.\r\n"
                    "\r\n ! ! ! Using existing driver instance. ! ! !\r\n"
                    "    Driver changes not installed\r\n\r\nTest::Open success. Handle = "))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Data->> 4 0 0 10 0\r\nAdvFeats Test success.\r\n<== Pass\r\n"));
    EXPECT_TRUE(Has(r.out, "Data->> 4 cc 49 f0 21\r\nAdvFeats Test success.\r\n"));
    EXPECT_TRUE(Has(r.out, "Data->> 1\r\nCRLang Test success.\r\n"));
    EXPECT_TRUE(Has(r.out, "Data->> 1 5 53 54 41 43 4b\r\nProcID Test success.\r\n"));
    // ProductInfo: each text after its length, the row ending with a zero byte.
    EXPECT_TRUE(Has(r.out, "Data->> f 42 52 41 58"));
    EXPECT_TRUE(Has(r.out, " 7 4f 5a 20 31 32 2e 30 0\r\nProductInfo Test success.\r\n"));
    EXPECT_TRUE(Has(r.out, "id=2410 A=04 B=00 len=39: 0F 42 52 41 58")) << r.out;
    EXPECT_TRUE(Has(r.out, "Msg Q created\nEvt Q created\nSetup Test success.\r\n"));
    EXPECT_TRUE(Has(r.out, "Test::BadIoctl: Success\r\n"));
    EXPECT_TRUE(Has(r.out,
                    "Ioctl failed. ioctl = -559038737\r\n"
                    "QZ Driver Error 00040101: Unrecognized Ioctl code. \r\n"));
    EXPECT_TRUE(Has(r.out, "  LinkConfig, type = 3, value = 07 1c a5 00\r\n"));  // REG_BINARY
    EXPECT_TRUE(Has(r.out, "Read registry index = 1, id = 00005457\r\n"));
    // The history dump holds the two AdvFeats rows as sent.
    EXPECT_TRUE(Has(r.out, "id=240A A=04 B=05 len=5: 04 00 00 10 00\r\n"));
    EXPECT_TRUE(Has(r.out, "id=240A A=04 B=05 len=5: 04 CC 49 F0 21\r\n"));
    EXPECT_TRUE(Has(r.out, "Tarnway Internal State:\r\nInternal state:\r\n"));
    EXPECT_TRUE(Has(r.out, "Hit return to continue.\r\n"));
    EXPECT_EQ(r.out.substr(r.out.size() - 17), "Imbry - Goodbye\r\n");

    // An engine that acknowledges each message gives "Read" something to read.
    r = Run({"Setup", "Write", "Read"}, "[drivers.twc1]\nacknowledge = true\n");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "RX>> Packet read! Content:\r\nRX>> Bytes Read 00000004:\r\n"
                    "RX>> 00000001\r\nRX>> 000000a4\r\n"))
        << r.out;
}

TEST_F(Imbry, LoadsTheDriverItselfWhenThePlatformDidNot) {
    const std::string profile = "[drivers.twc1]\nloaded = false\n";
    auto r = Run({"HeaderCompatibility"}, profile);
    EXPECT_TRUE(
        Has(r.out, "Cannot open device driver.\r\nSystem Error 55: Device does not exist. \r\n"))
        << r.out;
    r = Run({"Activate", "Activate"}, profile);
    EXPECT_TRUE(Has(r.out, "==> Command: Activate\r\nTarnway Device is Loaded. Handle = "))
        << r.out;
    EXPECT_TRUE(Has(r.out,
                    "Can't load device driver. Handle = 0\r\n"
                    "System Error 2404: Device is in use. \r\n<== Fail\r\n"))
        << r.out;
    // The next run finds it loaded.
    r = Run({"Open", "Open"}, profile);
    EXPECT_EQ(r.exitCode, 1);
    size_t first = r.out.find("already in use");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(r.out.find("already in use", first + 1), std::string::npos) << r.out;
}

TEST_F(Imbry, MainLoopEdges) {
    // No arguments: DumpAll, goodbye, exit code 1.
    auto r = Run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "Tarnway Error Log:\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Imbry - Goodbye\r\n"));
    // An unknown name fails and stops the run; DumpAll follows the failure.
    r = Run({"0", "Nope", "Hello"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.out,
                    "\r\n==> Command: Nope\r\n\r\nNo test specificed\r\n<== Fail\r\n"
                    "Tarnway Error Log:"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "Command: Hello"));
    // A device instance other than 0 is refused and run as a test name.
    r = Run({"1", "AdvFeats"});
    EXPECT_TRUE(
        Has(r.out, "Unknown Tarnway device\r\n==> Command: 1\r\n\r\nNo test specificed\r\n"))
        << r.out;
    // Vector tests without the instance, and past the end of their table.
    r = Run({"AdvFeats"});
    EXPECT_TRUE(Has(r.out, "AdvFeats: no test vectors installed")) << r.out;
    r = Run({"0", "ContentCap", "ContentCap"});
    EXPECT_TRUE(Has(r.out, "ContentCap: all 1 test vectors sent\r\n<== Fail")) << r.out;
    // BadExit ends the process at once with exit code 1, output complete.
    r = Run({"BadExit", "Hello"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "  You are on your own to decide if this is a pass or failure.\r\n"));
    EXPECT_FALSE(Has(r.out, "Goodbye"));
}

struct FailCase {
    const char* profile;
    std::vector<std::string> args;
    const char* expected;
};

TEST_F(Imbry, EachFailurePrintsItsLine) {
    const FailCase cases[] = {
        {"[[faults]]\ndevice = \"twc1:\"\nrequest = 0x1B2008\nerror = 0x2040105\n",
         {"0", "AdvFeats"},
         "Data->> 4 0 0 10 0\r\nTarnway AdvFeats test failed\r\n"
         "QZ Driver Error 00040105: Unspecified generic driver error. \r\n<== Fail\r\n"},
        {"",
         {"Power1Off", "Write"},
         "Tarnway Write test failed\r\nQZ Driver Error 00040105: Unspecified generic driver "
         "error. \r\n"},
        {"[drivers.twc1]\nheader_revision = 4\n",
         {"HeaderCompatibility"},
         "Header file incompatibility detected\r\nCompatibility fails revision 3 (driver at "
         "4).\r\n"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B2014\nerror = 0x2040101\n",
         {"HeaderCompatibility"},
         "Possibly incompatible header file detected. Proceeding anyway.\r\n"
         "Compatibility fails revision 3 (driver at -1).\r\n"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B2004\nerror = 0x2040105\ncall = 1\n",
         {"Baudrate"},
         "9600 baudrate failed with unexpected error code, 02040105\r\n"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B2004\nerror = 0x2040105\ncall = 2\n",
         {"Baudrate"},
         "Baurdrate 1000000 Test Failed\r\nQZ Driver Error 00040105"},
        {"[drivers.twc1]\npresent = false\n",
         {"BadIoctl"},
         "Cannot open device driver.\r\nSystem Error 2: File Not Found. \r\n<== Fail"},
        {"", {"Read"}, "RX>> Waiting Packet...\r\nRead Message Queue error, 00000006\r\n<== Fail"},
        // The engine is quiet unless told to acknowledge: nothing to read.
        {"", {"Setup", "Write", "Read"}, "Read Message Queue error, 000005b4\r\n<== Fail"},
        // Acknowledged messages are in the receive queue before the loopback's own.
        {"[drivers.twc1]\nacknowledge = true\n",
         {"MsgQueue", "Write", "MsgQueue"},
         "Failed small message test.\r\n<== Fail"},
        // Queues from Setup take 1000 bytes at most: the large message is refused.
        {"",
         {"Setup", "MsgQueue"},
         "Inject Message Failure, 02040105Failed Step 1.\r\nFailed large message test.\r\n"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B2324\nerror = 0x2040105\n",
         {"MsgQueue"},
         "Raw Inject Event Failed.\r\n<== Fail"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B2010\nerror = 0x2040102\n",
         {"TerminationOn"},
         "Tarnway Termination test failed\r\nQZ Driver Error 00040102: Handle is not Open. \r\n"},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = 0x1B200C\nerror = 0x2040107\n",
         {"Power2On"},
         "Tarnway Power test failed\r\nQZ Driver Error 00040107: Unrecognized QZ error code. \r\n"},
        // A link information answer too short to hold the configuration register.
        {"[[answers]]\ndevice = \"TWC1:\"\nrequest = 0x1B2190\ndata = \"0102\"\n",
         {"Baudrate"},
         "Link information of 2 bytes, expected 412\r\nCannot read the link information\r\n"
         "System Error 13: "},
        {"[[faults]]\ndevice = \"TWC1:\"\nrequest = \"open\"\nerror = 31\n",
         {"Setup"},
         "Cannot open device driver.\r\nSystem Error 31: Device is not functioning. \r\n"},
    };
    for (const FailCase& c : cases) {
        auto r = Run(c.args, c.profile);
        EXPECT_EQ(r.exitCode, 0) << c.expected;
        EXPECT_TRUE(Has(r.out, c.expected)) << c.profile << "\n" << r.out;
    }
}

TEST_F(Imbry, RegistryTestsReadTheSeededHive) {
    root_.WriteFile("registry",
                    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\Print\\Tarnway]\n\"Prefix\"=\"TWC\"\n"
                    "\"DeviceID\"=dword:00000009\n\"Mode\"=hex(7):41,00,00,00,00,00\n");
    auto r = Run({"Registry"});
    EXPECT_TRUE(Has(r.out, "Cannot read registry key value for Index, error 00000002\r\n<== Fail"))
        << r.out;
    r = Run({"Activate"});
    EXPECT_TRUE(Has(r.out,
                    "Can't load device driver. Handle = 0\r\n"
                    "System Error 1610: The configuration data is corrupt. \r\n"
                    "Check registry key HKEY_LOCAL_MACHINE\\Drivers\\Tarnway.\r\n"
                    "  in <RelDir>\\platform.reg.\r\n"))
        << r.out;
    r = Run({"DumpRegistry"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out,
                    "Registry key dump: Drivers\\QZ\\Print\r\n"
                    "Registry key dump: Drivers\\QZ\\Print\\Tarnway\r\n"
                    "  Prefix, type = 1, value = TWC\r\n"
                    "  DeviceID, type = 4, value = 0x00000009\r\n"
                    "  Mode, type = 7, value = 41 00 00 00\r\n"))
        << r.out;
    root_.WriteFile("registry", "[HKEY_LOCAL_MACHINE\\Other]\n");
    r = Run({"DumpRegistry"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.out,
                    "Registry key dump: Drivers\\QZ\\Print\r\n"
                    "Cannot open registry key Drivers\\QZ\\Print, error 00000002\r\n"))
        << r.out;
}

}  // namespace
