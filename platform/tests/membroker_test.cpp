// The memory broker: pool sizing, buffer mapping, the platform pool, the
// request checks and injected failures.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ce.h"
#include "platform/membroker.h"
#include "platform/test_support.h"

namespace {

using plat::testing::TempDeviceRoot;

// A failed open comes back as INVALID_HANDLE_VALUE, with the reason left in GetLastError. The
// caller checks for that and closes the handle.
HANDLE OpenBroker(const char16_t* name = u"MEM1:") {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends one request; the error when it fails, else 0.
DWORD Request(HANDLE h, DWORD code, MemBrokerRequest* r, DWORD size = sizeof(MemBrokerRequest)) {
    // The record travels as the input buffer and no output buffer is given, so the broker's answer
    // lands in *r itself. That is why the tests read r again after a call, and why one record can
    // be carried from one request to the next.
    if (DeviceIoControl(h, code, r, size, nullptr, 0, nullptr, nullptr)) return 0;
    return GetLastError();
}

TEST(MemBroker, OwnPoolIsMappedContiguousAndOutlivesTheHandle) {
    TempDeviceRoot root;
    HANDLE h = OpenBroker(u"Mem1:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    MemBrokerRequest r = {};
    r.poolId = MEMBROKER_POOL_OWN;
    r.poolSize = 0x6400000;
    ASSERT_EQ(Request(h, IOCTL_SET_POOL_SIZE, &r), 0u);
    EXPECT_EQ(r.poolSize, 0x6400000u);
    ASSERT_EQ(Request(h, IOCTL_GET_MEMORY_BUFFER, &r), 0u);
    EXPECT_EQ(r.poolSize, 0x6400000u);
    ASSERT_NE(r.bufferAddress, 0u);
    EXPECT_EQ(r.bufferAddress % 16, 0u);
    EXPECT_NE(r.physBase, 0u);
    EXPECT_NE(r.physBase, r.bufferAddress);
    // The copy keeps the addresses for comparison with those a second open returns.
    const MemBrokerRequest first = r;
    ASSERT_TRUE(CloseHandle(h));

    // Both ends of the pool stay writable after the handle is gone.
    auto* pool = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(first.bufferAddress));
    pool[0] = 0x5A;
    // The last byte is at offset 0x63FFFFF, so a mapping shorter than the reported size would be
    // caught here.
    pool[first.poolSize - 1] = 0xA5;
    EXPECT_EQ(pool[0], 0x5A);

    // A later open sees the same pool at the same addresses.
    h = OpenBroker();
    MemBrokerRequest again = {};
    // poolId stays zero, so the equal addresses below also require zero to select the same pool as
    // MEMBROKER_POOL_OWN.
    again.poolSize = 0x6400000;
    ASSERT_EQ(Request(h, IOCTL_SET_POOL_SIZE, &again), 0u);
    ASSERT_EQ(Request(h, IOCTL_GET_MEMORY_BUFFER, &again), 0u);
    EXPECT_EQ(again.bufferAddress, first.bufferAddress);
    EXPECT_EQ(again.physBase, first.physBase);
    // The mark written before the second open is still there, so sizing the pool again must
    // neither move nor clear it.
    EXPECT_EQ(pool[first.poolSize - 1], 0xA5);
    CloseHandle(h);
}

TEST(MemBroker, PlatformPoolInfoThenBuffer) {
    TempDeviceRoot root("[drivers.mem1]\nplatform_pool_size = 0x200000\n");
    HANDLE h = OpenBroker();
    MemBrokerRequest r = {};
    r.poolId = MEMBROKER_POOL_PLATFORM;
    // The result is compared with exactly 1, so another nonzero value would not pass.
    EXPECT_EQ(DeviceIoControl(h, IOCTL_GET_POOL_INFO, &r, sizeof(r), nullptr, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(r.poolSize, 0x200000u);
    EXPECT_NE(r.kernBase, 0u);
    EXPECT_NE(r.physBase, 0u);
    // No IOCTL_SET_POOL_SIZE comes first: the profile sets the size of the platform pool, and a
    // request to size it is refused.
    ASSERT_EQ(Request(h, IOCTL_GET_MEMORY_BUFFER, &r), 0u);
    ASSERT_NE(r.bufferAddress, 0u);
    EXPECT_NE(r.bufferAddress, r.physBase);
    // Writing all 0x200000 bytes proves that the whole reported size is mapped, not just its
    // start.
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(r.bufferAddress)), 0xEE, r.poolSize);
    CloseHandle(h);
}

TEST(MemBroker, ShortGrantFromTheProfile) {
    TempDeviceRoot root("[drivers.mem1]\npool_limit = 0x100000\n");
    HANDLE h = OpenBroker();
    MemBrokerRequest r = {};
    r.poolSize = 0x6400000;
    ASSERT_EQ(Request(h, IOCTL_SET_POOL_SIZE, &r), 0u);
    // The request is for 0x6400000 bytes and the limit is 0x100000. The call still succeeds and
    // puts the smaller size in the record, so a caller has to read poolSize back before using the
    // buffer.
    EXPECT_EQ(r.poolSize, 0x100000u);
    ASSERT_EQ(Request(h, IOCTL_GET_MEMORY_BUFFER, &r), 0u);
    EXPECT_EQ(r.poolSize, 0x100000u);
    CloseHandle(h);
}

// The rows share one handle, and each of them must fail. The two "before the pool is sized" rows
// depend on that order: a successful sizing ahead of them would change their answer.
TEST(MemBroker, RejectsBadRequests) {
    TempDeviceRoot root;
    HANDLE h = OpenBroker();
    struct Case {
        const char* what;
        DWORD code;
        DWORD poolId;
        DWORD poolSize;
        // The length is given apart from the record, so a row can claim too few or too many bytes.
        // Here 32 is the full record, and 16 and 33 lie on either side of it.
        DWORD inSize;
        DWORD error;
    } cases[] = {
        {"buffer before the pool is sized", IOCTL_GET_MEMORY_BUFFER, 0, 0, 32, ERROR_NOT_READY},
        {"info before the pool is sized", IOCTL_GET_POOL_INFO, 0, 0, 32, ERROR_NOT_READY},
        {"short record", IOCTL_SET_POOL_SIZE, 0, 4096, 16, ERROR_INVALID_PARAMETER},
        {"long record", IOCTL_SET_POOL_SIZE, 0, 4096, 33, ERROR_INVALID_PARAMETER},
        {"size of zero", IOCTL_SET_POOL_SIZE, 0, 0, 32, ERROR_INVALID_PARAMETER},
        {"sizing the platform pool", IOCTL_SET_POOL_SIZE, 4, 4096, 32, ERROR_INVALID_PARAMETER},
        {"unknown pool", IOCTL_GET_POOL_INFO, 7, 0, 32, ERROR_INVALID_PARAMETER},
        {"unknown code", 3, 0, 0, 32, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // The 64-byte array is larger than the longest claimed length, so the 33-byte row still
        // points at memory the test owns.
        uint8_t raw[64] = {};
        MemBrokerRequest r = {};
        r.poolId = c.poolId;
        r.poolSize = c.poolSize;
        std::memcpy(raw, &r, sizeof(r));
        EXPECT_FALSE(DeviceIoControl(h, c.code, raw, c.inSize, nullptr, 0, nullptr, nullptr))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A null record with a plausible length must be refused by the pointer check, since the length
    // of 32 is valid.
    EXPECT_FALSE(
        DeviceIoControl(h, IOCTL_SET_POOL_SIZE, nullptr, 32, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

TEST(MemBroker, EveryRequestCanBeMadeToFail) {
    for (DWORD code : {IOCTL_SET_POOL_SIZE, IOCTL_GET_POOL_INFO, IOCTL_GET_MEMORY_BUFFER}) {
        // A fresh root for each code leaves one fault in force at a time, and the error number
        // must reach the caller unchanged.
        TempDeviceRoot root(
            plat::FormatA("[[faults]]\ndevice = \"MEM1:\"\nrequest = %u\nerror = 1450\n", code));
        HANDLE h = OpenBroker();
        MemBrokerRequest r = {};
        // Information about the own pool is refused until it has been sized. Asking for the
        // platform pool keeps that ordinary error out of the way of the injected one.
        r.poolId = code == IOCTL_GET_POOL_INFO ? MEMBROKER_POOL_PLATFORM : MEMBROKER_POOL_OWN;
        r.poolSize = 4096;
        // The buffer request needs a sized pool. This sizing succeeds because the fault names a
        // different code.
        if (code == IOCTL_GET_MEMORY_BUFFER) {
            ASSERT_EQ(Request(h, IOCTL_SET_POOL_SIZE, &r), 0u);
        }
        EXPECT_EQ(Request(h, code, &r), 1450u) << code;
        CloseHandle(h);
    }
    // A fault on "open" makes CreateFileW itself fail, so there is no handle to close.
    TempDeviceRoot absent("[[faults]]\ndevice = \"MEM1:\"\nrequest = \"open\"\nerror = 2\n");
    EXPECT_EQ(OpenBroker(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 2u);
}

}  // namespace
