// DiskVariables, DumpVariables and SetVariable end to end against a seeded
// variable store; the store's files written and read by a plain efivarfs
// reader of their own; SetUefiVariable in process.
#include <filesystem>
#include <map>

#include "console_capture.h"
#include "platform/quillon.h"
#include "tembrak_fixture.h"
#include "uefi_variables.h"

namespace tembrak_test {
namespace {

const char kLevel[] = "ef288383-8630-4953-ad00-c3508d8beaf4";
const char kVolatility[] = "845e3285-c67c-4f4b-9aa4-0ae91bd35089";
const char kState[] = "e8d56211-1010-4a25-b6ab-d1ab7e98a217";
const char kCommand[] = "4b31b1f2-a5f6-44a6-9d43-3120ecbb5fab";

std::string Word(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// Wide text padded with zeros to `bytes`.
std::string WideText(const std::string& ascii, size_t bytes) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    out.resize(bytes, '\0');
    return out;
}

class VariablesTest : public TembrakDevice {
  protected:
    // Writes a variable file as an outside script would: attributes, then data.
    void Seed(const std::string& name, const char* guid, const std::string& data,
              uint32_t attributes = 7) {
        root_.WriteFile(File(name, guid), Word(attributes) + data);
    }
    static std::string File(const std::string& name, const char* guid) {
        return "uefi/vars/" + name + "-" + guid;
    }
    // A reader of the efivarfs layout that knows nothing of the store's code:
    // "attributes hex-data", or "" when the file is not there.
    std::string Peer(const std::string& name, const char* guid) {
        const std::string path = root_.Path(File(name, guid));
        if (!std::filesystem::exists(path)) return "";
        return Sh(
            "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
            "print(struct.unpack('<I', d[:4])[0], d[4:].hex())\" '" +
            path + "'");
    }
    // Every file of the store and its bytes.
    std::map<std::string, std::string> Store() {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(root_.Path("uefi/vars"), ec))
            out[e.path().filename()] = root_.ReadFile("uefi/vars/" + e.path().filename().string());
        return out;
    }
    void SeedDiskSettings() {
        Seed("CDELevel", kLevel, Word(2));
        Seed("CDELevel", kVolatility, Word(5));
        Seed("PrimaryDiskSerialNumber", kState, WideText("WD-WX41A", 66));
        Seed("TertiaryDiskStatus", kCommand, Word(0x11));
        Seed("TertiaryDiskStatus", kState, Word(0x22));
        Seed("Twenty", kState, "ABCDEFGHIJKLMNOPQR\x01\xff", 6);
    }
};

TEST_F(VariablesTest, DiskVariablesPrintsTheFixedList) {
    SeedDiskSettings();
    Seed("CDEcbc", kLevel, std::string("\x01", 1));       // a 1-byte value zero-extends
    Seed("SecureDiskStatus", kState, Word(0) + Word(0));  // larger than read: not shown
    EXPECT_EQ(Out({"DiskVariables"}),
              "SecureDiskCommand: Variable does not exist\r\n"
              "SecureDiskStatus: Variable does not exist\r\n"
              "PrimaryDiskSerialNumber: WD-WX41A\r\n"
              "PrimaryDriveHints: Variable does not exist\r\n"
              "SecondaryDiskCommand: Variable does not exist\r\n"
              "SecondaryDiskStatus: Variable does not exist\r\n"
              "SecondaryDiskSerialNumber: Variable does not exist\r\n"
              "SecondaryDriveHints: Variable does not exist\r\n"
              "TertiaryDiskStatus: 0x11\r\n"
              "TertiaryDiskStatus: 0x22\r\n"
              "TertiaryDiskSerialNumber: Variable does not exist\r\n"
              "TertiaryDriveHints: Variable does not exist\r\n"
              "DiskAutoLock: Variable does not exist\r\n"
              "CDELevel: 0x2\r\n"
              "CDEcbc: 0x1\r\n"
              "CDEVolatility: Variable does not exist\r\n");

    // A serial number that fills all 66 bytes with no terminator ends there.
    Seed("PrimaryDiskSerialNumber", kState, WideText(std::string(33, 'S'), 66));
    EXPECT_TRUE(Contains(Out({"DiskVariables"}),
                         "PrimaryDiskSerialNumber: " + std::string(33, 'S') + "\r\n"));
}

TEST_F(VariablesTest, DumpVariablesWalksTheStore) {
    EXPECT_EQ(Out({"DumpVariables"}), "Variable Store is empty\r\n");
    SeedDiskSettings();
    const std::string all = Out({"DumpVariables"});
    // The 20-byte variable: two lines, the second with 4 bytes.
    EXPECT_TRUE(Contains(
        all,
        "Variable RT+BS '{E8D56211-1010-4A25-B6AB-D1AB7E98A217}:Twenty' DataSize = 14\r\n"
        "  00000000: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
        "  00000010: 51 52 01 FF                                      *QR..*\r\n"))
        << all;
    EXPECT_TRUE(Contains(all,
                         "Variable NV+RT+BS "
                         "'{E8D56211-1010-4A25-B6AB-D1AB7E98A217}:PrimaryDiskSerialNumber' "
                         "DataSize = 42\r\n"));
    size_t lines = 0;
    for (char c : all) lines += c == '\n';
    EXPECT_EQ(lines, 17u) << all;

    // A name, in any case, finds it under every vendor that has it.
    EXPECT_EQ(Out({"DumpVariables", "cdelevel"}),
              "Variable NV+RT+BS '{845E3285-C67C-4F4B-9AA4-0AE91BD35089}:CDELevel' DataSize = 4\r\n"
              "  00000000: 05 00 00 00                                      *....*\r\n"
              "Variable NV+RT+BS '{EF288383-8630-4953-AD00-C3508D8BEAF4}:CDELevel' DataSize = 4\r\n"
              "  00000000: 02 00 00 00                                      *....*\r\n");
    EXPECT_EQ(Out({"DumpVariables", "Nothing"}), "Variable Nothing not found\r\n");
}

TEST_F(VariablesTest, SetVariableOverwritesTheFirstMatchOnly) {
    SeedDiskSettings();
    Seed("Small", kState, "\x10", 7);
    Seed("Long", kState, "\x01\x02\x03\x04\x05\x06\x07\x08", 7);

    EXPECT_EQ(Out({"SetVariable", "cdelevel", "7"}), "");
    // The first in the walk's order changes; the other vendor's keeps its value.
    EXPECT_EQ(Peer("CDELevel", kVolatility), "7 07000000\n");
    EXPECT_EQ(Peer("CDELevel", kLevel), "7 02000000\n");
    EXPECT_TRUE(Contains(Out({"DiskVariables"}), "CDELevel: 0x2\r\n"));

    EXPECT_EQ(Out({"SetVariable", "Small", "-2"}), "");
    EXPECT_EQ(Peer("Small", kState), "7 fe\n") << "a 1-byte variable takes the low byte";
    EXPECT_EQ(Out({"SetVariable", "Long", "258"}), "");
    EXPECT_EQ(Peer("Long", kState), "7 0201000005060708\n") << "bytes beyond the value stay";
    EXPECT_EQ(Out({"SetVariable", "Twenty", "-1"}), "");
    EXPECT_EQ(Peer("Twenty", kState), "6 ffffffff45464748494a4b4c4d4e4f50515201ff\n");
    EXPECT_EQ(Out({"SetVariable", "Missing", "1"}), "Variable Missing not found\r\n");
    // An empty variable has nothing to overwrite, and a write of 0 bytes would
    // delete it: it is refused and kept.
    Seed("Empty", kState, "");
    EXPECT_EQ(Out({"SetVariable", "Empty", "1"}), "Setting Empty failed: 0x80000002\r\n");
    EXPECT_EQ(Peer("Empty", kState), "7 \n");
    // Attributes that DumpVariables lists as invalid: the set writes the value
    // under them, it never deletes the variable.
    for (uint32_t attributes : {0u, 1u}) {
        Seed("Odd", kState, Word(3), attributes);
        EXPECT_EQ(Out({"SetVariable", "Odd", "5"}), "") << attributes;
        EXPECT_EQ(Peer("Odd", kState), std::to_string(attributes) + " 05000000\n");
    }
}

TEST_F(VariablesTest, SetVariableRefusesWhatItCannotParse) {
    SeedDiskSettings();
    const auto before = Store();
    const std::string usage =
        "\r\nSetVariable <variable name> <value>\r\n\tSetVariable CDELevel 2\r\n";
    EXPECT_EQ(Out({"SetVariable"}), usage);
    EXPECT_EQ(Out({"SetVariable", "CDELevel"}), usage);
    for (const char* value : {"x", "", "12abc", "0x10", "2147483648", "-2147483649", "1.5", "-"})
        EXPECT_EQ(Out({"SetVariable", "CDELevel", value}),
                  std::string("\r\n") + value + " is not a decimal number\r\n" + usage)
            << value;
    // Names the store cannot hold match nothing.
    for (const char* name : {"../CDELevel", "CDELevel/x", "a\xed\xa0\x80"})
        EXPECT_TRUE(Contains(Out({"SetVariable", name, "1"}), " not found\r\n")) << name;
    EXPECT_EQ(Store(), before);
    EXPECT_EQ(Out({"SetVariable", "CDELevel", "-2147483648"}), "");
    EXPECT_EQ(Peer("CDELevel", kVolatility), "7 00000080\n");
}

TEST_F(VariablesTest, ADamagedFileEndsTheWalkAndIsLeftAlone) {
    SeedDiskSettings();
    root_.WriteFile(File("Huge", kState), Word(7) + std::string(70 * 1024, 'x'));
    const auto before = Store();
    // The read's failure ends the walk where it stands, after what it printed.
    const std::string dump = Out({"DumpVariables"});
    const std::string last =
        "CDELevel' DataSize = 4\r\n"
        "  00000000: 02 00 00 00                                      *....*\r\n";
    ASSERT_GT(dump.size(), last.size()) << dump;
    EXPECT_EQ(dump.substr(dump.size() - last.size()), last) << dump;
    EXPECT_FALSE(Contains(dump, "Huge")) << dump;
    EXPECT_FALSE(Contains(dump, "PrimaryDiskSerialNumber")) << dump;
    // Nothing handled: the line of a walk that found nothing.
    EXPECT_EQ(Out({"DumpVariables", "huge"}), "Variable huge not found\r\n");
    EXPECT_EQ(Out({"SetVariable", "Huge", "1"}), "Variable Huge not found\r\n");
    root_.WriteFile(File("Broken", kState), "\x07\x00");
    EXPECT_EQ(Out({"DumpVariables"}), "Variable Store is empty\r\n");  // it is read first
    EXPECT_EQ(Out({"SetVariable", "broken", "1"}), "Variable broken not found\r\n");
    std::filesystem::remove(root_.Path(File("Broken", kState)));
    EXPECT_EQ(Store(), before);
}

TEST_F(VariablesTest, DriverMissing) {
    Profile("[drivers.efi1]\npresent = false\n");
    EXPECT_EQ(Out({"DiskVariables"}), "GetDiskVariables Failed to open UEFI driver: 2");
    EXPECT_EQ(Out({"DumpVariables"}), "DumpVariableStore Failed to open UEFI driver: 2");
    EXPECT_EQ(Out({"SetVariable", "CDELevel", "1"}),
              "DumpVariableStore Failed to open UEFI driver: 2");
}

TEST_F(VariablesTest, DriverFailures) {
    SeedDiskSettings();
    const auto before = Store();
    // Every write fails.
    Profile("[[faults]]\ndevice = \"EFI1:\"\nrequest = 0x80512008\nerror = 31\n");
    EXPECT_EQ(Out({"SetVariable", "CDELevel", "1"}), "Setting CDELevel failed: 0x80000007\r\n");
    // The enumeration fails on its third request (the first asked for room):
    // the walk ends after the one variable it printed.
    Profile("[[faults]]\ndevice = \"EFI1:\"\nrequest = 0x8051200C\nerror = 87\ncall = 3\n");
    EXPECT_EQ(Out({"DumpVariables"}),
              "Variable NV+RT+BS '{845E3285-C67C-4F4B-9AA4-0AE91BD35089}:CDELevel' DataSize = 4\r\n"
              "  00000000: 05 00 00 00                                      *....*\r\n");
    // On its first: nothing was handled.
    Profile("[[faults]]\ndevice = \"EFI1:\"\nrequest = 0x8051200C\nerror = 87\n");
    EXPECT_EQ(Out({"DumpVariables"}), "Variable Store is empty\r\n");
    EXPECT_EQ(Out({"SetVariable", "CDELevel", "1"}), "Variable CDELevel not found\r\n");
    // A variable that is gone when read is passed over.
    Profile("[[faults]]\ndevice = \"EFI1:\"\nrequest = 0x80512004\nerror = 2\ncall = 1\n");
    EXPECT_EQ(Out({"DumpVariables", "cdelevel"}),
              "Variable NV+RT+BS '{EF288383-8630-4953-AD00-C3508D8BEAF4}:CDELevel' DataSize = 4\r\n"
              "  00000000: 02 00 00 00                                      *....*\r\n");
    EXPECT_EQ(Store(), before);
}

TEST_F(VariablesTest, SetUefiVariableInProcess) {
    const BYTE on[4] = {1, 0, 0, 0};
    {
        ConsoleCapture out;
        EXPECT_EQ(SetUefiVariable(u"FSFilter", &kVolatilityVendor, 7, 4, on), 1);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(Peer("FSFilter", kVolatility), "7 01000000\n");
    {
        ConsoleCapture out;
        // The existing variable keeps its attributes: another set is refused.
        EXPECT_EQ(SetUefiVariable(u"FSFilter", &kVolatilityVendor, 3, 4, on), 0);
        EXPECT_EQ(out.text(),
                  "QZEF: SetVariable:: Failed set the FSFilter variable: 0x80000002\r\n");
    }
    Profile("[drivers.efi1]\npresent = false\n");
    ConsoleCapture out;
    EXPECT_EQ(SetUefiVariable(u"FSFilter", &kVolatilityVendor, 7, 4, on), 0);
    EXPECT_EQ(out.text(), "QZEF: SetVariable:: Failed to open UEFI driver\r\n");
}

TEST(HexDumpLines, LineFormat) {
    BYTE data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<BYTE>(0x70 + i);
    ConsoleCapture out;
    HexDumpLines(2, 0, 0, data);
    EXPECT_EQ(out.text(), "") << "a count of 0 prints nothing";
    HexDumpLines(0, 0x100, 40, data);
    EXPECT_EQ(out.text(),
              "00000100: 70 71 72 73 74 75 76 77-78 79 7A 7B 7C 7D 7E 7F  *pqrstuvwxyz.....*\r\n"
              "00000110: 80 81 82 83 84 85 86 87-88 89 8A 8B 8C 8D 8E 8F  *................*\r\n"
              "00000120: 90 91 92 93 94 95 96 97-                         *........*\r\n");
}

}  // namespace
}  // namespace tembrak_test
