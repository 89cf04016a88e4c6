/*
 * Measures speed and checks data of a store or partition with raw sector requests. Every test
 * opens the store through the store manager first; the speed tests then transfer on a partition or
 * store handle, while Writeall and NonSeqErrorRateTest open the device again as a file and
 * transfer there. Times are tick differences taken around the transfers. The two comparing tests
 * keep no copy of what they wrote: their read phase rebuilds the expected bytes. Handles and
 * buffers belong to the test that made them and are released on each of its return paths.
 */
#include "raw_tests.h"

#include <cstdlib>
#include <cstring>

#include "sectors.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/storemgr.h"

namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE; null is refused too, so one check serves
// store, partition and file handles.
bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

void Close(HANDLE h) {
    if (Valid(h)) CloseHandle(h);
}

// Bytes per second as (bytes / ms) x 1000. A transfer inside one tick counts
// as taking one millisecond, so a fast device never divides by zero.
LONGLONG Rate(ULONGLONG bytes, DWORD elapsedMs) {
    if (elapsedMs == 0) elapsedMs = 1;
    // The division comes first and drops its remainder, so the rate is a multiple of 1000:
    // 31,457,280 bytes in 7 ms give 4,493,897 x 1000.
    return static_cast<LONGLONG>(bytes / elapsedMs * 1000);
}

// The sector count a raw request can reach: its start is a 32-bit word.
ULONGLONG AddressableSectors(const STOREINFO& info) {
    // The cap also keeps `sectors - offset` in CutToStore within a DWORD.
    ULONGLONG n = static_cast<ULONGLONG>(info.snNumSectors);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n;
}

// Cuts [offset, offset + count) to end at the store's last sector. False, with
// a message, when the offset itself lies past the end.
bool CutToStore(const WCHAR* command, const STOREINFO& info, DWORD offset, DWORD* count) {
    ULONGLONG sectors = AddressableSectors(info);
    if (offset >= sectors) {
        wprintf(u"%s: offset %u is past the last sector of the store (%I64u sectors)\r\n", command,
                offset, static_cast<ULONGLONG>(info.snNumSectors));
        return false;
    }
    // The sum is taken in 64 bits, so a large count cannot wrap past the check. With 1000 sectors,
    // offset 990 and count 20 the sum is 1010 and the count becomes 10; offset 1000 has already
    // been refused.
    if (static_cast<ULONGLONG>(offset) + *count > sectors)
        *count = static_cast<DWORD>(sectors - offset);
    return true;
}

// A buffer of count sectors, zero-filled; null when it cannot be had (or its
// size does not fit a request's 32-bit length).
BYTE* SectorBuffer(DWORD count, DWORD* bytes) {
    // The product needs 64 bits: 8,388,608 sectors x 512 is 4 GiB, which would be 0 in a DWORD.
    // The largest count that passes the limit is 4,194,303.
    ULONGLONG size = static_cast<ULONGLONG>(count) * kSectorSize;
    if (size > 0x7FFFFFFFull) return nullptr;
    *bytes = static_cast<DWORD>(size);
    // A count of zero still gets one byte, so null means failure and nothing else. The caller
    // releases the buffer with free.
    return static_cast<BYTE*>(calloc(1, size ? size : 1));
}

bool QueryStore(HANDLE store, STOREINFO* info) {
    memset(info, 0, sizeof(*info));
    // The size must be set after the memset, which would clear it, and before the call that reads
    // it.
    info->cbSize = sizeof(*info);
    if (GetStoreInfo(store, info)) return true;
    wprintf(u"GetStoreInfo FAILED\r\n");
    return false;
}

