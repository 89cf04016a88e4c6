// The UEFI variable store: the efivarfs file layout, the status results and
// enumeration.
#include "platform/uefivars.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "platform/test_support.h"

namespace uv = plat::uefivars;

namespace {

// Checks the variable store both through its calls and through the files it keeps under uefi/vars
// in a temporary device root. Each variable is one file named by its name and GUID, with a
// four-byte attributes word in front of the data. Some tests write such files by hand to stand for
// outside scripts, damage or an interrupted write, and then call the store. Each test makes its
// own root first, so no variable carries over from one to the next.
const uv::Guid kVendor = {0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};
const uv::Guid kOther = {0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}};
constexpr uint32_t kNvBsRt = uv::kNonVolatile | uv::kBootServiceAccess | uv::kRuntimeAccess;

TEST(UefiVars, StoresEfivarfsLayoutAndReadsItBack) {
    plat::testing::TempDeviceRoot root;
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(uv::SetVariable(u"AndroidEnableEx", kVendor, kNvBsRt, 3, data), uv::kSuccess);
    // The length is given because the bytes contain zeros; without it the string would end after
    // \x07. That byte is the three flags combined, lowest byte first.
    EXPECT_EQ(root.ReadFile("uefi/vars/AndroidEnableEx-ef288383-8630-4953-ad00-c3508d8beaf4"),
              std::string("\x07\x00\x00\x00\x01\x02\x03", 7));

    uint8_t buf[8] = {};
    uint32_t attr = 0, size = sizeof buf;
    ASSERT_EQ(uv::GetVariable(u"AndroidEnableEx", kVendor, &attr, &size, buf), uv::kSuccess);
    EXPECT_EQ(attr, kNvBsRt);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(buf, data, 3), 0);

    // A variable an outside script wrote the same way reads as set.
    root.WriteFile("uefi/vars/Flag-845e3285-c67c-4f4b-9aa4-0ae91bd35089",
                   std::string("\x06\x00\x00\x00\x2a", 5));
    // One byte is enough: the size counts the data only, not the attributes word in front of it.
    size = 1;
    ASSERT_EQ(uv::GetVariable(u"Flag", kOther, &attr, &size, buf), uv::kSuccess);
    EXPECT_EQ(buf[0], 0x2a);
    EXPECT_EQ(attr, 6u);
}

TEST(UefiVars, GetReportsSizesAndMisses) {
    plat::testing::TempDeviceRoot root;
    const uint32_t four = 0x01020304;
    ASSERT_EQ(uv::SetVariable(u"Word", kVendor, kNvBsRt, 4, &four), uv::kSuccess);
    uint8_t one = 0;
    uint32_t size = 1;
    EXPECT_EQ(uv::GetVariable(u"Word", kVendor, nullptr, &size, &one), uv::kBufferTooSmall);
    // On kBufferTooSmall the size is replaced with the one needed, so a caller can allocate and
    // try again.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(one, 0) << "nothing is copied into a buffer that is too small";
    size = 4;
    // The GUID is part of the identity: the same name under another vendor is a different
    // variable.
    EXPECT_EQ(uv::GetVariable(u"Word", kOther, nullptr, &size, &one), uv::kNotFound);
    EXPECT_EQ(uv::GetVariable(u"Missing", kVendor, nullptr, &size, &one), uv::kNotFound);
    EXPECT_EQ(uv::GetVariable(u"", kVendor, nullptr, &size, &one), uv::kInvalidParameter);
    EXPECT_EQ(uv::GetVariable(u"Word", kVendor, nullptr, nullptr, &one), uv::kInvalidParameter);
    EXPECT_EQ(uv::GetVariable(u"Word", kVendor, nullptr, &size, nullptr), uv::kInvalidParameter);
    // A damaged file (shorter than its attributes word) is a device error.
    root.WriteFile("uefi/vars/Bad-ef288383-8630-4953-ad00-c3508d8beaf4", "\x07");
    EXPECT_EQ(uv::GetVariable(u"Bad", kVendor, nullptr, &size, &one), uv::kDeviceError);
}

