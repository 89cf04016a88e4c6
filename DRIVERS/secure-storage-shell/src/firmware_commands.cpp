// The firmware commands: versions, plain and chunked upgrades, the upgrade's
// completion and the progress of an upgrade or erase.
#include <cstdlib>
#include <cstring>

#include "hollet.h"
#include "vekmar/vekmar_client.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/vekmar.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kTextBytes = 100;

// The interface version word, pre-set so a request that writes nothing shows.
bool InterfaceVersion(HANDLE vek, DWORD* version) {
    *version = 0xDEADBEEF;
    return VekmarRequest(vek, IOCTL_VEKMAR_INTERFACE_VERSION, version, sizeof *version, version,
                         sizeof *version);
}

// Allocates a zeroed text buffer and opens the driver, printing the
// command's own failure lines; null when either failed.
char* BeginCommand(DWORD textBytes, const WCHAR* allocFailure, DWORD allocShown,
                   const WCHAR* openName, HANDLE* vek) {
    char* text = static_cast<char*>(calloc(1, textBytes));
    if (!text) {
        wprintf(allocFailure, allocShown);
        return nullptr;
    }
    *vek = OpenVekmar(openName);
    if (*vek != INVALID_HANDLE_VALUE) return text;
    free(text);
    return nullptr;
}

// Prints the interface version under `shown`, or `failed` (0 and the error)
// when the request is refused; with `shownAnyway` the word follows a failure.
void PrintInterfaceVersion(HANDLE vek, const WCHAR* shown, const WCHAR* failed, bool shownAnyway) {
    DWORD version;
    bool ok = InterfaceVersion(vek, &version);
    if (!ok) wprintf(failed, 0, GetLastError());
    if (ok || shownAnyway) wprintf(shown, version);
}

// The code version into `version` (32 bytes, pre-filled); by image name when
// one is given.
bool CodeVersion(HANDLE vek, const char* imageName, char* version) {
    if (imageName == nullptr) {
        FillVersionPattern(version);
        return VekmarRequest(vek, IOCTL_VEKMAR_CODE_VERSION, version, kVekmarVersionBytes, version,
                             kVekmarVersionBytes);
    }
    VekmarVersionExRequest r;
    std::memset(&r, 0, sizeof r);
    StringCchCopyA(r.imageName, sizeof r.imageName, imageName);
    FillVersionPattern(r.version);
    bool ok = VekmarRequest(vek, IOCTL_VEKMAR_CODE_VERSION_EX, &r, sizeof r, &r, sizeof r);
    std::memcpy(version, r.version, kVekmarVersionBytes);
    return ok;
}

// The version's 32 bytes as text, always terminated.
const char* VersionText(const char* version, char* text) {
    std::memset(text, 0, kTextBytes);
    std::memcpy(text, version, kVekmarVersionBytes);
    return text;
}

bool SendChunks(HANDLE vek, HANDLE file, LPCWSTR path, const char* imageName, DWORD size,
                const StagedPool& pool) {
    const DWORD chunk = pool.poolSize < kVekmarMaxChunk ? pool.poolSize : kVekmarMaxChunk;
    // One more chunk also when the size divides evenly: the last then holds 0 bytes.
    const DWORD count = size / chunk + 1;
    DWORD offset = 0;
    for (DWORD number = 1; number <= count; ++number) {
        const DWORD want = size - offset < chunk ? size - offset : chunk;
        DWORD read = 0;
        if (!ReadImage(file, path, pool.buffer, want, true, &read)) return false;
        VekmarUpgradeExRequest r;
        std::memset(&r, 0, sizeof r);
        r.chunkBytes = read;
        r.bufferAddress = pool.bufferAddress;
        r.chunkNumber = number;
        r.chunkCount = count;
        StringCchCopyA(r.imageName, sizeof r.imageName, imageName);
        std::memcpy(r.tag, VEKMAR_UPGRADE_TAG, kVekmarTagLength);
        if (!VekmarRequest(vek, IOCTL_VEKMAR_FW_UPGRADE_EX, &r, sizeof r, &r, sizeof r)) {
            wprintf(u"Update vekmar code failed!! rc=%d, error=%d, chunk: %d\r\n", 0,
                    GetLastError(), number);
            return false;
        }
        offset += read;
    }
    return true;
}

