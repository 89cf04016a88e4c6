// Jorvath end to end against the simulated hardware-information driver, and
// in process against a driver whose next-node links lead back.
#include <cstring>

#include "harness_fixture.h"
#include "jorvath.h"
#include "platform/device.h"
#include "platform/output.h"

namespace {

using harness_test::HarnessRun;

class Jorvath : public HarnessRun {
  protected:
    Jorvath() : HarnessRun("Jorvath") {}
};

const char kIslands[] =
    "[[drivers.hwi1.nodes]]\npath = \"/cpus\"\n"
    "[[drivers.hwi1.nodes]]\npath = \"/power/island@0\"\ndevice_type = \"power-island\"\n"
    "target-device = \"usb0\"\nusb-addr = \"1-1\"\nreg = 0x4000\n"
    "[[drivers.hwi1.nodes]]\npath = \"/power\"\n"
    "[[drivers.hwi1.nodes]]\npath = \"/power/island@1\"\ndevice_type = \"power-island\"\n"
    "target-device = \"scanner\"\nusb-addr = \"2-4\"\nreg = 77\n";

TEST_F(Jorvath, TheQueryTestsOnTheDefaultBoard) {
    auto r = Run({"Hello",
                  "Open",
                  "HeaderCompatibility",
                  "BadIoctl",
                  "Registry",
                  "DumpRegistry",
                  "Write",
                  "GetNode",
                  "All",
                  "FindNodes",
                  "All",
                  "FindDevice",
                  "usb0",
                  "FindPowerIslandVal",
                  "scanner",
                  "reg",
                  "GetNode",
                  "/power/island@2",
                  "WaitASecond",
                  "WaitAMinute",
                  "Close"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Has(r.out, "<== Fail")) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "==> Command: GetNode\r\n"
                    "Node Query = /cpus -> Node Handle Len = 4 | Node handle = 0x100 \r\n"
                    "Node Query = /display -> Node Handle Len = 4 | Node handle = 0x103 \r\n"
                    "Node Query = /print-engine -> Node Handle Len = 4 | Node handle = 0x104 \r\n"
                    "Node Query = /memory -> Node Handle Len = 4 | Node handle = 0x105 \r\n"
                    "Node Query = /power -> Node Handle Len = 4 | Node handle = 0x106 \r\n"
                    "All well known nodes found...\r\n<== Pass\r\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out,
                    "Device Name = power-island PropType = target-device PropValue = "
                    "scanner ->  Node = 0x108 \r\nPropertyName = reg  Value = 4010 \r\n"));
    EXPECT_TRUE(
        Has(r.out, "Node Query = /power/island@2 -> Node Handle Len = 4 | Node handle = 0x109"));
    // Jorvath prints no driver-error lines.
    EXPECT_TRUE(Has(r.out, "Ioctl failed. ioctl = -559038737\r\nTest::BadIoctl: Success\r\n"));
    EXPECT_TRUE(Has(r.out, "Registry key dump: Drivers\\QZ\\Print\\QZHWInfo\r\n"));
}

TEST_F(Jorvath, TheWalkFollowsTheProfileTree) {
    auto r = Run({"FindNodes", "All", "FindPowerIslandVal", "usb0", "reg", "GetNode", "/power"},
                 kIslands);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(
        Has(r.out,
            "==> Command: FindNodes\r\n"
            "Node Handle=0 NodeName=device_type NodeValue=power-island ->  Next Node = 0x101 \r\n"
            "PropertyName = usb-addr  Len= 3 Value = 1-1 \r\n"
            "PropertyName = reg  Value = 4000 \r\n"
            "Node Handle=101 NodeName=device_type NodeValue=power-island ->  Next Node = 0x103 \r\n"
            "PropertyName = usb-addr  Len= 3 Value = 2-4 \r\n"
            "PropertyName = reg  Value = 4d \r\n"
            "Node Handle=103 NodeName=device_type NodeValue=power-island ->  Next Node = "
            "0xfffffffe \r\n"
            "PropertyName = usb-addr ** Error Search failed\r\n<== Pass\r\n"))
        << r.out;
    EXPECT_TRUE(
        Has(r.out, "Node Query = /power -> Node Handle Len = 4 | Node handle = 0x102 \r\n"));
}