HANDLE OpenStoreDevice(LPCWSTR store) {
    // Share mode 0 asks for exclusive access, and OPEN_EXISTING makes the call fail when the name
    // does not exist.
    return CreateFileW(store, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Times 100 passes of five 6 MiB transfers, all at sector 0 of the partition, and prints the
// slowest and fastest pass for reading and then for writing. The order matters: on 512-byte
// sectors the read half leaves the first 12,288 sectors in the buffer and the write half puts that
// data back, whereas writing first would send the zeros from calloc. A failed read ends the test
// before anything is written.
DWORD RawPerformance(LPCWSTR store, LPCWSTR partition) {
    constexpr DWORD kBufferBytes = 6u << 20;
    constexpr DWORD kSectors = kBufferBytes / kSectorSize;
    constexpr int kPasses = 100, kTransfers = 5;
    HANDLE h = OpenStore(store);
    if (!Valid(h)) return ERROR_INVALID_DRIVE;
    HANDLE part = OpenPartition(h, partition);
    if (!Valid(part)) {
        // Saved before Close, because closing the store handle may replace the thread's last
        // error.
        DWORD error = GetLastError();
        Close(h);
        return error;
    }
    // The test leaves the partition dismounted.
    DismountPartition(part);
    BYTE* buffer = static_cast<BYTE*>(calloc(1, kBufferBytes));
    DWORD result = buffer ? 0 : ERROR_OUTOFMEMORY;
    for (int write = 0; write < 2 && result == 0; ++write) {
        // The minimum starts from the first pass: a fixed start such as
        // 999,999,999 would stand as the minimum of a device faster than that.
        LONGLONG minBps = -1, maxBps = 0;
        for (int pass = 0; pass < kPasses && result == 0; ++pass) {
            // One clock reading covers all five transfers, so a pass is rated on 31,457,280 bytes
            // and the coarse tick weighs less.
            DWORD start = GetTickCount();
            for (int n = 0; n < kTransfers; ++n) {
                result = write ? WriteSectors(part, 0, kSectors, buffer, kBufferBytes)
                               : ReadSectors(part, 0, kSectors, buffer, kBufferBytes);
                if (result != 0) {
                    if (write)
                        wprintf(u"Write number: %d FAILED\r\n", n);
                    else
                        wprintf(u"Read number: %d FAILED", n);
                    break;
                }
            }
            // A pass that failed part way gives no rate, and the non-zero result also ends both
            // outer loops.
            if (result != 0) break;
            // The unsigned difference stays right when the tick counter wraps: from 4,294,967,290
            // to 4 is 10 ms.
            LONGLONG bps =
                Rate(static_cast<ULONGLONG>(kBufferBytes) * kTransfers, GetTickCount() - start);
            // A negative minimum marks that no pass has been rated yet; Rate returns no negative
            // value here, so the first pass always replaces it.
            if (minBps < 0 || bps < minBps) minBps = bps;
            if (bps > maxBps) maxBps = bps;
        }
        if (result == 0)
            wprintf(write ? u"Raw Write: MinBPS: %I64d, MaxBps: %I64d\r\n"
                          : u"Raw Read: MinBPS: %I64d, MaxBps: %I64d\r\n",
                    minBps, maxBps);
    }
    free(buffer);
    Close(part);
    Close(h);
    return result;
}

// Overwrites `count` sectors from `offset` with zeros, the content SectorBuffer gives, on the
// partition or on the store itself when `partition` is null. What those sectors held is lost.
DWORD RawWrite(LPCWSTR store, LPCWSTR partition, DWORD count, DWORD offset) {
    wprintf(u"RawWrite\r\n");
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"RawWrite: ERROR_INVALID_DRIVE\r\n");
        return ERROR_INVALID_DRIVE;
    }
    STOREINFO info;
    if (!QueryStore(h, &info)) {
        Close(h);
        return 0;
    }
    // The cut may lower `count`, so it has to come before the buffer is sized and the request is
    // built from it.
    if (!CutToStore(u"RawWrite", info, offset, &count)) {
        Close(h);
        return ERROR_INVALID_PARAMETER;
    }
    DWORD bytes = 0;
    BYTE* buffer = SectorBuffer(count, &bytes);
    if (buffer == nullptr) {
        wprintf(u"RawWrite: Out of memory\r\n");
        Close(h);
        return ERROR_OUTOFMEMORY;
    }
    DWORD result = 0;
    LONGLONG bps = 0;
    if (partition != nullptr) {
        HANDLE part = OpenPartition(h, partition);
        if (!Valid(part)) {
            result = GetLastError();
            wprintf(u"RawWrite: OpenPartition: %s, FAILED\r\n", partition);
        } else {
            // The partition is dismounted for the write, so that no mounted file system works on
            // it meanwhile. The outcome is kept because only a partition dismounted here is
            // mounted again, also after a failed write.
            bool dismounted = DismountPartition(part) != FALSE;
            // The clock starts after the dismount and is read before the mount, so the rate covers
            // the transfer alone.
            DWORD start = GetTickCount();
            result = WriteSectors(part, offset, count, buffer, bytes);
            bps = Rate(bytes, GetTickCount() - start);
            if (dismounted) MountPartition(part);
            if (result != 0) wprintf(u"Write FAILED\r\n");
            Close(part);
        }
    } else {
        DWORD start = GetTickCount();
        result = WriteSectors(h, offset, count, buffer, bytes);
        bps = Rate(bytes, GetTickCount() - start);
        wprintf(u"Raw Write: %d\r\n", result);
        if (result != 0) wprintf(u"Raw Write to store FAILED\r\n");
    }
    // The rate is still 0 here when the partition could not be opened.
    wprintf(u"Raw Write BPS: %I64u\r\n", bps);
    Close(h);
    free(buffer);
    return result;
}

