// The storage manager's partition table against sfdisk: what it writes sfdisk
// reads back, what sfdisk writes it lists, and broken tables are refused.
#include <fcntl.h>
#include <unistd.h>

#include "storage_fixture.h"

namespace {

using storage_test::Listed;
using storage_test::Shell;
using storage_test::StoreTest;

class TableTest : public StoreTest {
  protected:
    std::string Names() {
        std::string s;
        for (const Listed& l : List())
            s += l.name + ":" + std::to_string(l.sectors) + ":" + std::to_string(l.type) + " ";
        return s;
    }
    void Sfdisk(const std::string& script) {
        int st = 0;
        std::string out =
            Shell("printf '" + script + "' | sfdisk --no-reread --no-tell-kernel " + Image(), &st);
        ASSERT_EQ(st, 0) << out;
    }
    // The written extents of the sparse image and their bytes: a write
    // anywhere, zeros included, changes it.
    std::string ImageDigest() {
        std::string out;
        int fd = open(Image().c_str(), O_RDONLY | O_LARGEFILE);
        off64_t pos = 0;
        while ((pos = lseek64(fd, pos, SEEK_DATA)) >= 0) {
            off64_t end = lseek64(fd, pos, SEEK_HOLE);
            std::string chunk(static_cast<size_t>(end - pos), '\0');
            ssize_t n = pread64(fd, chunk.data(), chunk.size(), pos);
            out += std::to_string(pos) + ":" + std::to_string(n) + ":" +
                   std::to_string(std::hash<std::string>()(chunk)) + " ";
            pos = end;
        }
        close(fd);
        return out;
    }
};

TEST_F(TableTest, CreatedPartitionsReadBackWithSfdisk) {
    ASSERT_TRUE(Create(u"Core", 16));
    ASSERT_TRUE(Create(u"Customer", 8));
    ASSERT_TRUE(Create(u"Preboot", 4));
    ASSERT_TRUE(Create(u"Ext", 4, PART_EXTENDED));  // the extended kind: a data partition
    ASSERT_TRUE(Create(u"Small", 5));
    // Three primaries, then an extended partition over the rest holding the
    // logical ones; each further record sits right after the previous logical
    // partition and its partition one MiB later.
    EXPECT_EQ(Dump(),
              "2048 32768 b\n"
              "34816 16384 b\n"
              "51200 8192 b\n"
              "59392 71680 5\n"
              "61440 8192 da\n"
              "71680 10240 b\n");
    EXPECT_TRUE(SfdiskVerifies());
    EXPECT_EQ(Names(),
              "Core:32768:11 Customer:16384:11 Preboot:8192:11 Ext:8192:5 Small:10240:11 ");
    // The second record links from the first at its offset in the container.
    std::vector<uint8_t> ebr = ReadImage(59392ull * 512, 512);
    EXPECT_EQ(ebr[446 + 16 + 4], 0x05);
    uint32_t link;
    std::memcpy(&link, &ebr[446 + 16 + 8], 4);
    EXPECT_EQ(link, 69632u - 59392u);

    // Names are unique without regard to case; the table is unchanged.
    EXPECT_FALSE(Create(u"CORE", 1));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // What does not fit is refused with a full disk.
    EXPECT_FALSE(Create(u"Huge", 64));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    STOREINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store_, &si));
    EXPECT_EQ(si.dwPartitionCount, 5u);
    EXPECT_EQ(si.snNumSectors, 131072);
    // The largest partition that still fits: after "Small", less its record's MiB.
    EXPECT_EQ(si.snBiggestPartCreatable, 131072 - 81920 - 2048);
    EXPECT_TRUE(Create(u"Rest", (131072 - 81920 - 2048) / 2048));
    EXPECT_TRUE(SfdiskVerifies());
}

