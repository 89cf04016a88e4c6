// The simulated colour video pipeline driver: events per queued page, scripted
// answers, bad addresses, aborts and log copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/cvd.h"
#include "platform/test_support.h"

namespace {

// Records carry addresses as 32-bit words. The cast drops the upper half of a 64-bit pointer, so
// the result names the object only if it lies below 4 GiB.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Inverting the value on entry and on exit lets calls be chained: passing one result as `crc` to
// the next call gives the checksum of both blocks joined.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// One page as the server hands it over: a firmware page record with a strip
// of three relocated TOCs over a small image (the middle tile a MAD tile).
struct Page {
    std::vector<uint32_t> record = std::vector<uint32_t>(cvd::kPageRecordWords, 0);
    std::vector<uint8_t> image = std::vector<uint8_t>(96);
    // The constructor ORs a flag into one of these addresses. The alignment keeps the low four
    // address bits zero, so a flag there can be masked off again.
    alignas(16) cvd::TocEntry tocs[3] = {};
    cvd::StripRecord strip = {};

    // The record, strip and TOCs hold addresses inside this object and its image, so a Page must
    // stay where it was built: a copy would still point into the first one. The image bytes depend
    // on the QUID, which gives pages with different QUIDs different checksums.
    explicit Page(uint32_t quid) {
        for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + quid);
        record[cvd::kPageWordQuid] = quid;
        record[cvd::kPageWordWidth] = 128;
        record[cvd::kPageWordHeight] = 64;
        uint32_t base = Addr(image.data());
        tocs[0] = {base, 32u << 16, 0, Addr(&tocs[1])};
        tocs[1] = {0, cvd::kTocMd, 0, Addr(&tocs[2])};
        // The last entry links back to the first, so the chain is a ring and following the links
        // alone would never end.
        tocs[2] = {base + 64, 32u << 16, 0, Addr(&tocs[0]) | cvd::kTocE};
        strip = {0, 0, Addr(&tocs[0]), 0, 2, 0x400, 128 * 64, 0, 0};
        record[cvd::kPageWordStripQueue + cvd::kSqNumTocsPage] = 3;
        record[cvd::kPageWordStripQueue + cvd::kSqStripPtr] = Addr(&strip);
    }
    // Chains the checksum over bytes 0-31 and 64-95, in TOC order. The middle entry has no tile
    // address and adds nothing, and bytes 32-63 belong to no tile.
    uint32_t ExpectedCrc() const { return Crc32(image.data() + 64, 32, Crc32(image.data(), 32)); }
};

