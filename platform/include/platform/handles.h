// The layer's handle table. Handles are never 0, 1 or -1 and are not reused, so
// a stale or double-closed handle fails with ERROR_INVALID_HANDLE.
#pragma once

#include <memory>

#include "platform/errors.h"
#include "platform/types.h"

namespace plat {

// Everything a HANDLE can name. The I/O calls dispatch to these; a kind that
// does not support a call fails it as the device does.
class HandleObject {
public:
    virtual ~HandleObject();
    virtual BOOL Read(void* buffer, DWORD size, DWORD* read);
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* written);
    virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned);
    // Moves the position; method is FILE_BEGIN, FILE_CURRENT or FILE_END.
    virtual BOOL Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition);
    virtual BOOL Flush();
    // Called once when the last handle to the object is closed.
    virtual void Close();
};

HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// Null (and last error ERROR_INVALID_HANDLE) for a handle that is not open.
std::shared_ptr<HandleObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    auto object = std::dynamic_pointer_cast<T>(LookupHandle(h));
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
// Removes the handle; false when it was not open.
bool RemoveHandle(HANDLE h);
// How many handles are open in the process (tests check that runs leak none).
size_t OpenHandleCount();

}  // namespace plat
