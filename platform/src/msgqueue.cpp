// Point-to-point message queues, in process on the kernel lock so that their
// read ends take part in WaitForMultipleObjects.
#include "platform/msgqueue.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel_objects.h"
#include "platform/errors.h"
#include "platform/handles.h"

namespace plat {
namespace {

struct Queue {
    DWORD flags, maxMessages, maxSize;
    std::deque<std::vector<uint8_t>> messages;
    int readers = 0, writers = 0;
    std::u16string name;
};

std::map<std::u16string, std::weak_ptr<Queue>>& Named() {
    static auto* m = new std::map<std::u16string, std::weak_ptr<Queue>>();
    return *m;
}

class QueueEnd : public Waitable {
  public:
    // Call with the kernel lock held.
    QueueEnd(std::shared_ptr<Queue> q, bool read) : q(std::move(q)), read(read) {
        (read ? this->q->readers : this->q->writers)++;
    }
    bool Signaled(DWORD) const override { return read ? !q->messages.empty() : !Full(); }
    void Acquire(DWORD) override {}
    void Close() override {
        {
            std::lock_guard<std::mutex> g(KLock());
            (read ? q->readers : q->writers)--;
        }
        KCond().notify_all();
    }
    bool Full() const { return q->maxMessages && q->messages.size() >= q->maxMessages; }

    std::shared_ptr<Queue> q;
    bool read;
};

bool ValidOptions(const MSGQUEUEOPTIONS* o) {
    return o && o->dwSize == sizeof(MSGQUEUEOPTIONS) && o->cbMaxMessage > 0 &&
           (o->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)) == 0;
}

HANDLE NewEnd(std::shared_ptr<Queue> q, bool read) {
    std::shared_ptr<QueueEnd> end;
    {
        std::lock_guard<std::mutex> g(KLock());
        end = std::make_shared<QueueEnd>(std::move(q), read);
    }
    KCond().notify_all();
    return InsertHandle(end);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace
}  // namespace plat

using namespace plat;

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
    if (!ValidOptions(options)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Queue> q;
    bool existed = false;
    {
        std::lock_guard<std::mutex> g(KLock());
        if (name && *name) {
            auto it = Named().find(name);
            if (it != Named().end()) q = it->second.lock();
            existed = q != nullptr;
        }
        if (!q) {
            q = std::make_shared<Queue>();
            q->flags = options->dwFlags;
            q->maxMessages = options->dwMaxMessages;
            q->maxSize = options->cbMaxMessage;
            if (name && *name) {
                q->name = name;
                Named()[name] = q;
            }
        }
    }
    HANDLE h = NewEnd(q, options->bReadAccess != 0);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMsgQueue(HANDLE, HANDLE queue, LPMSGQUEUEOPTIONS options) {
    auto end = std::dynamic_pointer_cast<QueueEnd>(LookupHandle(queue));
    if (!end || !options || options->dwSize != sizeof(MSGQUEUEOPTIONS)) {
        SetLastError(end ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE h = NewEnd(end->q, options->bReadAccess != 0);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, LPDWORD read, DWORD timeout,
                  DWORD* flags) {
    if (read) *read = 0;
    if (flags) *flags = 0;
    auto end = std::dynamic_pointer_cast<QueueEnd>(LookupHandle(queue));
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    if (!end->read) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer || !read) return Fail(ERROR_INVALID_PARAMETER);
    Queue& q = *end->q;
    std::vector<uint8_t> msg;
    {
        std::unique_lock<std::mutex> g(KLock());
        bool broken = false;
        bool got = WaitKernel(g, timeout, [&] {
            broken = !(q.flags & MSGQUEUE_ALLOW_BROKEN) && q.writers == 0;
            return !q.messages.empty() || broken;
        });
        if (q.messages.empty())
            return Fail(got && broken ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT);
        msg = std::move(q.messages.front());
        q.messages.pop_front();
    }
    KCond().notify_all();
    DWORD n = static_cast<DWORD>(msg.size());
    std::memcpy(buffer, msg.data(), n < size ? n : size);
    *read = n < size ? n : size;
    if (n > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout, DWORD) {
    auto end = std::dynamic_pointer_cast<QueueEnd>(LookupHandle(queue));
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    if (end->read) return Fail(ERROR_ACCESS_DENIED);
    if ((!buffer && size) || size == 0) return Fail(ERROR_INVALID_PARAMETER);
    Queue& q = *end->q;
    if (size > q.maxSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    {
        std::unique_lock<std::mutex> g(KLock());
        bool broken = false;
        bool room = WaitKernel(g, timeout, [&] {
            broken = !(q.flags & MSGQUEUE_ALLOW_BROKEN) && q.readers == 0;
            return !end->Full() || broken;
        });
        if (broken) return Fail(ERROR_PIPE_NOT_CONNECTED);
        if (!room || end->Full()) return Fail(ERROR_TIMEOUT);
        q.messages.emplace_back(p, p + size);
    }
    KCond().notify_all();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetMsgQueueInfo(HANDLE queue, MSGQUEUEINFO* info) {
    auto end = std::dynamic_pointer_cast<QueueEnd>(LookupHandle(queue));
    if (!end) return Fail(ERROR_INVALID_HANDLE);
    if (!info || info->dwSize != sizeof(MSGQUEUEINFO)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(KLock());
    const Queue& q = *end->q;
    info->dwFlags = q.flags;
    info->dwMaxMessages = q.maxMessages;
    info->cbMaxMessage = q.maxSize;
    info->dwCurrentMessages = static_cast<DWORD>(q.messages.size());
    info->dwMaxQueueMessages = q.maxMessages;
    info->wNumReaders = static_cast<WORD>(q.readers);
    info->wNumWriters = static_cast<WORD>(q.writers);
    return TRUE;
}

BOOL CloseMsgQueue(HANDLE queue) {
    if (!std::dynamic_pointer_cast<QueueEnd>(LookupHandle(queue)))
        return Fail(ERROR_INVALID_HANDLE);
    RemoveHandle(queue);
    return TRUE;
}