// Reads `count` sectors in one request from the partition, or from the store when `partition` is
// null, and prints the rate. Only the store path goes on after a failed request, sector by sector,
// to find where the error lies.
DWORD RawRead(LPCWSTR store, LPCWSTR partition, DWORD count, DWORD offset, bool dump) {
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"RawRead: ERROR_INVALID_DRIVE\r\n");
        return ERROR_INVALID_DRIVE;
    }
    STOREINFO info;
    if (!QueryStore(h, &info)) {
        Close(h);
        return 0;
    }
    wprintf(u"numBlocksOnDisk: %ld, read to: %ld\r\n", static_cast<DWORD>(info.snNumSectors),
            offset + count);
    if (!CutToStore(u"RawRead", info, offset, &count)) {
        Close(h);
        return ERROR_INVALID_PARAMETER;
    }
    DWORD bytes = 0;
    BYTE* buffer = SectorBuffer(count, &bytes);
    if (buffer == nullptr) {
        Close(h);
        wprintf(u"RawRead: Out of memory\r\n");
        return ERROR_OUTOFMEMORY;
    }
    DWORD result = 0;
    DWORD start = GetTickCount();
    if (partition != nullptr) {
        HANDLE part = OpenPartition(h, partition);
        if (!Valid(part)) {
            // The error is read before Close and the message, as either may change it.
            result = GetLastError();
            Close(h);
            free(buffer);
            wprintf(u"RawRead: OpenPartition: %s, FAILED\r\n", partition);
            return result;
        }
        // Restarted so that the time spent opening the partition does not count.
        start = GetTickCount();
        result = ReadSectors(part, offset, count, buffer, bytes);
        Close(part);
    } else {
        result = ReadSectors(h, offset, count, buffer, bytes);
        if (result != 0) {
            wprintf(u"Read failed!!!, reading 1 block at a time, error: %d\r\n", result);
            // Cleared because the single reads now decide the outcome: if they all succeed, the
            // command returns 0 in spite of the failed large request. With offset 100 and the
            // third sector bad, the loop prints LBA 102 and stops there. The clock keeps running,
            // so the rate includes this search.
            result = 0;
            for (DWORD i = 0; i < count; ++i) {
                result = ReadSectors(h, static_cast<ULONGLONG>(offset) + i, 1, buffer, kSectorSize);
                if (result != 0) {
                    wprintf(u"Read failed at LBA: %ld\r\n", offset + i);
                    break;
                }
            }
        }
    }
    LONGLONG bps = Rate(bytes, GetTickCount() - start);
    if (result != 0) wprintf(u"Read Failed FAILED\r\n");
    // The dump needs the buffer, so it comes before the free.
    if (dump) HexDump(buffer, bytes);
    Close(h);
    free(buffer);
    wprintf(u"Raw Read BPS: %I64u\r\n", bps);
    return result;
}

