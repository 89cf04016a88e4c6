// The file-system commands: FormatPart, ScanPartition, FoskParts.
#include "commands.h"
#include "file_systems.h"
#include "print_line.h"

#include "platform/errors.h"
#include "platform/wstr.h"

TEMBRAK_HANDLER(CmdFormatPart) {
    if (argc < 6) {
        PrintLine(u"FormatPart <Disk Name>  <Part Name>  <Format Type exfat/fat> <Cluster Size in "
                  u"KB>\r\n");
        PrintLine(u"\tFormatPart DSK1: Customer exfat 16\r\n");
        return 0;
    }
    DWORD kind = _wcsicmp(_wcslwr(argv[4]), u"exfat") == 0 ? kFormatExFat : kFormatFat;
    DWORD cluster = static_cast<DWORD>(wcstoul(argv[5], nullptr, 10)) * 1024;
    return ReportWorkerResult(u"\r\nFormatPartition returned %d\r\n\r\n", argv[2],
                              FormatPartition(argv[2], argv[3], cluster, kind));
}

TEMBRAK_HANDLER(CmdScanPartition) {
    LPCWSTR store = u"DSK1:";
    LPCWSTR partition = u"core";
    if (argc >= 4) {
        store = argv[2];
        partition = argv[3];
    }
    DWORD result = ScanPartition(store, partition);
    return ReportResult(u"\r\nCould not open Partition %s\r\n\r\n",
                        u"\r\nScanPartition returned %d\r\n\r\n", store, result);
}

TEMBRAK_HANDLER(CmdFoskParts) {
    if (argc < 3) {
        PrintLine(u"FoskParts <Disk Name>\r\n");
        PrintLine(u"\tFoskParts DSK1: \r\n");
        return 0;
    }
    return static_cast<int32_t>(FoskPartitions(argv[2]));
}
