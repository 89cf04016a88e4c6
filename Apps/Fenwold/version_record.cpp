/*
 * Reads and writes a package version record held at the start of an MBR boot area the caller
 * supplies. Fields are reached by offset and memcpy, so the byte buffer needs no alignment. The
 * version text is cut to 63 characters when stored and when compared, so a longer version still
 * matches its own record.
 */
#include "version_record.h"

#include <cstddef>

BOOLEAN HasVersionSignature(const UINT8* bootArea) {
    UINT32 signature;
    memcpy(&signature, bootArea + offsetof(MbrVersionRecord, Signature), sizeof signature);
    return signature == MBR_VERSION_SIGNATURE;
}

VOID GetRecordedVersion(const UINT8* bootArea, CHAR8 out[MBR_VERSION_TEXT_SIZE]) {
    const CHAR8* text = (const CHAR8*)bootArea + offsetof(MbrVersionRecord, Version);
    // Stops at 63 even if the area has no terminator, so out[n] stays inside the buffer.
    UINTN n = 0;
    while (n < MBR_VERSION_TEXT_SIZE - 1 && text[n] != '\0') n++;
    memcpy(out, text, n);
    out[n] = '\0';
}

BOOLEAN RecordedVersionMatches(const UINT8* bootArea, const CHAR8* pakVersion) {
    CHAR8 recorded[MBR_VERSION_TEXT_SIZE];
    GetRecordedVersion(bootArea, recorded);
    return strncmp(recorded, pakVersion, MBR_VERSION_TEXT_SIZE - 1) == 0;
}

VOID FillVersionRecord(UINT8* bootArea, const CHAR8* pakVersion, UINT64 lastPartitionEndLba,
                       UINT64 superStartLba, UINT64 superEndLba) {
    MbrVersionRecord record;
    memcpy(&record, bootArea, sizeof record);
    record.Signature = MBR_VERSION_SIGNATURE;
    record.RecordVersion = MBR_VERSION_RECORD_VERSION;
    memset(record.Version, 0, sizeof record.Version);
    UINTN n = 0;
    while (n < MBR_VERSION_TEXT_SIZE - 1 && pakVersion[n] != '\0') n++;
    memcpy(record.Version, pakVersion, n);
    record.FreeStartLba = lastPartitionEndLba + 5;
    // Unsigned: a last partition that ends within a few blocks of the end
    // leaves no free space rather than a wrapped huge count.
    UINT64 span = superEndLba >= superStartLba ? superEndLba - superStartLba : 0;
    // With a last end of 1000, FreeStartLba is 1005; a span of 7999 then gives 7999 - 1005 - 4 =
    // 6990.
    record.FreeBlocks = span > record.FreeStartLba + 4 ? span - record.FreeStartLba - 4 : 0;
    record.Eight = 8;
    memcpy(bootArea, &record, sizeof record);
}
