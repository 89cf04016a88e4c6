// The upgrade staging and progress steps.
#include "vekmar_client.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/membroker.h"
#include "platform/output.h"

namespace {

constexpr DWORD kPollMs = 5000;
constexpr DWORD kMaxPolls = 3600000 / kPollMs;  // an hour of device time

}  // namespace

bool StagePlatformPool(DWORD required, StagedPool* pool) {
    pool->broker =
        CreateFileW(u"Mem1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pool->broker == INVALID_HANDLE_VALUE) {
        wprintf(u"Unable to get a handle to the MemoryBroker.dll.\r\n");
        return false;
    }
    MemBrokerRequest r;
    std::memset(&r, 0, sizeof r);
    r.poolId = MEMBROKER_POOL_PLATFORM;
    DWORD returned = 0;
    if (DeviceIoControl(pool->broker, IOCTL_GET_POOL_INFO, &r, sizeof r, nullptr, 0, &returned,
                        nullptr) != 1) {
        wprintf(u"ERROR:  Ioctl call to memoryBroker for FoskMemoryManager failed.\r\n");
        ReleaseBroker(pool);
        return false;
    }
    wprintf(u"PhysBase: 0x%X, KernBase: 0x%X, PoolSize: 0x%X\r\n", r.physBase, r.kernBase,
            r.poolSize);
    // A pool of no bytes can hold no image, nor a chunk of one.
    if (r.poolSize < required || r.poolSize == 0) {
        wprintf(u"Continguous memory is too SMALL.  Required: 0x%X, Available: 0x%X\r\n", required,
                r.poolSize);
        ReleaseBroker(pool);
        return false;
    }
    MemBrokerRequest b;
    std::memset(&b, 0, sizeof b);
    b.poolId = MEMBROKER_POOL_PLATFORM;
    b.poolSize = r.poolSize;
    BOOL ok = DeviceIoControl(pool->broker, IOCTL_GET_MEMORY_BUFFER, &b, sizeof b, nullptr, 0,
                              &returned, nullptr);
    // A buffer at address 0, or smaller than the pool it was asked for, is no buffer.
    if (!ok || b.bufferAddress == 0 || b.poolSize < r.poolSize) {
        wprintf(u"Error: Not able to allocate memory with MemoryBroker, error code = %d\r\n",
                ok ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY) : GetLastError());
        ReleaseBroker(pool);
        return false;
    }
    wprintf(u"GetMemoryBuffer: PhysBase: 0x%X, KernBase: 0x%X, PoolSize: 0x%X\r\n", b.physBase,
            b.bufferAddress, b.poolSize);
    pool->bufferAddress = b.bufferAddress;
    pool->buffer = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(b.bufferAddress));
    pool->poolSize = r.poolSize;
    return true;
}

void ReleaseBroker(StagedPool* pool) {
    if (pool->broker != INVALID_HANDLE_VALUE) CloseHandle(pool->broker);
    pool->broker = INVALID_HANDLE_VALUE;
}

bool ImageFileSize(LPCWSTR path, ULONGLONG* size, bool* tooLarge) {
    *size = 0;
    *tooLarge = false;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    *size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    *tooLarge = data.nFileSizeHigh != 0;
    return true;
}

bool ReadImage(HANDLE file, LPCWSTR path, BYTE* buffer, DWORD size, bool exact, DWORD* read) {
    *read = 0;
    DWORD total = 0;
    BOOL ok = TRUE;
    while (total < size) {
        DWORD got = 0;
        ok = ReadFile(file, buffer + total, size - total, &got, nullptr);
        if (!ok || got == 0) break;
        total += got;
    }
    *read = total;
    if (!ok || (exact && total != size)) {
        wprintf(u"Read Failed: %s, bytesRead: %d, Error=0x%08x\r\n", path, total,
                ok ? static_cast<DWORD>(ERROR_HANDLE_EOF) : GetLastError());
        return false;
    }
    return true;
}

void FillVersionPattern(char* version) {
    for (DWORD i = 0; i < kVekmarVersionBytes; ++i) version[i] = static_cast<char>(0x30 + i);
}

void PrintVersionBytes(const char* version) {
    for (DWORD i = 0; i < kVekmarVersionBytes; ++i)
        wprintf(u"%02x ", static_cast<int>(static_cast<signed char>(version[i])));
    wprintf(u"\r\n");
}

bool FollowProgress(HANDLE device, DWORD code, const WCHAR* statusLine, const WCHAR* failureLine,
                    DWORD* status) {
    VekmarUpgradeStatus st;
    DWORD round = 0;
    do {
        if (round == kMaxPolls) {
            wprintf(u"Status still 0x%08x after %d seconds; no longer waiting\r\n", st.status,
                    kMaxPolls * (kPollMs / 1000));
            return false;
        }
        Sleep(kPollMs);
        st.status = VEKMAR_STATUS_PRESET;
        st.percentComplete = 0;
        DWORD returned = 0;
        if (!DeviceIoControl(device, code, &st, sizeof st, &st, sizeof st, &returned, nullptr)) {
            wprintf(failureLine, 0, GetLastError());
            return false;
        }
        wprintf(statusLine, st.status, st.percentComplete, round);
        ++round;
    } while (st.status == VEKMAR_STATUS_RUNNING);
    *status = st.status;
    return true;
}