TEST_F(TableTest, BadNamesAndSizesAreRefused) {
    for (const char16_t* name : {u"", u".", u"..", u"a/b", u"a\\b", u"x:", u"trailing ",
                                 u"0123456789012345678901234567890123"}) {
        EXPECT_FALSE(CreatePartition(store_, name, 2048)) << plat::ToUtf8(name);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(CreatePartition(store_, u"Zero", 0));
    EXPECT_FALSE(CreatePartition(store_, u"Neg", -2048));
    EXPECT_FALSE(CreatePartition(store_, u"Wide", 0x100000000ll));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(List().empty());
}

TEST_F(TableTest, DeletionKeepsTheChainValidAndTheTableCompact) {
    for (const char16_t* n : {u"P1", u"P2", u"P3", u"L1", u"L2", u"L3"}) ASSERT_TRUE(Create(n, 4));
    ASSERT_TRUE(DeletePartition(store_, u"l2"));  // a logical in the middle
    EXPECT_TRUE(SfdiskVerifies());
    EXPECT_EQ(Names(), "P1:8192:11 P2:8192:11 P3:8192:11 L1:8192:11 L3:8192:11 ");
    ASSERT_TRUE(DeletePartition(store_, u"L1"));  // the first logical
    EXPECT_TRUE(SfdiskVerifies());
    EXPECT_EQ(Names(), "P1:8192:11 P2:8192:11 P3:8192:11 L3:8192:11 ");
    ASSERT_TRUE(DeletePartition(store_, u"P2"));  // a primary: later entries move up
    EXPECT_TRUE(SfdiskVerifies());
    std::vector<uint8_t> mbr = ReadImage(0, 512);
    EXPECT_EQ(mbr[446 + 16 * 2 + 4], 0x05);  // the extended entry, now in slot 2
    EXPECT_EQ(mbr[446 + 16 * 3 + 4], 0x00);
    // A new partition fills the gap a deleted logical left.
    ASSERT_TRUE(Create(u"L4", 2));
    EXPECT_TRUE(SfdiskVerifies());
    EXPECT_EQ(Names(), "P1:8192:11 P3:8192:11 L4:4096:11 L3:8192:11 ");
    ASSERT_TRUE(DeletePartition(store_, u"L3"));
    ASSERT_TRUE(DeletePartition(store_, u"L4"));  // the last logical: the container goes
    EXPECT_EQ(Dump(), "2048 8192 b\n18432 8192 b\n");
    EXPECT_FALSE(DeletePartition(store_, u"L4"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TableTest, FormatStoreLeavesAnEmptyTableWithANewSignature) {
    ASSERT_TRUE(Create(u"A", 4));
    ASSERT_TRUE(Create(u"B", 4));
    std::vector<uint8_t> before = ReadImage(440, 4);
    // What a partitioning tool keeps right after the table goes too.
    WriteImage(3 * 512, "partition records", 17);
    ASSERT_TRUE(FormatStore(store_));
    EXPECT_EQ(ReadImage(3 * 512, 17), std::vector<uint8_t>(17, 0));
    EXPECT_EQ(Dump(), "");
    std::string d = Shell("sfdisk --dump " + Image());
    EXPECT_NE(d.find("label: dos"), std::string::npos) << d;
    EXPECT_NE(ReadImage(440, 4), before);
    EXPECT_TRUE(List().empty());
    // The names went with the table.
    ASSERT_TRUE(Create(u"C", 4));
    EXPECT_EQ(Names(), "C:8192:11 ");
}

TEST_F(TableTest, TablesMadeBySfdiskAreListedInTheirOrder) {
    Sfdisk("label: dos\\n,16M,c\\n,8M,7\\n,+,5\\n,4M,c\\n,4M,e\\n");
    // Primaries in slot order, the extended entry replaced by its logical
    // partitions; partitions nobody named get names from their place.
    EXPECT_EQ(Names(), "PART00:32768:12 PART01:16384:7 PART02:8192:12 PART03:8192:14 ");
    HANDLE p = OpenPartition(store_, u"part03");
    ASSERT_NE(p, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(RenamePartition(p, u"My Logs"));
    CloseHandle(p);
    // A new partition goes into sfdisk's extended partition; sfdisk agrees.
    ASSERT_TRUE(Create(u"More", 2));
    EXPECT_TRUE(SfdiskVerifies());
    EXPECT_EQ(Names(),
              "PART00:32768:12 PART01:16384:7 PART02:8192:12 My Logs:8192:14 More:4096:11 ");
    // Names stay with their partitions across runs.
    NewProcess();
    EXPECT_EQ(Names(),
              "PART00:32768:12 PART01:16384:7 PART02:8192:12 My Logs:8192:14 More:4096:11 ");
    // A table rewritten behind the storage manager's back is what it lists.
    Sfdisk("label: dos\\n,8M,c\\n");
    EXPECT_EQ(Names(), "PART00:16384:12 ");
}

// Hand-made tables: each is refused cleanly and nothing is written to it.
struct Broken {
    const char* what;
    void (*make)(TableTest&);
    const char* listed;  // what is still listed
};
void PrintTo(const Broken& b, std::ostream* os) { *os << b.what; }

void Entry(uint8_t* e, uint8_t type, uint32_t start, uint32_t count) {
    std::memset(e, 0, 16);
    e[4] = type;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &count, 4);
}
std::vector<uint8_t> Record() {
    std::vector<uint8_t> s(512, 0);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

class BrokenTableTest : public TableTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenTableTest, IsRefusedWithoutWrites) {
    GetParam().make(*this);
    std::string digest = ImageDigest();
    EXPECT_EQ(Names(), GetParam().listed) << GetParam().what;
    EXPECT_FALSE(Create(u"New", 1));
    EXPECT_EQ(GetLastError(), ERROR_DISK_CORRUPT);
    if (!List().empty()) {
        EXPECT_FALSE(DeletePartition(store_, plat::ToUtf16(List()[0].name).c_str()));
        EXPECT_EQ(GetLastError(), ERROR_DISK_CORRUPT);
    }
    STOREINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store_, &si));
    EXPECT_EQ(si.snBiggestPartCreatable, 0);
    EXPECT_EQ(ImageDigest(), digest);
    // FormatStore repairs it.
    ASSERT_TRUE(FormatStore(store_));
    EXPECT_TRUE(Create(u"New", 1));
}

void WithMbr(TableTest& t, std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::vector<uint8_t> m = Record();
    int i = 0;
    for (auto& e : entries) Entry(&m[446 + 16 * i++], static_cast<uint8_t>(e[0]), e[1], e[2]);
    t.WriteImage(0, m.data(), 512);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenTableTest,
    ::testing::Values(Broken{"entry past the end",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x0C, 2048, 4096}, {0x0C, 8192, 200000}});
                             },
                             "PART00:4096:12 "},
                      Broken{"start plus count overflows 32 bits",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x0C, 0xFFFFF000u, 0x2000}, {0x0C, 2048, 2048}});
                             },
                             "PART00:2048:12 "},
                      Broken{"overlapping entries",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x0C, 2048, 8192}, {0x07, 4096, 8192}});
                             },
                             "PART00:8192:12 "},
                      Broken{"cyclic extended chain",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x05, 2048, 40960}});
                                 std::vector<uint8_t> a = Record(), b = Record();
                                 Entry(&a[446], 0x0C, 2048, 4096);
                                 Entry(&a[462], 0x05, 8192, 8192);  // -> 10240
                                 Entry(&b[446], 0x0C, 2048, 4096);
                                 Entry(&b[462], 0x05, 0, 8192);  // back to 2048
                                 t.WriteImage(2048ull * 512, a.data(), 512);
                                 t.WriteImage(10240ull * 512, b.data(), 512);
                             },
                             "PART00:4096:12 PART01:4096:12 "},
                      Broken{"logical partition outside its container",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x0C, 100000, 2048}, {0x05, 2048, 8192}});
                                 std::vector<uint8_t> a = Record();
                                 Entry(&a[446], 0x0C, 2048, 20000);
                                 t.WriteImage(2048ull * 512, a.data(), 512);
                             },
                             "PART00:2048:12 "},
                      Broken{"record without signature in the chain",
                             [](TableTest& t) {
                                 WithMbr(t, {{0x05, 2048, 40960}});
                                 std::vector<uint8_t> a = Record();
                                 Entry(&a[446], 0x0C, 2048, 4096);
                                 Entry(&a[462], 0x05, 8192, 8192);
                                 t.WriteImage(2048ull * 512, a.data(), 512);
                             },
                             "PART00:4096:12 "}),
    [](const ::testing::TestParamInfo<Broken>& info) {
        std::string n;
        for (const char* c = info.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
        return n;
    });

