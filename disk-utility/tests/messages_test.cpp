// The exact texts of usage lines, of stores and partitions that cannot be
// opened, and of the storage manager's failures, command by command.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// One command line and the complete output expected of it; the comparison is exact, down to blanks
// and line ends.
struct Row {
    std::vector<std::string> args;
    std::string out;
};

class MessagesTest : public TembrakDevice {};

// Each row is short of at least one argument, RawWrite with three of its four being the closest to
// complete. The heading of a usage text need not be the command's name: ListParts prints
// ListPartitions and ReadOnly prints MarkReadOnly. The deletepart row also shows that the
// lower-case spelling is accepted.
TEST_F(MessagesTest, UsageWhenArgumentsAreMissing) {
    const std::vector<Row> rows = {
        {{"ListParts"}, "ListPartitions <Disk Name>\r\n\tListPartitions DSK1: \r\n"},
        {{"RemountPart", "DSK1:"},
         "\r\nRemountPart <Disk name> <partition name>\r\n\r\nRemountPart DSK1: Customer\r\n"},
        {{"RenamePart", "DSK1:", "a"},
         "RenamePart <disk name> <old partition name> <new partition name>\r\n"
         "RenamePart DSK1: Customer NewName\r\n"},
        {{"FormatStore"}, "FormatStore <disk name>\r\nFormatStore DSK1:\r\n"},
        {{"deletepart", "DSK1:"},
         "\r\ndeletepart <Disk name> <partition name>\r\n\r\ndeletepart DSK1: Customer\r\n"},
        {{"BlankLabel", "DSK1:"},
         "BlankLabel <disk name> <partition name> \r\nBlankLabel DSK1: Customer\r\n"},
        {{"ReadOnly", "DSK1:"}, "MarkReadOnly <partition name>\r\n"},
        {{"RawPerformance", "DSK1:"},
         "RawPerformance <disk name> <path to partition>\r\nRawPerformance DSK1: \\Customer \r\n"},
        {{"RawIops"}, "RawIops <disk name> <path to partition>\r\nRawIops DSK1: \\Customer \r\n"},
        {{"RawWrite", "DSK1:", "none", "1"},
         "\r\nRawWrite <disk name> <Partition Name/none> <num blocks to write> <Offset in "
         "blocks>\r\n"},
        {{"RawRead"},
         "\r\nRawRead <disk name> <Partition Name/none> <num blocks to read> <Offset in "
         "blocks>\r\n\tRawRead DSK1: PREBOOT 5 0\r\n"},
        {{"Writeall", "DSK1:"},
         "Writeall <disk name> <path to partition> [buffer size]\r\nWriteall DSK1: \\Customer "
         "\r\nWriteall DSK1: \\Customer 4096\r\n"},
        {{"NonSeq"}, "\r\nNonSeq <Disk name> \r\n\r\nNonSeq DSK1: \r\n"},
        {{"OverWrite"}, "OverWrite <Directory> \r\nOverWrite \\Customer\r\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(Out(r.args), r.out) << r.args[0];
}

// DSK9: stands for a store that does not exist, and X for a partition missing from the existing
// store DSK1:. The codes shown for both are 2, file not found.
TEST_F(MessagesTest, StoresAndPartitionsThatCannotBeOpened) {
    // Some commands print only this text; in other rows it follows a line of the command's own,
    // such as "OpenStore DSK9: FAILED", so the order of the two is checked as well.
    const std::string noDrive = "\r\nCould not open drive DSK9:\r\n\r\n";
    // In the RawRead row, 131072 blocks of 512 bytes are the 64 MB of the store, and "read to: 1"
    // is offset 0 plus one block. These figures come out before the partition is opened, so they
    // appear even though the open fails.
    const std::vector<Row> rows = {
        {{"ListParts", "DSK9:"}, noDrive + "\r\n  No partitions on drive: DSK9:\r\n"},
        {{"Mount", "DSK9:"}, "OpenStore DSK9: FAILED\r\n" + noDrive},
        {{"RemountPart", "DSK9:", "X"}, "Store Open failed for DSK9:, error: 2\r\n" + noDrive},
        {{"RemountPart", "DSK1:", "X"},
         "Part Open failed for X, error: 2\r\n\r\nRemountPartition returned 2\r\n\r\n"},
        {{"RenamePart", "DSK9:", "a", "b"}, noDrive},
        {{"RenamePart", "DSK1:", "a", "b"}, "\r\nNamePartition returned 2\r\n\r\n"},
        {{"FormatStore", "DSK9:"}, "OpenStore DSK9: FAILED\r\n"},
        {{"BlankLabel", "DSK9:", "X"}, "Couldn't open the storage device: DSK9:\r\n"},
        {{"BlankLabel", "DSK1:", "X"},
         "Couldn't open the partition: X on storage device: DSK1:\r\n"},
        {{"RawPerformance", "DSK9:", "X"}, noDrive},
        {{"RawPerformance", "DSK1:", "X"}, "\r\nRawPerformance returned 2\r\n\r\n"},
        {{"RawIops", "DSK9:", "X"}, "RawIops: OpenStore DSK9: FAILED\r\n" + noDrive},
        {{"RawIops", "DSK1:", "X"}, "RawIops: OpenPartition X FAILED: 2\r\n"},
        {{"RawRead", "DSK1:", "X", "1", "0"},
         "numBlocksOnDisk: 131072, read to: 1\r\nRawRead: OpenPartition: X, FAILED\r\n"
         "\r\nRaw Read returned 2\r\n\r\n"},
        {{"Writeall", "DSK9:", "\\X"}, "OpenStore DSK9: FAILED\r\n" + noDrive},
        {{"NonSeq", "DSK9:"}, noDrive},
    };
    // The failure message prints args[1], so each row of this table needs at least two arguments.
    for (const Row& r : rows) EXPECT_EQ(Out(r.args), r.out) << r.args[0] << " " << r.args[1];
    // Kept out of the table because only the part about DSK1: is compared, not the whole output.
    std::string shown = Out({"ShowMount"});
    EXPECT_TRUE(Contains(shown,
                         "   Dev: DSK1:\r\n  Mounted Partitions:\r\n"
                         "    No mounted partitions for this device\r\n"))
        << shown;
}

// Makes one named storage manager call fail at a time and checks what the command prints. The code
// 31 in the expected texts is the general device failure.
TEST_F(MessagesTest, StorageManagerFailures) {
    // The DeletePart and RawWrite rows both name this partition. It is created once, before any
    // fault is set, and survives the DeletePart row because the deletion itself is made to fail
    // there.
    Out({"CreatePart", "DSK1:", "Scratch", "4"});
    // `call` is the storage manager call that is to fail, `args` the command that reaches it and
    // `expected` its complete output.
    struct Case {
        const char* call;
        std::vector<std::string> args;
        std::string expected;
    };
    // The same failed call is reported differently by each command: after GetStoreInfo fails,
    // RawWrite and RawRead print no result code, while CreatePart adds "returned 31". ListParts
    // words a failed OpenStore just as it does a store that does not exist.
    const std::vector<Case> cases = {
        {"GetStoreInfo",
         {"RawWrite", "DSK1:", "none", "1", "0"},
         "RawWrite\r\nGetStoreInfo FAILED\r\n"},
        {"GetStoreInfo", {"RawRead", "DSK1:", "none", "1", "0"}, "GetStoreInfo FAILED\r\n"},
        {"GetStoreInfo",
         {"CreatePart", "DSK1:", "New", "2"},
         "MyCreatePartition: Store: DSK1:, PartName: New, Size: 2\r\nGetStoreInfo FAILED\r\n"
         "\r\nCreatePartition returned 31\r\n\r\n"},
        {"CreatePartition",
         {"CreatePart", "DSK1:", "New", "2"},
         "MyCreatePartition: Store: DSK1:, PartName: New, Size: 2\r\n"
         "CreatePartition New FAILED: 31\r\n\r\nCreatePartition returned 31\r\n\r\n"},
        {"DeletePartition",
         {"DeletePart", "DSK1:", "Scratch"},
         "\r\nDeletePartition returned 31\r\n\r\n"},
        {"FormatStore", {"FormatStore", "DSK1:"}, "FormatStore Failed on DSK1:: 31\r\n"},
        {"OpenStore",
         {"ListParts", "DSK1:"},
         "\r\nCould not open drive DSK1:\r\n\r\n\r\n  No partitions on drive: DSK1:\r\n"},
        {"OpenPartition",
         {"RawWrite", "DSK1:", "Scratch", "1", "0"},
         "RawWrite\r\nRawWrite: OpenPartition: Scratch, FAILED\r\nRaw Write BPS: 0\r\n"
         "\r\nRawWrite returned 31\r\n\r\n"},
        {"FindFirstPartition",
         {"Mount", "DSK1:"},
         "Couldn't find the first partition to mount... EXISTING\r\n"},
    };
    for (const Case& c : cases) {
        // Each pass writes a profile with a single fault. The rows depend on the earlier faults
        // being gone: the CreatePartition row, for example, must get past GetStoreInfo, which
        // failed in the row before it.
        Profile(std::string("[[faults]]\ndevice = \"DSK1:\"\nrequest = \"") + c.call + "\"\n");
        EXPECT_EQ(Out(c.args), c.expected) << c.call << " " << c.args[0];
    }
}

// Follows one file through three creates. The first reports 0 because the file is new; the later
// ones report 183, already exists, which is what a successful create that replaces a file leaves
// as the last error. The size drops to 0 after such a create, so the file is emptied and not
// merely opened.
TEST_F(MessagesTest, OverWriteFindsItsFileAgainOnEachCreate) {
    // Puts a file into Customer so that the directory exists before the command is given its path.
    root_.WriteFile("fs/Customer/keep.txt", "x");
    std::string out = Out({"OverWrite", "\\Customer"});
    const char* lines[] = {
        "Create \\Customer\\OverWriteFile.txt and write 100,000 bytes\r\n",
        "File CreateFile ::GetLastError: 0\r\n",
        "    16000  \\Customer\\OverWriteFile.txt\r\n",
        "File CreateFile 2::GetLastError: 183\r\n",
        " File size after open   0  \\Customer\\OverWriteFile.txt\r\n",
        " File size via GetFileSize   0 \r\n",
        " File size after close   0 \r\n",
        "File CreateFile 3::GetLastError: 183\r\n",
        "    8000  \\Customer\\OverWriteFile.txt\r\n",
        "Bytes read FILE_FLAG_NO_BUFFERING was: 0, expected 0\r\n",
    };
    std::string expected;
    for (const char* line : lines) expected += line;
    // " File size after open" follows the third create too.
    expected.insert(expected.find("    8000"),
                    " File size after open   0  \\Customer\\OverWriteFile.txt\r\n");
    EXPECT_EQ(out, expected);
    // Exactly 8000 bytes of 'D' means that only the last write is left, with nothing of the 16000
    // bytes written first behind it.
    EXPECT_EQ(root_.ReadFile("fs/Customer/OverWriteFile.txt"), std::string(8000, 'D'));
    EXPECT_EQ(root_.ReadFile("fs/Customer/SmallFile.txt"), "");
}

}  // namespace
}  // namespace tembrak_test
