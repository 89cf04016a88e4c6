// Point-to-point message queues of the core library. A queue carries whole
// messages in order; each handle is its read end or its write end. A read
// handle is waitable: signalled while a message is waiting.
#pragma once

#include "platform/types.h"

#define MSGQUEUE_NOPRECOMMIT 0x1u
#define MSGQUEUE_ALLOW_BROKEN 0x2u
#define MSGQUEUE_MSGALERT 0x1u
#define ERROR_PIPE_NOT_CONNECTED 233u

struct MSGQUEUEOPTIONS {
    DWORD dwSize;         // 20
    DWORD dwFlags;        // MSGQUEUE_NOPRECOMMIT, MSGQUEUE_ALLOW_BROKEN
    DWORD dwMaxMessages;  // 0: no limit
    DWORD cbMaxMessage;   // the largest message, in bytes
    BOOL bReadAccess;     // the handle reads (TRUE) or writes (FALSE)
};
static_assert(sizeof(MSGQUEUEOPTIONS) == 20);
typedef MSGQUEUEOPTIONS* LPMSGQUEUEOPTIONS;

struct MSGQUEUEINFO {
    DWORD dwSize;  // 28
    DWORD dwFlags;
    DWORD dwMaxMessages;
    DWORD cbMaxMessage;
    DWORD dwCurrentMessages;
    DWORD dwMaxQueueMessages;
    WORD wNumReaders;
    WORD wNumWriters;
};
static_assert(sizeof(MSGQUEUEINFO) == 28);

// A new queue (or, with a name, the queue of that name) and one end of it.
// Null with ERROR_INVALID_PARAMETER for bad options.
HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
// Another end of the queue that `queue` is an end of (a driver opens the write
// end of the queue a caller created). `process` is not used.
HANDLE OpenMsgQueue(HANDLE process, HANDLE queue, LPMSGQUEUEOPTIONS options);
// Reads one message. Fails with ERROR_TIMEOUT when none came in `timeout` ms,
// ERROR_PIPE_NOT_CONNECTED when the queue is empty and has no writer (unless
// it allows broken pipes), ERROR_INSUFFICIENT_BUFFER when the message is
// longer than the buffer (the message is then dropped, its first bytes read).
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, LPDWORD read, DWORD timeout,
                  DWORD* flags);
// Writes one message. Fails with ERROR_INSUFFICIENT_BUFFER for a message
// longer than the queue's largest, ERROR_TIMEOUT when the queue stayed full,
// ERROR_PIPE_NOT_CONNECTED when nobody reads it (unless it allows broken pipes).
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout, DWORD flags);
BOOL GetMsgQueueInfo(HANDLE queue, MSGQUEUEINFO* info);
BOOL CloseMsgQueue(HANDLE queue);
