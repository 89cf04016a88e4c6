// The accelerator test server Gastrel: its process-wide state and steps.
// Single-threaded; every step runs on the main thread in the order of the
// client's messages.
#pragma once

#include <cstdint>

#include "hwa_wire.h"
#include "platform/hwa.h"
#include "platform/membroker.h"
#include "platform/types.h"
#include "svr_channel.h"

// The log threshold ("-debug"); starts at 4.
extern int32_t g_debugMsgLevel;
extern int32_t g_dummyDriverMode;
extern int32_t g_droskServerMode;

// Kinds of log line.
enum HwaLogKind { kHwaTrace = 0, kHwaError = 1, kHwaFatal = 2 };
constexpr int kHwaErrorCode = 5151;
constexpr int kHwaFatalCode = 5150;

// Writes "<function>:" (trace lines only) and the text, formatted in the
// device's wide dialect into 256 characters, to the kernel debug output
// when `level` is at most g_debugMsgLevel.
void hwaLog(int level, int kind, int code, const WCHAR* function, const WCHAR* format, ...);

// The nineteen 3 MiB buffers, in the order they are carved from the pool.
enum HwaBuffer {
    kSrc0,
    kSrc1,
    kSrc2,
    kSrc3,
    kSrc4,
    kDstT,
    kDstC,
    kCds,
    kSrcT,
    kVdpT,
    kSrcC,
    kVdpC,
    kDst0,
    kDst1,
    kDst2,
    kDst3,
    kDst4,
    kVdpMaskData,
    kVdpMask,
    kHwaBufferCount
};
constexpr uint32_t kHwaBufferBytes = hwa::kBufferBytes;

struct SvrStatics {
    uint32_t sessions;     // advanced by every ID_START_SESSION
    uint32_t pagesLoaded;  // reset by ID_START_SESSION
    uint32_t bypassMode;   // 0 none, 1 decompression bypassed, 2 compression bypassed
    uint32_t numPages;
    uint32_t pageInfo[hwa_wire::kPageWords];
    uint32_t hwConfig[hwa_wire::kHwWords];
    MemBrokerRequest broker;
    BYTE* buffer[kHwaBufferCount];  // null when the pool had no room for it
    uint32_t bufferPhy[kHwaBufferCount];
    BYTE* maskData;  // where the next mask data goes, inside the mask-data buffer
};
extern SvrStatics svrStatics;
extern uint32_t compArgs[hwa::kArgWords];

// The buffer's address as the 32-bit word the records and replies carry.
uint32_t hwaAddr(HwaBuffer b);
// The buffer that holds [address, address + 1), or kHwaBufferCount.
HwaBuffer hwaBufferAt(uint32_t address);
// The bytes from `address` to the end of its buffer (0 outside every buffer).
uint32_t hwaRoomAt(uint32_t address);
// Sends `id` with `length` bytes from `address`, cut to what its buffer holds
// (nothing when the address is in no buffer); the cut is logged.
int hwaSendFromBuffer(uint32_t id, uint32_t address, int32_t length, const WCHAR* function);

int _tmain(int argc, WCHAR** argv);
int mainParseCommandLine(int argc, WCHAR** argv);
int allocBuffers(uint32_t size);
int freeBuffers();
int svrHWA();
uint32_t svrProcChan();
HANDLE hwaOpen();

void svrRxStartSession(const CommandHeader* header);
void svrRxLoadJob(const CommandHeader* header);
void svrRxLoadPage(const CommandHeader* header);
void svrRxHwConfig(const CommandHeader* header);
void svrRxLoadPageData(const CommandHeader* header, HwaBuffer buffer);
void svrRxGetEventsComp(const CommandHeader* header);
void svrRxGetEventsDecomp(const CommandHeader* header);
int configureDriverEncode();
int configureDriverDecode();
