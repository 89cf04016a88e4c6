// The raw test commands: argument checks, the worker, its result as a line.
#include "commands.h"
#include "print_line.h"
#include "raw_tests.h"
#include "sectors.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

// "none", in any case, in place of a partition means the whole store.
LPCWSTR PartitionOrNone(LPCWSTR arg) { return _wcsicmp(arg, u"none") == 0 ? nullptr : arg; }

// Block counts and offsets, which are never negative.
bool ParseBlocks(LPCWSTR countArg, LPCWSTR offsetArg, DWORD* count, DWORD* offset) {
    // Base 10 keeps a leading zero from meaning octal. Text without leading digits gives 0, and a
    // value out of range is held at the limit of long, so neither is refused here.
    long c = wcstol(countArg, nullptr, 10);
    long o = wcstol(offsetArg, nullptr, 10);
    // Tested while the values are still signed: after the cast, -1 would be 4,294,967,295 and look
    // like a very large count.
    if (c < 0 || o < 0) {
        PrintLine(u"\r\nBlock counts and offsets cannot be negative: %s %s\r\n\r\n", countArg,
                  offsetArg);
        return false;
    }
    *count = static_cast<DWORD>(c);
    *offset = static_cast<DWORD>(o);
    return true;
}

}  // namespace

// Too few arguments print the usage and return 0, so asking for help is not an error. The
// partition goes to the worker as typed; "none" has no special meaning here.
TEMBRAK_HANDLER(CmdRawPerformance) {
    if (argc < 4) {
        PrintLine(u"%s <disk name> <path to partition>\r\n", name);
        PrintLine(u"%s DSK1: \\Customer \r\n", name);
        return 0;
    }
    return ReportWorkerResult(u"\r\nRawPerformance returned %d\r\n\r\n", argv[2],
                              RawPerformance(argv[2], argv[3]));
}

// A failed transfer or partition open is printed by RawIops itself and still gives 0, so the
// result line appears only when memory runs out.
TEMBRAK_HANDLER(CmdRawIops) {
    if (argc < 4) {
        PrintLine(u"%s <disk name> <path to partition>\r\n", name);
        PrintLine(u"%s DSK1: \\Customer \r\n", name);
        return 0;
    }
    return ReportWorkerResult(u"\r\nRawIops returned %d\r\n\r\n", argv[2],
                              RawIops(argv[2], argv[3]));
}

TEMBRAK_HANDLER(CmdRawWrite) {
    if (argc < 6) {
        PrintLine(
            u"\r\n%s <disk name> <Partition Name/none> <num blocks to write> <Offset in "
            u"blocks>\r\n",
            name);
        return 0;
    }
    DWORD count, offset;
    // ParseBlocks sets count and offset only when it returns true, so the early return keeps unset
    // values from the worker.
    if (!ParseBlocks(argv[4], argv[5], &count, &offset)) return ERROR_INVALID_PARAMETER;
    return ReportWorkerResult(u"\r\nRawWrite returned %d\r\n\r\n", argv[2],
                              RawWrite(argv[2], PartitionOrNone(argv[3]), count, offset));
}

TEMBRAK_HANDLER(CmdRawRead) {
    if (argc < 6) {
        PrintLine(
            u"\r\n%s <disk name> <Partition Name/none> <num blocks to read> <Offset in "
            u"blocks>\r\n",
            name);
        PrintLine(u"\t%s DSK1: PREBOOT 5 0\r\n", name);
        return 0;
    }
    DWORD count, offset;
    if (!ParseBlocks(argv[4], argv[5], &count, &offset)) return ERROR_INVALID_PARAMETER;
    // The last argument asks for a hex dump of what was read, so a large count makes a long
    // listing.
    return ReportWorkerResult(u"\r\nRaw Read returned %d\r\n\r\n", argv[2],
                              RawRead(argv[2], PartitionOrNone(argv[3]), count, offset, true));
}

TEMBRAK_HANDLER(CmdWriteall) {
    if (argc < 4) {
        PrintLine(u"%s <disk name> <path to partition> [buffer size]\r\n", name);
        PrintLine(u"%s DSK1: \\Customer \r\n", name);
        PrintLine(u"%s DSK1: \\Customer 4096\r\n", name);
        return 0;
    }
    // The default must not fall below one sector, because the message below reads argv[4], which
    // exists only when a size was given.
    long size = argc > 4 ? wcstol(argv[4], nullptr, 10) : 4096;
    // The cast keeps the comparison signed; compared as unsigned, a negative size would pass as a
    // huge one.
    if (size < static_cast<long>(kSectorSize)) {
        PrintLine(u"\r\nBuffer size %s is below one sector (%d bytes)\r\n\r\n", argv[4],
                  kSectorSize);
        return ERROR_INVALID_PARAMETER;
    }
    // Every sector of the store is written, the partition table included, so
    // no partition of it may stay mounted over the test.
    HANDLE store = OpenStore(argv[2]);
    // A store that cannot be opened is passed over here without a message, because Writeall opens
    // it again and its result is reported.
    if (store != INVALID_HANDLE_VALUE && store != nullptr) {
        DismountStore(store);
        CloseHandle(store);
    }
    return ReportWorkerResult(u"\r\nWriteall returned %d\r\n\r\n", argv[2],
                              Writeall(argv[2], static_cast<DWORD>(size)));
}

// A data mismatch is printed by the worker and returns 0, so the result line here stands for open,
// memory and transfer errors.
TEMBRAK_HANDLER(CmdNonSeq) {
    if (argc < 3) {
        PrintLine(u"\r\n%s <Disk name> \r\n", name);
        PrintLine(u"\r\n%s DSK1: \r\n", name);
        return 0;
    }
    return ReportWorkerResult(u"\r\nNonSeq returned %d\r\n\r\n", argv[2],
                              NonSeqErrorRateTest(argv[2]));
}
