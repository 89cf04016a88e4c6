// Hollet's command table, in the order Help lists it.
#include "hollet.h"
#include "shell/command_shell.h"

#include "platform/output.h"

extern const CommandEntry CommandTable[] = {
    {u"FWVersion", CmdFWVersion, u"Get the Vekmar FW Version"},
    {u"FWUpgrade", CmdFWUpgrade, u"Perform a FW Upgrade "},
    {u"FWVersionEx", CmdFWVersionEx, u"Get the Vekmar FW Version for requested name"},
    {u"FWUpgradeEx", CmdFWUpgradeEx, u"Perform a FW Upgrade for requested name"},
    {u"FWComplete", CmdSingleRequest, u"Send Firmware Upgrades complete command"},
    {u"UpgradeProgress", CmdUpgradeProgress, u"Display UpgradeProgress"},
    {u"FSSpace", CmdFSSpace, u"Display Vekmar FS Free space and Capacity"},
    {u"EraseMode", CmdEraseMode, u"Set the Vekmar Erase mode"},
    {u"CustomerErase", CmdCustomerErase, u"Erase Customer Data with erase mode"},
    {u"NormalErase", CmdSingleRequest, u"Erase disk with Normal erase"},
    {u"EnhancedErase", CmdSingleRequest, u"Erase disk with Enhanced erase"},
    {u"EraseProgress", CmdEraseProgress, u"Get Erase Progress"},
    {u"SmartData", CmdSmartData, u"Display the S.M.A.R.T. data"},
    {u"SmartStatus", CmdSingleRequest, u"Report the S.M.A.R.T Status"},
    {u"StorageStatus", CmdSingleRequest, u"Report the Storage Status"},
    {u"LockStatus", CmdSingleRequest, u"Report the Disk Lock Status"},
    {u"SelfTest", CmdSelfTest, u"Run the Short/Long self test"},
    {u"Identify", CmdIdentify, u"Get Disk Identify data"},
    {u"LockDisk", CmdSingleRequest, u"Send Lock disk enabled"},
    {u"ChangePwd", CmdChangePwd, u"Send Change disk Password"},
    {u"FSCK", CmdSingleRequest, u"FSCK vekmar disk"},
    {u"TotalRAM", CmdSingleRequest, u"Display Vekmar physical RAM available"},
    {u"TotalHdd", CmdSingleRequest, u"Display Vekmar engine HDD capacity"},
    {u"Ping", CmdSingleRequest, u"Send Ping command to vekmar"},
    {u"CrashHandler", CmdCrashHandler, u"Wait for crash to occur, output crash info"},
    {u"BBLogSingle", CmdBBLogSingle, u"Send single log message to Black Box"},
    {u"BBLog1K", CmdBBLog1K, u"Force Black Box log overload w/ 1K messages"},
    {u"BBLogBlocking", CmdBBLogBlocking, u"Use old-style blocking IOCTL instead of queue"},
    {u"Help", Help, u"Prints this message.\r\n"},
};
extern const int32_t CommandTableCount = sizeof(CommandTable) / sizeof(CommandTable[0]);
static_assert(sizeof(CommandTable) / sizeof(CommandTable[0]) == 29);

void PrintHelpLine(const WCHAR* format, const WCHAR* name, const WCHAR* help) {
    wprintf(format, name, help);
}
