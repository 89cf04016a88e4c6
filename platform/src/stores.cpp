#include "platform/stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/output.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/wstr.h"

namespace plat {

namespace {
// A store below a million MiB: its sector count stays well inside what the
// storage manager's 32-bit geometry and the MBR's sector fields can describe.
constexpr int64_t kMaxStoreMiB = (1 << 20) - 1;
ProfileKey k_name("stores.*.name", KeyType::String, {.nonEmpty = true, .unique = true});
ProfileKey k_size("stores.*.size_mib", KeyType::Int, {.min = 1, .max = kMaxStoreMiB});
ProfileKey k_sector("stores.*.sector_size", KeyType::Int, {.only = {512, 4096}});
ProfileKey k_ro("stores.*.read_only", KeyType::Bool);
// An image file may live elsewhere on the host (a copy of a real disk).
ProfileKey k_image("stores.*.image", KeyType::HostPath);

// "DSK1:" becomes stores/DSK1.img under the root; a UTF-16 unit outside ASCII becomes one
// underscore.
std::string ImageFileFor(const std::u16string& device) {
    std::string name;
    for (char16_t c : device)
        if (c != u':' && c != u'\\' && c != u'/') name += static_cast<char>(c < 0x80 ? c : '_');
    return RootPath("stores/" + name + ".img");
}
}  // namespace

std::vector<StoreConfig> ConfiguredStores() {
    std::vector<StoreConfig> out;
    for (const std::string& i : ProfileChildren("stores")) {
        std::string base = "stores." + i;
        StoreConfig s;
        s.deviceName = ToUtf16(ProfileString(base + ".name", "DSK" + std::to_string(out.size() + 1) + ":"));
        // The values were checked when the profile loaded.
        s.sizeBytes = static_cast<uint64_t>(ProfileInt(base + ".size_mib", 16384)) << 20;
        s.sectorSize = static_cast<uint32_t>(ProfileInt(base + ".sector_size", 512));
        s.readOnly = ProfileBool(base + ".read_only", false);
        s.imagePath = ProfileHostPath(base + ".image", "");
        if (s.imagePath.empty()) s.imagePath = ImageFileFor(s.deviceName);
        out.push_back(std::move(s));
    }
    if (out.empty()) {
        StoreConfig s;
        s.deviceName = u"DSK1:";
        s.sizeBytes = 16ull * 1024 * 1024 * 1024;
        s.sectorSize = 512;
        s.readOnly = false;
        s.imagePath = ImageFileFor(s.deviceName);
        out.push_back(std::move(s));
    }
    return out;
}

namespace {
bool RefuseImage(const StoreConfig& store, uint64_t bytes, const char* why, uint32_t* error) {
    WriteDebugUtf8("store " + ToUtf8(store.deviceName) + " the image " + store.imagePath +
                   " holds " + std::to_string(bytes) + " bytes, not the " +
                   std::to_string(store.sizeBytes >> 20) + " MiB of its size_mib; " + why + "\n");
    if (error) *error = ERROR_INVALID_PARAMETER;
    return false;
}
}  // namespace

bool EnsureStoreImage(const StoreConfig& store, uint32_t* error) {
    struct stat64 sb;
    if (stat64(store.imagePath.c_str(), &sb) == 0) {
        const uint64_t bytes = static_cast<uint64_t>(sb.st_size);
        if (!S_ISREG(sb.st_mode) || bytes == store.sizeBytes) return true;
        if (bytes > store.sizeBytes)
            return RefuseImage(store, bytes, "a smaller store would lose what it holds", error);
        if (store.readOnly)
            return RefuseImage(store, bytes, "a read-only store is not grown", error);
        // Grown with zeros at the end: nothing it holds moves.
        int fd = open(store.imagePath.c_str(), O_RDWR | O_CLOEXEC | O_LARGEFILE);
        bool grown = fd >= 0 && ftruncate64(fd, static_cast<off64_t>(store.sizeBytes)) == 0;
        int err = errno;
        if (fd >= 0) close(fd);
        if (!grown && error) *error = ErrorFromErrno(err);
        return grown;
    }
    int fd = open(store.imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE,
                  0644);
    if (fd < 0) {
        if (errno == EEXIST) return true;  // another process made it just now
        if (error) *error = ErrorFromErrno(errno);
        return false;
    }
    // Sparse: a 16 GiB store costs nothing until it is written.
    if (ftruncate64(fd, static_cast<off64_t>(store.sizeBytes)) != 0) {
        if (error) *error = ErrorFromErrno(errno);
        close(fd);
        unlink(store.imagePath.c_str());
        return false;
    }
    close(fd);
    return true;
}

}  // namespace plat
