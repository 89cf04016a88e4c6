// The hardware timer "QZQ1:". Its user-map request hands the caller one page
// standing for the timer's register window; the microsecond counter in it
// counts down from the device clock (so it follows time_scale as every
// device clock does). The page is mapped once and stays for the process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/qzq1.h"
#include "platform/registers.h"

namespace {

ULONG ReadTimerRegister(DWORD offset) {
    if (offset != kTimerCounterOffset) return 0;
    return 0xFFFFFFFFu - static_cast<ULONG>(plat::DeviceMicros());
}

// The window, mapped on the first request.
void* TimerWindow() {
    static std::once_flag once;
    static void* window = nullptr;
    std::call_once(once, [] {
        const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        plat::RegisterIoWindow(p, static_cast<DWORD>(size), ReadTimerRegister);
        window = p;
    });
    return window;
}

class TimerOpen : public plat::DeviceOpen {
  public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        if (returned) *returned = 0;
        if (code != IOCTL_USER_MAP_TIMER) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        TimerMapRequest r;
        if (in == nullptr || inSize < sizeof(r)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        memcpy(&r, in, sizeof(r));
        if (r.selector != TIMER_MAP_SELECTOR_USEC) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        void* window = TimerWindow();
        if (window == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        r.mappedAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
        memcpy(in, &r, sizeof(r));
        return TRUE;
    }
};

class Timer : public plat::Device {
  public:
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<TimerOpen>();
    }
};

}  // namespace

PLAT_REGISTER_DEVICE(u"QZQ1:", "drivers.qzq1", true, Timer);
