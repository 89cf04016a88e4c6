// Pipeline block receivers: stored copies, derived firmware words, table sets,
// the checks, and the beam map.
#include "store_fixture.h"

#include "svr_blocks.h"
#include "svr_payload.h"

namespace {

// Fixture for tests that feed blocks to the receivers and then read back the firmware record, the
// beam map and the log. A one-page job is already running when a test body starts.
class BlocksTest : public StoreTest {
  protected:
    // The base set-up must come first, because startJob sends its payloads over the channel opened
    // there.
    void SetUp() override {
        StoreTest::SetUp();
        ClientPageRecord rec{};
        rec.pageWidth = 1000;
        rec.pageHeight = 800;
        rec.colorMode = 1;
        startJob(1, rec);
        // The beam map is a global, and 0 is a valid beam number, so -1 marks an entry that no
        // VIDEO block has written.
        for (auto& row : g_beamMap)
            for (int32_t& b : row) b = -1;
        // Starting the job logs too; dropping that text keeps it from satisfying a test's logged()
        // check.
        log_.clear();
    }
    // Needs a running job: page() is null once the job has ended, and this dereferences it
    // unchecked.
    FwPageRecord& fw() { return page()->fw; }

    // Builds a zeroed block and sets single words by word index, not byte offset: block(88, {{21,
    // 64}}) is 22 words with 64 in the last. The size should be a multiple of 4, and an index must
    // be below bytes / 4 since it is not checked.
    static std::vector<uint8_t> block(size_t bytes,
                                      std::initializer_list<std::pair<int, uint32_t>> set) {
        std::vector<uint32_t> w(bytes / 4);
        for (auto [i, v] : set) w[i] = v;
        return words(w);
    }
    // Shows that the handler before it took exactly its own payload. The host sends an empty
    // command and its header is read back; bytes left over, or taken too many, would shift the
    // stream and give another id.
    void expectFramed(uint32_t id) {
        ASSERT_TRUE(host_->Send(id, nullptr, 0));
        CommandHeader hdr{};
        ASSERT_EQ(tcpRecvCommandHdr(&hdr), 1);
        EXPECT_EQ(hdr.id, id);
    }
};

TEST_F(BlocksTest, HwConfiguredCountsEachReceipt) {
    struct Case {
        uint32_t sent, stored;
    };
    // The stored count is the sent one plus 1. The third case sends 0 again after 6 was stored and
    // expects 1, so the count comes from the block and does not build up on the page.
    for (Case c : {Case{0, 1}, Case{5, 6}, Case{0, 1}}) {
        run(svrRxCscConfig, 1016,
            block(88, {{0, c.sent}, {2, 1}, {3, 0}, {4, 1}, {5, 1}, {21, 64}}));
        EXPECT_EQ(page()->csc.hwConfigured, c.stored) << c.sent;
    }
    EXPECT_EQ(fw().word(40), 0u);
    // Words 2 to 5 of the block become bits 0 to 3: 1, 0, 1, 1 gives 1 | 4 | 8 = 13, with bit 1
    // clear because word 3 is 0.
    EXPECT_EQ(fw().word(41), 1u | 4u | 8u);
    EXPECT_TRUE(logged("   - otMap[0]     = 1\n"));
    // The 64 bytes match the table size in word 21 of the configuration, which therefore has to
    // arrive first.
    run(svrRxCscTables, 1017, std::vector<uint8_t>(64, 9));
    EXPECT_TRUE(svrPoolContains(ptrFrom32(fw().word(40)), 64));
    // A new configuration forgets the table until the next set arrives.
    run(svrRxCscConfig, 1016, block(88, {}));
    EXPECT_EQ(fw().word(40), 0u);
}

TEST_F(BlocksTest, RegisterImagesOfEwScaleBm) {
    run(svrRxEwConfig, 1013, block(84, {{0, 3}}));
    EXPECT_EQ(fw().word(13), 12u);
    run(svrRxScaleConfig, 1014,
        block(40, {{0, 3}, {1, 5}, {2, 7}, {3, 2}, {4, 0xAB}, {8, 0xCD}, {9, 64}}));
    EXPECT_EQ(fw().word(14), (4u << 3) | 1u);
    // Two inputs share one register: 7 in the low half and 2 from bit 16 up, giving 0x20007.
    EXPECT_EQ(fw().word(15), 7u | (2u << 16));
    EXPECT_EQ(fw().word(16), 0xABu);
    EXPECT_EQ(fw().word(20), 0xCDu);
    EXPECT_TRUE(logged("   - otLut         = 0x000000AB\n"));
    std::vector<uint32_t> table(16);
    table[14] = 3;
    table[15] = 0x55;
    run(svrRxScaleTables, 1015, words(table));
    EXPECT_EQ(ptrFrom32(fw().word(21))[14], 3u);
    EXPECT_TRUE(logged("   - semiSharpConfig = 0x00000055\n"));

    run(svrRxBmConfig, 1046, block(108, {{2, 11}, {3, 12}, {4, 13}, {5, 14}, {7 + 5 * 3, 2}}));
    // The registers do not follow the block's order: words 4 and 5 land in 4196 and 4197, ahead of
    // words 2 and 3 in 4198 and 4199.
    EXPECT_EQ(fw().word(4196), 13u);
    EXPECT_EQ(fw().word(4197), 14u);
    EXPECT_EQ(fw().word(4198), 11u);
    EXPECT_EQ(fw().word(4199), 12u);
    EXPECT_EQ(page()->bm.hwConfigured, 1u);
    EXPECT_TRUE(logged("   - topMargin    = 11\n"));
    EXPECT_TRUE(logged(" Received data from client, plane[3]\n"));
}

TEST_F(BlocksTest, ConfigurationClearsTheTableAddressItsSetFills) {
    // One configuration and table pair: sizeWord is the index of the block word that holds the
    // table size, fwWord the firmware word that receives the table's address.
    struct Case {
        void (*config)(CommandHeader*);
        uint32_t configId, configBytes, sizeWord;
        void (*tables)(CommandHeader*);
        uint32_t tablesId;
        uint32_t fwWord;
    };
    const Case cases[] = {
        {svrRxTrapConfig, 1042, 16, 3, svrRxTrapTables, 1043, 23},
        {svrRxCaretConfig, 1044, 20, 4, svrRxCaretTables, 1045, 938},
    };
    for (const Case& c : cases) {
        run(c.config, c.configId, block(c.configBytes, {{static_cast<int>(c.sizeWord), 32}}));
        EXPECT_EQ(fw().word(c.fwWord), 0u);
        run(c.tables, c.tablesId, std::vector<uint8_t>(32, 1));
        EXPECT_NE(fw().word(c.fwWord), 0u) << c.tablesId;
        // The address is non-zero at this point, so the 0 expected next can only come from the
        // second configuration clearing it.
        run(c.config, c.configId, block(c.configBytes, {{static_cast<int>(c.sizeWord), 32}}));
        EXPECT_EQ(fw().word(c.fwWord), 0u) << c.configId;
    }
    // The loop ended on a caret configuration, which cleared the address but left a size of 32 in
    // force, so the table can be sent again without a new one.
    run(svrRxCaretTables, 1045, std::vector<uint8_t>(32, 1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fw().caretTablePtr(i), fw().word(938)) << i;

    // The firmware table set is sized by the client page record.
    page()->client.fwTivraTableSize = 20;
    run(svrRxFwTvrTables, 1027, std::vector<uint8_t>(20, 2));
    EXPECT_NE(fw().word(24), 0u);
    EXPECT_TRUE(logged(" fwTivraTableSize = 20\n"));
    run(svrRxFwTvrConfig, 1026, block(12, {}));
    EXPECT_EQ(fw().word(24), 0u);
}

TEST_F(BlocksTest, TableThatDoesNotFitIsDiscarded) {
    // The configuration itself is accepted with this size; the failure shows only when the table
    // set arrives and space is requested.
    run(svrRxTrapConfig, 1042, block(16, {{3, 0x7FFFFFF0}}));
    runAnnounced(svrRxTrapTables, 1043, std::vector<uint8_t>(40), 40);
    EXPECT_EQ(fw().word(23), 0u);
    EXPECT_TRUE(logged("Failed to allocate space for trap table set \n"));
    // The 40 zero bytes must be read although nothing is stored, or they would be taken for a
    // header with id 0.
    expectFramed(1080);
}

TEST_F(BlocksTest, BlocksWithoutAPageAreConsumed) {
    // Ending the job leaves no current page, so fw() must not be used in the rest of this test.
    run(svrRxEndJob, 200006, {});
    hostc::Message m;
    host_->Read(&m, 1000);
    run(svrRxVideoConfig, 1068, block(216, {}));
    expectFramed(1);
    run(svrRxEdConfig, 1028, block(132, {}), 0);
    expectFramed(2);
    run(svrRxAhtLs, 1055, std::vector<uint8_t>(50), 0, 0);
    expectFramed(3);
    EXPECT_TRUE(logged("No current page"));
}

TEST_F(BlocksTest, AhtConfigurationWordAndChecks) {
    AhtBlock a{};
    a.otMap3 = 3;
    a.otMap2 = 2;
    a.otMap1 = 1;
    a.otMap0 = 0;
    a.otAhtMixBypass = 1;
    a.otTurnoff = 1;
    // The four maps are two-bit fields with otMap0 lowest: 3, 2, 1, 0 packs to 11 10 01 00, or
    // 0xE4. The two flags add 0x1100.
    EXPECT_EQ(svrAhtConfigWord(a), 0x11E4u);
    // 4 is outside the two-bit range 0 to 3. It is reported in the log, and a word is still
    // returned.
    a.otMap0 = 4;
    EXPECT_EQ(svrAhtConfigWord(a), 0x11E4u);
    EXPECT_TRUE(logged("svrRxAhtConfig(): Bad otMap0 = 4\n"));

    // A plane's AHT configuration writes its group in all 32 channel records
    // and clears that group's linescreen words.
    for (ChannelRecord& r : fw().chan) r.plane[1].ls[0] = 77;
    a.otMap0 = 0;
    run(svrRxAhtConfig, 1048, bytesOf(a), 1);
    for (const ChannelRecord& r : fw().chan) {
        EXPECT_EQ(r.plane[1].ahtConfig, 0x11E4u);
        EXPECT_EQ(r.plane[1].ls[0], 0u);
    }

    // Passthrough before its ED: logged, then linescreen and hitone words cleared.
    for (ChannelRecord& r : fw().chan) {
        r.plane[0].ls[2] = 5;
        r.hitone = 6;
    }
    AhtBlock pass{};
    pass.passthrough = 1;
    log_.clear();
    // The block goes to plane 1, yet plane 0's linescreen word and the shared hitone word are
    // cleared as well, while plane 1 keeps its earlier configuration word.
    run(svrRxAhtConfig, 1048, bytesOf(pass), 1);
    EXPECT_TRUE(logged("svrRxAhtConfig(): Must have configured ED first!\n"));
    for (const ChannelRecord& r : fw().chan) {
        EXPECT_EQ(r.plane[0].ls[2], 0u);
        EXPECT_EQ(r.hitone, 0u);
        EXPECT_EQ(r.plane[1].ahtConfig, 0x11E4u);
    }

    // With ED in passthrough too: refused, nothing changes.
    run(svrRxEdConfig, 1029, block(132, {{1, 1}}), 1);
    // The previous step cleared hitone, so it is set again; a refused block has to leave the 6 in
    // place.
    for (ChannelRecord& r : fw().chan) r.hitone = 6;
    log_.clear();
    run(svrRxAhtConfig, 1048, bytesOf(pass), 1);
    EXPECT_TRUE(logged("svrRxAhtConfig(): Cannot have both ED and AHT in passthrough!\n"));
    // The ED block just sent counts as configuring ED, so only the passthrough conflict may be
    // reported.
    EXPECT_FALSE(logged("Must have configured ED first"));
    for (const ChannelRecord& r : fw().chan) EXPECT_EQ(r.hitone, 6u);
}

TEST_F(BlocksTest, AhtTablesGoToEveryChannelRecord) {
    AhtBlock a{};
    a.lsTableSize[2] = 32;
    a.havTableSize = 16;
    a.hitTableSize = 48;
    run(svrRxAhtConfig, 1049, bytesOf(a), 2);
    // The last two arguments are the plane and the linescreen table. The ids used in these tests
    // fit 1055 + 3 * plane + table, so plane 2, table 2 gives 1063.
    run(svrRxAhtLs, 1063, std::vector<uint8_t>(32), 2, 2);  // ID_AHT_Y_TB_LS2
    uint32_t ls = fw().chan[0].plane[2].ls[2];
    EXPECT_NE(ls, 0u);
    // The table is stored once and its one address is shared by the channel records.
    for (const ChannelRecord& r : fw().chan) EXPECT_EQ(r.plane[2].ls[2], ls);
    run(svrRxAhtHav, 1053, std::vector<uint8_t>(16), 2);
    EXPECT_NE(fw().chan[31].hav[2], 0u);
    AhtBlock c0{};
    c0.hitTableSize = 48;
    run(svrRxAhtConfig, 1047, bytesOf(c0), 0);
    run(svrRxAhtHitone, 1067, std::vector<uint8_t>(48));
    EXPECT_NE(fw().chan[17].hitone, 0u);
    EXPECT_EQ(fw().chan[17].hitone, fw().chan[0].hitone);

    // EW mode 4: linescreen tables 1 and 2 are read but not stored.
    run(svrRxEwConfig, 1013, block(84, {{0, 4}}));
    run(svrRxAhtConfig, 1049, bytesOf(a), 2);
    run(svrRxAhtLs, 1063, std::vector<uint8_t>(32), 2, 2);
    // The new configuration cleared the word and the table was not stored, so it stays 0. The 32
    // bytes still have to leave the channel, which the next line checks.
    EXPECT_EQ(fw().chan[0].plane[2].ls[2], 0u);
    expectFramed(1080);

    // HAV of a passthrough plane is stored as 0.
    AhtBlock p{};
    p.passthrough = 1;
    p.havTableSize = 16;
    run(svrRxAhtConfig, 1050, bytesOf(p), 3);
    run(svrRxAhtHav, 1054, std::vector<uint8_t>(16), 3);
    EXPECT_EQ(fw().chan[5].hav[3], 0u);
}

TEST_F(BlocksTest, EdTablesAndSerpentineRecoding) {
    // VIDEO first: beam group 1 scans right to left.
    run(svrRxVideoConfig, 1068, block(216, {{1, 1}, {30 + 6 + 2, 1}, {30 + 6 + 4, 4}}));
    struct Case {
        uint32_t mode, recoded;
        bool invalid;
    };
    // Modes 15, 2 and 8 are recoded to 0, 1 and 4 for a right-to-left scan. Mode 5 has no valid
    // counterpart: it is logged and becomes 2.
    for (Case c : {Case{15, 0, false}, Case{2, 1, false}, Case{8, 4, false}, Case{5, 2, true}}) {
        log_.clear();
        run(svrRxEdConfig, 1029, block(132, {{3, 24}}), 1);
        EXPECT_EQ(fw().chan[0].ed[1], 0u);
        // Word 4 of the table locates the mode word; with 8 that is word 5, the last of the 24
        // bytes.
        run(svrRxEdTables, 1033, words({0, 0, 0, 0, 8, c.mode}), 1);
        const uint32_t* t = ptrFrom32(fw().chan[0].ed[1]);
        ASSERT_TRUE(t);
        EXPECT_EQ(t[5], c.recoded) << c.mode;
        EXPECT_EQ(logged("svrRxEdTables(): Invalid serpMode 0x5 for vidChan[1] right-to-left scan "
                         "direction\n"),
                  c.invalid);
        // Unlike the linescreen address, this one is not written to all records: record 0 and the
        // odd records from 3 to 31 hold it, and record 2 stays 0.
        for (int b = 1; b < 16; ++b) EXPECT_EQ(fw().chan[2 * b + 1].ed[1], addr32(t));
        EXPECT_EQ(fw().chan[2].ed[1], 0u);
    }
    // A mode word beyond the received table is not touched.
    run(svrRxEdConfig, 1029, block(132, {{3, 24}}), 1);
    run(svrRxEdTables, 1033, words({0, 0, 0, 0, 0x4000, 15}), 1);
    // The same group would have turned 15 into 0, so an unchanged 15 shows that the recoding was
    // skipped.
    EXPECT_EQ(ptrFrom32(fw().chan[0].ed[1])[5], 15u);
    EXPECT_TRUE(logged("lies outside the 24-byte table"));
    // Left-to-right groups keep their mode.
    run(svrRxEdConfig, 1028, block(132, {{3, 24}, {4, 16}}), 0);
    run(svrRxEdTables, 1032, words({0, 0, 0, 0, 8, 15}), 0);
    EXPECT_EQ(ptrFrom32(fw().chan[0].ed[0])[5], 15u);
    // This receiver takes no plane. Its 16 bytes match word 4 of the plane 0 configuration sent
    // just before.
    run(svrRxEdXYTable, 1036, std::vector<uint8_t>(16));
    EXPECT_NE(fw().chan[0].edXy, 0u);
    EXPECT_EQ(fw().chan[31].edXy, fw().chan[0].edXy);
}

TEST_F(BlocksTest, TacTableBuiltByPlaneZero) {
    // Plane 0 creates the table that other planes write into, so a block for plane 1 arriving
    // first has nowhere to go and the address stays 0.
    run(svrRxTacConfig, 1038, block(40, {{1, 1}}), 1);  // magenta before cyan: no table
    EXPECT_EQ(fw().word(22), 0u);
    EXPECT_TRUE(logged("No TAC table for plane 1"));
    run(svrRxTacConfig, 1037, block(40, {}), 0);
    run(svrRxTacConfig, 1038,
        block(40, {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 1}}), 1);
    const uint32_t* t = ptrFrom32(fw().word(22));
    ASSERT_TRUE(t);
    const uint32_t head[6] = {0xA51CBEEF, 0xA5A5A5A5, 2, 0, 20, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], head[i]);
    // Block words 4 to 8 are packed as five six-bit fields, lowest first: 1, 2, 3, 4, 5 gives
    // 0x05103081.
    EXPECT_EQ(t[8], 1u | 2u << 6 | 3u << 12 | 4u << 18 | 5u << 24);
    EXPECT_EQ(t[9], 2u | 3u << 3 | 1u << 6 | 1u << 10);
    run(svrRxTacTables, 1041, std::vector<uint8_t>(72, 0x5A));
    // A table set from the client takes the place of the built one, header included.
    EXPECT_EQ(ptrFrom32(fw().word(22))[0], 0x5A5A5A5Au);
}

