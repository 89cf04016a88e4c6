/*
 * Routes KernelIoControl requests by code, either to the host-link query or to a handler
 * registered at run time, and logs the outcome. Registration and lookup share a locked map, but
 * the handler is copied out and called after the lock is released, so it may itself register
 * handlers.
 */
#include "platform/kernel.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace plat {

namespace {

ProfileKey k_hostLink("host_link.enabled", KeyType::Bool);

struct Handlers {
    std::mutex lock;
    std::map<DWORD, KernelIoctlHandler> map;
};
Handlers& GetHandlers() {
    static Handlers* h = new Handlers();
    return *h;
}

// The host-link query answers the profile's flag; the release (input word 1)
// is accepted and noted.
BOOL HostLinkIoctl(LPVOID in, DWORD, LPVOID out, DWORD outSize, LPDWORD returned) {
    DWORD word = 0;
    if (in) memcpy(&word, in, sizeof word);
    if (!out || outSize < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD flag = HostLinkEnabled() ? 1 : 0;
    // Only input word 0, which is also what a null input counts as, gets the flag. Other words
    // leave the output untouched, though a large enough output buffer is still required.
    if (word == 0) memcpy(out, &flag, sizeof flag);
    if (returned) *returned = sizeof(DWORD);
    return TRUE;
}

}  // namespace

bool HostLinkEnabled() { return ProfileBool("host_link.enabled", false); }

void RegisterKernelIoctl(DWORD code, KernelIoctlHandler handler) {
    Handlers& h = GetHandlers();
    std::lock_guard<std::mutex> g(h.lock);
    h.map[code] = std::move(handler);
}

}  // namespace plat

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned) {
    plat::KernelIoctlHandler handler;
    // Tested before the map, so a handler registered under this code is never called.
    if (code == IOCTL_HAL_HOST_LINK) {
        handler = plat::HostLinkIoctl;
    } else {
        plat::Handlers& h = plat::GetHandlers();
        std::lock_guard<std::mutex> g(h.lock);
        auto it = h.map.find(code);
        if (it != h.map.end()) handler = it->second;
    }
    DWORD word = 0;
    if (in) memcpy(&word, in, sizeof word);
    std::string detail = plat::FormatA("word %u", word);
    DWORD err = 0;
    // Comes before the missing-handler test, so a fault can be reported even for a code nobody
    // handles. The real handler does not run in that case.
    if (plat::CheckIoctlFault(u"kernel", code, &err)) {
        plat::LogRequest(u"kernel", plat::IoctlRequestName(code), detail, FALSE, err);
        SetLastError(err);
        return FALSE;
    }
    if (!handler) {
        plat::LogRequest(u"kernel", plat::IoctlRequestName(code), detail, FALSE,
                         ERROR_NOT_SUPPORTED);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A handler that fails must set the last error, because that is what gets logged. On success
    // the log receives 0, whatever value an earlier call left behind.
    BOOL ok = handler(in, inSize, out, outSize, returned);
    plat::LogRequest(u"kernel", plat::IoctlRequestName(code), detail, ok,
                     ok ? 0 : GetLastError());
    return ok;
}
