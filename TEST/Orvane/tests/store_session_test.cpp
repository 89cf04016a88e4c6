// Session, job and page store: built-in tables, allocators, the session/job/
// page receivers and the page payloads.
#include "store_fixture.h"

#include "svr_memory.h"

namespace {

// Value-initialises the record, so a test sets just the fields it is about on top of these three.
// The height 32 differs from the 64 that a job holds as its default, which lets a test tell the
// two apart.
ClientPageRecord basicPage() {
    ClientPageRecord r{};
    r.pageWidth = 1000;
    r.pageHeight = 800;
    r.videoBufferHeight = 32;
    return r;
}

// The next header the server would read is `id`: the stream is still framed.
void expectNextHeader(hostc::Channel& host, uint32_t id) {
    // Sends an empty message from the host and reads it with the server's own header reader.
    // Payload bytes left unread by the handler before it would be taken for the header, and the id
    // or length would not match.
    ASSERT_TRUE(host.Send(id, nullptr, 0));
    CommandHeader hdr{};
    // A fatal assertion leaves just this helper; the calling test goes on after it.
    ASSERT_EQ(tcpRecvCommandHdr(&hdr), 1);
    EXPECT_EQ(hdr.id, id);
    EXPECT_EQ(hdr.length, 0u);
}

TEST(StoreTables, QuantisationHuffmanAndColourDefaults) {
    // The table is stored column by column, so the entry for a row and column sits at 8 * column +
    // row and the first eight entries are column 0.
    const uint32_t luma0[8] = {8, 6, 7, 7, 9, 12, 25, 36};  // column 0 of the halved table
    const uint32_t chroma0[8] = {9, 9, 12, 24, 50, 50, 50, 50};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g_svrQuantTables[i], luma0[i]) << i;
        // The chrominance table follows the 64 luminance entries directly.
        EXPECT_EQ(g_svrQuantTables[64 + i], chroma0[i]) << i;
    }
    EXPECT_EQ(g_svrQuantTables[35], 36u);
    // Halving rounds up: 11 / 2 = 5.5 is stored as 6.
    EXPECT_EQ(g_svrQuantTables[8 * 1 + 0],
              6u);  // row 0, column 1 of the luminance table: 11 halved
    // A third block of 64 entries, 128 to 191, is left at zero.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g_svrQuantTables[128 + i], 0u);

    for (int i = 0; i < 32; ++i) EXPECT_EQ(g_svrHuffTable[i], 0x66u);
    // From entry 1536 on, the words come in groups of four equal values: for g = 1, entries 1541
    // to 1543 must equal entry 1540. The 40 groups end at entry 1695.
    for (int g = 0; g < 40; ++g)
        for (int p = 1; p < 4; ++p)
            EXPECT_EQ(g_svrHuffTable[1536 + 4 * g + p], g_svrHuffTable[1536 + 4 * g]);

    // The load-page test meets these words again behind cscCtrlTablePtr: unchanged in word 0 for
    // its colour mode 1 page, with bit 2 added for its mono page.
    const uint32_t csc[12] = {0x6614E001, 0, 0x2000, 0, 0, 0, 0x2000, 0, 0, 0, 0x2000, 0x10};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g_svrCscDefault[i], csc[i]) << i;
}

