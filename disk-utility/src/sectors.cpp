#include "sectors.h"

#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {
// One request record for the whole process: raw transfers run on one thread.
SG_REQ g_sgReq;
}  // namespace

DWORD TransferSectors(HANDLE h, bool write, ULONGLONG start, DWORD count, void* buffer,
                      DWORD byteLength) {
    if (start + count > 0x100000000ull) return ERROR_INVALID_PARAMETER;
    // Never more than the sectors asked for can take, on any store: a store
    // of 4096-byte sectors needs that much a sector.
    ULONGLONG wanted = static_cast<ULONGLONG>(count) * kLargestSectorSize;
    if (byteLength > wanted) byteLength = static_cast<DWORD>(wanted);
    g_sgReq.sr_start = static_cast<DWORD>(start);
    g_sgReq.sr_num_sec = count;
    g_sgReq.sr_num_sg = 1;
    g_sgReq.sr_callback = nullptr;
    g_sgReq.sr_sglist[0].sb_buf = static_cast<BYTE*>(buffer);
    g_sgReq.sr_sglist[0].sb_len = byteLength;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, write ? IOCTL_DISK_WRITE : IOCTL_DISK_READ, &g_sgReq,
                              sizeof(g_sgReq), nullptr, 0, &returned, nullptr);
    if (ok) return 0;
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

DWORD ReadSectors(HANDLE h, ULONGLONG start, DWORD count, void* buffer, DWORD byteLength) {
    return TransferSectors(h, false, start, count, buffer, byteLength);
}

DWORD WriteSectors(HANDLE h, ULONGLONG start, DWORD count, const void* buffer, DWORD byteLength) {
    // The driver only reads the buffer of a write request.
    return TransferSectors(h, true, start, count, const_cast<void*>(buffer), byteLength);
}

// Moves forward by at most 63 bytes: 0x1001 becomes 0x1040, and an aligned address stays put. The
// caller frees its original pointer, not this one.
void* AlignBuffer64(void* buffer, DWORD size) {
    if (buffer == nullptr || size < 128) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    return reinterpret_cast<void*>((p + 63) & ~static_cast<uintptr_t>(63));
}
