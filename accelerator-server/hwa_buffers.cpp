// The nineteen test buffers, carved once from the memory broker's pool, and
// the replies that send from them.
#include "hwa_server.h"
#include "platform/ce.h"

SvrStatics svrStatics;

namespace {

const WCHAR* const kBufferNames[kHwaBufferCount] = {
    u"src0Ptr", u"src1Ptr", u"src2Ptr", u"src3Ptr",        u"src4Ptr",   u"dstTPtr", u"dstCPtr",
    u"cdsPtr",  u"srcTPtr", u"vdpTPtr", u"srcCPtr",        u"vdpCPtr",   u"dst0Ptr", u"dst1Ptr",
    u"dst2Ptr", u"dst3Ptr", u"dst4Ptr", u"vdpMaskDataPtr", u"vdpMaskPtr"};

// The order freeBuffers names them in.
const HwaBuffer kFreeOrder[kHwaBufferCount] = {
    kSrc0, kSrc1, kSrc2,        kSrc3,    kSrc4, kDstC, kDstT, kCds,  kSrcT, kSrcC,
    kVdpT, kVdpC, kVdpMaskData, kVdpMask, kDst0, kDst1, kDst2, kDst3, kDst4};

HANDLE s_broker = INVALID_HANDLE_VALUE;  // stays open: the pool is never given back

void logAndDebug(const WCHAR* function, const WCHAR* format, uint32_t a, uint32_t b) {
    WCHAR line[128];
    _snwprintf(line, 128, format, a, b);
    hwaLog(0, kHwaTrace, 0, function, u"%s", line);
    OutputDebugStringW(line);
}

}  // namespace

uint32_t hwaAddr(HwaBuffer b) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(svrStatics.buffer[b]));
}

HwaBuffer hwaBufferAt(uint32_t address) {
    for (int i = 0; i < kHwaBufferCount; i++) {
        const uint32_t start = hwaAddr(static_cast<HwaBuffer>(i));
        if (start != 0 && address >= start && address - start < kHwaBufferBytes)
            return static_cast<HwaBuffer>(i);
    }
    return kHwaBufferCount;
}

uint32_t hwaRoomAt(uint32_t address) {
    HwaBuffer b = hwaBufferAt(address);
    return b == kHwaBufferCount ? 0 : hwaAddr(b) + kHwaBufferBytes - address;
}

int hwaSendFromBuffer(uint32_t id, uint32_t address, int32_t length, const WCHAR* function) {
    uint32_t bytes = length < 0 ? 0 : static_cast<uint32_t>(length);
    const uint32_t room = hwaRoomAt(address);
    if (bytes > room) {
        hwaLog(0, kHwaError, kHwaErrorCode, function,
               u"ERROR: reply %u: %u bytes at 0x%08X do not fit the test buffers; %u sent\n", id,
               bytes, address, room);
        bytes = room;
    }
    const void* data = bytes ? reinterpret_cast<const void*>(static_cast<uintptr_t>(address)) : "";
    return tcpSendCommand(id, data, static_cast<int>(bytes));
}

int allocBuffers(uint32_t size) {
    const WCHAR* fn = u"allocBuffers";
    for (int i = 0; i < kHwaBufferCount; i++) {
        svrStatics.buffer[i] = nullptr;
        svrStatics.bufferPhy[i] = 0;
    }
    svrStatics.maskData = nullptr;
    hwaLog(0, kHwaTrace, 0, fn, u"\n\n  Gastrel :: allocBuffers \n\n");
    s_broker =
        CreateFileW(u"MEM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (s_broker == INVALID_HANDLE_VALUE) {
        hwaLog(0, kHwaFatal, kHwaFatalCode, fn,
               u"svrMallocTable(): CreateFile for membroker failed\n");
        return 1;
    }

    const uint32_t poolSize = 20 * size;
    logAndDebug(fn, u"Requested pool size %d 0x%08X", poolSize, poolSize);
    MemBrokerRequest& request = svrStatics.broker;
    request = {};
    request.poolId = MEMBROKER_POOL_OWN;
    request.poolSize = poolSize;
    hwaLog(0, kHwaTrace, 0, fn, u"Memory Broker IOCTL_SET_POOL_SIZE \n");
    if (!DeviceIoControl(s_broker, IOCTL_SET_POOL_SIZE, &request, sizeof(request), nullptr, 0,
                         nullptr, nullptr))
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"Error: Not able to set pool size, error code = %d\n", (int)GetLastError());
    hwaLog(0, kHwaTrace, 0, fn, u"Memory Broker IOCTL_SET_POOL_SIZE \n");
    if (!DeviceIoControl(s_broker, IOCTL_GET_MEMORY_BUFFER, &request, sizeof(request), nullptr, 0,
                         nullptr, nullptr)) {
        hwaLog(0, kHwaError, kHwaErrorCode, fn,
               u"Error: Not able to allocate memory with MemoryBroker, error code = %d\n",
               (int)GetLastError());
        request.bufferAddress = 0;
        request.physBase = 0;
        request.poolSize = 0;
    }
    WCHAR line[64];
    const uint32_t values[3] = {request.physBase, request.bufferAddress, request.poolSize};
    const WCHAR* formats[3] = {u"P:  %08X\n", u"V:  %08X\n", u"S:  %08X\n"};
    for (int i = 0; i < 3; i++) {
        _snwprintf(line, 64, formats[i], values[i]);
        OutputDebugStringW(line);
        hwaLog(0, kHwaTrace, 0, fn, u"%s", line);
    }

    // Only buffers that lie wholly inside the granted pool are carved; the
    // others stay absent and what would go into them is refused.
    int carved = 0;
    for (int i = 0; i < kHwaBufferCount; i++) {
        const uint64_t end = uint64_t(i + 1) * size;
        if (request.bufferAddress == 0 || end > request.poolSize) {
            hwaLog(0, kHwaError, kHwaErrorCode, fn,
                   u"allocBuffers(): ERROR: no room for %s in the pool\n", kBufferNames[i]);
            continue;
        }
        BYTE* p = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(request.bufferAddress)) +
                  uint64_t(i) * size;
        svrStatics.buffer[i] = p;
        svrStatics.bufferPhy[i] = request.physBase + i * size;
        carved++;
        if (i == kVdpMaskData)
            hwaLog(1, kHwaTrace, 0, fn,
                   u"allocBuffers(): Allocated vdpMaskDataPtr[0x%p] vdpMaskDataPtrPhy[0x%p] = %d "
                   u"bytes\n",
                   p, svrStatics.bufferPhy[i], size);
        else if (i == kVdpMask)
            hwaLog(1, kHwaTrace, 0, fn,
                   u"allocBuffers(): Allocated vdpMaskPtr[0x%p] vdpMaskPtrPhy[0x%p]= %d bytes\n", p,
                   svrStatics.bufferPhy[i], size);
        else
            hwaLog(1, kHwaTrace, 0, fn, u"allocBuffers(): Allocated %s[0x%p] = %d bytes\n",
                   kBufferNames[i], p, size);
    }
    svrStatics.maskData = svrStatics.buffer[kVdpMaskData];
    return carved == kHwaBufferCount ? 0 : 1;
}

int freeBuffers() {
    hwaLog(0, kHwaTrace, 0, u"freeBuffers", u"freeBuffers():\n");
    for (HwaBuffer b : kFreeOrder)
        hwaLog(0, kHwaTrace, 0, u"freeBuffers", u"freeBuffers(): %s\n", kBufferNames[b]);
    return 0;
}
