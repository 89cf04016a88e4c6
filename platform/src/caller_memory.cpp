#include "platform/caller_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <string>

namespace plat {

bool ReadCallerMemory(uint32_t address, void* dst, size_t size) {
    if (address == 0) return false;
    if (size == 0) return true;
    iovec local{dst, size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool WriteCallerMemory(uint32_t address, const void* src, size_t size) {
    if (address == 0) return false;
    if (size == 0) return true;
    iovec local{const_cast<void*>(src), size};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool WriteCallerText(uint32_t address, uint32_t size, std::string_view text) {
    if (size == 0) return false;
    std::string out(text.substr(0, size - 1));
    out.push_back('\0');
    return WriteCallerMemory(address, out.data(), out.size());
}

}  // namespace plat