TEST(UefiVars, SetDeletesAppendsAndGuardsAttributes) {
    plat::testing::TempDeviceRoot root;
    const uint8_t a = 1, b = 2;
    ASSERT_EQ(uv::SetVariable(u"V", kVendor, kNvBsRt, 1, &a), uv::kSuccess);
    // Another attribute set for an existing variable is refused.
    EXPECT_EQ(uv::SetVariable(u"V", kVendor, uv::kBootServiceAccess, 1, &b), uv::kInvalidParameter);
    // The append flag describes the write and is not compared with the stored attributes, so this
    // passes and the data becomes {1, 2}.
    EXPECT_EQ(uv::SetVariable(u"V", kVendor, kNvBsRt | uv::kAppendWrite, 1, &b), uv::kSuccess);
    uint8_t buf[4];
    uint32_t size = sizeof buf;
    ASSERT_EQ(uv::GetVariable(u"V", kVendor, nullptr, &size, buf), uv::kSuccess);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(buf[1], 2);
    // Size 0 deletes; a second delete finds nothing.
    EXPECT_EQ(uv::SetVariable(u"V", kVendor, 0, 0, nullptr), uv::kSuccess);
    EXPECT_EQ(uv::GetVariable(u"V", kVendor, nullptr, &size, buf), uv::kNotFound);
    EXPECT_EQ(uv::SetVariable(u"V", kVendor, 0, 0, nullptr), uv::kNotFound);
    // A write with data never deletes: without an access bit it is refused for
    // a variable that has one, and for a new one.
    ASSERT_EQ(uv::SetVariable(u"W", kVendor, kNvBsRt, 1, &a), uv::kSuccess);
    for (uint32_t attributes : {0u, uv::kNonVolatile})
        EXPECT_EQ(uv::SetVariable(u"W", kVendor, attributes, 1, &b), uv::kInvalidParameter);
    // The refused writes must leave the old value in place, and buf still holds earlier data, so
    // it is read again.
    size = sizeof buf;
    ASSERT_EQ(uv::GetVariable(u"W", kVendor, nullptr, &size, buf), uv::kSuccess);
    EXPECT_EQ(buf[0], a);
    EXPECT_EQ(uv::SetVariable(u"New", kVendor, uv::kNonVolatile, 1, &a), uv::kInvalidParameter);
    EXPECT_EQ(uv::GetVariable(u"New", kVendor, nullptr, &size, buf), uv::kNotFound);
    // One that has no access bit (left by an outside script) takes the data
    // under the attributes it has.
    for (uint32_t attributes : {0u, uv::kNonVolatile}) {
        // Built from a list so that the zero bytes are kept: four bytes of attributes, then one
        // byte of data, 9.
        const std::string bytes{char(attributes), 0, 0, 0, 9};
        root.WriteFile("uefi/vars/Odd-" + uv::GuidToString(kVendor), bytes);
        ASSERT_EQ(uv::SetVariable(u"Odd", kVendor, attributes, 1, &b), uv::kSuccess);
        // Preset to a value that neither pass expects, so the check shows that the call wrote it.
        uint32_t got = 99;
        size = sizeof buf;
        ASSERT_EQ(uv::GetVariable(u"Odd", kVendor, &got, &size, buf), uv::kSuccess);
        EXPECT_EQ(got, attributes);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(buf[0], b);
    }
    // Bad requests.
    EXPECT_EQ(uv::SetVariable(u"R", kVendor, uv::kRuntimeAccess, 1, &a), uv::kInvalidParameter);
    EXPECT_EQ(uv::SetVariable(u"R", kVendor, kNvBsRt | uv::kTimeBasedAuthenticatedWrite, 1, &a),
              uv::kUnsupported);
    // The name becomes part of a file name, so a slash would lead out of the folder.
    EXPECT_EQ(uv::SetVariable(u"../x", kVendor, kNvBsRt, 1, &a), uv::kInvalidParameter);
    EXPECT_EQ(uv::SetVariable(u"R", kVendor, kNvBsRt, 1, nullptr), uv::kInvalidParameter);
    // One byte over the limit; the failure is kOutOfResources and not kInvalidParameter.
    std::vector<uint8_t> big(uv::kMaxDataSize + 1);
    EXPECT_EQ(uv::SetVariable(u"R", kVendor, kNvBsRt, uint32_t(big.size()), big.data()),
              uv::kOutOfResources);
}