TEST_F(Jorvath, FailuresAndTheirLines) {
    const char* noIslands = "[[drivers.hwi1.nodes]]\npath = \"/cpus\"\ndevice_type = \"cpus\"\n";
    struct Case {
        std::string profile;
        std::vector<std::string> args;
        const char* expected;
        int exitCode;
    } cases[] = {
        {"",
         {"GetNode", "/nowhere", "Hello"},
         "Node Query = /nowhere -> ** Error: Empty node or non existing\r\n<== Fail\r\n"
         "Jorvath - Goodbye\r\n",
         0},
        {"", {"GetNode", ""}, "Node Query =  -> ** Invalid Node data\r\n<== Fail", 0},
        {noIslands,
         {"GetNode", "All"},
         "Node Query = /display -> ** Error: Empty node or non existing\r\n<== Fail",
         0},
        {noIslands,
         {"FindNodes", "All"},
         "Node Handle=0 NodeName=device_type NodeValue=power-island ->  Next Node = 0xfffffffe \r\n"
         "PropertyName = usb-addr ** Error Search failed\r\n<== Pass",
         1},
        {"", {"FindNodes", "Some"}, "==> Command: FindNodes\r\n<== Pass", 1},
        {"", {"FindPowerIslandVal", "usb0"}, "FindPowerIslandVal: missing argument\r\n<== Fail", 0},
        {"",
         {"FindPowerIslandVal", "usb0", "usb-addr"},
         "PropertyName = usb-addr ** Error Search failed\r\n<== Fail",
         0},
        {"",
         {"FindDevice", "printer"},
         "PropValue = printer -> ** Error Search failed\r\n<== Fail",
         0},
        {"", {"GetNode"}, "GetNode: missing argument\r\n<== Fail", 0},
        {"[[faults]]\ndevice = \"HWI1:\"\nrequest = 0x1B2014\nerror = 0x2040105\n",
         {"FindNodes", "All"},
         "power-island -> ** Error\r\n<== Fail",
         0},
        {"[drivers.hwi1]\nheader_revision = 2\n",
         {"HeaderCompatibility"},
         "Header file incompatibility detected\r\nCompatibility fails revision 1 (driver at "
         "2).\r\n",
         0},
        {"[drivers.hwi1]\npresent = false\n",
         {"Write"},
         "==> Command: Write\r\nCannot open device driver.\r\n<== Fail",
         0},
        {"", {"Nope"}, "\r\nNo test specificed\r\n<== Fail", 0},
    };
    for (const Case& c : cases) {
        auto r = Run(c.args, c.profile);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.expected << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.expected)) << c.profile << "\n" << r.out;
        // Not one driver-error line in any of them.
        EXPECT_FALSE(Has(r.out, "Error 0")) << r.out;
    }
}

TEST_F(Jorvath, DebugNeverReturns) {
    root_.WriteProfile("time_scale = 0.01\n");
    auto r = plat::testing::RunTool("Jorvath", {"Debug"}, "", 5);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_TRUE(Has(r.out, "Attach JTAG the system will hang here...\r\n")) << r.out;
}

// A driver whose next-node links lead back to a node already seen.
class LoopingTree : public plat::Device {
    class Open_ : public plat::DeviceOpen {
        BOOL IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize,
                       DWORD* returned) override {
            if (code == HWI_IOCTL_HEADER_REVISION) return TRUE;
            if (code != HWI_IOCTL_NEXT_NODE || outSize != 4) {
                SetLastError(QZ_ERROR_GENERIC);
                return FALSE;
            }
            uint32_t next = 0x200 + (n_++ % 2);
            memcpy(out, &next, 4);
            *returned = 4;
            return TRUE;
        }
        uint32_t n_ = 0;
    };

  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<Open_>();
    }
};

TEST_F(Jorvath, AWalkThatLoopsStopsAndFails) {
    plat::RegisterDevice(u"HWI1:", "drivers.hwi1", true,
                         [] { return std::unique_ptr<plat::Device>(new LoopingTree()); });
    std::string out;
    auto old = plat::SetConsoleSink([&](std::string_view s) { out += s; });
    std::u16string words[] = {u"Jorvath", u"FindNodes", u"All"};
    WCHAR* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    EXPECT_EQ(JorvathMain(3, argv), 0);
    plat::SetConsoleSink(old);
    EXPECT_TRUE(Has(out, "** Error: the node walk does not end (node 0x200)\r\n<== Fail\r\n"))
        << out;
}

}  // namespace
