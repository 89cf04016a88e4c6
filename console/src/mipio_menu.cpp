// The message-channel menu: throughput tests of one channel with the transfer
// engine, the driver's debug levels and log, the DMA copy test and the
// driver's miscellaneous operations.
#include <cstring>

#include "console_io.h"
#include "device_access.h"
#include "menus.h"
#include "mipio_engine.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/membroker.h"
#include "platform/sync.h"

namespace {

constexpr int kDeviceName = 100;
constexpr uint32_t kLargestPacket = 16777216;
const char* const kSenderModes[] = {"send only", "receive only", "send and receive"};
const char* const kReceiverModes[] = {"receive only", "send only", "send and receive"};

// One visit of the menu.
struct Visit {
    int32_t channel;
    uint32_t poolSize;
    HANDLE broker = INVALID_HANDLE_VALUE;
    uint8_t* receiveArea = nullptr;
    uint8_t* sendArea = nullptr;
    // Values the items read, kept from one pass to the next.
    int32_t iterations = 0, compare = 0, firstChannel = 0, lastChannel = 0, miscChoice = 0;
    uint32_t dmaLength = 0;
    MipioDebugLevels levels{};
    // The transfer loop's entries for each direction, so a rejected entry on
    // a later pass repeats the one given before.
    struct LoopEntries {
        int32_t enabled = 0, count = 0, data = 0;
        uint32_t size = 0, maximum = 0;
    } sendEntries, receiveEntries;
};

// Asks the broker for `size` bytes of the caller's own pool. The results of
// the requests are judged by the record alone: a refused request leaves the
// size asked for and no address in it, so a buffer counts only with the size,
// an address and a physical address.
bool brokerBuffer(HANDLE broker, uint32_t size, MemBrokerRequest* r) {
    std::memset(r, 0, sizeof *r);
    r->poolId = MEMBROKER_POOL_OWN;
    r->poolSize = size;
    DWORD returned;
    DeviceIoControl(broker, IOCTL_SET_POOL_SIZE, r, sizeof *r, nullptr, 0, &returned, nullptr);
    DeviceIoControl(broker, IOCTL_GET_MEMORY_BUFFER, r, sizeof *r, nullptr, 0, &returned, nullptr);
    if (r->poolSize < size) {
        consolePrint("Error: broker gave %d bytes but needed %d\n", r->poolSize, size);
        return false;
    }
    if (r->bufferAddress == 0 || r->physBase == 0) {
        consolePrint("Error: could not allocate phys contig mem!\n");
        return false;
    }
    return true;
}

HANDLE openBroker() {
    HANDLE h = CreateFileW(u"Mem1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) consolePrint("could not open mem broker!\n");
    return h;
}

bool obtainMemory(Visit& v) {
    v.broker = openBroker();
    if (v.broker == INVALID_HANDLE_VALUE) return false;
    MemBrokerRequest r;
    if (!brokerBuffer(v.broker, v.poolSize, &r)) return false;
    v.receiveArea = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.bufferAddress));
    v.sendArea = v.receiveArea + v.poolSize / 2;
    return true;
}

void configure(const Visit& v, MipioTestConfig* c, bool sending, uint32_t size, uint8_t data,
               bool alone) {
    const uint32_t half = v.poolSize / 2;
    c->enabled = 1;
    c->base = sending ? v.sendArea : v.receiveArea;
    c->areaSize = half;
    c->size = size;
    c->count = half / size < 100 ? half / size : 100;
    c->limit = static_cast<int32_t>((1u << 30) / size < 2000 ? (1u << 30) / size : 2000);
    c->data = data;
    if (!sending || alone) {
        c->progress = 1;
        c->showRate = 1;
    }
}

// One run of one mode at one packet size with the common configuration.
// Mode numbers are those of the sender order: 0 send, 1 receive, 2 both.
int runMode(const Visit& v, int senderMode, uint32_t size, uint8_t data, MipioTestConfig* s,
            MipioTestConfig* r) {
    *s = {};
    *r = {};
    if (senderMode != 1) configure(v, s, true, size, data, senderMode == 0);
    if (senderMode != 0) configure(v, r, false, size, data, false);
    return runMipioTransfer(v.channel, s, r, 0);
}

// The three modes of one iteration, each over packet sizes from firstSize
// doubling up to 8 MB. A failed run ends the mode; with stopOnFailure it ends
// the series too (the result is then false). The rate byte counts of the
// completed runs are added to *sent and *received.
bool runSeries(const Visit& v, bool receiverOrder, uint32_t firstSize, uint8_t data,
               bool stopOnFailure, int64_t* sent, int64_t* received) {
    for (int mode = 0; mode < 3; ++mode) {
        consolePrint("Test %d - %s\n", mode,
                     receiverOrder ? kReceiverModes[mode] : kSenderModes[mode]);
        const int senderMode = receiverOrder && mode < 2 ? 1 - mode : mode;
        for (uint32_t size = firstSize; size < kLargestPacket; size *= 2) {
            consolePrint("%10d ", size);
            MipioTestConfig s, r;
            if (!runMode(v, senderMode, size, data, &s, &r)) {
                if (stopOnFailure) return false;
                break;
            }
            consolePrint("\n");
            if (s.enabled) *sent += s.rateBytes;
            if (r.enabled) *received += r.rateBytes;
        }
    }
    return true;
}

