#include "device_access.h"

#include <cstring>

#include "console_io.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wstr.h"

namespace {

constexpr int kCopyBuffer = 8192;
constexpr int kWidePath = 1024;

HANDLE toHandle(int32_t h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

}  // namespace

void* platformHandle(int32_t handle) { return toHandle(handle); }

int32_t openDevice(const char* path, int32_t flags) {
    WCHAR wide[kWidePath + 1] = {};
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kWidePath);
    if (n <= 0) {
        consoleShow("Error: CreateFile failed for %s:, error=%d\n", path,
                    static_cast<int>(GetLastError()));
        return -1;
    }
    DWORD access = GENERIC_READ;
    if (flags & OPEN_READ_WRITE)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (flags & OPEN_WRITE)
        access = GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (flags & OPEN_CREATE_ALWAYS)
        disposition = CREATE_ALWAYS;
    else if (flags & OPEN_CREATE_NEW)
        disposition = CREATE_NEW;
    HANDLE h = CreateFileW(wide, access, 0, nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        consoleShow("Error: CreateFile failed for %s:, error=%d\n", path,
                    static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(h));
}

int32_t writeHandle(int32_t handle, const void* buffer, int32_t length) {
    DWORD written = 0;
    if (length < 0 || !WriteFile(toHandle(handle), buffer, static_cast<DWORD>(length), &written,
                                 nullptr)) {
        consoleShow("Error: WriteFile failed:, error=%d\n", static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int32_t>(written);
}

int32_t readHandle(int32_t handle, void* buffer, int32_t length) {
    DWORD read = 0;
    if (length < 0 ||
        !ReadFile(toHandle(handle), buffer, static_cast<DWORD>(length), &read, nullptr)) {
        consoleShow("Error: ReadFile failed:, error=%d\n", static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int32_t>(read);
}

int32_t ioctlCopyBuf(int32_t handle, uint32_t code, void* buffer, int32_t length) {
    if (length > kCopyBuffer) {
        consoleShow("Error: ioctl request larger than the (hacked) copy buf!\n");
        return -1;
    }
    if (length < 0) {
        consoleShow("Error: ioctl call %d failed:, error=%d\n", static_cast<int>(code),
                    static_cast<int>(ERROR_INVALID_PARAMETER));
        return -1;
    }
    // Only the bytes the driver sees are cleared: the rest is never looked at.
    unsigned char copy[kCopyBuffer];
    std::memset(copy, 0, static_cast<size_t>(length));
    DWORD returned = 0;
    if (!DeviceIoControl(toHandle(handle), code, copy, static_cast<DWORD>(length), buffer,
                         static_cast<DWORD>(length), &returned, nullptr)) {
        consoleShow("Error: ioctl call %d failed:, error=%d\n", static_cast<int>(code),
                    static_cast<int>(GetLastError()));
        return -1;
    }
    if (length) std::memcpy(buffer, copy, static_cast<size_t>(length));
    return 0;
}

int32_t getHandleSize(int32_t handle, uint32_t* size) {
    const DWORD s = GetFileSize(toHandle(handle), nullptr);
    if (s == INVALID_FILE_SIZE) {
        consoleShow("Error: GetFileSizeon handle %d failed:, error=%d\n", handle,
                    static_cast<int>(GetLastError()));
        return -1;
    }
    *size = s;
    return 0;
}

void closeHandle(int32_t handle) {
    if (handle != -1) CloseHandle(toHandle(handle));
}
