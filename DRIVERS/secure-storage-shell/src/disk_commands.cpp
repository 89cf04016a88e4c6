// The disk commands: erase modes and erases, self test, lock and password,
// SMART and identify data, capacity figures and the single-request commands.
#include <cstdlib>
#include <cstring>

#include "hollet.h"
#include "reports/reports.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/vekmar.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kTextBytes = 100;

// A word choice among up to three (none / 1pass / 3pass, short / long),
// compared without case; -1 when missing or not one of them.
int Choice(int32_t argc, WCHAR** argv, const WCHAR* const* words, int count) {
    if (argc < 3) return -1;
    for (int i = 0; i < count; ++i)
        if (_wcsicmp(argv[2], words[i]) == 0) return i;
    return -1;
}

// Runs one request with no buffers; prints `failure` when it is refused.
int32_t Simple(const WCHAR* name, DWORD code, const WCHAR* failure) {
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    bool ok = VekmarRequest(vek, code, nullptr, 0, nullptr, 0);
    if (!ok) wprintf(failure);
    CloseHandle(vek);
    return ok ? 1 : 0;
}

const WCHAR* StorageStatusText(DWORD status) {
    switch (status) {
        case VEKMAR_STORAGE_OK:
            return u"OK";
        case VEKMAR_STORAGE_NON_FUNCTIONAL:
            return u"Non Functional";
        case VEKMAR_STORAGE_NO_DISK:
            return u"No Disk detected";
        case VEKMAR_STORAGE_UNLOCK_FAILED:
            return u"Unlock Failed";
        case VEKMAR_STORAGE_UNCORRECTABLE:
            return u"Uncorrectable error";
        case VEKMAR_STORAGE_MOUNT_FAIL:
            return u"Mount Fail";
        default:
            return u"Unknown Status";
    }
}
const WCHAR* LockStatusText(DWORD status) {
    switch (status) {
        case VEKMAR_STORAGE_UNLOCK_FAILED:
            return u"Unlock Failed";
        case VEKMAR_LOCK_NOT_LOCKED:
            return u"NOT LOCKED";
        case VEKMAR_LOCK_UNLOCKED_SUCCESS:
            return u"UNLOCKED_SUCCESS";
        default:
            return u"Unknown Lock Status";
    }
}

// The commands of one request. A word answer is printed with `success`
// (through `text` when it names a status); without an answer `success` may be null.
// The status requests only answer a word; the others also take one in.
enum class Reply { None, Word, StorageText, LockText, WordAlways };
enum class Input { None, Word };
struct SingleRequest {
    const WCHAR* command;
    DWORD code;
    Reply reply;
    const WCHAR* success;
    const WCHAR* failure;
    Input input = Input::Word;
};
const SingleRequest kSingleRequests[] = {
    {u"FWComplete", IOCTL_VEKMAR_UPGRADE_COMPLETE, Reply::None, nullptr,
     u"FAILED Setting IOCTL_VEKMAR_UPGRADE_COMPLETE\r\n"},
    {u"NormalErase", IOCTL_VEKMAR_NORMAL_ERASE, Reply::Word, u"Vekmar Normal Erase: %d\r\n",
     u"FAILED Vekmar Normal Erase\r\n"},
    {u"EnhancedErase", IOCTL_VEKMAR_ENHANCED_ERASE, Reply::Word, u"Vekmar Enhanced Erase: %d\r\n",
     u"FAILED Vekmar Enhanced Erase\r\n"},
    {u"SmartStatus", IOCTL_VEKMAR_SMART_STATUS, Reply::Word, u"Smart Status returned: 0x%x\r\n",
     u"FAILED get smart status\r\n", Input::None},
    {u"StorageStatus", IOCTL_VEKMAR_STORAGE_STATUS, Reply::StorageText,
     u"Disk Status returned: %s\r\n", u"\r\nFAILED get disk status\r\n", Input::None},
    {u"LockStatus", IOCTL_VEKMAR_LOCK_STATUS, Reply::LockText, u"Disk LockStatus returned: %s\r\n",
     u"\r\nFAILED get disk lock status\r\n", Input::None},
    {u"LockDisk", IOCTL_VEKMAR_LOCK_DISK, Reply::None, nullptr, u"FAILED Locking the disk\r\n"},
    {u"FSCK", IOCTL_VEKMAR_FSCK, Reply::WordAlways, u"Vekmar FSCK: %d\r\n", nullptr},
    {u"TotalRAM", IOCTL_VEKMAR_TOTAL_RAM, Reply::Word, u"Vekmar total RAM: %d\r\n",
     u"FAILED Getting total RAM\r\n"},
    {u"TotalHdd", IOCTL_VEKMAR_TOTAL_HDD, Reply::Word, u"Vekmar total Hdd capacity: %d\r\n",
     u"FAILED Getting total Hdd capacity\r\n"},
    {u"Ping", IOCTL_VEKMAR_PING, Reply::None, u"Successfull ping command\r\n",
     u"FAILED to send ping command\r\n"},
};

}  // namespace

