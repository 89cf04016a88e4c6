// The identities the installer shares with the firmware and the other tools,
// pinned to their registry form so that a typo in a constant cannot pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "installer_flow.h"
#include "uefi/mbr_partitioner.h"
#include "uefi/progress.h"
#include "write_images.h"

namespace {

std::string Text(const EFI_GUID& g) {
    char s[40];
    snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
             g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
             g.Data4[6], g.Data4[7]);
    return s;
}

TEST(Guids, HoldTheirRegisteredValues) {
    EXPECT_EQ(Text(gAndroidPartitionGuid), "38BC7D24-0775-44A7-BB94-B9CC6BA20CBA");
    EXPECT_EQ(Text(gPlatformPartitionGuids[0]), "7CA6C160-D2CF-4E87-B09D-67D055F2B66A");
    EXPECT_EQ(Text(gPlatformPartitionGuids[1]), "1227AA3A-80B4-4880-B7BB-FA49E20598B2");
    EXPECT_EQ(Text(gAndroidVariableGuid), "EF288383-8630-4953-AD00-C3508D8BEAF4");
    EXPECT_EQ(Text(gMbrPartitionerProtocolGuid), "06978B21-F1F0-4085-86B1-CDE0664779D1");
    EXPECT_EQ(Text(gInstallProgressProtocolGuid), "83191A11-B072-4953-9789-FD5AFBF66578");
    ASSERT_EQ(g_imageCount, 3u);
    EXPECT_EQ(Text(g_images[0].PartitionGuid), "C705A2D9-3296-4520-AB02-5ACC531A5DEA");
    EXPECT_EQ(Text(g_images[1].PartitionGuid), "7F930CB4-E33F-45C4-A937-F3B7599E4B94");
    EXPECT_EQ(Text(g_images[2].PartitionGuid), "7AC1CD42-E15E-4F6C-BB4A-5D9B71214968");
}

}  // namespace