void throughputTests(Visit& v, bool receiverOrder) {
    promptDecimal("# of iterations -> ", &v.iterations);
    promptDecimal("compare the data? -> ", &v.compare);
    int64_t sent = 0, received = 0;
    bool go = true;
    for (int32_t i = 0; i < v.iterations && go; ++i) {
        consolePrint("Loop %d\n", i);
        go = runSeries(v, receiverOrder, 1024, static_cast<uint8_t>(v.compare), true, &sent,
                       &received);
        consolePrint("statistics:\n");
        consolePrint("bytes sent: %lld  bytes receeived: %lld\n", static_cast<long long>(sent),
                     static_cast<long long>(received));
    }
}

[[noreturn]] void continuousTests(const Visit& v, bool receiverOrder) {
    int64_t sent = 0, received = 0;
    for (int32_t i = 0;; ++i) {
        consolePrint("Iteration %d\n", i);
        runSeries(v, receiverOrder, 64, 0, false, &sent, &received);
    }
}

// One direction of the transfer loop, as the engineer sets it up.
bool askDirection(Visit& v, MipioTestConfig* c, bool sending) {
    Visit::LoopEntries& e = sending ? v.sendEntries : v.receiveEntries;
    promptDecimal(sending ? "Transfer data (1-yes/0-no) -> " : "Receive data (1-yes/0-no) -> ",
                  &e.enabled);
    c->enabled = static_cast<uint8_t>(e.enabled);
    if (!c->enabled) return true;
    promptHex(sending ? "Size of transfer buffers (in hex) -> "
                      : "Size of receive buffers (in hex) -> ",
              &e.size);
    promptDecimal("Count of xfer bufs -> ", &e.count);
    promptHex("max bytes to transfer (in hex, 0=infinite) -> ", &e.maximum);
    promptDecimal("compare date (1-yes/0-no) -> ", &e.data);
    if (e.size == 0) {
        consolePrint("Error: the buffer size must not be 0\n");
        return false;
    }
    c->size = e.size;
    c->count = static_cast<uint32_t>(e.count < 0 ? 0 : e.count);
    c->data = static_cast<uint8_t>(e.data);
    c->limit = e.maximum ? static_cast<int32_t>(e.maximum / e.size) : 0;
    c->base = sending ? v.sendArea : v.receiveArea;
    c->areaSize = v.poolSize / 2;
    c->progress = 1;
    c->showRate = 1;
    return true;
}

void transferLoop(Visit& v) {
    MipioTestConfig s{}, r{};
    // Both directions are read before either is refused: a script's answers
    // for the receive side must not land in the menu.
    const bool sendOk = askDirection(v, &s, true);
    const bool receiveOk = askDirection(v, &r, false);
    if (!sendOk || !receiveOk) return;
    runMipioTransfer(v.channel, &s, &r, 1);
}

void setDebugLevels(Visit& v) {
    MipioDebugLevels& levels = v.levels;
    promptDecimal("\nMain debug level -> ", &levels.main);
    promptDecimal("\nISR debug level -> ", &levels.isr);
    promptDecimal("\nEntry/exit debug level -> ", &levels.entryExit);
    promptDecimal("\nQueue debug level -> ", &levels.queue);
    ioctlCopyBuf(v.channel, MIPIO_SET_DEBUG, &levels, sizeof levels);
}

