// The run-time library loader over the layer's registered libraries.
#include "platform/library.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/profile.h"
#include "platform/wstr.h"

namespace plat {

namespace {

ProfileKey kKeyLibraries("libraries.*", KeyType::Table);
ProfileKey kKeyLibraryPresent("libraries.*.present", KeyType::Bool);

struct Library {
    std::string fileName;  // as registered
    std::vector<LibraryEntry> entries;
};

struct Registry {
    std::mutex lock;
    std::map<std::string, Library> byKey;  // lower-case file name
};
Registry& GetRegistry() {
    static Registry* r = new Registry();
    return *r;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file name of a path: what follows the last '\' or '/'.
std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A registered library, or a library file of this machine loaded by path.
class LoadedLibrary : public HandleObject {
  public:
    explicit LoadedLibrary(const Library* library) : library_(library) {}
    explicit LoadedLibrary(void* file) : file_(file) {}
    ~LoadedLibrary() override {
        if (file_) dlclose(file_);
    }
    const Library* library_ = nullptr;
    void* file_ = nullptr;
};

// The device keeps its libraries in \Windows: a name there, or a bare name,
// is one of the layer's.
bool InLibraryFolder(const std::string& name) {
    size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos || Lower(name.substr(0, cut)) == "\\windows";
}

// A library file a path names (under fs/, or one of this machine's).
HMODULE LoadLibraryFile(LPCWSTR fileName) {
    std::string host;
    if (MapDevicePath(fileName, &host) != 0 || access(host.c_str(), F_OK) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* file = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!file) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return InsertHandle(std::make_shared<LoadedLibrary>(file));
}

}  // namespace

void RegisterLibrary(std::u16string_view fileName, std::vector<LibraryEntry> entries) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    std::string name = ToUtf8(fileName);
    r.byKey[Lower(name)] = Library{name, std::move(entries)};
}

}  // namespace plat

HMODULE LoadLibraryW(LPCWSTR fileName) {
    using namespace plat;
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string name = ToUtf8(fileName);
    const bool hasFolder = name.find_last_of("\\/") != std::string::npos;
    std::string key = Lower(BaseName(name));
    const Library* library = nullptr;
    if (InLibraryFolder(name)) {
        Registry& r = GetRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.byKey.find(key);
        if (it != r.byKey.end()) library = &it->second;
    }
    if (!library) {
        if (hasFolder) return LoadLibraryFile(fileName);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The profile names the library as it is registered, or in any case.
    for (const std::string& child : ProfileChildren("libraries")) {
        if (Lower(child) != key) continue;
        if (!ProfileBool("libraries." + ProfileKeyPart(child) + ".present", true)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    return InsertHandle(std::make_shared<LoadedLibrary>(library));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    using namespace plat;
    auto loaded = LookupHandleAs<LoadedLibrary>(module);
    if (!loaded) return nullptr;
    if (!procName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (loaded->file_) {
        if (void* address = dlsym(loaded->file_, procName))
            return reinterpret_cast<FARPROC>(address);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    for (const LibraryEntry& e : loaded->library_->entries) {
        if (std::string(e.name) == procName) return e.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
    if (!procName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetProcAddress(module, plat::ToUtf8(procName).c_str());
}

BOOL FreeLibrary(HMODULE module) {
    using namespace plat;
    if (!LookupHandleAs<LoadedLibrary>(module)) return FALSE;
    return RemoveHandle(module) ? TRUE : FALSE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The program's image: a handle no call but these two takes.
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x00400000u));
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module && module != GetModuleHandleW(nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0 || !fileName || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A file of this machine, as the engineer would type it; only a UserPath
    // (the debugger's) opens it.
    std::u16string path = plat::ToUtf16(std::string(buf, static_cast<size_t>(n)));
    if (path.size() + 1 > size) {
        StringCchCopyW(fileName, size, path.c_str());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    StringCchCopyW(fileName, size, path.c_str());
    return static_cast<DWORD>(path.size());
}
