// Quorbin's device access layer: files and drivers through five small
// routines in the style of a POSIX file layer. Handles are signed 32-bit
// values, -1 when invalid. Each failure prints one line on the console (never
// into the log) and answers -1.
#pragma once

#include <cstdint>

#define OPEN_WRITE 0x1
#define OPEN_READ_WRITE 0x2
#define OPEN_CREATE_NEW 0x100
#define OPEN_CREATE_ALWAYS 0x1000

int32_t openDevice(const char* path, int32_t flags);
int32_t writeHandle(int32_t handle, const void* buffer, int32_t length);
int32_t readHandle(int32_t handle, void* buffer, int32_t length);
// A control request whose request and answer share the caller's buffer: the
// driver finds the request in its output buffer and answers into its input
// buffer, which is copied back over the caller's buffer on success. A failed
// request leaves the buffer as it was.
int32_t ioctlCopyBuf(int32_t handle, uint32_t code, void* buffer, int32_t length);
int32_t getHandleSize(int32_t handle, uint32_t* size);
void closeHandle(int32_t handle);

// The platform handle of a layer handle, for the calls the layer does not wrap.
void* platformHandle(int32_t handle);