void UpgradeVekmarCode(HANDLE vek, LPCWSTR path, const WCHAR* wideName, const char* imageName,
                       DWORD size) {
    wprintf(u"Upgrade Vekmar Firmware\r\n");
    wprintf(u"  Using File: %s\r\n", path);
    if (imageName) wprintf(u"  Image to upgrade %s\r\n", wideName);
    StagedPool pool;
    // A chunked upgrade fits any pool; a plain one needs the whole image.
    if (!StagePlatformPool(imageName ? 0 : size, &pool)) return;
    HANDLE file =
        CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        ReleaseBroker(&pool);
        return;
    }
    if (imageName) {
        SendChunks(vek, file, path, imageName, size, pool);
    } else {
        DWORD read = 0;
        if (ReadImage(file, path, pool.buffer, size, true, &read)) {
            VekmarUpgradeRequest r;
            std::memset(&r, 0, sizeof r);
            r.imageSize = size;
            r.bufferAddress = pool.bufferAddress;
            r.chunkNumber = 1;
            r.chunkCount = 1;
            std::memcpy(r.tag, VEKMAR_UPGRADE_TAG, kVekmarTagLength);
            if (!VekmarRequest(vek, IOCTL_VEKMAR_FW_UPGRADE, &r, sizeof r, &r, sizeof r))
                wprintf(u"Update vekmar code failed!! rc=%d, error=%d\r\n", 0, GetLastError());
        }
    }
    CloseHandle(file);
    ReleaseBroker(&pool);
}

int32_t FWUpgradeCommand(LPCWSTR path, const WCHAR* wideName) {
    ULONGLONG size = 0;
    bool tooLarge = false;
    if (!ImageFileSize(path, &size, &tooLarge)) {
        wprintf(u"%s Upgrade File does not exist!\r\n", path);
        return 0;
    }
    if (tooLarge) {
        wprintf(u"%s is too large to upgrade from (4 GiB or more)\r\n", path);
        return 0;
    }
    char imageName[kVekmarImageNameBytes];
    if (wideName && !ToAscii(wideName, imageName, sizeof imageName)) {
        wprintf(u"%s: the image name is longer than %d characters\r\n", wideName,
                kVekmarImageNameBytes - 1);
        return 0;
    }
    HANDLE vek;
    char* text = BeginCommand(kTextBytes, u"FWUpgrade Failed to alloc memory, bytes: %d",
                              kTextBytes, u"CmdVekmarDriver", &vek);
    if (!text) return 0;
    wprintf(u"CmdVekmarDriver   OPENED OK \r\n");
    PrintInterfaceVersion(vek, u"Interface Version=0x%08x\r\n",
                          u"Interface Version Ioctl failed!! rc=%d, error=%d\r\n", false);
    wprintf(u"Get vekmar code version\r\n");
    char version[kVekmarVersionBytes];
    if (!CodeVersion(vek, wideName ? imageName : nullptr, version))
        wprintf(u"Get vekmar code version failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    wprintf(u"Vekmar code version=%S\r\n", VersionText(version, text));
    PrintVersionBytes(version);
    UpgradeVekmarCode(vek, path, wideName, wideName ? imageName : nullptr,
                      static_cast<DWORD>(size));
    CloseHandle(vek);
    free(text);
    return 1;
}

int32_t Progress(const WCHAR* openName, DWORD code, const WCHAR* statusLine,
                 const WCHAR* failureLine, const WCHAR* doneLine) {
    HANDLE vek = OpenVekmar(openName);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    DWORD status = 0;
    bool done = FollowProgress(vek, code, statusLine, failureLine, &status);
    CloseHandle(vek);
    if (!done) return 0;
    wprintf(doneLine, status);
    return 1;
}

}  // namespace

