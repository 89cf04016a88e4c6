// PowerSave, SpinDownUp, EnableRWData and DumpPCIeInfo: a disk as a device
// (its power state, its sleep and wake-up, its activity dump) rather than its
// data.
#include <cstring>

#include "commands.h"
#include "file_helpers.h"
#include "print_line.h"

#include "platform/clock.h"
#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/power.h"
#include "platform/storemgr.h"
#include "platform/wstr.h"

namespace {

constexpr size_t kPowerNameChars = 260;
constexpr DWORD kSpinCycles = 100;
constexpr DWORD kSpinDownWaitMs = 30000;
constexpr DWORD kSpinBlock = 512;

// The disk's name for the power manager: the block-device class, a backslash
// and the store name, cut to the buffer.
void PowerDeviceName(WCHAR* name, LPCWSTR store) {
    StringCchCopyW(name, kPowerNameChars, PMCLASS_BLOCK_DEVICE);
    StringCchCatW(name, kPowerNameChars, u"\\");
    StringCchCatW(name, kPowerNameChars, store);
}

CEDEVICE_POWER_STATE StateForLevel(long level) {
    if (level == 2 || level == 3) return D3;
    if (level == 4) return D4;
    return D0;
}

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

}  // namespace

// Reads (set false) or sets the disk's power state. 0 after a set, the last
// error after a failed query or set, ERROR_SUCCESS after a query.
DWORD SetDiskPowerSave(LPCWSTR store, bool set, long level) {
    WCHAR name[kPowerNameChars] = {};
    PowerDeviceName(name, store);
    if (!set) {
        CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
        if (GetDevicePower(name, POWER_FORCE, &state) != ERROR_SUCCESS) {
            wprintf(u"PowerSave FAILED: Store: %s\n", store);
            return GetLastError();
        }
        switch (state) {
            case D0:
                wprintf(u"Disk PowerSave is D0\n");
                break;
            case D1:
                wprintf(u"Disk PowerSave is D1\n");
                break;
            case D2:
                wprintf(u"Disk PowerSave is D2\n");
                break;
            case D3:
                wprintf(u"Disk PowerSave is D3\n");
                break;
            case D4:
                wprintf(u"Disk PowerSave is D4\n");
                break;
            default:
                wprintf(u"Disk PowerSave is UNKNOWN\n");
                break;
        }
        return ERROR_SUCCESS;
    }
    DWORD result = SetDevicePower(name, POWER_NAME, StateForLevel(level));
    DWORD error = result == ERROR_SUCCESS ? 0 : GetLastError();
    wprintf(u"Set PowerSave is set to: 0x%0x\n", level);
    return error;
}

