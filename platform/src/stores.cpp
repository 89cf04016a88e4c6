/*
 * Turns the "stores" section of the profile into a list of store configurations and creates the
 * image file behind a store. ConfiguredStores reads one entry per child, fills gaps with defaults,
 * and yields a single 16 GiB store when there are no children. EnsureStoreImage then takes one
 * such configuration and uses its path and size, so a path must be settled before it is called.
 */
#include "platform/stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/wstr.h"

namespace plat {

namespace {
ProfileKey k_name("stores.*.name", KeyType::String);
ProfileKey k_size("stores.*.size_mib", KeyType::Int);
ProfileKey k_sector("stores.*.sector_size", KeyType::Int);
ProfileKey k_ro("stores.*.read_only", KeyType::Bool);
ProfileKey k_image("stores.*.image", KeyType::String);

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
        // The default number counts the stores already in the list, so an unnamed third entry is
        // DSK3: even if the first two have names.
        s.deviceName = ToUtf16(ProfileString(base + ".name", "DSK" + std::to_string(out.size() + 1) + ":"));
        int64_t mib = ProfileInt(base + ".size_mib", 16384);
        // Clamping before the cast keeps a negative size from turning into a huge unsigned one; 0
        // or -5 gives 1 MiB.
        s.sizeBytes = static_cast<uint64_t>(mib > 0 ? mib : 1) * 1024ull * 1024ull;
        int64_t sector = ProfileInt(base + ".sector_size", 512);
        // Only 4096 is taken as given; 2048, for instance, falls back to 512.
        s.sectorSize = sector == 4096 ? 4096u : 512u;
        s.readOnly = ProfileBool(base + ".read_only", false);
        std::string image = ProfileString(base + ".image", "");
        s.imagePath = image.empty() ? ImageFileFor(s.deviceName)
                                    : (image[0] == '/' ? image : RootPath(image));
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

// An existing image is accepted at whatever size it has; sizeBytes matters only at creation.
bool EnsureStoreImage(const StoreConfig& store, uint32_t* error) {
    struct stat sb;
    if (stat(store.imagePath.c_str(), &sb) == 0) return true;
    int fd = open(store.imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE,
                  0644);
    if (fd < 0) {
        if (errno == EEXIST) return true;  // another process made it just now
        if (error) *error = ErrorFromErrno(errno);
        return false;
    }
    // Sparse: a 16 GiB store costs nothing until it is written.
    if (ftruncate64(fd, static_cast<off64_t>(store.sizeBytes)) != 0) {
        // The error is saved before close and unlink can change errno. Without the unlink, the
        // next call would accept the unsized file as finished.
        if (error) *error = ErrorFromErrno(errno);
        close(fd);
        unlink(store.imagePath.c_str());
        return false;
    }
    close(fd);
    return true;
}

}  // namespace plat
