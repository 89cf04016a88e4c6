// Vekmar: the secure storage coprocessor's versions, its PCIe restore, a
// firmware upgrade from an image file and the upgrade's progress.
#include <cstring>

#include "commands.h"
#include "vekmar/vekmar_client.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kPathChars = 260;
constexpr DWORD kVersionText = 100;

void PrintVersions(HANDLE vek) {
    wprintf(u"Get vekmar infterface version\r\n");
    DWORD interfaceVersion = 0xDEADBEEF, returned = 0;
    if (!DeviceIoControl(vek, IOCTL_VEKMAR_INTERFACE_VERSION, &interfaceVersion,
                         sizeof interfaceVersion, &interfaceVersion, sizeof interfaceVersion,
                         &returned, nullptr))
        wprintf(u"Ioctl failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    wprintf(u"Interface Version=0x%08x\r\n", interfaceVersion);
    wprintf(u"Get vekmar code version\r\n");
    char version[kVekmarVersionBytes];
    FillVersionPattern(version);
    if (!DeviceIoControl(vek, IOCTL_VEKMAR_CODE_VERSION, version, sizeof version, version,
                         sizeof version, &returned, nullptr))
        wprintf(u"Get vekmar code version failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    char text[kVersionText];
    std::memset(text, 0, sizeof text);
    std::memcpy(text, version, sizeof version);
    wprintf(u"Vekmar code version=%S\r\n", text);
    PrintVersionBytes(version);
}

// Stages the image file in the platform pool and sends the one-chunk upgrade.
// False when the broker or the image file failed: nothing went to the driver,
// so there is no upgrade whose progress could be followed. A refused upgrade
// request is still followed, as the driver may report why.
bool Upgrade(HANDLE vek, LPCWSTR path, DWORD imageSize, StagedPool* pool) {
    wprintf(u"Upgrade Vekmar Firmware\r\n");
    wprintf(u"  Using File: %s\r\n", path);
    wprintf(u"  File Size: %d\r\n", imageSize);
    if (!StagePlatformPool(imageSize, pool)) return false;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return false;
    }
    DWORD read = 0;
    bool ok = ReadImage(file, path, pool->buffer, imageSize, true, &read);
    CloseHandle(file);
    if (!ok) return false;
    VekmarUpgradeRequest r;
    std::memset(&r, 0, sizeof r);
    r.imageSize = imageSize;
    r.bufferAddress = pool->bufferAddress;
    r.chunkNumber = 1;
    r.chunkCount = 1;
    std::memcpy(r.tag, VEKMAR_UPGRADE_TAG, kVekmarTagLength);
    DWORD returned = 0;
    if (!DeviceIoControl(vek, IOCTL_VEKMAR_FW_UPGRADE, &r, sizeof r, &r, sizeof r, &returned,
                         nullptr))
        wprintf(u"Update vekmar code failed!! rc=%d, error=%d\r\n", 0, GetLastError());
    return true;
}

}  // namespace

TEMBRAK_HANDLER(CmdVekmar) {
    if (argc > 3) {
        wprintf(u"%s [fw upgrade file name] \r\n", name);
        wprintf(u"%s \\customer\\vekmar_update.bin\r\n", name);
        return 0;
    }
    const WCHAR* arg = argc == 3 ? argv[2] : nullptr;
    const bool pcie = arg && _wcsicmp(arg, u"pcie") == 0;
    const bool progress = arg && _wcsicmp(arg, u"progress") == 0;
    WCHAR path[kPathChars] = {};
    ULONGLONG fileSize = 0;
    if (arg && !pcie && !progress) {
        // A path that does not fit is refused whole: cut short it could name
        // another file, which would then go to the coprocessor as firmware.
        bool tooLarge = false;
        if (FAILED(StringCchCopyW(path, kPathChars, arg)) ||
            !ImageFileSize(path, &fileSize, &tooLarge)) {
            wprintf(u"%s File does not exist!\r\n", arg);
            return 0;
        }
        if (tooLarge) {
            wprintf(u"%s is too large to upgrade from (4 GiB or more)\r\n", path);
            return 0;
        }
    }
    HANDLE vek =
        CreateFileW(u"VEK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (vek == INVALID_HANDLE_VALUE) {
        wprintf(u"CmdVekmarDriver Failed to open Vekmar driver: %d", GetLastError());
        return 0;
    }
    wprintf(u"CmdVekmarDriver   OPENED OK \r\n");
    StagedPool pool;
    bool follow = true;
    if (pcie) {
        DWORD returned = 0;
        if (DeviceIoControl(vek, IOCTL_VEKMAR_RESTORE_PCIE, nullptr, 0, nullptr, 0, &returned,
                            nullptr))
            wprintf(u"Restored the Vekmar PCIe data\r\n");
    } else if (!progress) {
        PrintVersions(vek);
        follow = arg && Upgrade(vek, path, static_cast<DWORD>(fileSize), &pool);
    }
    DWORD status = 0;
    if (follow)
        FollowProgress(vek, IOCTL_VEKMAR_UPGRADE_STATUS,
                       u"UpgradeStatus: %08x, Percentcomplete: %d, loop: %d\r\n",
                       u"Upgrade Status request failed!! rc=%d, error=%d\r\n", &status);
    ReleaseBroker(&pool);
    CloseHandle(vek);
    return 1;
}
