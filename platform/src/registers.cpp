#include "platform/registers.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {
namespace {

struct Window {
    uintptr_t base;
    DWORD size;
    RegisterReader read;
};

std::mutex s_lock;
std::vector<Window> s_windows;

}  // namespace

void RegisterIoWindow(const void* base, DWORD size, RegisterReader read) {
    std::lock_guard<std::mutex> g(s_lock);
    s_windows.push_back({reinterpret_cast<uintptr_t>(base), size, read});
}

}  // namespace plat

ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(reg);
    {
        std::lock_guard<std::mutex> g(plat::s_lock);
        for (const plat::Window& w : plat::s_windows)
            if (at >= w.base && at - w.base < w.size) {
                ULONG value = w.read(static_cast<DWORD>(at - w.base));
                *reg = value;  // a plain load of the window sees the last reading
                return value;
            }
    }
    return *reg;
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) { *reg = value; }
