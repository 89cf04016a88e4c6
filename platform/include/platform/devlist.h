// The device manager's list of loaded drivers: one entry per driver present
// on this device that has a legacy name ("ASC1:", "MIP1:", "MEM1:"), searched
// by legacy name or by device name with a pattern ("*" matches any run of
// characters), closed with FindClose.
#pragma once

#include "platform/types.h"

enum DeviceSearchType {
    DeviceSearchByLegacyName = 0,
    DeviceSearchByDeviceName = 1,
};

struct DEVMGR_DEVICE_INFORMATION {
    DWORD dwSize;  // set by the caller to the record's size
    HANDLE hDevice;
    HANDLE hParentDevice;
    WCHAR szLegacyName[6];
    WCHAR szDeviceKey[260];
    WCHAR szDeviceName[260];
    WCHAR szBusName[260];
};
static_assert(sizeof(DEVMGR_DEVICE_INFORMATION) == 1584);

// The first device that matches; INVALID_HANDLE_VALUE with ERROR_NO_MORE_ITEMS
// when none does, ERROR_INVALID_PARAMETER for a record whose dwSize is short
// or a search type other than the two above.
HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID searchParam,
                       DEVMGR_DEVICE_INFORMATION* info);
// The next one; FALSE with ERROR_NO_MORE_ITEMS after the last.
BOOL FindNextDevice(HANDLE search, DEVMGR_DEVICE_INFORMATION* info);

namespace plat {
// Whether the handle is a device search (FindClose closes those too).
bool IsDeviceSearch(HANDLE h);
}  // namespace plat