// Sends the disk to sleep and wakes it with an unbuffered 512-byte write to
// folder\DefaultFile, `cycles` times. 1 when every cycle wrote its block.
DWORD CmdForceDiskSpinDownUp(LPCWSTR store, LPCWSTR folder, DWORD cycles) {
    WCHAR name[kPowerNameChars] = {};
    PowerDeviceName(name, store);
    WCHAR path[kPathChars] = {};
    // The file is created anew: a path cut to fit would truncate some other file.
    if (!AppendPath(path, folder) || !AppendPath(path, u"\\DefaultFile")) {
        wprintf(u"File Open failed for %s\\DefaultFile, error: %d\r\n", folder,
                ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
    if (!Valid(file)) {
        wprintf(u"File Open failed for %s, error: %d\r\n", path, GetLastError());
        return 0;
    }
    // The block's content is not the test's point: zeros, never stale memory.
    HeapBuffer block(kSpinBlock);
    DWORD result = block.get() ? 1 : ERROR_OUTOFMEMORY;
    SetDevicePower(name, POWER_NAME, D3);
    for (DWORD cycle = 0; result == 1 && cycle < cycles; ++cycle) {
        wprintf(u"Loop: %d, waiting for disk to spin-down\r\n", cycle);
        CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
        if (GetDevicePower(name, POWER_FORCE, &state) != ERROR_SUCCESS) {
            wprintf(u"PowerSave FAILED: Store: %s, err: %d\n", store, GetLastError());
            result = 0;
            break;
        }
        wprintf(u"Disk PowerSave is D%d\r\n", state);
        if (state != D3) SetDevicePower(name, POWER_NAME, D3);
        Sleep(kSpinDownWaitMs);
        DWORD written = 0;
        if (!WriteFile(file, block.get(), kSpinBlock, &written, nullptr) || written < kSpinBlock) {
            wprintf(u"Write Failed, error: %d\r\n", GetLastError());
            result = 0;
        }
    }
    CloseHandle(file);
    return result;
}

TEMBRAK_HANDLER(CmdPowerSave) {
    (void)name;
    if (argc < 4) {
        PrintLine(u"\r\n%s <dsk name> <get/set> <powersave level>\r\n", argv[1]);
        PrintLine(u"\r\n%s DSK1: set 3\r\n", argv[1]);
        return 0;
    }
    if (_wcsicmp(argv[3], u"get") == 0)
        return static_cast<int32_t>(SetDiskPowerSave(argv[2], false, 0));
    if (argc < 5) {
        PrintLine(u" -- Need to specify a power save level\r\n");
        return 0;
    }
    long level = wcstol(argv[4], nullptr, 10);
    if (level > 5) {
        PrintLine(u" -- Power save level is 0 - 5: %d\r\n", level);
        return 0;
    }
    return static_cast<int32_t>(SetDiskPowerSave(argv[2], true, level));
}

TEMBRAK_HANDLER(CmdSpinDownUp) {
    (void)name;
    if (argc < 4) {
        PrintLine(u"\r\n%s <dsk name> <Path name to partition>\r\n", argv[1]);
        PrintLine(u"\r\n%s DSK1: \\customer\r\n", argv[1]);
        return ERROR_INVALID_DRIVE;
    }
    DWORD result = CmdForceDiskSpinDownUp(argv[2], argv[3], kSpinCycles);
    if (result != 0) PrintLine(u"\r\nCmdForceDiskSpinDownUp returned %d\r\n\r\n", result);
    return static_cast<int32_t>(result);
}

TEMBRAK_HANDLER(CmdEnableRWData) {
    (void)name;
    if (argc < 4) {
        PrintLine(u"CmdEnableRWData <Disk Name> <e or d>\r\n");
        PrintLine(u"\t to enable dumping read/write activity\r\n\tCmdEnableRWData DSK1: e\r\n");
        return 0;
    }
    DWORD code = (argv[3][0] == u'e' || argv[3][0] == u'E') ? IOCTL_DISK_ACTIVITY_DUMP_ON
                                                             : IOCTL_DISK_ACTIVITY_DUMP_OFF;
    HANDLE store = OpenStore(argv[2]);
    if (!Valid(store)) {
        PrintLine(u"Open device %s failed\r\n", argv[2]);
        return ERROR_INVALID_DRIVE;
    }
    BYTE out = 0;
    DWORD returned = 0;
    int32_t result = 1;
    if (!DeviceIoControl(store, code, nullptr, 0, &out, sizeof out, &returned, nullptr)) {
        PrintLine(u"Ioctl failed!!\r\n");
        result = 0;
    }
    CloseHandle(store);
    return result;
}

TEMBRAK_HANDLER(CmdDumpPCIeInfo) {
    (void)name;
    if (argc < 3) {
        PrintLine(u"DumpPCIeInfo <Disk Name>\r\n");
        PrintLine(u"\tDumpPCIeInfo DSK1: \r\n");
        return 0;
    }
    HANDLE store = OpenStore(argv[2]);
    if (!Valid(store)) {
        PrintLine(u"Open device %s failed\r\n", argv[2]);
        return ERROR_INVALID_DRIVE;
    }
    // The disk driver has no request for its PCIe link information: nothing
    // is sent, and the line says that no report could be had.
    PrintLine(u"Ioctl failed!!\r\n");
    CloseHandle(store);
    return 0;
}
