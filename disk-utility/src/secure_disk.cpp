// The storage identification record and the secure disk report.
#include "secure_disk.h"

#include <cstring>

#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/wstr.h"

namespace {

constexpr DWORD kMaxIdPairs = 128;

// One string of the record: byte pairs swapped back (second byte first), up to
// its zero byte, 128 pairs, the returned data or the start of the other
// string, whichever comes first. An offset outside the returned data, or
// inside the record itself, gives an empty string.
void CopyIdString(const BYTE* record, DWORD returned, DWORD offset, DWORD otherOffset, WCHAR* dest,
                  DWORD capacity) {
    if (dest == nullptr || capacity == 0) return;
    dest[0] = 0;
    if (offset < sizeof(STORAGE_IDENTIFICATION) || offset >= returned) return;
    DWORD end = returned;
    if (otherOffset > offset && otherOffset < end) end = otherOffset;
    DWORD n = 0;
    for (DWORD pair = 0; pair < kMaxIdPairs && n + 1 < capacity; ++pair) {
        DWORD at = offset + 2 * pair;
        bool stop = false;
        for (DWORD k = 0; k < 2 && !stop; ++k) {
            DWORD byte = at + (k == 0 ? 1 : 0);
            if (byte >= end || record[byte] == 0 || n + 1 >= capacity) {
                stop = true;
                break;
            }
            dest[n++] = record[byte];
        }
        if (stop) break;
    }
    dest[n] = 0;
}

}  // namespace

HANDLE OpenDeviceByName(LPCWSTR deviceName) {
    return CreateFileW(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

bool GetStorageId(HANDLE device, WCHAR* manufacturer, DWORD manufacturerCapacity, WCHAR* serial,
                  DWORD serialCapacity) {
    BYTE record[kStorageIdSize];
    std::memset(record, 0, sizeof record);
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_DISK_GET_STORAGEID, record, sizeof record, record,
                         sizeof record, &returned, nullptr)) {
        wprintf(u"Get IOCTL_DISK_GET_STORAGEID, failed: %d\r\n", GetLastError());
        return false;
    }
    if (returned > sizeof record) returned = sizeof record;
    STORAGE_IDENTIFICATION id;
    std::memcpy(&id, record, sizeof id);
    CopyIdString(record, returned, id.dwManufactureIDOffset, id.dwSerialNumOffset, manufacturer,
                 manufacturerCapacity);
    CopyIdString(record, returned, id.dwSerialNumOffset, id.dwManufactureIDOffset, serial,
                 serialCapacity);
    return true;
}

void GetSecureDiskInfo(LPCWSTR deviceName) {
    HANDLE h = OpenDeviceByName(deviceName);
    if (h == INVALID_HANDLE_VALUE) {
        wprintf(u"File Open failed for %s, error: %d\r\n", deviceName, GetLastError());
        return;
    }
    WCHAR model[128], serial[128];
    model[0] = serial[0] = 0;
    GetStorageId(h, model, 128, serial, 128);
    CloseHandle(h);
    if (wcscmp(model, u"QZ Secure Hard Disk") == 0) wprintf(u"Manufacture:  Seagate\r\n");
    wprintf(u"Serial Number: %s\r\n", serial);
    wprintf(u"Model  Number: %s\r\n", model);
}
