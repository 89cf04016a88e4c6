// Start-up of the server's memory areas from the memory broker's pool.
#include "svr_memory.h"

#include "platform/ce.h"
#include "platform/membroker.h"
#include "svr_log.h"

BYTE* svrPoolBase;
DWORD svrPoolGranted;
BYTE* svrMallocContigPtr;
DWORD svrMallocContigPtrPhy;
BYTE* svrMallocContigEnd;
BYTE* svrMallocTablePtr;
DWORD svrMallocTablePtrPhy;
BYTE* svrMallocTableEnd;

// Asks the memory broker for the pool and splits it: the contiguous area starts at the base, the
// table area kSvrContigSize bytes above it. Returns 0 with a pool and 1 without one.
int svrGenConfigMemory() {
    const char* fn = "svrGenConfigMemory";
    // Until a pool is granted both areas are empty.
    svrPoolBase = svrMallocContigPtr = svrMallocContigEnd = nullptr;
    svrMallocTablePtr = svrMallocTableEnd = nullptr;
    svrPoolGranted = svrMallocContigPtrPhy = svrMallocTablePtrPhy = 0;
    HANDLE broker =
        CreateFileW(u"MEM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (broker == INVALID_HANDLE_VALUE) {
        svrLog(0, fn, "svrMallocTable(): CreateFile for membroker failed\n");
        return 1;
    }

    // One record serves both calls below. No output buffer is passed, so the broker's answer is
    // read back from this same record.
    MemBrokerRequest request = {};
    request.poolId = MEMBROKER_POOL_OWN;
    request.poolSize = kSvrPoolSize;
    // A refused size is only logged; the buffer is still requested, and the size the record then
    // holds decides the limits.
    if (!DeviceIoControl(broker, IOCTL_SET_POOL_SIZE, &request, sizeof(request), nullptr, 0,
                         nullptr, nullptr))
        svrLog(1, fn, "Error: Not able to set pool size, error code = %d\n", (int)GetLastError());

    // A call that succeeds but leaves the address at 0 counts as no buffer.
    bool gotBuffer = DeviceIoControl(broker, IOCTL_GET_MEMORY_BUFFER, &request, sizeof(request),
                                     nullptr, 0, nullptr, nullptr) &&
                     request.bufferAddress != 0;
    // Clearing all three fields makes the arithmetic below produce two empty areas instead of
    // using leftovers, such as the requested size.
    if (!gotBuffer) {
        request.bufferAddress = 0;
        request.physBase = 0;
        request.poolSize = 0;
    }

    WCHAR line[64];
    swprintf(line, 64, u"P:  %08X\n", request.physBase);
    OutputDebugStringW(line);
    swprintf(line, 64, u"V:  %08X\n", request.bufferAddress);
    OutputDebugStringW(line);
    swprintf(line, 64, u"S:  %08X\n", request.poolSize);
    OutputDebugStringW(line);
    svrLog(0, fn, "P:  %08X\n", request.physBase);
    svrLog(0, fn, "V:  %08X\n", request.bufferAddress);
    svrLog(0, fn, "S:  %08X\n", request.poolSize);

    // The areas never reach past what the broker granted: a short grant
    // shrinks the table area first, then the contiguous one.
    // (Address arithmetic in integers: with no pool the base is 0.)
    const uintptr_t base = request.bufferAddress;
    const DWORD granted = request.poolSize;
    const DWORD contigBytes = granted < kSvrContigSize ? granted : kSvrContigSize;
    // Never below kSvrContigSize, so the table area's end cannot fall before its start. With a
    // grant of half kSvrContigSize, the contiguous area gets that half, and the table area starts
    // and ends at kSvrContigSize, which makes it empty.
    const DWORD tableEnd = granted > kSvrContigSize ? granted : kSvrContigSize;
    svrMallocContigPtr = reinterpret_cast<BYTE*>(base);
    svrMallocContigPtrPhy = request.physBase;
    svrMallocContigEnd = reinterpret_cast<BYTE*>(base + contigBytes);
    // Without a pool this pointer equals kSvrContigSize, not null, so emptiness has to be judged
    // by end minus cursor and not by a null test.
    svrMallocTablePtr = reinterpret_cast<BYTE*>(base + kSvrContigSize);
    svrMallocTablePtrPhy = request.physBase + kSvrContigSize;
    svrMallocTableEnd = reinterpret_cast<BYTE*>(base + tableEnd);
    BYTE* buffer = svrMallocContigPtr;
    svrPoolBase = buffer;
    svrPoolGranted = granted;

    svrLog(3, fn, " Allocated svrMallocContigPtr[0x%p] = %d bytes\n", buffer, (int)kSvrContigSize);
    CloseHandle(broker);  // the pool stays granted for the life of the process
    svrLog(1, fn, "     svrMallocContigPtr    - 0x%.8X\n", (DWORD)(uintptr_t)svrMallocContigPtr);
    svrLog(1, fn, "     svrMallocContigPtrPhy - 0x%.8X\n", svrMallocContigPtrPhy);
    svrLog(1, fn, "     svrMallocTablePtr    - 0x%.8X\n", (DWORD)(uintptr_t)svrMallocTablePtr);
    svrLog(1, fn, "     svrMallocTablePtrPhy - 0x%.8X\n", svrMallocTablePtrPhy);
    return gotBuffer ? 0 : 1;
}