TEST_F(BlocksTest, TivraTableSets) {
    // A plane takes 18 words in this set: word 9 is its configuration, and the stored pointer
    // leads to word 10.
    std::vector<uint32_t> jm(4 * 18);
    for (int p = 0; p < 4; ++p) {
        jm[18 * p + 9] = 0x100 + p;
        jm[18 * p + 10] = 0xA0 + p;
    }
    run(svrRxTvrJpMngrConfig, 1018, block(12, {{2, 4 * 18 * 4}}));
    run(svrRxTvrJpMngrTables, 1019, words(jm));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(fw().tivra[p].jmConfig, 0x100u + p);
        EXPECT_EQ(*ptrFrom32(fw().tivra[p].jmPtr), 0xA0u + p);
    }
    EXPECT_TRUE(logged(" jmConfig[3] = 00000103\n"));
    run(svrRxTvrJpMngrConfig, 1018, block(12, {{2, 4 * 18 * 4}}));
    EXPECT_EQ(fw().tivra[2].jmPtr, 0u);
    // A short set still gives every plane a 16-word window, zero beyond what came.
    run(svrRxSwTvrJpMngrConfig, 1020, block(12, {{2, 12}}));
    // Twelve bytes are three words, so nothing received reaches plane 3's part and its window must
    // read as zeros.
    run(svrRxSwTvrJpMngrTables, 1021, std::vector<uint8_t>(12, 0xFF));
    const uint32_t* w3 = ptrFrom32(fw().tivra[3].swJmPtr);
    ASSERT_TRUE(svrPoolContains(w3, 64));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(w3[i], 0u);

    // Here a plane takes 34 words: word 10 is the splice length and word 25 the configuration,
    // whose bit 17 selects interval 32 instead of 16.
    std::vector<uint32_t> in(4 * 34);
    in[34 * 1 + 25] = 0;  // interval 16
    in[34 * 1 + 26] = 0;
    in[34 * 1 + 27] = 8;      // first jump word has 3 trailing zeros
    in[34 * 1 + 10] = 0x3FF;  // masked to 9 bits
    in[34 * 2 + 25] = 1u << 17;
    run(svrRxTvrInterpConfig, 1024, block(12, {{2, 4 * 34 * 4}}));
    run(svrRxTvrInterpTables, 1025, words(in));
    // The jump point is the interval times the trailing zeros plus one: 16 * (3 + 1) = 64.
    EXPECT_EQ(fw().tivra[1].firstJumpPoint, 64u);
    EXPECT_EQ(fw().tivra[1].spliceLength, 0x1FFu);
    EXPECT_EQ(fw().tivra[2].firstJumpPoint, 32u);  // no jump: k = 1, interval 32
    EXPECT_EQ(fw().tivra[2].interpJmConfig, 1u << 17);
    EXPECT_TRUE(svrPoolContains(ptrFrom32(fw().tivra[3].interpJmPtr), 64));
}

