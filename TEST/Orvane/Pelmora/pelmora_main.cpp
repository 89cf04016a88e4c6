// Pelmora: runs the video server in this process against its built-in static
// test page.
#include <gtest/gtest.h>

#include "platform/entry.h"
#include "platform/host_wide.h"
#include "svr_options.h"

TEST(VideoBasicTests, DefaultPage) {
    WCHAR program[] = u"Orvane";
    WCHAR debug[] = u"-debug";
    WCHAR level[] = u"2";
    WCHAR staticImage[] = u"-staticImage";
    WCHAR* argv[] = {program, debug, level, staticImage};
    int result = _tmain(4, argv);
    ASSERT_TRUE(result);
}

namespace {

int pelmoraMain(int argc, WCHAR** argv) {
    // The framework's wide strings are the host's wchar_t.
    plat::HostWideArgv wide(argc, argv);
    testing::InitGoogleTest(&argc, wide.argv());
    return testing::UnitTest::GetInstance()->Run();
}

}  // namespace

PLAT_WIDE_ENTRY(pelmoraMain)
