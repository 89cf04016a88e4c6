// The memory broker "MEM1:": physically contiguous pools. Here a pool is an
// anonymous mapping reserved without backing (so 100 MiB cost nothing until
// touched) with a fake physical address that differs from the virtual one, so
// code that mixes the two shows up. A pool stays mapped for the life of the
// process, whatever handles are closed: the callers keep carving it.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/membroker.h"
#include "platform/profile.h"

namespace {

plat::ProfileKey kPoolLimitKey("drivers.mem1.pool_limit", plat::KeyType::Int);
// 0 for no platform pool; no more than the gigabyte the broker can map.
plat::ProfileKey kPlatformPoolKey("drivers.mem1.platform_pool_size", plat::KeyType::Int,
                                  {.min = 0, .max = 0x40000000});

constexpr int64_t kDefaultPoolLimit = 0x10000000;        // 256 MiB for the caller's own pool
constexpr int64_t kDefaultPlatformPoolSize = 0x1000000;  // 16 MiB

// Fake bus addresses of the two pools, as the platform's memory map gives them.
constexpr DWORD kOwnPhysBase = 0x20000000;
constexpr DWORD kOwnKernBase = 0xC2000000;
constexpr DWORD kPlatformPhysBase = 0x38000000;
constexpr DWORD kPlatformKernBase = 0xC8000000;

struct Mapping {
    void* base = nullptr;
    DWORD size = 0;
};

// Mappings are process-wide and never unmapped: memory handed out stays
// valid even after the driver instance is dropped.
std::mutex s_mutex;
Mapping s_ownMapping;
Mapping s_platformMapping;

void* mapPool(DWORD size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// A physical address must never equal the virtual one.
DWORD physFor(DWORD phys, const void* base) {
    return phys == reinterpret_cast<uintptr_t>(base) ? phys + 0x01000000 : phys;
}

// The platform pool's size as the profile gives it; 0 for none.
DWORD PlatformPoolSize() {
    int64_t size = plat::ProfileInt("drivers.mem1.platform_pool_size", kDefaultPlatformPoolSize);
    return size <= 0 || size > 0x40000000 ? 0 : static_cast<DWORD>(size);
}

class MemBroker;

class MemBrokerOpen : public plat::DeviceOpen {
  public:
    explicit MemBrokerOpen(MemBroker* broker) : broker_(broker) {}
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;

  private:
    MemBroker* broker_;
};

class MemBroker : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<MemBrokerOpen>(this);
    }

    BOOL request(DWORD code, MemBrokerRequest* r) {
        switch (code) {
            case IOCTL_SET_POOL_SIZE:
                return setPoolSize(r);
            case IOCTL_GET_POOL_INFO:
                return getPoolInfo(r);
            case IOCTL_GET_MEMORY_BUFFER:
                return getMemoryBuffer(r);
            default:
                return failWith(ERROR_NOT_SUPPORTED);
        }
    }

  private:
    static BOOL failWith(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    BOOL setPoolSize(MemBrokerRequest* r) {
        // Only the caller's own pool can be sized; the platform pool is fixed.
        if (r->poolId != MEMBROKER_POOL_OWN || r->poolSize == 0)
            return failWith(ERROR_INVALID_PARAMETER);
        int64_t limit = plat::ProfileInt("drivers.mem1.pool_limit", kDefaultPoolLimit);
        if (limit <= 0) return failWith(ERROR_NOT_ENOUGH_MEMORY);
        const DWORD granted =
            static_cast<int64_t>(r->poolSize) < limit ? r->poolSize : static_cast<DWORD>(limit);
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_ownMapping.size < granted) {
            void* p = mapPool(granted);
            if (!p) return failWith(ERROR_NOT_ENOUGH_MEMORY);
            s_ownMapping = {p, granted};  // an earlier, smaller pool stays mapped
        }
        ownGranted_ = granted;
        r->poolSize = granted;
        return TRUE;
    }

    BOOL getPoolInfo(MemBrokerRequest* r) {
        if (r->poolId == MEMBROKER_POOL_PLATFORM) {
            const DWORD size = platformPoolSize();
            if (size == 0) return failWith(ERROR_NOT_ENOUGH_MEMORY);
            r->kernBase = kPlatformKernBase;
            r->physBase = kPlatformPhysBase;
            r->poolSize = size;
            return TRUE;
        }
        if (r->poolId != MEMBROKER_POOL_OWN) return failWith(ERROR_INVALID_PARAMETER);
        if (ownGranted_ == 0) return failWith(ERROR_NOT_READY);
        std::lock_guard<std::mutex> lock(s_mutex);
        r->kernBase = kOwnKernBase;
        r->physBase = physFor(kOwnPhysBase, s_ownMapping.base);
        r->poolSize = ownGranted_;
        return TRUE;
    }

    BOOL getMemoryBuffer(MemBrokerRequest* r) {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (r->poolId == MEMBROKER_POOL_OWN) {
            if (ownGranted_ == 0) return failWith(ERROR_NOT_READY);
            r->bufferAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(s_ownMapping.base));
            r->physBase = physFor(kOwnPhysBase, s_ownMapping.base);
            r->poolSize = ownGranted_;
            return TRUE;
        }
        if (r->poolId != MEMBROKER_POOL_PLATFORM) return failWith(ERROR_INVALID_PARAMETER);
        const DWORD size = platformPoolSize();
        if (size == 0) return failWith(ERROR_NOT_ENOUGH_MEMORY);
        if (s_platformMapping.size < size) {
            void* p = mapPool(size);
            if (!p) return failWith(ERROR_NOT_ENOUGH_MEMORY);
            s_platformMapping = {p, size};
        }
        r->bufferAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(s_platformMapping.base));
        r->physBase = physFor(kPlatformPhysBase, s_platformMapping.base);
        r->poolSize = size;
        return TRUE;
    }

    static DWORD platformPoolSize() { return PlatformPoolSize(); }

    DWORD ownGranted_ = 0;  // size granted to the caller's own pool, 0 until sized
};

BOOL MemBrokerOpen::IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) {
    if (returned) *returned = 0;
    // The request record is always the input buffer; results go back into it.
    if (!in || inSize != sizeof(MemBrokerRequest)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MemBrokerRequest request;
    std::memcpy(&request, in, sizeof(request));
    if (!broker_->request(code, &request)) return FALSE;
    std::memcpy(in, &request, sizeof(request));
    return TRUE;
}

}  // namespace

PLAT_REGISTER_DEVICE(u"MEM1:", "drivers.mem1", true, MemBroker);

bool plat::PlatformPoolMapping(const BYTE** base, DWORD* size) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_platformMapping.base) return false;
    // A mapping made for a larger pool earlier in the process still counts
    // only as the pool the profile now gives.
    *base = static_cast<const BYTE*>(s_platformMapping.base);
    *size = std::min(s_platformMapping.size, PlatformPoolSize());
    return true;
}