TEST_F(BlocksTest, VideoChannelInformationAndBeamMap) {
    // Packed beam numbers, three beams per channel.
    uint32_t inst = 0x80000000u | 1 | 2 << 8 | 3 << 16;
    run(svrRxVideoConfig, 1068,
        block(216, {{1, 3},
                    {21, 0x1111},
                    {22, 0x2222},
                    {30, 40},
                    {31, 50},
                    {32, 1},
                    {34, inst},
                    {34 + 6, 4},
                    {34 + 12, 8},
                    {34 + 18, 12}}));
    EXPECT_EQ(g_beamMap[0][0], 1);
    EXPECT_EQ(g_beamMap[0][1], 2);
    EXPECT_EQ(g_beamMap[0][2], 3);
    // With three beams per channel the fourth slot is not written and keeps the -1 from the
    // set-up.
    EXPECT_EQ(g_beamMap[0][3], -1);
    const VideoInfoBeam& b1 = fw().videoInfo[1];
    EXPECT_EQ(b1.active, 1u);
    EXPECT_EQ(b1.topMargin[15], 40u);
    EXPECT_EQ(b1.sideMargin[3], 50u);
    EXPECT_EQ(b1.scanRightToLeft, 1u);
    EXPECT_EQ(b1.pwmV2R[3], 0x1111u);
    EXPECT_EQ(b1.pwmR2V[0], 0x2222u);
    // One group describes several beams, so the records of beams 2 and 3 must equal beam 1's byte
    // for byte.
    for (int b : {2, 3}) EXPECT_EQ(memcmp(&fw().videoInfo[b], &b1, sizeof b1), 0) << b;
    // Plain beam numbers: b0, b0 + 1, b0 + 2.
    EXPECT_EQ(g_beamMap[3][0], 12);
    EXPECT_EQ(g_beamMap[3][2], 14);
    // No group names beam 0, so its record stays inactive.
    EXPECT_EQ(fw().videoInfo[0].active, 0u);
    EXPECT_TRUE(logged("      - pwmV2R            = 0x1111\n"));
    // The listing names each group's fields as they stand, instIndex in decimal.
    EXPECT_TRUE(logged("svrRxVideoConfig():    - instIndex       = 4\n"));
    EXPECT_TRUE(logged("   - bdIndex         = 0\n[Orvane] svrRxVideoConfig():    - topMargin       = 0\n"))
        << "no line between the groups";
    EXPECT_FALSE(logged("Beam group"));
}