TEST_F(StoreTest, AllocatorsRoundAndRefuseWhatDoesNotFit) {
    auto* a = static_cast<uint8_t*>(svrMallocContig(1));
    auto* b = static_cast<uint8_t*>(svrMallocContig(1));
    ASSERT_TRUE(a && b);
    // One byte still takes a full 16-byte unit, which keeps the next block aligned as well.
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    auto* t1 = static_cast<uint8_t*>(svrMallocTable(1));
    auto* t2 = static_cast<uint8_t*>(svrMallocTable(17));
    EXPECT_EQ(t2 - t1, 16);
    EXPECT_TRUE(logged(" svrMallocTable[0x"));
    EXPECT_TRUE(logged("] = 1 bytes\n"));
    // The log gives the size that was asked for, 17, and not the size after rounding.
    EXPECT_TRUE(logged("] = 17 bytes\n"));
    // The table area lies behind the contiguous one.
    EXPECT_GE(t1, a + 16);

    // The two huge sizes test the rounding itself. In 32 bits, 0xFFFFFFF8 + 15 wraps to 7 and
    // rounds down to 0, so a check made after such a sum would grant the request. The first size
    // is simply one byte more than is left.
    for (uint32_t n : {svrContigAvail() + 1, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        BYTE* before = svrMallocContigPtr;
        EXPECT_EQ(svrMallocContig(n), nullptr) << n;
        // A refused request must leave the pointer where it was, or later requests would lose
        // memory that nobody holds.
        EXPECT_EQ(svrMallocContigPtr, before) << n;
    }
    BYTE* tableBefore = svrMallocTablePtr;
    // Asks for one whole 16-byte unit more than is left, so rounding cannot bring the request back
    // into range.
    EXPECT_EQ(svrMallocTable(svrTableAvail() + 16), nullptr);
    EXPECT_EQ(svrMallocTablePtr, tableBefore);
    EXPECT_TRUE(logged("Out of memory"));
    // What fits exactly is granted.
    EXPECT_NE(svrMallocTable(svrTableAvail()), nullptr);
    EXPECT_EQ(svrTableAvail(), 0u);
}

TEST_F(StoreTest, MemoryOfAFinishedJobIsReused) {
    startJob(1, basicPage());
    // Taken after startJob, so it already lies behind whatever the job set up for itself. Ending
    // the job must go back at least this far, which gives back the 4096 bytes; going back further
    // is allowed.
    BYTE* start = svrMallocContigPtr;
    ASSERT_NE(svrMallocContig(4096), nullptr);
    run(svrRxEndJob, 200006, {});
    EXPECT_EQ(g_svrState.currentJob, nullptr);
    EXPECT_LE(svrMallocContigPtr, start);
    // A long-running server can take the whole area in every job.
    for (int job = 0; job < 3; ++job) {
        startJob(1, basicPage());
        // Takes whatever remains, so the next round can start a job and allocate again just
        // because ending this one gave the area back.
        EXPECT_NE(svrMallocContig(svrContigAvail()), nullptr) << job;
        run(svrRxEndJob, 200006, {});
    }
}

TEST_F(StoreTest, StartSessionCreatesJobWithPageZero) {
    run(svrRxStartSession, 200000, std::vector<uint8_t>(8));
    SvrJob* job = g_svrState.currentJob;
    ASSERT_TRUE(job);
    EXPECT_EQ(job->jobIndex, 0u);
    // The counter holds the index for the next job: job 0 leaves it at 1.
    EXPECT_EQ(g_svrState.jobCounter, 1u);
    // Page 0 exists as soon as the session starts, yet it does not count as loaded until a page
    // record arrives for it.
    EXPECT_EQ(job->pagesLoaded, 0u);
    ASSERT_TRUE(job->pageList);
    EXPECT_EQ(job->pageList, job->currentPage);
    SvrPage* p = job->pageList;
    EXPECT_EQ(p->quid, 0u);
    for (const VideoInfoBeam& b : p->fw.videoInfo)
        for (uint32_t m : b.topMargin) EXPECT_EQ(m, 2u);
    for (uint32_t w : p->beamWords) EXPECT_EQ(w, 1u);
    EXPECT_TRUE(logged(" Allocated job[0]\n"));
    EXPECT_TRUE(logged(" Added page[0] to job[0]\n"));

    // A second session replaces the job.
    run(svrRxStartSession, 200000, std::vector<uint8_t>(8));
    ASSERT_TRUE(g_svrState.currentJob);
    // The first job was not ended here. The new session still takes its place, and the numbering
    // carries on instead of returning to 0.
    EXPECT_EQ(g_svrState.currentJob->jobIndex, 1u);
}

TEST_F(StoreTest, LoadPageFillsPageZeroThenAddsPages) {
    ClientPageRecord rec = basicPage();
    rec.colorMode = 2;
    rec.packedMono = 1;
    // Asks for a mode that the server overrides: the firmware record must show 0 and the log must
    // say so.
    rec.tdmpMode = 7;
    rec.mbtcEnable = 1;
    rec.mbtcMode = 3;
    rec.packOt3sp = 0;
    rec.packOtSelect = 1;
    rec.numTocsPage = 12;
    rec.compMode = 5;
    rec.crcTileEnable = 1;
    rec.crcTileSeedLo = 0x1234;
    rec.crcTileSeedHi = 0x5678;
    // Differs from the job default of 64, so the checks below show that the record sets
    // videoBufferHeight and leaves defaultBufferHeight alone.
    rec.videoBufferHeight = 48;
    startJob(2, rec);
    SvrJob* job = g_svrState.currentJob;
    ASSERT_TRUE(job && job->pageList);
    EXPECT_EQ(job->numPages, 2u);
    EXPECT_EQ(job->defaultBufferHeight, 64u);
    EXPECT_EQ(job->videoBufferHeight, 48u);
    EXPECT_EQ(g_svrState.driverOpenCount, 1u);
    EXPECT_EQ(g_svrState.videoArgs, job->configRecord);
    SvrPage* p0 = job->pageList;
    EXPECT_EQ(job->currentPage, p0);
    EXPECT_EQ(job->pagesLoaded, 1u);
    // The first record fills the page that the session created, so no new page may be allocated
    // for it. The second record, further down, has to allocate one.
    EXPECT_FALSE(logged("Allocating new server page structure"));

    const FwPageRecord& fw = p0->fw;
    EXPECT_EQ(fw.quid, 0u);
    EXPECT_EQ(fw.pageWidth, 1000u);
    EXPECT_EQ(fw.pageHeight, 800u);
    EXPECT_EQ(fw.colorMode, 2u);
    EXPECT_EQ(fw.packedMono, 1u);
    EXPECT_EQ(fw.mbtcEnable, 1u);
    EXPECT_EQ(fw.mbtcMode, 3u);
    EXPECT_EQ(fw.tdmpMode, 0u);
    EXPECT_TRUE(logged(" NOTE - FORCING TDMP TO BE DISABLED\n"));
    const StripQueue& sq = fw.stripQueue;
    EXPECT_EQ(sq.numTocsPage, 12u);
    EXPECT_EQ(sq.compMode, 5u);
    // packOtSelect alone leaves this word at 0. The second page also sets packOt3sp and gets
    // 0x80000000.
    EXPECT_EQ(sq.otConfig, 0u);
    EXPECT_EQ(sq.crcTileSeedHi, 0x5678u);
    // Table addresses are kept in the record as 32-bit values, hence addr32 here and ptrFrom32 for
    // the way back.
    EXPECT_EQ(sq.qTablePtr, addr32(g_svrQuantTables.data()));
    EXPECT_EQ(sq.huffTablePtr, addr32(g_svrHuffTable.data()));
    EXPECT_EQ(sq.tocDataPtrIsVirtual, 1u);
    EXPECT_EQ(sq.tocNextPtrIsVirtual, 1u);
    const uint32_t* csc = ptrFrom32(sq.cscCtrlTablePtr);
    ASSERT_TRUE(csc);
    // The mono page gets its own first word, 0x6614E001 | 4 = 0x6614E005, while the last word
    // keeps its default.
    EXPECT_EQ(csc[0], 0x6614E001u | 4u);  // mono
    EXPECT_EQ(csc[11], 0x10u);

    ClientPageRecord rec2 = basicPage();
    rec2.colorMode = 1;
    rec2.packOtSelect = 1;
    rec2.packOt3sp = 1;
    run(svrRxLoadPage, 1002, bytesOf(rec2));
    EXPECT_TRUE(logged("svrRxLoadPage(): Allocating new server page structure for page[1]\n"));
    SvrPage* p1 = job->currentPage;
    ASSERT_NE(p1, p0);
    // New pages are linked behind the earlier ones, and the list order matches the quid order that
    // svrFindPage looks up.
    EXPECT_EQ(p0->next, p1);
    EXPECT_EQ(p1->quid, 1u);
    EXPECT_EQ(p1->fw.quid, 1u);
    EXPECT_EQ(p1->fw.stripQueue.otConfig, 0x80000000u);
    EXPECT_EQ(ptrFrom32(p1->fw.stripQueue.cscCtrlTablePtr)[0], 0x6614E001u);
    EXPECT_EQ(svrFindPage(1), p1);
    EXPECT_EQ(svrFindPage(7), nullptr);
    EXPECT_TRUE(logged("svrFindPage(): Could not locate QUID = 7\n"));
}

TEST_F(StoreTest, SecondLoadJobKeepsTheDriverOpen) {
    startJob(1, basicPage());
    HANDLE h = g_svrState.videoHandle;
    // Drops the lines of the first load, so the check for the install message covers the second
    // load alone.
    log_.clear();
    run(svrRxLoadJob, 1001, words({3}));
    EXPECT_EQ(g_svrState.driverOpenCount, 1u);
    EXPECT_EQ(g_svrState.videoHandle, h);
    EXPECT_FALSE(logged("Installing the CVP driver"));
    EXPECT_EQ(g_svrState.currentJob->numPages, 3u);
    // The page numbering starts again: the next page is page 0 once more.
    run(svrRxLoadPage, 1002, bytesOf(basicPage()));
    run(svrRxLoadPage, 1002, bytesOf(basicPage()));
    // The first of the two records fills page 0 again and the second becomes page 1. Had the count
    // gone on from the page startJob loaded, this would be 2.
    EXPECT_EQ(g_svrState.currentJob->currentPage->quid, 1u);
}

TEST_F(StoreTest, EndJobRepliesClosesAndReleases) {
    startJob(1, basicPage());
    run(svrRxEndJob, 200006, {});
    hostc::Message m;
    ASSERT_EQ(host_->Read(&m, 2000), hostc::ReadResult::Ok);
    // The reply carries the id of the command itself and no payload.
    EXPECT_EQ(m.id, 200006u);
    EXPECT_TRUE(m.payload.empty());
    EXPECT_EQ(g_svrState.currentJob, nullptr);
    EXPECT_EQ(g_svrState.driverOpenCount, 0u);
    EXPECT_EQ(g_svrState.videoArgs, nullptr);
    EXPECT_TRUE(logged(" Disable VideoSelfTest\n"));

    // In static-image mode nothing is sent, but the job is still released.
    g_staticImageMode = 1;
    startJob(1, basicPage());
    run(svrRxEndJob, 200006, {});
    EXPECT_EQ(g_svrState.currentJob, nullptr);
    EXPECT_EQ(g_svrState.driverOpenCount, 0u);
    expectNextHeader(*host_, 200007);  // nothing was written before it
    hostc::Message none;
    // That no reply comes can be shown just by waiting, here for 100 ms.
    EXPECT_EQ(host_->Read(&none, 100), hostc::ReadResult::Timeout);
}

TEST_F(StoreTest, CommandsWithoutAJobAreDrainedAndLogged) {
    // Each handler consumes its payload, so the following header stays framed.
    run(svrRxLoadJob, 1001, words({2}));
    // The marker ids 1, 2 and 3 differ from the command ids, so a header left over from an earlier
    // step cannot pass for the expected one.
    expectNextHeader(*host_, 1);
    run(svrRxLoadPage, 1002, bytesOf(basicPage()));
    expectNextHeader(*host_, 2);
    run(svrRxLoadPageImg, 1004, std::vector<uint8_t>(100, 0xAB));
    expectNextHeader(*host_, 3);
    run(svrRxEndJob, 200006, {});
    hostc::Message m;
    // Ending a job is answered even when there is none, so a host waiting for the reply does not
    // hang.
    ASSERT_EQ(host_->Read(&m, 2000), hostc::ReadResult::Ok);
    EXPECT_EQ(m.id, 200006u);
    EXPECT_TRUE(logged("No job: ID_START_SESSION must come first\n"));
    EXPECT_TRUE(logged("No current page"));
    EXPECT_EQ(g_svrState.currentJob, nullptr);
}

TEST_F(StoreTest, PayloadsLandInContiguousMemory) {
    ClientPageRecord rec = basicPage();
    // The sizes announced in the page record match the payloads sent below, byte for byte.
    rec.imgSize = 40;
    rec.tocSize = 32;
    rec.tocCntsSize = 8;
    startJob(1, rec);
    std::vector<uint8_t> img(40);
    // Each of the 40 bytes has its own value, so a shifted or shortened copy fails the comparison.
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i);
    run(svrRxLoadPageImg, 1004, img);
    run(svrRxLoadPageToc, 1005, std::vector<uint8_t>(32, 0x11));
    run(svrRxLoadPageTocCnts, 1007, std::vector<uint8_t>(8, 0x22));
    SvrPage* p = page();
    ASSERT_TRUE(p->imgAddr && p->tocAddr && p->tocCntsAddr);
    EXPECT_EQ(memcmp(ptrFrom32<uint8_t>(p->imgAddr), img.data(), img.size()), 0);
    EXPECT_EQ(p->tocAddr % 16, 0u);
    EXPECT_TRUE(svrPoolContains(ptrFrom32(p->tocAddr), 32));
    // Checks the last of the 8 bytes, which shows that the payload was stored to its end.
    EXPECT_EQ(ptrFrom32<uint8_t>(p->tocCntsAddr)[7], 0x22);
    EXPECT_TRUE(logged(" Compressed tiles received at address 0x"));
    EXPECT_TRUE(logged(" TOCs received at address 0x"));
}

