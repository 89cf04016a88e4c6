// The coprocessor's crash information and its black-box log.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hollet.h"
#include "reports/reports.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/sync.h"
#include "platform/vekmar.h"

namespace {

constexpr DWORD kWaitStepMs = 5000;

int32_t BBSendLog(DWORD count) {
    HANDLE vek =
        CreateFileW(u"VEK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (vek == INVALID_HANDLE_VALUE) {
        wprintf(u"BBSendLog: Failed to open Vekmar driver: %d\r\n", GetLastError());
        return 0;
    }
    int32_t result = 1;
    for (DWORD i = 0; i < count; ++i) {
        VekmarBlackBoxMessage m;
        std::memset(&m, 0, sizeof m);
        m.size = 20;
        m.kind = 1;
        std::snprintf(m.text, sizeof m.text, "Msg #: %u", static_cast<unsigned>(i));
        if (!VekmarRequest(vek, IOCTL_VEKMAR_BLACKBOX_QUEUE, &m, sizeof m, nullptr, 0)) {
            wprintf(u"BBSendLog: FAILED sending msg %d to Vekmar black box\r\n", i);
            result = 0;
            break;
        }
    }
    CloseHandle(vek);
    return result;
}

}  // namespace

HOLLET_HANDLER(CmdBBLogSingle) { return BBSendLog(1); }
HOLLET_HANDLER(CmdBBLog1K) { return BBSendLog(1000); }

HOLLET_HANDLER(CmdBBLogBlocking) {
    HANDLE vek =
        CreateFileW(u"VEK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (vek == INVALID_HANDLE_VALUE) {
        wprintf(u"BBLogBlocking: Failed to open Vekmar driver for blocking message: %d\r\n",
                GetLastError());
        return 0;
    }
    VekmarBlackBoxMessage m;
    std::memset(&m, 0, sizeof m);
    m.size = 20;
    m.kind = 1;
    std::strcpy(m.text, "Test msg");
    bool ok = VekmarRequest(vek, IOCTL_VEKMAR_BLACKBOX_BLOCKING, &m, sizeof m, nullptr, 0);
    CloseHandle(vek);
    if (!ok) wprintf(u"BBLogBlocking: FAILED sending blocking msg to Vekmar black box\r\n");
    return ok ? 1 : 0;
}

HOLLET_HANDLER(CmdCrashHandler) {
    BYTE* info = static_cast<BYTE*>(calloc(1, kVekmarCrashInfoSize));
    if (!info) {
        wprintf(u"CmdCrashHandler Failed to alloc memory\r\n");
        return 0;
    }
    HANDLE crashed = CreateEventW(nullptr, TRUE, FALSE, VEKMAR_CRASH_EVENT);
    if (crashed == nullptr) {
        wprintf(u"Failed to get vekmar_crashed event \r\n");
        free(info);
        return 0;
    }
    while (WaitForSingleObject(crashed, kWaitStepMs) != WAIT_OBJECT_0)
        wprintf(u"No crash event seen yet, waiting 5 seconds\r\n");
    CloseHandle(crashed);
    wprintf(u"Received the crash event.\r\n");
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) {
        free(info);
        return 0;
    }
    bool ok = VekmarRequest(vek, IOCTL_VEKMAR_CRASH_INFO, nullptr, 0, info, kVekmarCrashInfoSize);
    CloseHandle(vek);
    if (!ok) {
        wprintf(u"FAILED to get crash ioctl\r\n");
        free(info);
        return 0;
    }
    VekmarCrashInfoHeader h;
    std::memcpy(&h, info, sizeof h);
    char code[5] = {h.code[0], h.code[1], h.code[2], h.code[3], 0};
    const DWORD codeWord = (static_cast<DWORD>(static_cast<BYTE>(h.code[0])) << 24) |
                           (static_cast<DWORD>(static_cast<BYTE>(h.code[1])) << 16) |
                           (static_cast<DWORD>(static_cast<BYTE>(h.code[2])) << 8) |
                           static_cast<BYTE>(h.code[3]);
    wprintf(u"Size: 0x%08x\r\n", h.size);
    wprintf(u"Version: 0x%08x\r\n", h.version);
    wprintf(u"CrashCode: %S, 0x%08x\r\n", code, codeWord);
    wprintf(u"MetaDataSize: 0x%08x\r\n", h.metadataSize);
    if (h.metadataSize != 0) {
        // The dump stays inside the buffer whatever size the record claims.
        const DWORD room = kVekmarCrashInfoSize - kVekmarCrashMetadataOffset;
        wprintf(u"Hex dump of metadata\r\n");
        HexDumpBlocks(info + kVekmarCrashMetadataOffset,
                      h.metadataSize < room ? h.metadataSize : room, true);
    }
    free(info);
    return 1;
}