// Returns 0 when the DMA memory cannot be given back (the menu gives up).
int dmaCopyTest(Visit& v) {
    promptHex("DMA length (in hex bytes) -> ", &v.dmaLength);
    const uint32_t length = v.dmaLength;
    if (length == 0 || length > 0x7FFFFFFF / 2) {
        consolePrint("Error: DMA length must be from 1 to 0x%X bytes\n", 0x7FFFFFFF / 2);
        return 1;
    }
    const uint32_t twice = 2 * length;
    HANDLE broker = openBroker();
    if (broker == INVALID_HANDLE_VALUE) return 0;
    MemBrokerRequest r;
    const bool ok = brokerBuffer(broker, twice, &r);
    CloseHandle(broker);
    if (!ok) return 0;
    uint8_t* source = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.bufferAddress));
    uint8_t* destination = source + length;
    std::memset(destination, 0, length);
    for (uint32_t i = 0; i < length; ++i) source[i] = static_cast<uint8_t>(i % 256);
    MipioBlockRequest copy{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source)),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(destination)),
                           MIPIO_COPY_DMA, 0, length};
    const uint64_t start = mipioMicros();
    ioctlCopyBuf(v.channel, MIPIO_BLOCK_COPY, &copy, sizeof copy);
    const uint64_t end = mipioMicros();
    reportTransfer(length, start, end);
    consolePrint("verifying dest buffer..");
    for (uint32_t i = 0; i < length; ++i) {
        if (destination[i] != static_cast<uint8_t>(i % 256)) {
            consolePrint("\nError:  Offset %d got 0x%X, expected 0x%x\n", i, destination[i],
                         source[i]);
            hexDisplay(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(destination)),
                       static_cast<int32_t>(length), 1, fetchMemory);
            break;
        }
    }
    consolePrint("done\n");
    uint32_t give[2] = {twice, r.physBase};
    if (ioctlCopyBuf(v.channel, MIPIO_RETURN_MEMORY, give, sizeof give) != 0) {
        consolePrint("ioctl() call to return contig mem failed\n");
        return 0;
    }
    return 1;
}

void miscOperation(const Visit& v, uint32_t operation, uint32_t argument, const char* success,
                   bool allocationMessage) {
    MipioMiscRequest r{};
    r.operation = operation;
    r.argument = argument;
    ioctlCopyBuf(v.channel, MIPIO_MISC, &r, sizeof r);
    if (r.success == 0) {
        if (allocationMessage && r.error == 2)
            consolePrint("Memory allocation failed.  Try a smaller size\n");
        else
            consolePrint("Unspecified failure =%d\n", static_cast<int>(r.error));
    } else if (success) {
        consolePrint("%s", success);
    }
}

void crashReport(const Visit& v, const WCHAR* errorSemaphore) {
    HANDLE er = CreateSemaphoreW(nullptr, 0, 1, errorSemaphore);
    // The wait is bounded so that a peer that never reports cannot hang the console.
    const DWORD w = er ? WaitForSingleObject(er, 600000) : WAIT_FAILED;
    if (er) CloseHandle(er);
    if (w != WAIT_OBJECT_0) {
        consolePrint("timeout occurred!\n");
        return;
    }
    // Room past the record's end, so the 4096 bytes shown from its data stay
    // inside the console's copy.
    struct {
        MipioErrorRecord record;
        uint8_t tail[MIPIO_CRASH_DATA_OFFSET + 4096 - MIPIO_ERROR_RECORD];
    } copy{};
    ioctlCopyBuf(v.channel, MIPIO_ERROR_STATUS, &copy.record, sizeof copy.record);
    const MipioErrorRecord& c = copy.record;
    consolePrint("Corvel crash info:\n");
    consolePrint(" ver: 0x%X size: 0x%X code: 0x%X line: %d coredump: %d\n", c.errors[0],
                 c.errors[1], c.errors[2], static_cast<int>(c.errors[3]),
                 static_cast<int>(c.errors[4]));
    consolePrint("file: %.256s\n", c.file);
    consolePrint("Data:\n");
    hexDisplay(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.data)), 4096, 3, fetchMemory);
}

void miscMenuItems(Visit& v) {
    int32_t& choice = v.miscChoice;
    consolePrint(
        "1 - Read error status\n2 - Enable net-snoop mode\n3 - Control byte-swapping for this "
        "channel\n4 - Generate doorbell interrupt\n5 - Enter powersave\n6 - Exit powersave\n7 - "
        "Pace on network stack\n8 - Force network disconnect\n9 - Force network connect\n10 - "
        "Test crash/error reporting\n11 - Set n-to-1 parameter for buffer combining\n12 - test "
        "cache times (linux slave only)\n99 - Return\n");
    promptDecimal("\nEnter choice -> ", &choice);
    switch (choice) {
        case 1: {
            MipioErrorRecord r{};
            ioctlCopyBuf(v.channel, MIPIO_ERROR_STATUS, &r, sizeof r);
            if (r.errorFlag) {
                consolePrint("mipio interface error(s):\n");
                for (uint32_t e : r.errors) consolePrint(" 0x%08X\n", e);
            } else {
                consolePrint("No mipio interface errors\n");
            }
            break;
        }
        case 2: {
            uint32_t size = 0;
            promptHex("Buf size to use (0-default) -> ", &size);
            miscOperation(v, MIPIO_OP_NET_SNOOP, size, nullptr, true);
            break;
        }
        case 3:
        case 11: {
            MipioChannelParams p{};
            int32_t value = 0;
            promptDecimal(choice == 3 ? "Enable byte-swapping (1-yes/0no) -> "
                                      : "Enable n-to-1 count -> ",
                          &value);
            (choice == 3 ? p.byteSwap : p.nToOne) = static_cast<uint32_t>(value);
            ioctlCopyBuf(v.channel, MIPIO_SET_PARAMS, &p, sizeof p);
            break;
        }
        case 4:
            miscOperation(v, MIPIO_OP_DOORBELL, 0, "Generated remote doorbell interrupt\n", false);
            break;
        case 5:
            ioctlCopyBuf(v.channel, MIPIO_ENTER_POWERSAVE, nullptr, 0);
            break;
        case 6:
            ioctlCopyBuf(v.channel, MIPIO_EXIT_POWERSAVE, nullptr, 0);
            break;
        case 7:
            miscOperation(v, MIPIO_OP_PACE, 0, "paced on network stack\n", false);
            break;
        case 8:
            miscOperation(v, MIPIO_OP_DISCONNECT, 0, "forced network state to disconnected\n",
                          false);
            break;
        case 9:
            miscOperation(v, MIPIO_OP_CONNECT, 0, "forced network state to connected\n", false);
            break;
        case 10:
            crashReport(v, mipioSemaphoreName(2));
            break;
        case 12: {
            MipioMiscRequest r{};
            r.operation = MIPIO_OP_CACHE_TIMES;
            ioctlCopyBuf(v.channel, MIPIO_MISC, &r, sizeof r);
            Sleep(4000);
            break;
        }
        default:
            break;
    }
}