TEST_F(StoreTest, ADescribedAgainPageForgetsItsOldPayloads) {
    ClientPageRecord rec = basicPage();
    rec.imgSize = 40;
    rec.tocSize = 32;
    startJob(1, rec);
    run(svrRxLoadPageImg, 1004, std::vector<uint8_t>(40, 1));
    run(svrRxLoadPageToc, 1005, std::vector<uint8_t>(32, 2));
    ASSERT_TRUE(page()->imgAddr && page()->tocAddr);
    // A repeated load job describes page 0 again with far larger payloads: the
    // small ones received before must not stand for them.
    run(svrRxLoadJob, 1001, words({1}));
    rec.imgSize = 4000000;
    rec.tocSize = 320000;
    run(svrRxLoadPage, 1002, bytesOf(rec));
    // Address 0 marks a payload that has not been received for this description of the page.
    EXPECT_EQ(page()->imgAddr, 0u);
    EXPECT_EQ(page()->tocAddr, 0u);
}

TEST_F(StoreTest, PayloadLargerThanMemoryIsDiscarded) {
    ClientPageRecord rec = basicPage();
    // This size is already a multiple of 16, so rounding does not change it and the request fails
    // on its size alone.
    rec.imgSize = 0xFFFFFFF0;  // more than the contiguous area holds
    startJob(1, rec);
    // The client announces what it really sends; that is what is drained.
    runAnnounced(svrRxLoadPageImg, 1004, std::vector<uint8_t>(64), 64);
    EXPECT_EQ(page()->imgAddr, 0u);
    EXPECT_TRUE(logged("does not fit into contiguous memory"));
    // The header can be read just because the 64 bytes were taken off the stream although there
    // was nowhere to store them.
    expectNextHeader(*host_, 1009);
}