HANDLE OpenVekmar(const WCHAR* command) {
    HANDLE vek =
        CreateFileW(u"VEK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (vek == INVALID_HANDLE_VALUE)
        wprintf(u"%s Failed to open Vekmar driver: %d", command, GetLastError());
    return vek;
}

bool VekmarRequest(HANDLE vek, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
    DWORD returned = 0;
    return DeviceIoControl(vek, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
}

bool ToAscii(const WCHAR* text, char* out, DWORD size) {
    DWORD n = 0;
    for (; text[n] && n + 1 < size; ++n) out[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    out[n] = 0;
    return text[n] == 0;
}

HOLLET_HANDLER(CmdSingleRequest) {
    for (const SingleRequest& r : kSingleRequests) {
        if (_wcsicmp(name, r.command) != 0) continue;
        HANDLE vek = OpenVekmar(name);
        if (vek == INVALID_HANDLE_VALUE) return 0;
        DWORD word = 0;
        const bool hasWord = r.reply != Reply::None;
        const bool sends = hasWord && r.input == Input::Word;
        const bool ok =
            VekmarRequest(vek, r.code, sends ? &word : nullptr, sends ? sizeof word : 0,
                          hasWord ? &word : nullptr, hasWord ? sizeof word : 0);
        CloseHandle(vek);
        if (!ok && r.reply != Reply::WordAlways) {
            wprintf(r.failure);
            return 0;
        }
        switch (r.reply) {
            case Reply::None:
                if (r.success) wprintf(r.success);
                break;
            case Reply::Word:
            case Reply::WordAlways:
                wprintf(r.success, word);
                break;
            case Reply::StorageText:
                wprintf(r.success, StorageStatusText(word));
                break;
            case Reply::LockText:
                wprintf(r.success, LockStatusText(word));
                break;
        }
        return ok ? 1 : 0;
    }
    return 0;
}

HOLLET_HANDLER(CmdEraseMode) {
    static const WCHAR* const kModes[] = {u"none", u"1pass", u"3pass"};
    int mode = Choice(argc, argv, kModes, 3);
    if (mode < 0) {
        wprintf(u"%s <file Erase mode>\r\n", name);
        wprintf(u" none, 1pass, 3pass\r\n");
        return 0;
    }
    return Simple(name, IOCTL_VEKMAR_FILE_ERASE_NONE + 4 * static_cast<DWORD>(mode),
                  u"FAILED Setting file erase mode\r\n");
}

HOLLET_HANDLER(CmdCustomerErase) {
    static const WCHAR* const kModes[] = {u"none", u"1pass", u"3pass"};
    int mode = Choice(argc, argv, kModes, 3);
    if (mode < 0) {
        wprintf(argc < 3 ? u"%s <Customer Partition Erase>\r\n"
                         : u"%s <Customer Partition Erase mode>\r\n",
                name);
        wprintf(u" none, 1pass, 3pass\r\n");
        return 0;
    }
    return Simple(name, IOCTL_VEKMAR_CUSTOMER_ERASE_NONE + 4 * static_cast<DWORD>(mode),
                  u"FAILED to erase Vekmar customer data\r\n");
}

HOLLET_HANDLER(CmdSelfTest) {
    static const WCHAR* const kTests[] = {u"short", u"long"};
    int test = Choice(argc, argv, kTests, 2);
    if (test < 0) {
        wprintf(u"%s <short/long>\r\n", name);
        wprintf(argc < 3 ? u"short, long\r\n" : u" short or long\r\n");
        return 0;
    }
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    DWORD result = 0;
    bool ok =
        VekmarRequest(vek, test == 0 ? IOCTL_VEKMAR_SELFTEST_SHORT : IOCTL_VEKMAR_SELFTEST_LONG,
                      nullptr, 0, &result, sizeof result);
    CloseHandle(vek);
    if (ok)
        wprintf(u"Self test returned: 0x%x\r\n", result);
    else
        wprintf(u"FAILED to run selftest\r\n");
    return ok ? 1 : 0;
}

HOLLET_HANDLER(CmdChangePwd) {
    if (argc < 3) {
        wprintf(u"%s <Password>\r\n", name);
        return 0;
    }
    // Cut short, the password set would not be the one typed: refused instead.
    char password[kVekmarMaxPassword];
    if (!ToAscii(argv[2], password, sizeof password)) {
        wprintf(u"%s: the password is longer than %d characters\r\n", name, kVekmarMaxPassword - 1);
        return 0;
    }
    int32_t result = 0;
    HANDLE vek = OpenVekmar(name);
    if (vek != INVALID_HANDLE_VALUE) {
        const DWORD length = static_cast<DWORD>(std::strlen(password) + 1);
        if (VekmarRequest(vek, IOCTL_VEKMAR_CHANGE_PASSWORD, password, length, password, length))
            result = 1;
        else
            wprintf(u"FAILED changing password\r\n");
        CloseHandle(vek);
    }
    // Nothing of the password stays in memory.
    volatile char* p = password;
    for (DWORD i = 0; i < sizeof password; ++i) p[i] = 0;
    return result;
}

HOLLET_HANDLER(CmdSmartData) {
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    BYTE data[kVekmarSmartSize];
    std::memset(data, 0, sizeof data);
    bool ok = VekmarRequest(vek, IOCTL_VEKMAR_SMART_DATA, nullptr, 0, data, sizeof data);
    CloseHandle(vek);
    if (!ok) {
        wprintf(u"Get smart data call failed\r\n");
        return 0;
    }
    PrintSmartValueLines(data + 4, kSecureStorageSmartStyle);
    return 1;
}

HOLLET_HANDLER(CmdIdentify) {
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    VekmarDiskIdentify id;
    std::memset(&id, 0, sizeof id);
    bool ok = VekmarRequest(vek, IOCTL_VEKMAR_IDENTIFY, nullptr, 0, &id, sizeof id);
    CloseHandle(vek);
    if (!ok) {
        wprintf(u"Get Identify data call failed\r\n");
        return 0;
    }
    char* firmware = static_cast<char*>(calloc(1, kTextBytes));
    char* model = static_cast<char*>(calloc(1, kTextBytes));
    char* serial = static_cast<char*>(calloc(1, kTextBytes));
    if (!firmware || !model || !serial) {
        wprintf(u"Failed to get memory for identify data\r\n");
        free(firmware);
        free(model);
        free(serial);
        return 0;
    }
    SwapIdentifyString(id.firmware, firmware, sizeof id.firmware, false);
    SwapIdentifyString(id.model, model, sizeof id.model, false);
    SwapIdentifyString(id.serial, serial, sizeof id.serial, false);
    wprintf(u"VEKMAR_DISK_IDENTIFY_DATA\r\n");
    wprintf(u"  StorageType: %s\r\n", id.storageType == VEKMAR_DISK_ATA_ATAPI
                                          ? u"VEKMAR_DISK_ATA_ATAPI"
                                      : id.storageType == VEKMAR_DISK_EMMC ? u"VEKMAR_DISK_EMMC"
                                                                           : u"Unknown");
    wprintf(u"  Model: %S\r\n", model);
    wprintf(u"  SerialNumber: %S\r\n", serial);
    wprintf(u"  FirmwareRevision: %S\r\n", firmware);
    wprintf(u"  SED: %d\r\n", id.sed);
    wprintf(u"  FIPS: %d\r\n\r\n", id.fips);
    free(firmware);
    free(model);
    free(serial);
    return 1;
}

HOLLET_HANDLER(CmdFSSpace) {
    HANDLE vek = OpenVekmar(name);
    if (vek == INVALID_HANDLE_VALUE) return 0;
    ULONGLONG capacity = 0, freeSpace = 0;
    int32_t result = 0;
    if (!VekmarRequest(vek, IOCTL_VEKMAR_CAPACITY, &capacity, sizeof capacity, &capacity,
                       sizeof capacity)) {
        wprintf(u"FAILED Getting Capacity\r\n");
    } else if (!VekmarRequest(vek, IOCTL_VEKMAR_FREE_SPACE, &freeSpace, sizeof freeSpace,
                              &freeSpace, sizeof freeSpace)) {
        wprintf(u"FAILED Getting Free Space\r\n");
    } else {
        wprintf(u"Vekmar Free Space: %lld\r\nVekmar capacity: %lld\r\n", freeSpace, capacity);
        result = 1;
    }
    CloseHandle(vek);
    return result;
}
