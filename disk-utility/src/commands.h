// Handlers of Tembrak's command table: (command name as typed, argc, argv).
#pragma once

#include <cstdint>

#include "platform/types.h"

#define TEMBRAK_HANDLER(fn) int32_t fn(const WCHAR* name, int32_t argc, WCHAR** argv)

// Stores and partitions.
TEMBRAK_HANDLER(CmdListStores);
TEMBRAK_HANDLER(CmdListParts);
TEMBRAK_HANDLER(CmdMount);
TEMBRAK_HANDLER(CmdRemountPart);
TEMBRAK_HANDLER(CmdRenamePart);
TEMBRAK_HANDLER(CmdFormatStore);
TEMBRAK_HANDLER(CmdCreatePart);
TEMBRAK_HANDLER(CmdDeletePart);
TEMBRAK_HANDLER(CmdShowMount);

// Partition tables and boot sectors.
TEMBRAK_HANDLER(CmdReadOnly);
TEMBRAK_HANDLER(CmdBlankLabel);

// Raw block tests.
TEMBRAK_HANDLER(CmdRawPerformance);
TEMBRAK_HANDLER(CmdRawWrite);
TEMBRAK_HANDLER(CmdRawRead);
TEMBRAK_HANDLER(CmdRawIops);
TEMBRAK_HANDLER(CmdWriteall);
TEMBRAK_HANDLER(CmdNonSeq);
TEMBRAK_HANDLER(CmdOverWrite);

// Storage health reports.
TEMBRAK_HANDLER(CmdSmartData);
TEMBRAK_HANDLER(CmdGetHealth);
TEMBRAK_HANDLER(CmdSmartDrive);
TEMBRAK_HANDLER(CmdIdentifyDevice);

// UEFI variables.
TEMBRAK_HANDLER(CmdDiskVariables);
TEMBRAK_HANDLER(CmdDumpVariables);
TEMBRAK_HANDLER(CmdSetVariable);

// Secure storage requests.
TEMBRAK_HANDLER(CmdVekmar);

// File systems.
TEMBRAK_HANDLER(CmdFormatPart);
TEMBRAK_HANDLER(CmdScanPartition);
TEMBRAK_HANDLER(CmdFoskParts);

// File functional tests.
TEMBRAK_HANDLER(CmdFillPartition);
TEMBRAK_HANDLER(CmdCreateFiles);
TEMBRAK_HANDLER(CmdCopyFile);
TEMBRAK_HANDLER(CmdSecureErase);
TEMBRAK_HANDLER(CmdCompareTwoFiles);
TEMBRAK_HANDLER(CmdMultipleFiles);

// File write/read verification tests.
TEMBRAK_HANDLER(CmdRandWriteReadTest);
TEMBRAK_HANDLER(CmdSeqWriteReadTest);
TEMBRAK_HANDLER(CmdFileAccessTest);
TEMBRAK_HANDLER(CmdTimedTest);

// File attribute and alignment tests.
TEMBRAK_HANDLER(CmdFileCompare);
TEMBRAK_HANDLER(CmdOddFile);
TEMBRAK_HANDLER(CmdOddFileBuffers);

// Workload emulations.
TEMBRAK_HANDLER(CmdMonoPrint);
TEMBRAK_HANDLER(CmdMonoCopy);
TEMBRAK_HANDLER(CmdDebugTest);
TEMBRAK_HANDLER(CmdUIPerf);

// Storage performance tests.
TEMBRAK_HANDLER(CmdFilePerformance);
TEMBRAK_HANDLER(CmdFilePerf);
TEMBRAK_HANDLER(CmdIops);
TEMBRAK_HANDLER(CmdDelayPerformance);
TEMBRAK_HANDLER(CmdDirListPerf);

// Activity monitoring and access-pattern replay.
TEMBRAK_HANDLER(CmdFileSimulation);
TEMBRAK_HANDLER(CmdFSAccess);
TEMBRAK_HANDLER(CmdDiskUsage);
TEMBRAK_HANDLER(CmdDiskStats);
TEMBRAK_HANDLER(CmdDiskTimers);
TEMBRAK_HANDLER(CmdFileInfo);

// Disk power and device commands.
TEMBRAK_HANDLER(CmdPowerSave);
TEMBRAK_HANDLER(CmdSpinDownUp);
TEMBRAK_HANDLER(CmdEnableRWData);
TEMBRAK_HANDLER(CmdDumpPCIeInfo);