TEST_F(StoreTest, MasksAndTheirPointerTable) {
    struct Case {
        uint32_t maskSize;
        uint32_t masks;
    };
    // A mask takes 512 bytes and a remainder does not count: 1536 / 512 = 3, 511 / 512 = 0, and
    // 1124 / 512 = 2 with 100 bytes over.
    for (Case c : {Case{1536, 3}, Case{511, 0}, Case{1024 + 100, 2}}) {
        log_.clear();
        ClientPageRecord rec = basicPage();
        rec.maskSize = c.maskSize;
        startJob(1, rec);
        std::vector<uint8_t> data(c.maskSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        run(svrRxLoadPageMasks, 1008, data);
        SvrPage* p = page();
        ASSERT_TRUE(p->masksAddr && p->maskPtrTableAddr) << c.maskSize;
        const uint32_t* table = ptrFrom32(p->maskPtrTableAddr);
        for (uint32_t i = 0; i < c.masks; ++i)
            EXPECT_EQ(table[i], p->masksAddr + 512 * i) << c.maskSize;
        // A zero entry ends the table. With 511 bytes there is no whole mask, so the table
        // consists of this entry alone, yet it must still exist.
        EXPECT_EQ(table[c.masks], 0u) << c.maskSize;
        // Masks are numbered from 0, so the line for mask 2 may appear just in the case with three
        // masks.
        EXPECT_EQ(logged("Mask 2 Subtile 3 maskAddr = 0x"), c.masks == 3) << c.maskSize;
        run(svrRxEndJob, 200006, {});
        hostc::Message m;
        // Takes the reply to the end of the job off the stream before the next case starts.
        host_->Read(&m, 1000);
    }
}

TEST_F(StoreTest, TsdoByteCountsAreCopiedAndShifted) {
    struct Case {
        uint32_t colorMode, packedMono, shift;
    };
    // The shift is 2 just when the page is both colour mode 2 and packed. The other two cases each
    // drop one of the conditions and get 4.
    for (Case c : {Case{2, 1, 2}, Case{2, 0, 4}, Case{1, 1, 4}}) {
        ClientPageRecord rec = basicPage();
        rec.colorMode = c.colorMode;
        rec.packedMono = c.packedMono;
        rec.tsdoBcSize = 12;
        rec.useVsemaphoreReorDesc = 1;
        startJob(1, rec);
        // Three words make the 12 bytes announced in tsdoBcSize; both table sizes below count
        // bytes, not words.
        run(svrRxLoadPageTsdoBc, 1006, words({0x100, 0x37, 0xFFFFFFFF}));
        const StripQueue& sq = page()->fw.stripQueue;
        const uint32_t* copy = ptrFrom32(sq.vsemImgBcTablePtr);
        const uint32_t* shifted = ptrFrom32(sq.vsemShiftedBcTablePtr);
        ASSERT_TRUE(copy && shifted);
        EXPECT_EQ(sq.useVsemaphoreReorDesc, 1u);
        EXPECT_EQ(sq.vsemImgBcTableSize, 12u);
        EXPECT_EQ(sq.vsemShiftedBcTableSize, 12u);
        EXPECT_EQ(copy[1], 0x37u);
        // 0x100 becomes 0x40 with a shift of 2 and 0x10 with a shift of 4.
        EXPECT_EQ(shifted[0], 0x100u >> c.shift);
        // The shift is unsigned: 0xFFFFFFFF >> 4 gives 0x0FFFFFFF, with no copies of the top bit.
        EXPECT_EQ(shifted[2], 0xFFFFFFFFu >> c.shift);
        // The payload as received stays unshifted beside the two tables made from it.
        EXPECT_EQ(ptrFrom32(page()->tsdoBcAddr)[2], 0xFFFFFFFFu);
        EXPECT_TRUE(logged("vsemImgBcTablePtr[1] = 00000037\n"));
        run(svrRxEndJob, 200006, {});
        hostc::Message m;
        host_->Read(&m, 1000);
    }
}

}  // namespace