TEST(UefiVars, EnumeratesEveryVariableOnce) {
    plat::testing::TempDeviceRoot root;
    const uint8_t v = 1;
    for (const char16_t* n : {u"Alpha", u"Beta", u"LongerVariableName"})
        ASSERT_EQ(uv::SetVariable(n, kVendor, kNvBsRt, 1, &v), uv::kSuccess);
    ASSERT_EQ(uv::SetVariable(u"Alpha", kOther, kNvBsRt, 1, &v), uv::kSuccess);
    // This name does not end in a GUID, so the enumeration must pass over it.
    root.WriteFile("uefi/vars/not-a-variable", "xxxx");

    std::set<std::pair<std::u16string, std::string>> seen;
    // An empty name asks for the first variable. After that, name and guid carry the position from
    // one call to the next and must not be changed in between.
    char16_t name[64] = {0};
    uv::Guid guid{};
    for (;;) {
        // Set again on each pass because the call writes the size of the name it returned; the
        // unit is bytes, not characters.
        uint32_t size = sizeof name;
        uint32_t st = uv::GetNextVariableName(&size, name, &guid);
        if (st == uv::kNotFound) break;
        ASSERT_EQ(st, uv::kSuccess);
        EXPECT_TRUE(seen.insert({name, uv::GuidToString(guid)}).second) << "visited twice";
        // Ends the loop if the enumeration never reports kNotFound.
        ASSERT_LT(seen.size(), 10u);
    }
    // Three names under kVendor, and Alpha once more under kOther.
    EXPECT_EQ(seen.size(), 4u);

    // Too small a buffer names the size; an unknown current name is refused;
    // a name without a terminator in the buffer is refused.
    name[0] = 0;
    uint32_t size = 4;
    EXPECT_EQ(uv::GetNextVariableName(&size, name, &guid), uv::kBufferTooSmall);
    // Alpha with its terminator takes 6 units of 2 bytes, 12 in all.
    EXPECT_GE(size, 12u);
    std::u16string unknown = u"Nope";
    // 10 bytes are the four characters and the terminator.
    std::memcpy(name, unknown.c_str(), 10);
    size = sizeof name;
    EXPECT_EQ(uv::GetNextVariableName(&size, name, &guid), uv::kInvalidParameter);
    // 4 bytes cover only "No", so no terminator lies within the given size.
    size = 4;
    EXPECT_EQ(uv::GetNextVariableName(&size, name, &guid), uv::kInvalidParameter);
}

// A process killed before renaming its temporary copy leaves it behind; the
// next write to the folder takes it away, but not one of a process still running.
TEST(UefiVars, AWriteRemovesTheTemporariesOfProcessesThatNoLongerRun) {
    plat::testing::TempDeviceRoot root;
    pid_t dead = fork();
    // _exit ends the child without running exit handlers or destructors, so it cannot remove the
    // folder it shares with the parent.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // Until it is waited for, an exited child still holds its process ID and would look as if it
    // were running.
    waitpid(dead, nullptr, 0);
    const std::string var = "uefi/vars/CrashData-845e3285-c67c-4f4b-9aa4-0ae91bd35089";
    const std::string stale = var + ".tmp." + std::to_string(dead);
    // The parent of the test process serves as a process that is still running.
    const std::string running = var + ".tmp." + std::to_string(getppid());
    // The part after .tmp. is not a process number, so this file is not taken for a temporary
    // copy.
    const std::string notOne = "uefi/vars/Notes.tmp.x1";
    for (const std::string& f : {stale, running, notOne}) root.WriteFile(f, "partial");
    const uint8_t data[] = {1};
    // Writes a different variable: the clean-up covers the folder, not just the copies of the
    // variable being set.
    ASSERT_EQ(uv::SetVariable(u"Other", kVendor, kNvBsRt, 1, data), uv::kSuccess);
    EXPECT_FALSE(std::filesystem::exists(root.Path(stale)));
    EXPECT_TRUE(std::filesystem::exists(root.Path(running)));
    EXPECT_TRUE(std::filesystem::exists(root.Path(notOne)));
}

TEST(UefiVars, GuidText) {
    uv::Guid g{};
    ASSERT_TRUE(uv::ParseGuid("EF288383-8630-4953-AD00-C3508D8BEAF4", &g));
    // A byte comparison works because the fields, 4 + 2 + 2 + 8 bytes, leave no padding.
    EXPECT_EQ(std::memcmp(&g, &kVendor, sizeof g), 0);
    EXPECT_EQ(uv::GuidToString(g), "ef288383-8630-4953-ad00-c3508d8beaf4");
    // The three refusals are one digit short, a wrong separator, and a letter that is not a hex
    // digit.
    EXPECT_FALSE(uv::ParseGuid("ef288383-8630-4953-ad00-c3508d8beaf", &g));
    EXPECT_FALSE(uv::ParseGuid("ef288383x8630-4953-ad00-c3508d8beaf4", &g));
    EXPECT_FALSE(uv::ParseGuid("gf288383-8630-4953-ad00-c3508d8beaf4", &g));
}

}  // namespace
