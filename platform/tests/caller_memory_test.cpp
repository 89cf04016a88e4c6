// The checked copy of a caller's memory: a bad range fails the copy, and a
// fault of the program's own still ends it as before.
#include "platform/caller_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(CallerMemoryTest, BadRangesFailTheCopyAndGoodOnesCopy) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Three pages: readable and writable, read-only, then no access at all.
    auto* map = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    std::memset(map, 0x5A, 2 * page);
    ASSERT_EQ(mprotect(map + page, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(map + 2 * page, page, PROT_NONE), 0);
    auto* gone = static_cast<uint8_t*>(
        mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_EQ(munmap(gone, page), 0);

    uint8_t buf[64];
    const uint8_t ones[64] = {1};
    struct Case {
        const char* what;
        uint32_t address;
        size_t size;
        bool write, ok;
    } cases[] = {
        {"read of writable memory", AddressOf(map), 64, false, true},
        {"write of writable memory", AddressOf(map), 64, true, true},
        {"read of read-only memory", AddressOf(map + page), 64, false, true},
        {"write of read-only memory", AddressOf(map + page), 64, true, false},
        {"read running into no access", AddressOf(map + 3 * page - page - 8), 64, false, false},
        {"read of unmapped memory", AddressOf(gone), 64, false, false},
        {"write of unmapped memory", AddressOf(gone), 64, true, false},
        {"address 0", 0, 4, false, false},
        {"past the 32-bit space", 0xFFFFFFF0u, 64, false, false},
        {"nothing at address 0", 0, 0, false, false},
        {"nothing at an unmapped address", AddressOf(gone), 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ok = c.write ? plat::WriteCallerMemory(c.address, ones, c.size)
                                : plat::ReadCallerMemory(c.address, buf, c.size);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(map[0], 1) << "the good write landed";
    EXPECT_EQ(map[page], 0x5A) << "the read-only page is unchanged";
    ASSERT_TRUE(plat::ReadCallerMemory(AddressOf(map + page), buf, 8));
    EXPECT_EQ(buf[0], 0x5A);

    // A thread of its own catches its own faults (on the page without access:
    // the thread's stack may be mapped where `gone` was).
    bool threadOk = true;
    std::thread t([&] { threadOk = plat::ReadCallerMemory(AddressOf(map + 2 * page), buf, 4); });
    t.join();
    EXPECT_FALSE(threadOk);
    munmap(map, 3 * page);
}

TEST(CallerMemoryDeathTest, TheProgramsOwnFaultStillEndsIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's build copies through the kernel and has no handler";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* gone = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_EQ(munmap(gone, page), 0);
    EXPECT_EXIT(
        {
            uint8_t b;
            plat::ReadCallerMemory(8, &b, 1);  // a failed copy first
            *static_cast<volatile int*>(gone) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(
        {
            uint8_t b;
            plat::ReadCallerMemory(8, &b, 1);
            raise(SIGSEGV);  // sent, not caused
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
