// The file functional, verification, attribute and alignment tests end to
// end on mounted volumes, with what they leave on the volume read back here.
#include <cstring>
#include <filesystem>

#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

namespace fs = std::filesystem;

// The time_scale key stands before the [[stores]] header because a key after a header belongs to
// that table. The extra text comes last and opens with a header of its own, such as [[faults]], or
// its keys would go to the store.
std::string FilesProfile(const std::string& extra = "") {
    return "time_scale = 0.001\n[[stores]]\nname = \"DSK1:\"\nsize_mib = 200\nsector_size = 512\n" +
           extra;
}

// A 120 MB volume \Customer (with a folder Temp) and a 20 MB volume \Small.
class FileTests : public TembrakDevice {
  protected:
    FileTests() : TembrakDevice(FilesProfile()) {}
    // Both partitions are created and formatted before the single Mount, and their sizes, 120 and
    // 20, fit in the 200 MiB store. If the volume does not appear, the ASSERT ends the setup and
    // GoogleTest skips the test body.
    void SetUp() override {
        for (const char* p : {"Customer", "Small"}) {
            Out({"CreatePart", "DSK1:", p, std::string(p) == "Small" ? "20" : "120"});
            Out({"FormatPart", "DSK1:", p, "exfat", "4"});
        }
        Out({"Mount", "DSK1:"});
        ASSERT_TRUE(fs::is_directory(root_.Path("fs/Customer")));
        fs::create_directories(root_.Path("fs/Customer/Temp"));
    }
    // Replaces the whole profile, so the faults of an earlier call are gone rather than added to.
    // The store lines stay the same, and an empty string gives back the profile the test began
    // with.
    void Faults(const std::string& faults) { root_.WriteProfile(FilesProfile(faults)); }
    std::string File(const std::string& relative) { return root_.ReadFile("fs/" + relative); }
    uintmax_t Size(const std::string& relative) {
        std::error_code ec;
        return fs::file_size(root_.Path("fs/" + relative), ec);
    }
    bool Exists(const std::string& relative) { return fs::exists(root_.Path("fs/" + relative)); }
};

