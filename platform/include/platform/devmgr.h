// The device manager: loading and unloading the drivers that the platform
// loads on demand from their registry keys. A key names the driver library
// ("Dll"), the device prefix ("Prefix", three letters) and the instance
// ("Index"); the device is then "<Prefix><Index>:". Loaded drivers are listed
// under HKEY_LOCAL_MACHINE\Drivers\Active, one numbered key each with the
// values "Key" and "Name" and the entries the loader passed, so the state
// persists across tool runs as it does on the running board. Until its driver
// is loaded, a managed device does not open (ERROR_DEV_NOT_EXIST).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

#define ERROR_BAD_CONFIGURATION 1610u
#define ERROR_DEVICE_IN_USE 2404u

// One registry value the loader writes into the driver's Active key.
struct REGINI {
    LPCWSTR lpszVal;
    LPBYTE pData;
    DWORD dwLen;
    DWORD dwType;
};
typedef const REGINI* LPCREGINI;

// Loads the driver of HKEY_LOCAL_MACHINE\key. Returns the activation handle,
// or null with the last error: ERROR_BAD_CONFIGURATION when the key is missing
// or names no known driver, ERROR_DEVICE_IN_USE when the device is already
// loaded, ERROR_DEV_NOT_EXIST when the device is absent from this board.
HANDLE ActivateDeviceEx(LPCWSTR key, LPCREGINI entries, DWORD count, LPVOID param);
// Unloads the driver; FALSE with ERROR_INVALID_HANDLE for a handle that does
// not name a loaded driver.
BOOL DeactivateDevice(HANDLE activation);

namespace plat {

// A driver the device manager loads: its device name, the library its
// registry key names, that key (under HKEY_LOCAL_MACHINE) and its profile
// table. The profile key `<section>.loaded` (default true) says whether the
// platform loaded it when the device first started.
void RegisterManagedDriver(std::u16string_view device, std::u16string_view dll,
                           std::u16string_view key, std::string_view profileSection);
struct ManagedDriver {
    ManagedDriver(const char16_t* device, const char16_t* dll, const char16_t* key,
                  const char* section) {
        RegisterManagedDriver(device, dll, key, section);
    }
};
// True for a device the device manager does not manage, or whose driver is loaded.
bool DeviceLoaded(std::u16string_view device);
// The device names of the loaded managed drivers, in the order they were loaded.
std::vector<std::u16string> LoadedDrivers();

}  // namespace plat