void oneBuffer(const Visit& v, bool sending) {
    consolePrint(sending ? "Sending one buffer...\n" : "receiving one buffer...\n");
    MipioTestConfig s{}, r{};
    MipioTestConfig* c = sending ? &s : &r;
    c->enabled = 1;
    c->base = sending ? v.sendArea : v.receiveArea;
    c->areaSize = v.poolSize / 2;
    c->count = 1;
    c->size = sending ? 0x80000 : 0x42800;
    c->limit = 1;
    c->data = 1;
    c->progress = 1;
    c->showRate = 1;
    runMipioTransfer(v.channel, &s, &r, 1);
}

}  // namespace

int mipioMenu(int32_t channel, const char* baseName, int32_t memorySize) {
    char name[kDeviceName];
    _snprintf(name, sizeof name, "%s%d", baseName, channel);
    Visit v;
    v.channel = openDevice(name, OPEN_READ_WRITE);
    if (v.channel == -1) {
        consolePrint("Couldnt open %s\n", name);
        return 0;
    }
    v.poolSize = static_cast<uint32_t>(memorySize);
    formatMipioSemaphoreNames(baseName, channel);
    int result = 1;
    int32_t choice = 0;
    while (choice != 99) {
        consolePrint(
            "\nMipio Operations Menu:\n1 - throughput tests (sender) - ch %d\n2 - throughput "
            "tests (receiver) - ch %d\n3 - transfer loop on chan %d\n4 - Continuous throughput "
            "test (sender)\n5 - Continuous throughput test (receiver)\n6 - Read reclaim test on "
            "chan %d\n7 - write reclaim test on chan %d\n8 - Set mipio debug\n9 - Dump mipio "
            "queue info\n10 - Test mipio/copyblock DMA\n11 - misc tests/operations\n14 - send "
            "0-length buffer\n15 - receive 1 buffer\n16 - send n bufs\n17 - receive n bufs\n18 - "
            "reclaim nto1 bufs\n99 - return\n",
            channel, channel, channel, channel, channel);
        promptDecimal("\nEnter choice -> ", &choice);
        if ((choice < 8 || (choice >= 12 && choice <= 98)) && !v.receiveArea) {
            if (!obtainMemory(v)) {
                result = 0;
                break;
            }
        }
        switch (choice) {
            case 1:
            case 2:
                throughputTests(v, choice == 2);
                break;
            case 3:
                transferLoop(v);
                break;
            case 4:
            case 5:
                continuousTests(v, choice == 5);
            case 6:
            case 7:
                break;
            case 8:
                setDebugLevels(v);
                break;
            case 9:
                promptDecimal("Starting channel # -> ", &v.firstChannel);
                promptDecimal("Ending channel # -> ", &v.lastChannel);
                dumpMipioLogChecked(v.channel, static_cast<uint32_t>(v.firstChannel),
                                    static_cast<uint32_t>(v.lastChannel));
                break;
            case 10:
                if (!dmaCopyTest(v)) {
                    result = 0;
                    choice = 99;
                    continue;
                }
                break;
            case 11:
                miscMenuItems(v);
                break;
            case 12:
            case 13:
                oneBuffer(v, choice == 12);
                break;
            case 99:
                break;
            default:
                consolePrint("invalid value\n");
        }
    }
    closeHandle(v.channel);
    // The broker keeps the pool for the process; its handle is given back.
    if (v.broker != INVALID_HANDLE_VALUE) CloseHandle(v.broker);
    return result;
}