class Cvd1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        h_ = CreateFileW(u"CVD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(h_); }

    // The request's input is the address of the record, not the record itself. No output buffer is
    // passed, so events come back in the record that the caller supplied.
    BOOL Send(DWORD code, void* record) {
        void* pointer = record;
        return DeviceIoControl(h_, code, &pointer, sizeof(pointer), nullptr, 0, nullptr, nullptr);
    }
    // Beams share the second value in pairs: for 8 beams it runs 0, 0, 1, 1, 2, 2, 3, 3. Beams
    // past the count stay all zero.
    void Configure(uint32_t beams) {
        cvd::VideoConfig config{};
        for (uint32_t b = 0; b < beams; b++) config.beamCfg[b] = {1, b / 2, 0};
        ASSERT_EQ(Send(cvd::kIoctlConfigure, &config), TRUE);
    }
    void SelfTest(bool on) {
        cvd::SelfTestRecord record{on ? 1u : 0u, 0, 1, 2, 0xFFFFF, 100};
        ASSERT_EQ(Send(on ? cvd::kIoctlSelfTestOn : cvd::kIoctlSelfTestOff, &record), TRUE);
    }
    // Stops at the first wait that fails, so the list can be shorter than `count`; asking for more
    // than expected shows that nothing else follows. Each wait writes its event over the page
    // record.
    std::vector<uint32_t> WaitTypes(Page& page, int count) {
        std::vector<uint32_t> types;
        for (int i = 0; i < count; i++) {
            if (Send(cvd::kIoctlWaitForEvent, page.record.data()) != TRUE) break;
            types.push_back(page.record[cvd::kEventWordType]);
        }
        return types;
    }

    // As a member it is built before SetUp runs and destroyed after TearDown, so the root exists
    // for as long as the device is open.
    plat::testing::TempDeviceRoot root_{"time_scale = 0.001\n"};
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Both pages are queued before the first wait, yet all five events of the first must come before
// any of the second.
TEST_F(Cvd1Test, EachQueuedPageWalksItsEventsAndReportsWhatWasRead) {
    Configure(8);
    SelfTest(true);
    Page p0(0), p1(1);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p0.record.data()), TRUE);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p1.record.data()), TRUE);

    const std::vector<uint32_t> perPage = {6, 1, 0, 5, 7};
    for (Page* page : {&p0, &p1}) {
        // Must be read before the first wait, which reuses this record for the event.
        uint32_t quid = page->record[cvd::kPageWordQuid];
        uint32_t crc = page->ExpectedCrc();
        std::vector<uint32_t> types;
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(Send(cvd::kIoctlWaitForEvent, page->record.data()), TRUE);
            const uint32_t* w = page->record.data();
            types.push_back(w[0]);
            EXPECT_EQ(w[cvd::kEventWordQuid], quid);
            if (w[0] == cvd::kEventPipeDone) {
                EXPECT_EQ(w[cvd::kEventWordCrc + 8], crc);
                EXPECT_EQ(w[cvd::kEventWordCrc + 9], 3u);   // TOCs walked
                EXPECT_EQ(w[cvd::kEventWordCrc + 10], 1u);  // strips
            }
            if (w[0] == cvd::kEventAllBeamsDone) {
                // Configure(8) turned on beams 0 to 7, so 7 is the last active one and 8 the first
                // idle one. The 64 lines equal the page height.
                EXPECT_EQ(w[cvd::kEventWordBeams + 7], 64u);  // active beams report lines
                EXPECT_EQ(w[cvd::kEventWordBeams + 8], 0u);
            }
        }
        EXPECT_EQ(types, perPage) << root_.ReadFile("run/cvd1/error.log");
    }
    // Nothing left: the wait gives up instead of blocking.
    EXPECT_EQ(Send(cvd::kIoctlWaitForEvent, p1.record.data()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
}

TEST_F(Cvd1Test, WithoutTheSelfTestNoBeamsAreDone) {
    Configure(2);
    Page p(0);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p.record.data()), TRUE);
    // Six waits are asked for and the fifth fails, which proves that type 7 is missing and that
    // nothing comes in its place.
    EXPECT_EQ(WaitTypes(p, 6), (std::vector<uint32_t>{6, 1, 0, 5}));
}

