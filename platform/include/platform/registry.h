// The registry of the core library. The hive persists in the device root's
// `registry` file as text in the registry-editor export form, one section per
// key and one line per value, so people and scripts can read and seed it:
//
//   [HKEY_LOCAL_MACHINE\Drivers\QZ\Print\Tarnway]
//   "Prefix"="TWC"
//   "Index"=dword:00000001
//   "Blob"=hex:01,02,03,04
//   "Path"=hex(2):25,00,00,00     (other types: hex(<type>) and the bytes)
//
// Key names are matched without regard to case; values keep the order in which
// they were first set. A missing file is the default hive, which the drivers
// contribute to (RegisterDefaultRegistry). The file is re-read whenever another
// process changed it and written atomically after every change.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Each returns ERROR_SUCCESS or an error code, and also leaves that code as the
// thread's last error: ERROR_FILE_NOT_FOUND for a key or value that does not
// exist, ERROR_INVALID_HANDLE for a key handle that is not open,
// ERROR_NO_MORE_ITEMS past the last value or subkey, ERROR_MORE_DATA when a
// name or the data does not fit (the needed sizes are then returned).
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     DWORD access, LPSECURITY_ATTRIBUTES security, HKEY* result,
                     LPDWORD disposition);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes the key with everything under it.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classChars, FILETIME* lastWrite);

namespace plat {

// Adds keys and values (in the file's text form) to the default hive that a
// device without a registry file starts with. Drivers call it from a static
// object, like PLAT_REGISTER_DEVICE.
void RegisterDefaultRegistry(std::string_view text);
struct DefaultRegistry {
    explicit DefaultRegistry(const char* text) { RegisterDefaultRegistry(text); }
};
// Called once when the default hive is made: the text it returns is added too,
// so the device manager can record the drivers the platform loads at start-up.
using HiveDefaultsHook = std::string (*)();
void SetHiveDefaultsHook(HiveDefaultsHook hook);

// Convenience for the layer's own code and tests: a value of a key under
// HKEY_LOCAL_MACHINE ("Drivers\\QZ\\Print\\Tarnway").
bool RegistryReadDword(std::u16string_view key, std::u16string_view name, DWORD* value);
bool RegistryReadString(std::u16string_view key, std::u16string_view name, std::u16string* value);

}  // namespace plat
