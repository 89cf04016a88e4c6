// The installer's flow: read the platform's two settings, find or create the
// mobile-OS partition, apply its enable state, and (when enabled) install the
// images into its virtual disk when the package changed or a fresh install is
// asked for.
#include "installer_flow.h"

#include "pak_header.h"
#include "version_record.h"
#include "write_images.h"

// InstallerMain spins at its start while this is nonzero; it reads it through a volatile pointer
// so that a debugger can clear it in memory and let the program go on.
UINT8 g_waitForDebugger = 0;
// Nonzero makes InstallImages skip the unmount, leaving the virtual disk mounted after it returns.
UINT8 g_keepVirtualDiskMounted = 0;

// Both settings are looked up by name together with this GUID, so changing it makes the stored
// variables invisible.
EFI_GUID gAndroidVariableGuid = {
    0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};

namespace {

constexpr UINT32 kMinPartitionerRevision = 0x00030002;

EFI_STATUS ReadFlag(const CHAR16* name, UINT8* value) {
    // Offers one byte, so a variable stored with more data fails with EFI_BUFFER_TOO_SMALL instead
    // of being cut.
    UINTN size = sizeof *value;
    *value = 0;
    return gRT->GetVariable(name, &gAndroidVariableGuid, NULL, &size, value);
}

}  // namespace

// Any nonzero value means enabled. A variable that is missing or cannot be read means disabled,
// which sends InstallerMain down the path that ends in DisableAndroidPartition.
BOOLEAN IsAndroidEnabled() {
    UINT8 value;
    EFI_STATUS status = ReadFlag(u"AndroidEnableEx", &value);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: Error getting AndroidEnabled: %r\n", status);
        return FALSE;
    }
    Print(u"Fenwold: AndroidEnabled = %d\n", value);
    return value != 0;
}

// Only the exact value 1 is a request. A missing variable is the ordinary case and stays silent;
// other read errors are printed but also count as no.
BOOLEAN IsFreshInstallRequested() {
    UINT8 value;
    EFI_STATUS status = ReadFlag(u"AndroidFreshInstall", &value);
    if (EFI_ERROR(status)) {
        if (status != EFI_NOT_FOUND)
            Print(u"Fenwold: Error getting AndroidFreshInstall NVRAM variable: %r\n", status);
        return FALSE;
    }
    if (value != 1) return FALSE;
    Print(u"Fenwold: AndroidFreshInstall = %d, Forcing a fresh install of Android!\n", value);
    return TRUE;
}

EFI_STATUS ResetAndroidFreshInstallFlag() {
    // In UEFI, setting a variable with size 0 and no attributes deletes it, so the next read gives
    // EFI_NOT_FOUND, which means no request.
    return gRT->SetVariable(u"AndroidFreshInstall", &gAndroidVariableGuid, 0, 0, NULL);
}

// Mounts the partition as a disk, reads its boot area, and decides from that, the package version
// and the request flag whether to write. Once mounted, exits go through done, so the mount is
// undone on failure as well.
EFI_STATUS InstallImages(MBR_PARTITIONER_PROTOCOL* partitioner, EFI_HANDLE superPartition) {
    EFI_HANDLE disk = NULL;
    VOID* cookie = NULL;
    EFI_STATUS status = partitioner->MountAsVirtualDisk(partitioner, superPartition, &disk, &cookie);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: unable to mount android super partition as virtual disk\n");
        return status;
    }

    UINT8 bootArea[MBR_BOOT_AREA_SIZE];
    UINTN size = sizeof bootArea;
    BOOLEAN fresh = FALSE;
    CHAR8* pakVersion = NULL;
    status = partitioner->ReadMbrBootArea(partitioner, disk, &size, bootArea);
    if (EFI_ERROR(status) || size != sizeof bootArea) {
        Print(u"MBR did not exist so doing a fresh install\n");
        // A failed or short read may leave partial bytes; clearing them keeps the version
        // comparison and WriteImages from working on leftovers.
        ZeroMem(bootArea, sizeof bootArea);
        status = partitioner->InitDiskMbr(partitioner, disk);
        if (EFI_ERROR(status)) {
            Print(u"Fenwold: unable to initialize virtual disk MBR\n");
            goto done;
        }
        fresh = TRUE;
    } else if (!HasVersionSignature(bootArea)) {
        Print(u"MBR version signature missing so doing a fresh install\n");
        fresh = TRUE;
    }

    status = GetPakVersion(&pakVersion);
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: unable to obtain pak version\n");
        goto done;
    }
    {
        CHAR8 current[MBR_VERSION_TEXT_SIZE];
        GetRecordedVersion(bootArea, current);
        Print(u"Android current version: %a\n", current[0] ? current : "none");
        Print(u"    Android pak version: %a\n", pakVersion);
        const BOOLEAN differ = !RecordedVersionMatches(bootArea, pakVersion);

        // The flag is cleared only once the images are written, so a fresh
        // install that fails or is cut short is tried again at the next start.
        const BOOLEAN freshRequested = IsFreshInstallRequested();
        if (freshRequested) {
            // A failed delete is only a warning: fresh is set either way and WriteImages still
            // runs.
            EFI_STATUS deleted = DeleteAndroidPartitions(partitioner, disk);
            if (EFI_ERROR(deleted))
                Print(u"Fenwold: Warning! DeleteAndroidPartitions Failed: %r\n", deleted);
            fresh = TRUE;
        }

        // With matching versions and no reason for a fresh install nothing is written, and status
        // is still the success of GetPakVersion.
        if (differ || fresh) {
            status = WriteImages(partitioner, disk, superPartition, bootArea, pakVersion, fresh);
            if (EFI_ERROR(status)) {
                Print(u"Fenwold: unable to write images: %r\n", status);
            } else if (freshRequested) {
                // A failed reset does not change status: the images are written, but the flag
                // remains and the next enabled start installs afresh again.
                EFI_STATUS reset = ResetAndroidFreshInstallFlag();
                if (EFI_ERROR(reset))
                    Print(u"Fenwold: Error! ResetAndroidFreshInstallFlag Failed: %r\n", reset);
            }
        }
    }