TEST_F(BlocksTest, VideoSkipsPlanesByColourModeAndEngine) {
    page()->client.colorMode = 2;
    // Colour mode 2 skips planes 0 to 2, so only group 3, whose beam number is word 30 + 18 + 4,
    // is mapped: two beams from 6 give 6 and 7.
    run(svrRxVideoConfig, 1068, block(216, {{1, 2}, {30 + 18 + 4, 6}}));
    EXPECT_EQ(g_beamMap[3][0], 6);
    EXPECT_EQ(g_beamMap[3][1], 7);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(g_beamMap[p][0], -1) << p;
    EXPECT_TRUE(logged("  - Skipping plane 0\n"));

    page()->client.colorMode = 1;
    g_useQuessaQuadEngine = 1;
    run(svrRxVideoConfig, 1068, block(216, {{1, 4}, {34, 1}}));
    // With the quad engine on, the four beams from 1 are not consecutive; plain numbering would
    // give 1, 2, 3, 4.
    const int32_t want[4] = {1, 5, 10, 11};
    for (int s = 0; s < 4; ++s) EXPECT_EQ(g_beamMap[0][s], want[s]);
    // The flag is a global, so it is put back before the test ends.
    g_useQuessaQuadEngine = 0;
}

TEST_F(BlocksTest, VideoRefusesBeamsOutsideTheRecords) {
    struct Case {
        uint32_t beams, inst;
    };
    // A plane is refused as a whole: 15 with two beams would also need 16, and the packed case
    // starts with a valid 0 but continues with 127. Five beams exceed the four slots of a channel
    // even though 0 to 4 are valid numbers.
    for (Case c : {Case{2, 15}, Case{1, 200}, Case{5, 0}, Case{4, 0x80000000u | 0x7F << 8}}) {
        log_.clear();
        // The other planes of these blocks may be mapped, so the whole map is reset before the
        // next case.
        for (auto& row : g_beamMap)
            for (int32_t& b : row) b = -1;
        run(svrRxVideoConfig, 1068, block(216, {{1, c.beams}, {34, c.inst}}));
        EXPECT_EQ(g_beamMap[0][0], -1) << c.inst;
        EXPECT_TRUE(logged("Plane 0 ")) << c.inst;
    }
}