float IopsRate(DWORD ios, DWORD elapsedMs) {
    // 5000 requests in 2500 ms are 2.5 seconds, which gives 2000 a second.
    float seconds = static_cast<float>(elapsedMs ? elapsedMs : 1) / 1000.0f;
    return static_cast<float>(ios) / seconds;
}

// Measures requests per second for transfer sizes from 512 bytes to 256 KiB, 5000 reads and then
// 5000 writes of each size, on consecutive ranges from sector 0. The writes all send what the last
// read left in the buffer, so they replace the partition's data over the whole range.
DWORD RawIops(LPCWSTR store, LPCWSTR partition) {
    constexpr DWORD kBufferBytes = 512u << 10;
    constexpr DWORD kIos = 5000;
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"RawIops: OpenStore %s FAILED\r\n", store);
        return ERROR_INVALID_DRIVE;
    }
    HANDLE part = OpenPartition(h, partition);
    if (!Valid(part)) {
        wprintf(u"RawIops: OpenPartition %s FAILED: %d\r\n", partition, GetLastError());
        Close(h);
        return 0;
    }
    // The test leaves the partition dismounted.
    DismountPartition(part);
    BYTE* raw = static_cast<BYTE*>(calloc(1, kBufferBytes));
    if (raw == nullptr) {
        wprintf(u"Low memory, FAILURE\n");
        Close(part);
        Close(h);
        return ERROR_OUTOFMEMORY;
    }
    // Alignment moves the start by at most 63 bytes, and the largest transfer takes half of the
    // buffer, so it still fits. `raw` must be kept, since free takes only the address calloc
    // returned.
    BYTE* buffer = static_cast<BYTE*>(AlignBuffer64(raw, kBufferBytes));
    bool failed = false;
    // The size doubles each round, ten sizes in all. The last one moves 512 sectors at a time and
    // so spans 2,560,000 sectors, or 1250 MiB.
    for (DWORD size = 512; size <= 262144 && !failed; size *= 2) {
        wprintf(u"Transfer Size is %d bytes\n", size);
        DWORD sectors = size / kSectorSize;
        for (int write = 0; write < 2 && !failed; ++write) {
            DWORD start = GetTickCount();
            for (DWORD n = 0; n < kIos; ++n) {
                // Request n starts where request n - 1 ended: at 4096 bytes, 8 sectors each,
                // request 3 starts at sector 24.
                ULONGLONG sector = static_cast<ULONGLONG>(n) * sectors;
                DWORD r = write ? WriteSectors(part, sector, sectors, buffer, size)
                                : ReadSectors(part, sector, sectors, buffer, size);
                if (r != 0) {
                    if (write)
                        wprintf(u"Write number: %d FAILED, %d\r\n", n, r);
                    else
                        wprintf(u"Read number: %d FAILED: %d", n, r);
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            // Taken before the printing below, so console output is not part of the measured time.
            DWORD elapsed = GetTickCount() - start;
            float iops = IopsRate(kIos, elapsed);
            wprintf(write ? u"Write IO's:   %d IOs in %d ms, IOPS: %f, %d\n"
                          : u"Read IO's:   %d IOs in %d ms, IOPS: %f, %d\n",
                    kIos, elapsed, static_cast<double>(iops), static_cast<DWORD>(iops));
        }
    }
    free(raw);
    Close(part);
    Close(h);
    return 0;
}

// Destroys the content of the store. All buffers are written before the first is read back, so a
// write that landed in another buffer's place shows up too, unless the two numbers differ by a
// multiple of 256 and share the same fill byte.
DWORD Writeall(LPCWSTR store, DWORD bufferSize) {
    DWORD perBuffer = bufferSize / kSectorSize;
    HANDLE h = OpenStore(store);
    if (!Valid(h)) {
        wprintf(u"OpenStore %s FAILED\r\n", store);
        return ERROR_INVALID_DRIVE;
    }
    STOREINFO info;
    if (!QueryStore(h, &info)) {
        Close(h);
        return 0;
    }
    // The count is not capped here; a range that passes the 32-bit start is refused by
    // TransferSectors, and that error ends the test.
    ULONGLONG sectors = static_cast<ULONGLONG>(info.snNumSectors);
    HANDLE dev = OpenStoreDevice(store);
    if (!Valid(dev)) {
        wprintf(u"File Create failed for %s, error: %d\r\n", store, GetLastError());
        Close(h);
        return ERROR_INVALID_DRIVE;
    }
    DWORD result = 0;
    BYTE* out = static_cast<BYTE*>(calloc(1, bufferSize));
    // Allocated only when the first buffer was, so the checks below can tell which one failed.
    // Either failure sets `result`, which keeps both loops from running, and free accepts the null
    // pointers.
    BYTE* in = out ? static_cast<BYTE*>(calloc(1, bufferSize)) : nullptr;
    if (out == nullptr) {
        wprintf(u"Allocation failedfor write buffer\r\n");
        result = ERROR_OUTOFMEMORY;
    } else if (in == nullptr) {
        wprintf(u"Allocation failed for read buffer\r\n");
        result = ERROR_OUTOFMEMORY;
    }
    // Only whole buffers are tested. For 1,000,000 sectors and 65,536 bytes, 128 sectors each,
    // that makes 7812 buffers, and the last 64 sectors stay untouched. The zero check avoids a
    // division by zero when the buffer is under one sector.
    ULONGLONG buffers = perBuffer ? sectors / perBuffer : 0;
    for (ULONGLONG i = 0; result == 0 && i < buffers; ++i) {
        ULONGLONG sector = i * perBuffer;
        memset(out, static_cast<int>(i % 256), bufferSize);
        if (i % 400 == 0)
            wprintf(u"\tWriting block number: %ld of %ld\r\n", static_cast<DWORD>(sector),
                    static_cast<DWORD>(sectors));
        result = WriteSectors(dev, sector, perBuffer, out, bufferSize);
        if (result != 0)
            wprintf(u"Write number: %d FAILED, %d\r\n", static_cast<DWORD>(sector), result);
    }
    for (ULONGLONG i = 0; result == 0 && i < buffers; ++i) {
        ULONGLONG sector = i * perBuffer;
        // Must be the same fill as in the write loop, as it is the only record of what was
        // written: buffer 300 holds the byte 44 in both.
        memset(out, static_cast<int>(i % 256), bufferSize);
        if (i % 100 == 0)
            wprintf(u"\tReading block number: %ld of %ld\r\n", static_cast<DWORD>(sector),
                    static_cast<DWORD>(sectors));
        result = ReadSectors(dev, sector, perBuffer, in, bufferSize);
        if (result != 0) {
            wprintf(u"Read number: %d FAILED, %d\r\n", static_cast<DWORD>(sector), result);
            break;
        }
        if (memcmp(out, in, bufferSize) != 0) {
            wprintf(u"Data compare ERROR, block %ld\r\n", static_cast<DWORD>(sector));
            break;
        }
    }
    free(in);
    free(out);
    Close(dev);
    Close(h);
    return result;
}

// Destroys the sectors it visits. It walks from the end of the store down to sector 0 in random
// steps, writes random runs to single sectors, then takes the same walk again to read and compare.
// Both phases depend on drawing the same numbers from rand in the same order.
DWORD NonSeqErrorRateTest(LPCWSTR store) {
    HANDLE h = OpenStore(store);
    if (!Valid(h)) return ERROR_INVALID_DRIVE;
    STOREINFO info;
    if (!QueryStore(h, &info)) {
        Close(h);
        return 0;
    }
    ULONGLONG sectors = static_cast<ULONGLONG>(info.snNumSectors);
    HANDLE dev = OpenStoreDevice(store);
    if (!Valid(dev)) {
        wprintf(u"File Create failed for %s, error: %d\r\n", store, GetLastError());
        Close(h);
        return ERROR_INVALID_DRIVE;
    }
    DWORD result = 0;
    bool mismatch = false;
    BYTE* out = static_cast<BYTE*>(calloc(1, kSectorSize));
    BYTE* in = out ? static_cast<BYTE*>(calloc(1, kSectorSize)) : nullptr;
    if (out == nullptr) {
        wprintf(u"Allocation failedfor write buffer\r\n");
        result = ERROR_OUTOFMEMORY;
    } else if (in == nullptr) {
        wprintf(u"Allocation failed for read buffer\r\n");
        result = ERROR_OUTOFMEMORY;
    }
    if (result == 0) wprintf(u"    Loop number: %d of %d\r\n", 1, 1);
    for (int phase = 0; phase < 2 && result == 0 && !mismatch; ++phase) {
        bool write = phase == 0;
        wprintf(u"\tStart Non Sequential Error Rate Test - %s phase.\r\n",
                write ? u"Write" : u"Read/Compare");
        // The same seed for both phases makes the second one repeat the steps and fill bytes of
        // the first. Without it the read phase would visit other sectors and expect other data.
        srand(0);
        ULONGLONG remaining = sectors;
        for (ULONGLONG tested = 0;; ++tested) {
            // Steps are 1 to 17 sectors, so the first block lies below the sector count. The last
            // step is cut to what remains: with 9 left, a step of 12 becomes 9 and the walk lands
            // on block 0.
            ULONGLONG step = static_cast<ULONGLONG>(rand() % 17 + 1);
            if (step >= remaining) step = remaining;
            remaining -= step;
            ULONGLONG block = remaining;
            if (tested % 100 == 0)
                wprintf(u"\tTesting block number: %ld\r\n", static_cast<DWORD>(block));
            if (write) {
                // Each round draws the step first and the fill second. The read branch keeps that
                // order, and an extra rand call in only one phase would put every later block out
                // of step.
                FillRandomRuns(out, kSectorSize);
                result = WriteSectors(dev, block, 1, out, kSectorSize);
            } else {
                result = ReadSectors(dev, block, 1, in, kSectorSize);
                if (result == 0) {
                    // Runs after a successful read only; a failed read leaves the loop, so the
                    // skipped draws have no later use.
                    FillRandomRuns(out, kSectorSize);
                    if (memcmp(out, in, kSectorSize) != 0) {
                        wprintf(u"Data compare ERROR, block %ld\r\n", static_cast<DWORD>(block));
                        mismatch = true;
                        break;
                    }
                }
            }
            if (result != 0) {
                wprintf(u"%s Failed, buffSize: %d, error: %d\r\n", write ? u"Write" : u"Read",
                        kSectorSize, result);
                wprintf(u"blockNum: %ld, bytesPerBlock: %ld\n", static_cast<DWORD>(block),
                        kSectorSize);
                break;
            }
            // Block 0 is always the last one tested, and this is the loop's only normal way out.
            if (block == 0) break;
        }
    }
    free(in);
    free(out);
    Close(dev);
    Close(h);
    if (result == 0 && !mismatch)
        wprintf(u"Non Sequential Error Rate Test PASSED.\r\n");
    else if (result != 0)
        wprintf(u"Non Sequential Error Rate Test FAILED.  Errno: %d\r\n", result);
    return result;
}
