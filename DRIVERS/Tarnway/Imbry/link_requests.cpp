// The request wrappers of the engine link driver and the two message queues.
#include <cstring>

#include "imbry.h"
#include "platform/state_dump.h"

namespace {

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

int Request(LinkContext* context, DWORD code, const void* in, DWORD inSize, void* out = nullptr,
            DWORD outSize = 0) {
    DWORD returned = 0;
    return DeviceIoControl(context->driver.device, code, const_cast<void*>(in), inSize, out,
                           outSize, &returned, nullptr)
               ? 1
               : 0;
}

HANDLE NewQueue(DWORD flags, DWORD maxMessage) {
    MSGQUEUEOPTIONS o = {sizeof(MSGQUEUEOPTIONS), flags, 0, maxMessage, TRUE};
    return CreateMsgQueue(nullptr, &o);
}

}  // namespace

int GetLinkInfo(LinkContext* context, TWLinkInfo* info) {
    memset(info, 0, sizeof *info);
    DWORD returned = 0;
    if (!DeviceIoControl(context->driver.device, TW_IOCTL_LINK_INFO, nullptr, 0, info, sizeof *info,
                         &returned, nullptr))
        return 0;
    // A shorter answer leaves the configuration register unread.
    if (returned != sizeof *info) {
        PrintFormat("Link information of %d bytes, expected %d\r\n", static_cast<int>(returned),
                    static_cast<int>(sizeof *info));
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return 1;
}

int LinkSetup(LinkContext* context, DWORD baudRate, HANDLE rxQueue, HANDLE errorQueue, BYTE count,
              const BYTE* bytes) {
    TWSetupIoctl r = {};
    r.baudRate = baudRate;
    r.rxQueue = Address(rxQueue);
    r.errorQueue = Address(errorQueue);
    r.flowCount = count;
    r.flowBytes = Address(bytes);
    return Request(context, TW_IOCTL_SETUP, &r, sizeof r);
}

int SendLinkMessage(LinkContext* context, WORD messageId, BYTE paramA, BYTE paramB, DWORD length,
                    const BYTE* payload) {
    TWWriteIoctl r = {messageId, paramB, paramA, length, Address(payload)};
    return Request(context, TW_IOCTL_WRITE, &r, sizeof r);
}

int SetLinkPower(LinkContext* context, BYTE domain, BYTE on) {
    TWPowerRequest r = {domain, on};
    return Request(context, TW_IOCTL_POWER, &r, sizeof r);
}

int SetLinkTermination(LinkContext* context, BYTE on) {
    return Request(context, TW_IOCTL_TERMINATION, &on, sizeof on);
}

int ResetLinkCanErrors(LinkContext* context) {
    return Request(context, TW_IOCTL_RESET_CAN_ERRORS, nullptr, 0);
}

int InjectLinkMessage(LinkContext* context, const BYTE* bytes, DWORD length) {
    TWInjectMessage r = {Address(bytes), length};
    return Request(context, TW_IOCTL_INJECT_MESSAGE, &r, sizeof r);
}

int InjectLinkEvent(LinkContext* context, DWORD word1, DWORD word2) {
    TWInjectEvent r = {word1, word2, {0, 0}};
    return Request(context, TW_IOCTL_INJECT_EVENT, &r, sizeof r);
}

int DumpLinkState(LinkContext* context, DWORD request, char* buffer, DWORD size) {
    StateDumpRequest r = {size, Address(buffer)};
    BYTE unused[8];
    buffer[0] = 0;
    int ok = Request(context, request, &r, sizeof r, unused, sizeof unused);
    // Whatever the driver wrote, the text ends inside the buffer.
    buffer[size - 1] = 0;
    return ok;
}

int ReadMessageQueue(LinkContext* context, void* buffer, DWORD size, DWORD* count) {
    DWORD flags = 0;
    *count = 0;
    if (!ReadMsgQueue(context->rxQueue, buffer, size, count, kLinkQueueTimeoutMs, &flags)) {
        PrintFormat("Read Message Queue error, %08x\r\n", GetLastError());
        return 0;
    }
    return 1;
}

int ReadEventQueue(LinkContext* context, void* buffer, DWORD* count) {
    DWORD flags = 0;
    *count = 0;
    if (!ReadMsgQueue(context->errorQueue, buffer, sizeof(TWEventMessage), count,
                      kLinkQueueTimeoutMs, &flags)) {
        PrintFormat("Read Even error, %08x\r\n", GetLastError());
        return 0;
    }
    return 1;
}

void CloseLinkQueues(void* program) {
    LinkContext* context = static_cast<LinkContext*>(program);
    if (context->rxQueue) CloseMsgQueue(context->rxQueue);
    if (context->errorQueue) CloseMsgQueue(context->errorQueue);
    context->rxQueue = context->errorQueue = nullptr;
}

int CreateLinkQueues(LinkContext* context) {
    if (context->rxQueue && context->errorQueue) return 1;
    int ok = EnsureOpen(&context->driver);
    if (ok && !context->rxQueue) {
        context->rxQueue = NewQueue(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, 50000);
        if (!context->rxQueue) {
            PrintText("Test Host Failure: Unable to create rx message queue.");
            ok = 0;
        }
    }
    if (ok && !context->errorQueue) {
        context->errorQueue = NewQueue(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, 50000);
        if (!context->errorQueue) {
            PrintText("Test Host Failure: Unable to create error message queue.");
            ok = 0;
        }
    }
    if (ok) ok = LinkSetup(context, 0, context->rxQueue, context->errorQueue, 0, nullptr);
    if (!ok) CloseLinkQueues(context);
    return ok;
}
