// Stavrel's program entry: the test framework on the wide argument vector.
#include <gtest/gtest.h>

#include "platform/entry.h"
#include "platform/host_wide.h"

namespace {

int wmain(int argc, WCHAR** argv) {
    plat::HostWideArgv wide(argc, argv);
    testing::InitGoogleTest(&argc, wide.argv());
    return testing::UnitTest::GetInstance()->Run();
}

}  // namespace

PLAT_WIDE_ENTRY(wmain)