std::string Repeat(const std::string& unit, size_t length) {
    // Whole units are appended until the length is reached and the surplus is cut off:
    // Repeat("abc", 5) builds "abcabc" and returns "abcab". The unit must not be empty, or the
    // loop would not end for a length above zero.
    std::string out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

TEST_F(FileTests, FillPartitionFillsToThePercentageWithThePattern) {
    // 100%: until the disk is full (no line for error 112), then the final file.
    std::string out = Out({"FillPartition", "\\Small", "y", "100"});
    EXPECT_TRUE(Contains(out, "  Available space to caller = 20 MB\n")) << out;
    EXPECT_FALSE(Contains(out, "Write Failed")) << out;
    EXPECT_TRUE(Contains(out, "FillPartition returned 1")) << out;
    // The data files take whole buffers (16 MiB) only; a file too small for
    // one stays empty and ends the loop; the final file takes the rest of
    // the space less 4096 bytes.
    std::string data = File("Small/FillFile0");
    // The 20 MB volume holds one whole buffer of 16,777,216 bytes, and the next does not fit in
    // the 4 MiB or less that remain. That is why FillFile1 exists with no bytes in it.
    EXPECT_EQ(data.size(), 16u << 20);
    EXPECT_EQ(data, Repeat("PatternFill_0123", data.size()));
    EXPECT_TRUE(Exists("Small/FillFile1"));
    EXPECT_EQ(Size("Small/FillFile1"), 0u);
    const std::string last = File("Small/FillFileFinalFile");
    EXPECT_GT(last.size(), 3u << 20);
    EXPECT_EQ(last, Repeat("PatternFill_0123", last.size()));
    // The figure printed is the free space before the final file was made: the file's own length
    // plus the 4096 bytes held back from it.
    EXPECT_TRUE(Contains(out, "FillPartition: remaining disk space is: " +
                                  std::to_string(last.size() + 4096) + " bytes\r\n"))
        << out;
    EXPECT_TRUE(Contains(Out({"ListParts", "DSK1:"}), "Part: Small       Fmt:ExFAT Size:   20 MB FreeSpace:      0 MB"));
    // 50% with a pattern of two characters: repeated with its zero byte.
    for (const char* f : {"FillFile0", "FillFile1", "FillFileFinalFile"})
        fs::remove(root_.Path(std::string("fs/Small/") + f));
    // The files of the first run had to go before this one, as they left the volume all but full.
    // Half of its 20 MB is the 10 MB announced.
    out = Out({"FillPartition", "\\Small", "Y", "50", "ab"});
    EXPECT_TRUE(Contains(out, "  Available space to caller = 10 MB\n")) << out;
    uintmax_t total = Size("Small/FillFile0") + Size("Small/FillFileFinalFile");
    // Only the sum of both files is checked, so the split between them may vary. The 64 KiB margin
    // takes in the 4096 bytes held back and rounding by the file system.
    EXPECT_NEAR(static_cast<double>(total), 10.0 * (1 << 20), 64 * 1024.0);
    data = File("Small/FillFile0");
    // The explicit length 3 keeps the zero byte, since a string built from the literal alone would
    // end at it.
    EXPECT_EQ(data, Repeat(std::string("ab\0", 3), data.size()));
    // Without data the files are only sized.
    out = Out({"FillPartition", "\\Customer", "n", "10"});
    EXPECT_TRUE(Contains(out, "FillPartition returned 1")) << out;
    EXPECT_NEAR(static_cast<double>(Size("Customer/FillFile0") + Size("Customer/FillFileFinalFile")),
                12.0 * (1 << 20), 64 * 1024.0);
}

TEST_F(FileTests, FillPartitionRefusals) {
    const std::string range = "Fill percentage needs to be between 1 and 100.\r\n";
    const std::string badPattern = "The fill pattern must be text of 1 to 259 bytes in UTF-8.\r\n";
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    // The values sit just past the limits: 0 and 101 for the percentage, and 0 and 260 bytes for
    // the pattern. Text that is not a number gets the range message too. An unknown volume returns
    // 3, the Windows code for a path not found.
    const std::vector<Row> rows = {
        {{"FillPartition", "\\Small", "y", "0"}, range},
        {{"FillPartition", "\\Small", "y", "101"}, range},
        {{"FillPartition", "\\Small", "y", "x"}, range},
        {{"FillPartition", "\\Small", "y", "50", ""}, badPattern},
        {{"FillPartition", "\\Small", "y", "50", std::string(260, 'p')}, badPattern},
        {{"FillPartition", "\\Small", "y"},
         "FillPartition <partition name> <write data y/n> <fill percentage> [fill pattern]\r\n"
         "If you would like to specify a fill pattern, it is the last argument.\r\nDo not put "
         "spaces in the pattern\r\n\texamples:\r\n\tFillPartition \\Customer y 100\r\n\tFillPartition "
         "\\Customer y 75 This_is_my_fill_pattern\r\n"},
        {{"FillPartition", "\\Gone", "y", "50"},
         "FillPartition: get disk free spaced FAILED\r\n\r\nFillPartition returned 3\r\n\r\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(Out(r.args), r.out) << r.args.size();
    // The refused commands must not leave even an empty fill file behind.
    EXPECT_TRUE(fs::is_empty(root_.Path("fs/Small")));
}

TEST_F(FileTests, FailuresReachedFromTheProfile) {
    struct Row {
        // Holds only the keys that follow the device line, which the loop adds. The expected lines
        // are searched for one by one, so their order in the output is not checked.
        std::string fault;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // The code returned depends on where the fault strikes: in FillPartition a failed open or free
    // space query passes its own error on (5 and 21), while a failed write still ends with 1. With
    // call = 2 the first write succeeds, so the message names FillFile_1. Error 30 appears as
    // 0x0000001e.
    const std::vector<Row> rows = {
        {"request = \"GetDiskFreeSpaceEx\"\nerror = 21\n",
         {"FillPartition", "\\Small", "y", "100"},
         {"FillPartition: get disk free spaced FAILED\r\n", "FillPartition returned 21"}},
        {"request = \"write\"\nerror = 31\n",
         {"FillPartition", "\\Small", "y", "100"},
         {"Write Failed: \\Small\\FillFile0, error: 31, loop: 0, bytesWritten: 0\r\n",
          "Write Failed, error: 31\r\n", "FillPartition returned 1"}},
        {"request = \"open\"\nerror = 5\n",
         {"FillPartition", "\\Small", "y", "100"},
         {"Createfile Failed: \\Small\\FillFile0, error: 5\r\n", "FillPartition returned 5"}},
        {"request = \"write\"\nerror = 31\n",
         {"TimedTest", "\\Small", "0"},
         {"write returned: rc: 0, bytes: 0\r\n", "Write Failed: \\Small\\File0, error: 31, loop: 1\r\n",
          ">>>>>>>>>   Test Failed at: "}},
        {"request = \"read\"\nerror = 30\n",
         {"CompareTwoFiles", "\\Small\\a", "\\Small\\b"},
         {"Read Failed: \\Small\\a, bytesRead: 0, Error=0x0000001e\r\n"}},
        {"request = \"SetEndOfFile\"\nerror = 112\n",
         {"FileAccessTest", "\\Small", "Access"},
         {"FileAccessTest: SetEndOfFile FinalFile Failed: rc: 112\r\n"}},
        {"request = \"write\"\nerror = 31\ncall = 2\n",
         {"CreateFiles", "\\Small", "S", "3"},
         {"Write Failed: \\Small\\FillFile_1, error: 31, loop: 0, bytesWritten: 0\r\n",
          "CreateFiles returned 31"}},
        {"request = \"read\"\nerror = 30\n",
         {"SecureErase", "\\Small\\a"},
         {"File Size: 0, 5\r\n", "SecureErase returned 1"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.fault);
        // The rows share the volume, and a fill or an erase changes it, so it is emptied and both
        // files are made again for each row. Leftover fill files would take the space that the
        // next row needs.
        for (auto& e : fs::directory_iterator(root_.Path("fs/Small"))) fs::remove_all(e.path());
        root_.WriteFile("fs/Small/a", "hello");
        root_.WriteFile("fs/Small/b", "hello");
        // The four backslashes in the source become two in the profile, where the quoted string
        // reads them as the single one of \Small.
        Faults("[[faults]]\ndevice = \"\\\\Small\"\n" + r.fault);
        std::string out = Out(r.args);
        for (const std::string& line : r.lines) EXPECT_TRUE(Contains(out, line)) << out;
        Faults("");
    }
}

TEST_F(FileTests, CreateFilesWritesEachKind) {
    std::string out = Out({"CreateFiles", "\\Customer", "s", "3"});
    EXPECT_EQ(out, "Createfiles:  at file 0\r\n\r\nCreateFiles returned 1\r\n\r\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(File("Customer/FillFile_" + std::to_string(i)), std::string(100, '\x08'));
    out = Out({"CreateFiles", "\\Customer", "D", "2"});
    EXPECT_TRUE(Contains(out, "Createfiles:  at file/Directory 0\r\n")) << out;
    EXPECT_EQ(File("Customer/Dir1/SmallFile0"), std::string(100, '\x08'));
    // This call must come before the folder B is made, as the tool asks for the folder instead of
    // creating it.
    out = Out({"CreateFiles", "\\Customer\\B", "B", "1"});
    EXPECT_TRUE(Contains(out, "Could not open directory \\Customer\\B, please create it")) << out;
    // 100 small and 100 2 MB files do not fit the volume: it fills up in
    // the middle, and what was written is whole.
    fs::create_directories(root_.Path("fs/Customer/B"));
    out = Out({"CreateFiles", "\\Customer\\B", "b", "1"});
    EXPECT_TRUE(Contains(out, "Write Failed, error: 112\r\n")) << out;
    // Only files of the full 2,097,152 bytes count, so one cut short when the volume filled is
    // passed over. A hundred would need 200 MiB on a 120 MB volume, and more than 50 means that at
    // least 102 MiB was written whole.
    int large = 0;
    for (auto& e : fs::directory_iterator(root_.Path("fs/Customer/B/Dir0"))) {
        std::string n = e.path().filename().string();
        std::string data = File("Customer/B/Dir0/" + n);
        if (n.rfind("Large", 0) == 0 && data.size() == 2097152u) ++large;
        if (n.rfind("Small", 0) == 0) {
            EXPECT_EQ(data.size(), 100u) << n;
        }
        EXPECT_EQ(data.find_first_not_of('\x08'), std::string::npos) << n;
    }
    EXPECT_GT(large, 50);
}

TEST_F(FileTests, CopyCompareAndEraseFiles) {
    std::string data = Repeat("0123456789abcdef", 80000);
    root_.WriteFile("fs/Customer/src", data);
    EXPECT_EQ(Out({"CopyFile", "\\Customer\\src", "\\Small\\dst"}), "");
    EXPECT_EQ(File("Small/dst"), data);
    // Error 2 is file not found. The failed copy must leave the target as it was, which the
    // comparison that follows relies on.
    EXPECT_EQ(Out({"CopyFile", "\\Customer\\none", "\\Small\\dst"}),
              "\r\nCould not Copy File: Error: 2\r\n\r\n");
    EXPECT_EQ(Out({"CompareTwoFiles", "\\Customer\\src", "\\Small\\dst"}),
              "File Sizes: File1 Size=0x00013880 File2 Size=0x00013880\r\n");
    std::string changed = data;
    // Offset 3000 held '8' (3000 % 16 is 8), so the report shows 0x38 against 0x58 for the X. Its
    // first line counts from the start of a block, 3000 - 2048 = 952, and its last gives the
    // offset in the file.
    changed[3000] = 'X';
    root_.WriteFile("fs/Small/dst", changed);
    std::string out = Out({"CompareTwoFiles", "\\Customer\\src", "\\Small\\dst"});
    EXPECT_TRUE(Contains(out, "\tFailed comparing buffers at: 952\n")) << out;
    EXPECT_TRUE(Contains(out, "\tCurrent Word-> Written: 0x38, Read: 0x58\n")) << out;
    EXPECT_TRUE(Contains(out, "Compare buffers failed at file offset:3000\r\n")) << out;
    root_.WriteFile("fs/Small/dst", data + "more");
    EXPECT_TRUE(Contains(Out({"CompareTwoFiles", "\\Customer\\src", "\\Small\\dst"}),
                         "FileSizes differs, will continue file data comparison anyway!\r\n"));
    EXPECT_EQ(Out({"CompareTwoFiles", "\\Customer\\src"}), "\r\nCompareTwoFiles <filename 1> <filename 2>\r\n");

    out = Out({"SecureErase", "\\Customer\\src"});
    EXPECT_TRUE(Contains(out, "File Size: 0, 80000\r\n")) << out;
    EXPECT_TRUE(Contains(out, "  ***   Erased file contents in first block   ***\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Finished overwriting file: \\Customer\\src with 80000 bytes\r\n"));
    EXPECT_TRUE(Contains(out, "SecureErase returned 1")) << out;
    EXPECT_FALSE(Exists("Customer/src"));
    EXPECT_EQ(Out({"SecureErase", "\\Customer\\src"}),
              "File Open failed for \\Customer\\src, error: 2\r\n");
}

// The test generator, written afresh from its definition.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        // The unsigned 32-bit state wraps by itself and is kept in full; only the returned value
        // is masked to 23 bits, 0 to 8388607. From seed 88 the state becomes 2620073393 and the
        // result is 2827697.
        state = state * 1103515245u + 12345u;
        return state & 0x7FFFFF;
    }
};

TEST_F(FileTests, RandWriteReadTestWritesWordIndexesInTheSeedsOrder) {
    for (uint32_t seed : {88u, 7u}) {
        SCOPED_TRACE(seed);
        Lcg g{seed};
        // The draws must come in this order, size, offset, writes, since each one moves the state
        // on. Size and offset count 32-bit words, not bytes. Seed 88 gives size 2827697, offset
        // 382, 421 writes of 6715 words and 300 left over, and 382 + 421 * 6715 + 300 is the size
        // again.
        uint32_t size = g.Next();
        // The product is cut to 32 bits before the division, so the offset is at most 512 however
        // large the file is. Arithmetic in 64 bits would give other numbers than the tool prints.
        // The same wrap limits the writes to between 100 and 611.
        uint32_t offset = static_cast<uint32_t>(g.Next() * (size - 1)) / 0x7FFFFF;
        uint32_t writes = static_cast<uint32_t>(g.Next() * 8192u) / 0x7FFFFF + 100;
        // Each write has to cover at least one word; without this cap a tiny file would give a
        // writeSize of 0.
        if (writes > size - offset) writes = size - offset;
        uint32_t writeSize = (size - offset) / writes;
        uint32_t leftover = size - writes * writeSize - offset;
        std::string line = "RandWriteReadTest: fileSize = " + std::to_string(size) +
                           ", offset = " + std::to_string(offset) + ", numWrites = " +
                           std::to_string(writes) + ", writeSize = " + std::to_string(writeSize) +
                           ", leftover = " + std::to_string(leftover) + " \r\n";
        // The file stays when it cannot be deleted, so it can be read here.
        Faults("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"DeleteFile\"\nerror = 5\n");
        std::string out = Out({"RandWriteReadTest", "\\Customer", "RandFile", std::to_string(seed)});
        EXPECT_TRUE(Contains(out, line)) << out.substr(0, 300);
        EXPECT_TRUE(Contains(out, "RandWriteReadTest Passed.  \r\n"));
        EXPECT_FALSE(Contains(out, "Misread"));
        std::string data = File("Customer/RandFile");
        ASSERT_EQ(data.size(), size * 4ull);
        uint32_t bad = 0;
        // Word i of the file must hold i, whatever order the blocks were written in, and this
        // includes the words before the offset and those left over. Mismatches are counted, so a
        // bad file gives one failure and not millions.
        for (uint32_t i = 0; i < size; ++i) {
            uint32_t w;
            memcpy(&w, data.data() + 4ull * i, 4);
            if (w != i) ++bad;
        }
        EXPECT_EQ(bad, 0u);
        // The same seed again gives the same run.
        Faults("");
        std::string again = Out({"RandWriteReadTest", "\\Customer", "RandFile", std::to_string(seed)});
        // Equal output also means that the failed deletion of the first run printed nothing of its
        // own, and that the file it left did not disturb this run.
        EXPECT_EQ(again, out);
        EXPECT_FALSE(Exists("Customer/RandFile"));
    }
    EXPECT_EQ(Out({"RandWriteReadTest", "\\Customer", "RandFile"}),
              "RandWriteReadTest <Path Name> <filename> <seed or 0>\r\n\texample: RandWriteReadTest "
              "\\Customer RandFile 88\r\n  If seed is 0, test will generate a random seed\r\r");
    // A read-back that fails checks every word all the same: the test fails.
    Faults("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"read\"\nerror = 30\ncall = 2\n");
    std::string out = Out({"RandWriteReadTest", "\\Customer", "R", "88"});
    EXPECT_TRUE(Contains(out, "Read Failed, buffSize: ")) << out;
    EXPECT_TRUE(Contains(out, ", bytesRead: 0, error: 30\r\nRandom read Misread.  iteration = 0, j = 0, "))
        << out;
    EXPECT_FALSE(Contains(out, "Passed")) << out;
    Faults("");
    fs::remove(root_.Path("fs/Customer/R"));
    // The seed is its leading decimal digits: "0x58" is 0, a random seed.
    out = Out({"RandWriteReadTest", "\\Customer", "R", "0x58"});
    EXPECT_TRUE(Contains(out, "Running RandWriteReadTest \r\nUsing seed 0x")) << out;
    EXPECT_TRUE(Contains(out, " second = ")) << out;
    EXPECT_FALSE(Contains(out, "Seed interger")) << out;
    // Digits are read up to the first other character, so 8x is seed 8 and not an error.
    out = Out({"RandWriteReadTest", "\\Customer", "R", "8x"});
    EXPECT_TRUE(Contains(out, "\r\nSeed interger value = 8 \r\n\r\nRunning RandWriteReadTest \r\n"
                              "Using inputted seed 0x8\r\n"))
        << out;
    // A name may lead through folders of the volume, but not out of it.
    fs::create_directories(root_.Path("fs/Customer/a"));
    out = Out({"RandWriteReadTest", "\\Customer", "a\\b", "5"});
    EXPECT_TRUE(Contains(out, "RandWriteReadTest Passed.  \r\n")) << out;
    EXPECT_FALSE(Exists("Customer/a/b"));
    // The names climb out at the start, after a folder and with forward slashes, then come bare
    // dots and no name at all. The refusal must be the entire output, so no run may have begun.
    for (const char* name : {"..\\Small\\x", "a\\..\\..\\Small\\x", "a/../../x", "..", ".", ""})
        EXPECT_EQ(Out({"RandWriteReadTest", "\\Customer", name, "5"}),
                  std::string(name) + " is not a file name: it must name a file in \\Customer\r\n")
            << name;
    EXPECT_TRUE(fs::is_empty(root_.Path("fs/Small")));
}

TEST_F(FileTests, SeqWriteReadTestWritesEverySize) {
    // 16,896 files made, written and read back one after the other: minutes
    // on a slow disk or under the sanitizers.
    plat::testing::RunResult r =
        plat::testing::RunTool("Tembrak", {"SeqWriteReadTest", "\\Small", "Seq"}, "", 900);
    EXPECT_EQ(r.exitCode, 0);
    std::string out = r.out;
    EXPECT_TRUE(Contains(out, "Creating, writing and reading a 135KB file \r\n")) << out;
    EXPECT_TRUE(Contains(out, "SeqWriteReadTest passed. \r\n")) << out;
    EXPECT_FALSE(Exists("Small/Seq"));
}

TEST_F(FileTests, AccessAndTimedTests) {
    std::string out = Out({"FileAccessTest", "\\Customer", "Access"});
    // The two volumes give both results: the test needs more room than \Small has, and there the
    // real shortage raises error 112, disk full, with no fault in the profile.
    EXPECT_EQ(out, "Running FileAccessTest. \r\nFileAccessTest passed. \r\n");
    EXPECT_EQ(Out({"FileAccessTest", "\\Small", "Access"}),
              "Running FileAccessTest. \r\nFileAccessTest: SetEndOfFile FinalFile Failed: rc: 112\r\n");

    out = Out({"TimedTest", "\\Customer", "0"});
    EXPECT_TRUE(Contains(out, "Using \\Customer directory to write/read tests for 0 minutes\r\n"));
    EXPECT_TRUE(Contains(out, "Test Successfully finished at: ")) << out;
    EXPECT_FALSE(Contains(out, "Test running"));
    // Zero minutes still give a pass, and it leaves five files of 5 MiB behind, 25 MiB in all.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Size("Customer/File" + std::to_string(i)), 5242880u);
    // Six device minutes (the profile's time scale runs them fast): the
    // running line comes after five minutes (once more if a slow pass ends
    // past the next five).
    out = Out({"TimedTest", "\\Customer", "6"});
    EXPECT_TRUE(Contains(out, "Test running, current time:  ")) << out;
    EXPECT_TRUE(Contains(out, "Test Successfully finished at: ")) << out;
    EXPECT_EQ(Out({"TimedTest", "\\Nowhere", "1"}), "\\Nowhere partition does not exist!\r\n");
    EXPECT_EQ(Out({"TimedTest", "\\Customer", "ten"}),
              "\r\nThe minute count \"ten\" is not a decimal number\r\n");
}

TEST_F(FileTests, FileCompareReadsEachModeBackInEachMode) {
    std::string out = Out({"FileCompare", "\\Customer\\"});
    // Each of the four ways to create the file is followed by the same four ways to read it,
    // sixteen combinations, so one string serves four times. It ends without a line break, which
    // comes with the next heading.
    const std::string reads =
        "    NoBuff Tests:     WriteThrough Tests:     NoBuff with WriteThrough Tests:     Normal Tests: ";
    EXPECT_EQ(out, "\r\n  CreateNoBuff\r\n" + reads + "\r\n  CreateWriteThrough\r\n" + reads +
                       "\r\n  CreateNoBuff with WriteThrough\r\n" + reads +
                       "\r\n  CreateNormalFile\r\n" + reads + "\r\nCmdFileCompare returned 1\r\n\r\n");
    EXPECT_FALSE(Exists("Customer/TestDir12345"));
    // A file planted under the working name makes the first create fail with 80, file exists. The
    // run stops there without trying the other three modes.
    root_.WriteFile("fs/Customer/TestDir12345/TempFile.txt", "x");
    EXPECT_EQ(Out({"FileCompare", "\\Customer"}),
              "\r\n  CreateNoBuff\r\n\r\nERROR: 80, Failed to create \\Customer\\TestDir12345\\TempFile.txt\r\n");
    root_.WriteFile("fs/Customer/plain", "x");
    EXPECT_EQ(Out({"FileCompare", "\\Customer\\plain"}), "CmdBuffCompare:  this is not a directory\r\n");
}

TEST_F(FileTests, OddFileTimesOddSizes) {
    std::string out = Out({"OddFile", "\\Customer"});
    // The two size lines differ in one space, seven against six after "File Size", so each matches
    // only its own table. The sizes are odd numbers, such as 1048565 = 1 MiB - 11, and none is a
    // multiple of the 512-byte sector.
    EXPECT_TRUE(Contains(out, "File Size       1048565       1083577        524359       4227065       3145731\n"));
    EXPECT_TRUE(Contains(out, "File Size      1048565       1083577        524359       4227065       3145731\n"));
    EXPECT_TRUE(Contains(out, "CmdOddFileAccess returned 1")) << out;
    EXPECT_FALSE(Contains(out, "FAILED")) << out;
    for (const char* base : {"DefaultFile", "NoBuffering"}) {
        std::string data = File(std::string("Customer/") + base + "4227065");
        ASSERT_EQ(data.size(), 4227065u);
        size_t bad = 0;
        // Byte i must be i % 256. The cast matters because a plain char may be negative from 128
        // on, and the comparison adds 1 for each wrong byte.
        for (size_t i = 0; i < data.size(); ++i) bad += static_cast<unsigned char>(data[i]) != i % 256;
        EXPECT_EQ(bad, 0u) << base;
    }
}

TEST_F(FileTests, OddFileBuffersChainsTheUnbufferedCases) {
    std::string out = Out({"OddFileBuffers", "1"});
    size_t ones = 0;
    // Each search starts one character past the last hit; without that step it would find the same
    // result for ever.
    for (size_t at = 0; (at = out.find("==>Test Result=1\r\n\r\n", at)) != std::string::npos; ++at) ++ones;
    EXPECT_EQ(ones, 16u) << out;
    EXPECT_EQ(File("Customer/Temp/TestFile"), std::string(1 << 20, 'H'));
    // The no-buffering cases chain: once one fails, the rest give 0 unrun.
    Faults("[[faults]]\ndevice = \"\\\\Customer\"\nrequest = \"write\"\nerror = 87\ncall = 6\n");
    // The sixth write fails with 87, printed as 0x57. Eleven of the sixteen results are then 0:
    // the failed case and those that depend on it.
    out = Out({"OddFileBuffers", "1"});
    EXPECT_TRUE(Contains(out, "Write Failed: \\Customer\\Temp\\TestFile, bytesWritten: 0, Error=0x00000057\r\n"));
    size_t zeros = 0;
    for (size_t at = 0; (at = out.find("==>Test Result=0\r\n\r\n", at)) != std::string::npos; ++at) ++zeros;
    EXPECT_EQ(zeros, 11u) << out;
    const std::string invalid = "\r\nBuffer Size invalid. Try to use buffer size of 1-16\r\n";
    EXPECT_EQ(Out({"OddFileBuffers", "0"}), invalid);
    EXPECT_EQ(Out({"OddFileBuffers", "17"}), invalid);
}

TEST_F(FileTests, MultipleFilesRunsUpToAHundredMonoPrintJobs) {
    std::string out = Out({"MultipleFiles", "Customer", "TestFile", "150"});
    // The 150 jobs asked for are cut to 100, so the file numbers run from 0 to 99; the loop below
    // samples the first, one in between and the last.
    EXPECT_TRUE(Contains(out, "NumThreads: 100\r\n")) << out.substr(0, 300);
    EXPECT_TRUE(Contains(out, "Waiting 10 seconds for threads to finish\r\n"));
    for (int i : {0, 57, 99}) {
        std::string f = "Customer\\TestFile" + std::to_string(i);
        EXPECT_TRUE(Contains(out, "SUCCESS: (" + f + "_NonRandom)  NonRandom Full Buffer read compare\r\n"));
        EXPECT_TRUE(Contains(out, "SUCCESS: (" + f + ")  Read buffer MATCHES write buffer\r\n"));
        EXPECT_TRUE(Contains(out, "SUCCESS:  (" + f + ") Entire Buffer compare to write buffer compare!!!!\r\n"));
    }
    EXPECT_FALSE(Contains(out, "ERROR")) << out.substr(0, 2000);
    // The files are deleted at the end.
    EXPECT_TRUE(fs::is_directory(root_.Path("fs/Customer/Temp")));
    EXPECT_FALSE(Exists("Customer/TestFile0"));
}

}  // namespace
}  // namespace tembrak_test
