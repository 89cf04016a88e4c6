// The platform's boot stage (\EFI\BOOT\BOOTIA32.EFI on the system partition):
// it applies the variables the machine's owner asked for, loads the platform's
// drivers, starts the installer from its media folder, prints the status the
// installer returned and switches the machine off.
//
// The variables come from the virtual machine's firmware configuration file
// "opt/formatter/variables" (QEMU -fw_cfg): one "Name=Value" a line, Name
// "AndroidEnableEx" or "AndroidFreshInstall", Value 0 to 255; each is stored
// as one byte, non-volatile with boot and run-time access. Without the file
// the variable store is left as it is.
#include "image.h"

namespace {

const CHAR16* const kDrivers[] = {u"\\EFI\\BOOT\\MbrPartitioner.efi",
                                  u"\\EFI\\BOOT\\InstallProgress.efi"};
const CHAR16 kInstaller[] = u"\\EFI\\Fenwold\\Fenwold.efi";
const CHAR8 kVariablesFile[] = "opt/formatter/variables";

EFI_GUID gInstallerVariableGuid = {
    0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};

// ---- The firmware configuration device (selector and data I/O ports) ----
constexpr UINT16 kCfgSelector = 0x510;
constexpr UINT16 kCfgData = 0x511;
constexpr UINT16 kCfgSignature = 0x0000;
constexpr UINT16 kCfgDirectory = 0x0019;

void CfgSelect(UINT16 key) { __asm__ volatile("outw %0, %1" : : "a"(key), "Nd"(kCfgSelector)); }
UINT8 CfgByte() {
    UINT8 b;
    __asm__ volatile("inb %1, %0" : "=a"(b) : "Nd"(kCfgData));
    return b;
}
UINT32 CfgBigEndian32() {
    UINT32 v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | CfgByte();
    return v;
}

// Reads the named configuration file into a pool buffer (terminated); null
// when the machine has no such file.
CHAR8* ReadCfgFile(const CHAR8* name, UINTN* size) {
    CfgSelect(kCfgSignature);
    CHAR8 sig[4];
    for (CHAR8& c : sig) c = CHAR8(CfgByte());
    if (CompareMem(sig, "QEMU", 4) != 0) return nullptr;
    CfgSelect(kCfgDirectory);
    UINT32 count = CfgBigEndian32();
    for (UINT32 i = 0; i < count && i < 4096; ++i) {
        UINT32 fileSize = CfgBigEndian32();
        UINT16 key = UINT16(CfgByte() << 8);
        key = UINT16(key | CfgByte());
        CfgByte();
        CfgByte();
        CHAR8 fileName[57];
        for (int k = 0; k < 56; ++k) fileName[k] = CHAR8(CfgByte());
        fileName[56] = 0;
        if (AsciiStrCmp(fileName, name) != 0) continue;
        if (fileSize > 64 * 1024) return nullptr;
        CHAR8* data = static_cast<CHAR8*>(AllocateZeroPool(fileSize + 1));
        if (data == nullptr) return nullptr;
        CfgSelect(key);
        for (UINT32 k = 0; k < fileSize; ++k) data[k] = CHAR8(CfgByte());
        *size = fileSize;
        return data;
    }
    return nullptr;
}

void SetOneVariable(const CHAR8* line, UINTN length) {
    static const CHAR16* const kNames[] = {u"AndroidEnableEx", u"AndroidFreshInstall"};
    for (const CHAR16* name : kNames) {
        UINTN n = StrLen(name);
        if (length <= n || line[n] != '=') continue;
        bool same = true;
        for (UINTN k = 0; k < n; ++k) same = same && CHAR16(line[k]) == name[k];
        if (!same) continue;
        UINTN value = 0;
        UINTN digits = 0;
        for (UINTN k = n + 1; k < length && line[k] >= '0' && line[k] <= '9'; ++k, ++digits)
            value = value * 10 + UINTN(line[k] - '0');
        if (digits == 0 || digits != length - n - 1 || value > 255) break;
        UINT8 byte = UINT8(value);
        EFI_STATUS status =
            gRT->SetVariable(name, &gInstallerVariableGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                 EFI_VARIABLE_RUNTIME_ACCESS,
                             1, &byte);
        Print(u"BootStage: %s = %u: %r\n", name, value, status);
        return;
    }
    Print(u"BootStage: variable line ignored: %.*a\n", length, line);
}

void ApplyVariables() {
    UINTN size = 0;
    CHAR8* text = ReadCfgFile(kVariablesFile, &size);
    if (text == nullptr) return;
    for (UINTN at = 0; at < size;) {
        UINTN end = at;
        while (end < size && text[end] != '\n') ++end;
        UINTN length = end - at;
        if (length > 0 && text[at + length - 1] == '\r') --length;
        if (length > 0) SetOneVariable(text + at, length);
        at = end + 1;
    }
    FreePool(text);
}

// Loads and starts an image from the system partition; its status, or the
// loader's when it cannot be started.
EFI_STATUS RunImage(EFI_HANDLE device, const CHAR16* path, bool* started) {
    *started = false;
    EFI_DEVICE_PATH_PROTOCOL* file = FileDevicePath(device, path);
    if (file == nullptr) return EFI_OUT_OF_RESOURCES;
    EFI_HANDLE image = nullptr;
    EFI_STATUS status = gBS->LoadImage(FALSE, gImageHandle, file, nullptr, 0, &image);
    FreePool(file);
    if (EFI_ERROR(status)) return status;
    *started = true;
    return gBS->StartImage(image, nullptr, nullptr);
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    SetImageTables(imageHandle, systemTable);
    // An install may outlast the boot manager's watchdog: it is switched off.
    gBS->SetWatchdogTimer(0, 0, 0, nullptr);

    EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
    EFI_STATUS status =
        gBS->HandleProtocol(imageHandle, &gEfiLoadedImageProtocolGuid, (VOID**)&self);
    if (EFI_ERROR(status)) {
        Print(u"BootStage: no loaded image: %r\n", status);
    } else {
        ApplyVariables();
        for (const CHAR16* driver : kDrivers) {
            bool started = false;
            EFI_STATUS st = RunImage(self->DeviceHandle, driver, &started);
            if (EFI_ERROR(st)) Print(u"BootStage: cannot start %s: %r\n", driver, st);
        }
        bool started = false;
        status = RunImage(self->DeviceHandle, kInstaller, &started);
        if (started)
            Print(u"BootStage: Fenwold returned 0x%08x (%r)\n", status, status);
        else
            Print(u"BootStage: cannot start %s: %r\n", kInstaller, status);
    }
    gRT->ResetSystem(EfiResetShutdown, status, 0, nullptr);
    return status;
}
