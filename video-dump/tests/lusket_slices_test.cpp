// The accelerator dumps in process: a text is printed and written in slices
// of at most 199 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump_logs.h"
#include "platform/ce.h"
#include "platform/test_support.h"

namespace {

TEST(LusketSlices, ATextOf450CharactersGoesOutIn199_199And52) {
    plat::testing::TempDeviceRoot root("[drivers.hwa1]\nerror_log = \"" + std::string(450, 'e') +
                                       "\"\nhistory = \"\"\nstate = \"s\"\n");
    root.WriteFile("fs/MachineData/Log/.keep", "");
    std::vector<size_t> writes;
    std::string console;
    auto old = plat::SetConsoleSink([&](std::string_view text) {
        writes.push_back(text.size());
        console.append(text);
    });
    HANDLE h =
        CreateFileW(u"HWA1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dumpHwaLogs(h), 1);
    CloseHandle(h);
    plat::SetConsoleSink(old);
    // Grabbing line, title, three slices; grabbing line, title (empty text);
    // grabbing line, title, one slice.
    EXPECT_EQ(writes, (std::vector<size_t>{47, 14, 199, 199, 52, 45, 19, 43, 16, 1}));
    EXPECT_EQ(root.ReadFile("fs/MachineData/Log/VHWADebug.log"),
              "HWA Error Log:" + std::string(450, 'e') + "HWA History Buffer:HWA Drosk State:s");
}

}  // namespace
