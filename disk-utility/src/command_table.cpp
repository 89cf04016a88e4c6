// Tembrak's command table, in the order Help lists it.
#include "commands.h"
#include "print_line.h"
#include "shell/command_shell.h"

#include "platform/errors.h"

extern const CommandEntry CommandTable[] = {
    {u"ListStores", CmdListStores, u"Lists the storage devices."},
    {u"ListParts", CmdListParts, u"Lists the partitions on a device."},
    {u"Mount", CmdMount, u"Mounts all partitions on a disk"},
    {u"RemountPart", CmdRemountPart, u"Remounts a partition."},
    {u"RenamePart", CmdRenamePart, u"Renames a partition."},
    {u"FormatStore", CmdFormatStore, u"Formats a store"},
    {u"CreatePart", CmdCreatePart, u"Creates a partition."},
    {u"DeletePart", CmdDeletePart, u"Deletes a partition."},
    {u"FormatPart", CmdFormatPart, u"Format a partition."},
    {u"RawPerformance", CmdRawPerformance, u"Raw performance to a disk"},
    {u"FilePerformance", CmdFilePerformance, u"File system performance"},
    {u"DirListPerf", CmdDirListPerf, u"Directory Listing performance"},
    {u"DelayPerformance", CmdDelayPerformance,
     u"Times the performance of read commands with a delay between commands"},
    {u"FilePerf", CmdFilePerf,
     u"File system performance with specified buffer and file attributes"},
    {u"PowerSave", CmdPowerSave, u"Enter/Exit Disk Powersave mode"},
    {u"FillPartition", CmdFillPartition, u"Fill the specified partition with data files"},
    {u"ScanPartition", CmdScanPartition, u"Scan the specified partition using ScanVolumeEX"},
    {u"RawWrite", CmdRawWrite, u"Raw write to the partition"},
    {u"RawRead", CmdRawRead, u"Raw read of a disk or partition"},
    {u"ReadOnly", CmdReadOnly, u"Mark partition Read-Only"},
    {u"OddFile", CmdOddFile, u"Odd byte file access"},
    {u"CreateFiles", CmdCreateFiles, u"Create different files in partition"},
    {u"ShowMount", CmdShowMount, u"Show all mounted points"},
    {u"NonSeq", CmdNonSeq, u"Non Sequential Error Rate Test"},
    {u"DumpPCIeInfo", CmdDumpPCIeInfo, u"Dump PCIe Bus Monitor and Registers"},
    {u"EnableRWData", CmdEnableRWData, u"Output sector activity"},
    {u"SecureErase", CmdSecureErase, u"Securely erase file"},
    {u"RandWriteReadTest", CmdRandWriteReadTest,
     u"File random write then read test. Input partition to write file, file name, and seed "
     u"(0 means random seeed)"},
    {u"SeqWriteReadTest", CmdSeqWriteReadTest,
     u"File sequential write then read test. Input partition to write file, file name"},
    {u"FileAccessTest", CmdFileAccessTest,
     u"Writes then reads 32MB file using FILE_END and FILE_CURRENT methods. Input partition to "
     u"write file, file name"},
    {u"TimedTest", CmdTimedTest,
     u"Writes/Reads data to the boot device for the requested amount of time"},
    {u"FileCompare", CmdFileCompare,
     u"Writes/Reads data on the requested directory/partition.  Using all createfile methods"},
    {u"CopyFile", CmdCopyFile, u"Copies the file from source to destination name"},
    {u"DebugTest", CmdDebugTest, u"Debug test"},
    {u"MonoPrint", CmdMonoPrint, u"Writes/Reads emulating a mono print job"},
    {u"MonoCopy", CmdMonoCopy, u"Writes/Reads emulating a mono copy job"},
    {u"MultipleFiles", CmdMultipleFiles, u"Write/Read different files on mulitple threads"},
    {u"Iops", CmdIops, u"I/O per second"},
    {u"RawIops", CmdRawIops, u"Raw I/O per second"},
    {u"UIPerf", CmdUIPerf, u"UI File performance"},
    {u"BlankLabel", CmdBlankLabel, u"Change partition label to be 0's"},
    {u"SpinDownUp", CmdSpinDownUp, u"Force the disk to spin-down and spin-up"},
    {u"DiskVariables", CmdDiskVariables, u"Output Disk/Encryption related variables"},
    {u"DumpVariables", CmdDumpVariables, u"Dump requested nvram variable"},
    {u"SetVariable", CmdSetVariable, u"Set the nvram variable to the value specified"},
    {u"OddFileBuffers", CmdOddFileBuffers,
     u"Tests aligned and unaligned read/write operations on files with different file "
     u"attributes"},
    {u"CompareTwoFiles", CmdCompareTwoFiles,
     u"Compares the contents of two files and prints equal if they are binary equal"},
    {u"SmartData", CmdSmartData, u"Display the S.M.A.R.T data for the device"},
    {u"FoskParts", CmdFoskParts, u"Delete and recreate the Fosk partitions"},
    {u"DiskStats", CmdDiskStats, u"Display disk usage statistics"},
    {u"DiskTimers", CmdDiskTimers, u"Change Storage devices 1W or A1W timers"},
    {u"Writeall", CmdWriteall, u"Write to all blocks on device, read verify"},
    {u"GetHealth", CmdGetHealth, u"Get health information for all storage devices"},
    {u"FileSimulation", CmdFileSimulation, u"File access simulation"},
    {u"DiskUsage", CmdDiskUsage, u"Disk usage information"},
    {u"FSAccess", CmdFSAccess, u"Enable/Disable Disk access information"},
    {u"FileInfo", CmdFileInfo, u"Show file information"},
    {u"Vekmar", CmdVekmar, u"Vekmar"},
    {u"SmartDrive", CmdSmartDrive, u"Get/Output Smart Drive format data"},
    {u"OverWrite", CmdOverWrite, u"Overwrite data in file"},
    {u"IdentifyDevice", CmdIdentifyDevice,
     u"Get output from Identify Device command. <-r (-raw)> for Raw data"},
    {u"Help", Help, u"Prints this message.\r\n"},
};
// A declaration of the array without its bound carries no size, so code outside this file needs
// the count as a separate symbol. It is worked out from the array itself and follows the rows by
// itself.
extern const int32_t CommandTableCount = sizeof(CommandTable) / sizeof(CommandTable[0]);
// Stops the build when a row is added or dropped without changing 62 here, so a row lost in an
// edit or a merge is noticed. It checks the number only, not the order, the names or the handlers.
static_assert(sizeof(CommandTable) / sizeof(CommandTable[0]) == 62);

// The format must take two strings, the name first and the help text second. PrintLine prints
// nothing when the finished line passes 255 characters, and its result is dropped here, so an
// overlong help text would vanish from the list without a message. The longest text in the table
// has 109 characters, which leaves room for the name and padding.
void PrintHelpLine(const WCHAR* format, const WCHAR* name, const WCHAR* help) {
    PrintLine(format, name, help);
}