TEST_F(Cvd1Test, UnreadableAddressesBecomeABadAddressError) {
    Configure(2);
    // Each case breaks a different link on the way from the record to the pixels: strip, first
    // TOC, next TOC, tile. The tile case uses entry 2 because entry 1 has no tile address to
    // spoil.
    struct Case {
        const char* name;
        void (*spoil)(Page&);
    } cases[] = {
        {"strip", [](Page& p) { p.record[cvd::kPageWordStripQueue + cvd::kSqStripPtr] = 0x10; }},
        {"toc", [](Page& p) { p.strip.firstToc = 0x20; }},
        {"next", [](Page& p) { p.tocs[1].next = 0x30; }},
        {"tile", [](Page& p) { p.tocs[2].tile = 0x40; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(0);
        c.spoil(p);
        ASSERT_EQ(Send(cvd::kIoctlQueuePage, p.record.data()), TRUE);
        // Type 3 arrives where a good page gives 5. Asking for exactly four events leaves the
        // error event in the record for the next check.
        EXPECT_EQ(WaitTypes(p, 4), (std::vector<uint32_t>{6, 1, 0, 3}));
        EXPECT_EQ(p.record[cvd::kEventWordError], cvd::kErrorBadAddress);
    }
}

TEST_F(Cvd1Test, RequestsCheckTheirRecords) {
    cvd::VideoConfig bad{};
    // Configure would give beam 3 the value 1 here; 7 must be refused.
    bad.beamCfg[3] = {1, 7, 0};
    EXPECT_EQ(Send(cvd::kIoctlConfigure, &bad), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Send(cvd::kIoctlConfigure, reinterpret_cast<void*>(0x10)), FALSE);
    uint32_t shortInput = 0;
    // Calls the device directly because Send passes a whole pointer, while this input is only 2
    // bytes long.
    EXPECT_EQ(
        DeviceIoControl(h_, cvd::kIoctlConfigure, &shortInput, 2, nullptr, 0, nullptr, nullptr),
        FALSE);
    EXPECT_EQ(Send(0x12056BFF, &bad), FALSE);
    // Handle 1 (the dummy driver's) is never a real handle.
    EXPECT_EQ(DeviceIoControl(reinterpret_cast<HANDLE>(1), cvd::kIoctlCopyDebugInfo, &shortInput, 4,
                              nullptr, 0, nullptr, nullptr),
              FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Cvd1Test, AbortDropsWhatIsQueuedAndIsAcknowledged) {
    Configure(2);
    // A QUID other than 0 shows that the driver filled in the zeroed event buffer used below.
    Page p(4);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p.record.data()), TRUE);
    EXPECT_EQ(WaitTypes(p, 1), (std::vector<uint32_t>{6}));
    cvd::AbortRecord abort{1, 0};
    ASSERT_EQ(Send(cvd::kIoctlAbort, &abort), TRUE);
    uint32_t event[cvd::kEventWords] = {};
    ASSERT_EQ(Send(cvd::kIoctlWaitForEvent, event), TRUE);
    EXPECT_EQ(event[0], cvd::kEventAbort);
    EXPECT_EQ(event[cvd::kEventWordQuid], 4u);
    EXPECT_EQ(Send(cvd::kIoctlWaitForEvent, event), FALSE);
}

TEST_F(Cvd1Test, ScriptedWaitsAnswerAsTheProfileSays) {
    root_.WriteProfile(
        "time_scale = 0.001\n"
        "[[drivers.cvd1.script]]\nwait = 2\ntype = 3\nerror = 24\nword1 = 4\nword2 = 0x20000000\n"
        "[[drivers.cvd1.script]]\nwait = 3\nfail = 31\n"
        "[[drivers.cvd1.script]]\nwait = 4\ntype = 7\nquid = 9\n");
    // The handle from the fixture is closed before SetUp replaces it, so TearDown closes just the
    // new one. Script entries count waits from this open: wait 1 is regular, 2 to 4 are scripted,
    // and the regular events resume at 5.
    CloseHandle(h_);
    SetUp();
    Configure(2);
    Page p(0);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p.record.data()), TRUE);
    const uint32_t* w = p.record.data();
    ASSERT_EQ(Send(cvd::kIoctlWaitForEvent, p.record.data()), TRUE);
    EXPECT_EQ(w[0], 6u);
    ASSERT_EQ(Send(cvd::kIoctlWaitForEvent, p.record.data()), TRUE);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[cvd::kEventWordError], 24u);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(w[2], 0x20000000u);
    EXPECT_EQ(w[cvd::kEventWordQuid], 0u);
    EXPECT_EQ(Send(cvd::kIoctlWaitForEvent, p.record.data()), FALSE);
    EXPECT_EQ(GetLastError(), 31u);
    ASSERT_EQ(Send(cvd::kIoctlWaitForEvent, p.record.data()), TRUE);
    EXPECT_EQ(w[0], 7u);
    EXPECT_EQ(w[cvd::kEventWordQuid], 9u);
    // The scripted answers came in place of the regular ones, which still follow.
    EXPECT_EQ(WaitTypes(p, 4), (std::vector<uint32_t>{1, 0, 5}));
}

TEST_F(Cvd1Test, LogCopiesFitTheBufferAndTheDebugFileLandsUnderTheRoot) {
    Configure(2);
    Page p(0);
    ASSERT_EQ(Send(cvd::kIoctlQueuePage, p.record.data()), TRUE);
    char small[16];
    // Filling the buffer leaves no zero byte in it, so a length of 15 proves that the copy was cut
    // and that the driver wrote the terminator itself.
    std::memset(small, 'x', sizeof(small));
    cvd::CopyDebugInfoRequest request{cvd::kCopyEventLog, sizeof(small), Addr(small)};
    ASSERT_EQ(Send(cvd::kIoctlCopyDebugInfo, &request), TRUE);
    EXPECT_EQ(std::strlen(small), sizeof(small) - 1);

    std::vector<char> big(4096, 'x');
    request = {cvd::kCopyEventLog, static_cast<uint32_t>(big.size()), Addr(big.data())};
    ASSERT_EQ(Send(cvd::kIoctlCopyDebugInfoDump, &request), TRUE);
    std::string text(big.data());
    // One bit per beam: beams 0 and 1 give 0x0003.
    EXPECT_NE(text.find("configure beams=0x0003"), std::string::npos) << text;
    EXPECT_NE(text.find("queue QUID=0 128x64"), std::string::npos) << text;

    request.selector = cvd::kCopyDebugFile;
    ASSERT_EQ(Send(cvd::kIoctlCopyDebugInfo, &request), TRUE);
    EXPECT_NE(root_.ReadFile("fs/MachineData/Log/CVD1Debug.log").find("Event log:"),
              std::string::npos);

    request.selector = 5;
    EXPECT_EQ(Send(cvd::kIoctlCopyDebugInfo, &request), FALSE);
    request = {cvd::kCopyErrorLog, 0, Addr(small)};
    EXPECT_EQ(Send(cvd::kIoctlCopyDebugInfo, &request), FALSE);
}

}  // namespace
