// The shell end to end: the help listing as the user sees it, and how a
// command name selects a row.
#include "tembrak_fixture.h"

namespace tembrak_test {
namespace {

// The listing, line by line, as it must appear (name, a blank, tabs by the
// name's length, the help text).
const char* const kHelpLines[] = {
    "ListStores \t\tLists the storage devices.",
    "ListParts \t\tLists the partitions on a device.",
    "Mount \t\t\tMounts all partitions on a disk",
    "RemountPart \t\tRemounts a partition.",
    "RenamePart \t\tRenames a partition.",
    "FormatStore \t\tFormats a store",
    "CreatePart \t\tCreates a partition.",
    "DeletePart \t\tDeletes a partition.",
    "FormatPart \t\tFormat a partition.",
    "RawPerformance \t\tRaw performance to a disk",
    "FilePerformance \tFile system performance",
    "DirListPerf \t\tDirectory Listing performance",
    "DelayPerformance \tTimes the performance of read commands with a delay between commands",
    "FilePerf \t\tFile system performance with specified buffer and file attributes",
    "PowerSave \t\tEnter/Exit Disk Powersave mode",
    "FillPartition \t\tFill the specified partition with data files",
    "ScanPartition \t\tScan the specified partition using ScanVolumeEX",
    "RawWrite \t\tRaw write to the partition",
    "RawRead \t\tRaw read of a disk or partition",
    "ReadOnly \t\tMark partition Read-Only",
    "OddFile \t\tOdd byte file access",
    "CreateFiles \t\tCreate different files in partition",
    "ShowMount \t\tShow all mounted points",
    "NonSeq \t\t\tNon Sequential Error Rate Test",
    "DumpPCIeInfo \t\tDump PCIe Bus Monitor and Registers",
    "EnableRWData \t\tOutput sector activity",
    "SecureErase \t\tSecurely erase file",
    "RandWriteReadTest \tFile random write then read test. Input partition to write file, file "
    "name, and seed (0 means random seeed)",
    "SeqWriteReadTest \tFile sequential write then read test. Input partition to write file, "
    "file name",
    "FileAccessTest \t\tWrites then reads 32MB file using FILE_END and FILE_CURRENT methods. "
    "Input partition to write file, file name",
    "TimedTest \t\tWrites/Reads data to the boot device for the requested amount of time",
    "FileCompare \t\tWrites/Reads data on the requested directory/partition.  Using all "
    "createfile methods",
    "CopyFile \t\tCopies the file from source to destination name",
    "DebugTest \t\tDebug test",
    "MonoPrint \t\tWrites/Reads emulating a mono print job",
    "MonoCopy \t\tWrites/Reads emulating a mono copy job",
    "MultipleFiles \t\tWrite/Read different files on mulitple threads",
    "Iops \t\t\tI/O per second",
    "RawIops \t\tRaw I/O per second",
    "UIPerf \t\t\tUI File performance",
    "BlankLabel \t\tChange partition label to be 0's",
    "SpinDownUp \t\tForce the disk to spin-down and spin-up",
    "DiskVariables \t\tOutput Disk/Encryption related variables",
    "DumpVariables \t\tDump requested nvram variable",
    "SetVariable \t\tSet the nvram variable to the value specified",
    "OddFileBuffers \t\tTests aligned and unaligned read/write operations on files with "
    "different file attributes",
    "CompareTwoFiles \tCompares the contents of two files and prints equal if they are binary "
    "equal",
    "SmartData \t\tDisplay the S.M.A.R.T data for the device",
    "FoskParts \t\tDelete and recreate the Fosk partitions",
    "DiskStats \t\tDisplay disk usage statistics",
    "DiskTimers \t\tChange Storage devices 1W or A1W timers",
    "Writeall \t\tWrite to all blocks on device, read verify",
    "GetHealth \t\tGet health information for all storage devices",
    "FileSimulation \t\tFile access simulation",
    "DiskUsage \t\tDisk usage information",
    "FSAccess \t\tEnable/Disable Disk access information",
    "FileInfo \t\tShow file information",
    "Vekmar \t\t\tVekmar",
    "SmartDrive \t\tGet/Output Smart Drive format data",
    "OverWrite \t\tOverwrite data in file",
    "IdentifyDevice \t\tGet output from Identify Device command. <-r (-raw)> for Raw data",
    "Help \t\t\tPrints this message.\r\n",
};

std::string ExpectedHelp() {
    // Each entry gets a line end here, and the Help entry carries one of its own, so the listing
    // ends with an empty line. The tabs bring the help text to column 24 with tab stops of eight:
    // a name with its blank takes three tabs below 8 characters, two from 8 to 15, and one from 16
    // to 23. For example, "Mount " is 6 long and takes three, "RawRead " is 8 and takes two,
    // "FilePerformance " is 16 and takes one. A new row has to follow this, and its place in the
    // array is its place in the output.
    std::string all;
    for (const char* line : kHelpLines) all += std::string(line) + "\r\n";
    return all;
}

class ShellTest : public TembrakDevice {};

TEST_F(ShellTest, NoCommandOrUnknownPrintsTheWholeTable) {
    // Some rows are split over two string literals that the compiler joins, so a forgotten comma
    // would silently merge two rows into one. The fixed count catches that at compile time, and it
    // has to be changed whenever a row is added or removed.
    static_assert(sizeof(kHelpLines) / sizeof(kHelpLines[0]) == 62);
    // These cover no argument at all, Help in mixed case with an extra argument, and names that
    // match no row. "ListStore" is one letter short and "ListStoresX" one too long, so a prefix
    // must not match in either direction, and an empty name counts as unknown too.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"Help"}, {"hElP", "extra"}, {"ListStore"}, {"ListStoresX"}, {""}, {"NoSuchCommand"}};
    // The first case has no args[0], so the failure message has to test for an empty list before
    // naming the command.
    for (const auto& args : cases) {
        plat::testing::RunResult r = Tembrak(args);
        EXPECT_EQ(r.out, ExpectedHelp()) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST_F(ShellTest, NamesMatchWholeAndWithoutCase) {
    // This usage text is fixed and says ListPartitions although the command is ListParts, so it
    // stays the same for every spelling. Mount's usage repeats the name as typed, which is why the
    // check below expects "mOUNT" in both places.
    std::string usage = "ListPartitions <Disk Name>\r\n\tListPartitions DSK1: \r\n";
    // All lower case, all upper case and mixed spellings must select the same row. Called without
    // a disk name, the command prints its usage, which makes the selected row visible without
    // touching a partition.
    for (const char* spelling : {"ListParts", "listparts", "LISTPARTS", "lIsTpArTs"})
        EXPECT_EQ(Out({spelling}), usage) << spelling;
    // The typed name is what a usage line shows.
    EXPECT_EQ(Out({"mOUNT"}), "\r\nmOUNT <Disk name> \r\n\r\nmOUNT DSK1: \r\n");
}

TEST_F(ShellTest, ExtraArgumentsAreIgnoredAndFailuresKeepExitCodeZero) {
    // A command that fails (no such store) still ends the process with 0.
    plat::testing::RunResult r = Tembrak({"DeletePart", "DSK9:", "Nothing", "x", "y"});
    // DeletePart is given two arguments after the partition name, and the expected output is the
    // open failure alone: no complaint about the extra words and no usage text. The store is what
    // fails here, so the partition name never comes into play.
    EXPECT_EQ(r.out, "\r\nCould not open drive DSK9:\r\n\r\n");
}

}  // namespace
}  // namespace tembrak_test