HOLLET_HANDLER(CmdFWVersion) {
    HANDLE vek;
    char* text = BeginCommand(kTextBytes, u"CmdFWVersion Failed to alloc memory, bytes: %d",
                              kTextBytes, name, &vek);
    if (!text) return 0;
    wprintf(u"Get vekmar interface version\r\n");
    PrintInterfaceVersion(vek, u"IntfVersion=0x%08x\r\n", u"Ioctl failed!! rc=%d, error=%d\r\n",
                          true);
    wprintf(u"Get vekmar code version\r\n");
    char version[kVekmarVersionBytes];
    if (CodeVersion(vek, nullptr, version))
        wprintf(u"Vekmar code version=%S\r\n", VersionText(version, text));
    else
        wprintf(u"Get vekmar code version failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    CloseHandle(vek);
    free(text);
    return 1;
}

HOLLET_HANDLER(CmdFWVersionEx) {
    if (argc < 3) {
        wprintf(u"%s <Firmware Name>\r\n", name);
        wprintf(u"For example %s Vekmar.Engine.Firmware.hex\r\n", name);
        return 0;
    }
    char imageName[kVekmarImageNameBytes];
    if (!ToAscii(argv[2], imageName, sizeof imageName)) {
        wprintf(u"%s: the image name is longer than %d characters\r\n", argv[2],
                kVekmarImageNameBytes - 1);
        return 0;
    }
    // The text buffer holds the whole request record and a terminator.
    HANDLE vek;
    char* text = BeginCommand(sizeof(VekmarVersionExRequest) + 1,
                              u"CmdFWVersionEx Failed to alloc memory, bytes: %d",
                              kVekmarImageNameBytes, u"CmdFWVersionEx", &vek);
    if (!text) return 0;
    wprintf(u"Get vekmar interface version\r\n");
    PrintInterfaceVersion(vek, u"InterFace Version=0x%08x\r\n",
                          u"InterFace Version FAILED!! rc=%d, error=%d\r\n", false);
    wprintf(u"Get vekmar code versionEx\r\n");
    char version[kVekmarVersionBytes];
    if (CodeVersion(vek, imageName, version))
        wprintf(u"Vekmar Firmware: %S, Vekmar code version=%S\r\n", imageName,
                VersionText(version, text));
    else
        wprintf(u"Get vekmar code version failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    CloseHandle(vek);
    free(text);
    return 1;
}

HOLLET_HANDLER(CmdFWUpgrade) {
    if (argc != 3) {
        wprintf(u"%s [fw upgrade file name] \r\n", name);
        wprintf(u"%s \\customer\\vekmar_update.bin\r\n", name);
        return 0;
    }
    return FWUpgradeCommand(argv[2], nullptr);
}

HOLLET_HANDLER(CmdFWUpgradeEx) {
    if (argc != 4) {
        wprintf(u"%s [fw upgrade file name] [upgrade name]\r\n", name);
        wprintf(u"%s \\customer\\vekmar_update.bin Vekmar.Engine.Firmware.hex\r\n", name);
        return 0;
    }
    return FWUpgradeCommand(argv[2], argv[3]);
}

HOLLET_HANDLER(CmdUpgradeProgress) {
    return Progress(u"CmdUpgradeProgress", IOCTL_VEKMAR_UPGRADE_STATUS,
                    u"UpgradeStatus: %08x, Percentcomplete: %d, loop: %d\r\n",
                    u"UpgradeProgress request failed!! rc=%d, error=%d\r\n",
                    u"Upgrade completed!! with Status of: 0x%x\r\n");
}

HOLLET_HANDLER(CmdEraseProgress) {
    return Progress(name, IOCTL_VEKMAR_ERASE_STATUS,
                    u"EraseStatus: %08x, Percentcomplete: %d, loop: %d\r\n",
                    u"Erase Status request failed!! rc=%d, error=%d\r\n",
                    u"Erase completed!! with Status of: 0x%x\r\n");
}