done:
    FreePool(pakVersion);
    if (!g_keepVirtualDiskMounted) {
        EFI_STATUS unmounted = partitioner->UnmountVirtualDisk(partitioner, cookie);
        // The unmount result counts only if everything before it succeeded, so the first error is
        // the one returned.
        if (!EFI_ERROR(status)) status = unmounted;
    }
    return status;
}

EFI_STATUS EFIAPI InstallerMain(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
    Print(u"QZ (and)Fenwold\n");
    while (*static_cast<volatile UINT8*>(&g_waitForDebugger) != 0) {
    }

    MBR_PARTITIONER_PROTOCOL* partitioner = NULL;
    EFI_STATUS status = gBS->LocateProtocol(&gMbrPartitionerProtocolGuid, NULL,
                                            reinterpret_cast<VOID**>(&partitioner));
    if (EFI_ERROR(status)) {
        Print(u"Fenwold: Unable to locate MBR partitioner: %r\n", status);
        return status;
    }
    // Checked before any partitioner method is called, so an old protocol is refused before the
    // drive is touched.
    if (partitioner->Revision < kMinPartitionerRevision) {
        Print(u"Fenwold: Error: MBR partitioner is too old, update your BIOS\n");
        return EFI_UNSUPPORTED;
    }

    EFI_HANDLE drive = GetImagePartHandle();
    if (drive == NULL) {
        // A run that found no drive to install on has failed.
        status = EFI_NOT_FOUND;
        Print(u"Fenwold: Unable to locate bootdevice: %r\n", status);
        return status;
    }

    EFI_HANDLE partition = NULL;
    status = FindAndroidPartition(partitioner, drive, &partition);
    // EFI_NOT_FOUND is an answer here, meaning the partition has yet to be created; any other
    // error ends the run before a change is made.
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
    const BOOLEAN exists = !EFI_ERROR(status);

    if (IsAndroidEnabled()) {
        if (exists) {
            EnableAndroidPartition(partitioner, partition);
        } else {
            // The size check guards creation only; a partition that already exists is used without
            // it.
            if (!CheckMediaSize(drive)) return EFI_NOT_FOUND;
            status = CreateAndroidPartition(partitioner, drive, &partition);
            if (EFI_ERROR(status)) return status;
        }
        return InstallImages(partitioner, partition);
    }

    if (exists) {
        Print(u"Fenwold: Disabling Android partition\n");
    } else {
        // Even when disabled, a missing partition is created and then disabled below, unless this
        // check finds extended partitions, which ends the run with nothing created.
        if (HasPlatformExtendedPartitions(partitioner, drive)) return EFI_NOT_FOUND;
        Print(u"Fenwold: Fresh boot, creating Android Partition...\n");
        status = CreateAndroidPartition(partitioner, drive, &partition);
        if (EFI_ERROR(status)) return status;
    }
    return DisableAndroidPartition(partitioner, partition);
}
