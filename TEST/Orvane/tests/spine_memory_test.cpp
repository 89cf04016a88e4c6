// Start-up of the memory areas from the broker, with each broker failure.
#include <gtest/gtest.h>

#include "spine_util.h"
#include "svr_memory.h"

namespace {

using plat::testing::TempDeviceRoot;

// The subtraction is done on integer addresses, so two equal pointers, null ones included, give 0.
// That is what the failure rows expect.
uintptr_t Space(BYTE* ptr, BYTE* end) {
    return reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(ptr);
}

// The request goes into the profile text as it stands, so a named request must bring its own
// quotes while a numeric one is passed bare.
std::string Fault(const char* request) {
    return std::string("[[faults]]\ndevice = \"MEM1:\"\nrequest = ") + request + "\nerror = 1450\n";
}

TEST(ServerMemory, PoolSetUpAndEveryBrokerFailure) {
    // The contiguous area takes up to 0xA00000 bytes from the start of the pool and the table area
    // gets the rest. A pool of 0xB00000 leaves 0x100000 for the table; one of 0x100000 goes wholly
    // to the contiguous area and leaves 0.
    struct Case {
        std::string profile;
        int result;
        std::vector<std::string> lines;  // in this order in the debug output
        uintptr_t contig, table;
    } cases[] = {
        {"",
         0,
         {"S:  06400000\n", "[Orvane] svrGenConfigMemory(): P:  20000000\n",
          "[Orvane] svrGenConfigMemory(): S:  06400000\n",
          "[Orvane] svrGenConfigMemory():      svrMallocTablePtrPhy - 0x20A00000\n"},
         0xA00000,
         0x5A00000},
        {"[drivers.mem1]\npool_limit = 0x100000\n",
         0,
         {"[Orvane] svrGenConfigMemory(): S:  00100000\n"},
         0x100000,
         0},
        {"[drivers.mem1]\npool_limit = 0xB00000\n", 0, {"S:  00B00000\n"}, 0xA00000, 0x100000},
        {Fault("\"open\""),
         1,
         {"[Orvane] svrGenConfigMemory(): svrMallocTable(): CreateFile for membroker failed\n"},
         0,
         0},
        {Fault("8"),
         1,
         {"[Orvane] svrGenConfigMemory(): Error: Not able to set pool size, error code = 1450\n",
          "P:  00000000\nV:  00000000\nS:  00000000\n"},
         0,
         0},
        {Fault("2"), 1, {"P:  00000000\nV:  00000000\nS:  00000000\n"}, 0, 0},
    };
    for (const Case& c : cases) {
        TempDeviceRoot root(c.profile);
        spine::DebugCapture log;
        EXPECT_EQ(svrGenConfigMemory(), c.result) << c.profile;
        const std::string text = log.Text();
        size_t at = 0;
        // Each search starts where the previous line was found, which enforces the order. After a
        // miss, the position is npos and the remaining lines fail too.
        for (const std::string& line : c.lines) {
            at = text.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.profile << "\nmissing: " << line << "\n" << text;
        }
        EXPECT_EQ(Space(svrMallocContigPtr, svrMallocContigEnd), c.contig) << c.profile;
        EXPECT_EQ(Space(svrMallocTablePtr, svrMallocTableEnd), c.table) << c.profile;
        if (c.contig) {
            EXPECT_EQ(svrPoolBase, svrMallocContigPtr);
            // The physical address is kept apart from the pointer the server writes through, and
            // the two must not be mixed up.
            EXPECT_NE(svrMallocContigPtrPhy, reinterpret_cast<uintptr_t>(svrMallocContigPtr));
            // The whole granted pool is memory the server may write.
            svrMallocContigPtr[0] = 1;
            // Writing the last granted byte would crash the test if less than the granted size
            // were mapped.
            svrPoolBase[svrPoolGranted - 1] = 1;
        }
        // The broker's handle was closed: no handle of it is left open.
        auto requests = plat::RequestLog(u"MEM1:");
        if (c.result == 0) {
            // This has to be an ASSERT, because back() on an empty log is undefined.
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().request, "close");
        }
    }
}

}  // namespace
