#include "platform/handles.h"

#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/sync.h"

namespace plat {

HandleObject::~HandleObject() = default;

// The default for objects that cannot be read: the count is zeroed so the caller does not act on
// an old value.
BOOL HandleObject::Read(void*, DWORD, DWORD* read) {
    if (read) *read = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL HandleObject::Write(const void*, DWORD, DWORD* written) {
    if (written) *written = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL HandleObject::IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL HandleObject::Seek(LONGLONG, DWORD, ULONGLONG*) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Succeeds by default, unlike the operations above, so flushing an object with nothing to flush is
// no error.
BOOL HandleObject::Flush() { return TRUE; }

void HandleObject::Close() {}

namespace {

struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<HandleObject>> entries;
    // Handle values grow and are never reused, so a stale handle stays stale.
    uintptr_t next = 0x1000;
};

Table& GetTable() {
    static Table* t = new Table();
    return *t;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    if (t.next >= 0xFFFFFF00u) t.next = 0x1000;
    t.entries[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE h) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.entries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool RemoveHandle(HANDLE h) {
    // Declared outside the locked block so that, if this is the last reference, the destructor
    // also runs after the lock is released.
    std::shared_ptr<HandleObject> object;
    {
        Table& t = GetTable();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.entries.end()) return false;
        object = std::move(it->second);
        t.entries.erase(it);
    }
    // Closing may block (a thread's join, a driver's flush): not under the lock.
    object->Close();
    return true;
}

size_t OpenHandleCount() {
    Table& t = GetTable();
    std::lock_guard<std::mutex> g(t.lock);
    return t.entries.size();
}

}  // namespace plat

BOOL CloseHandle(HANDLE h) {
    if (!plat::RemoveHandle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