TEST_F(TableTest, ALongChainIsCut) {
    // 200 logical partitions of one sector each, well formed: more than the
    // storage manager follows.
    WithMbr(*this, {{0x05, 2048, 120000}});
    for (uint32_t i = 0; i < 200; ++i) {
        std::vector<uint8_t> r = Record();
        Entry(&r[446], 0x0C, 1, 1);
        if (i + 1 < 200) Entry(&r[462], 0x05, (i + 1) * 2, 2);
        WriteImage((2048ull + i * 2) * 512, r.data(), 512);
    }
    EXPECT_EQ(List().size(), 128u);
    EXPECT_FALSE(Create(u"New", 1));
    EXPECT_EQ(GetLastError(), ERROR_DISK_CORRUPT);
}

TEST_F(TableTest, AStoreWithoutTableIsUnformattedUntilAPartitionIsMade) {
    STOREINFO si{};
    si.cbSize = sizeof si;
    ASSERT_TRUE(GetStoreInfo(store_, &si));
    EXPECT_TRUE(si.dwAttributes & STORE_ATTRIBUTE_UNFORMATTED);
    EXPECT_EQ(si.dwPartitionCount, 0u);
    PARTINFO pi{};
    pi.cbSize = sizeof pi;
    EXPECT_EQ(FindFirstPartition(store_, &pi), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(Create(u"First", 8));
    ASSERT_TRUE(GetStoreInfo(store_, &si));
    EXPECT_FALSE(si.dwAttributes & STORE_ATTRIBUTE_UNFORMATTED);
    EXPECT_EQ(Dump(), "2048 16384 b\n");
    // Records of the wrong size are refused.
    si.cbSize = 232;
    EXPECT_FALSE(GetStoreInfo(store_, &si));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