TEST_F(BlocksTest, TivraMarginFlagMovesTheInflections) {
    page()->client.tivraMarginAdjust = 1;
    // The low part holds the inflection and the 5 above it must survive. Side margins of 0x20 and
    // 0x30 move 0x10 to 0x30 and 0x40; plane 2 has margin 0 and stays as it was.
    for (TivraPlaneRecord& t : fw().tivra) t.jmConfig = t.interpJmConfig = t.swJmConfig = 0x50010;
    run(svrRxVideoConfig, 1068, block(216, {{1, 1}, {31, 0x20}, {31 + 6, 0x30}}));
    EXPECT_EQ(fw().tivra[0].jmConfig, 0x50030u);
    EXPECT_EQ(fw().tivra[1].swJmConfig, 0x50040u);
    EXPECT_EQ(fw().tivra[2].interpJmConfig, 0x50010u);
}

}  // namespace

namespace {

TEST_F(BlocksTest, BuiltInCommandsPlayThroughTheSameReceivers) {
    std::vector<uint8_t> csc = block(88, {{0, 4}, {3, 1}, {21, 32}});
    // Played commands get their payload from memory instead of the channel, and the receiver,
    // plane and table follow from the id alone.
    EXPECT_EQ(svrPlayCommand(1016, csc.data(), 88), 1);
    EXPECT_EQ(page()->csc.hwConfigured, 5u);
    EXPECT_EQ(fw().word(41), 2u);
    std::vector<uint8_t> table(32, 0x3C);
    EXPECT_EQ(svrPlayCommand(1017, table.data(), 32), 1);
    EXPECT_EQ(*ptrFrom32(fw().word(40)), 0x3C3C3C3Cu);
    std::vector<uint8_t> aht = block(116, {{6 + 2, 16}});
    EXPECT_EQ(svrPlayCommand(1049, aht.data(), 116), 1);   // AHT yellow
    EXPECT_EQ(svrPlayCommand(1063, table.data(), 16), 1);  // its linescreen 2
    EXPECT_NE(fw().chan[9].plane[2].ls[2], 0u);
    // A played block shorter than its receiver reads is a failed read.
    EXPECT_EQ(svrPlayCommand(1046, csc.data(), 8), 1);
    EXPECT_TRUE(logged("svrRxBmConfig(): ERROR receiving BM command!"));
    EXPECT_EQ(svrPlayCommand(1009, nullptr, 0), 0);  // not a store command
    expectFramed(1080);                              // nothing was read from the channel
}

}  // namespace
