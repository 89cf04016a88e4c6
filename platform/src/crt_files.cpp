/*
 * Opens a C stream on a device path by mapping it to a host path first; each mapping failure
 * becomes ENOENT, whatever its cause.
 */
#include "platform/crt_files.h"

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/wstr.h"

FILE* ce_fopen(const char* devicePath, const char* mode) {
    if (!devicePath || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host;
    if (plat::MapDevicePath(plat::ToUtf16(devicePath).c_str(), &host) != ERROR_SUCCESS) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(host.c_str(), mode);
}
