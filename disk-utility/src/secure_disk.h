// Store identity: the storage identification record and the secure disk
// report that the store listing and the health report print for each store.
#pragma once

#include "platform/types.h"

constexpr DWORD kStorageIdSize = 512;

// Asks the device for its storage identification and copies the manufacturer
// ID and the serial number (either buffer may be null) as wide text of at most
// `capacity - 1` characters. Prints "Get IOCTL_DISK_GET_STORAGEID, failed"
// and returns false when the request fails.
bool GetStorageId(HANDLE device, WCHAR* manufacturer, DWORD manufacturerCapacity, WCHAR* serial,
                  DWORD serialCapacity);

void GetSecureDiskInfo(LPCWSTR deviceName);

// Opens a device by name for reading and writing, without sharing.
HANDLE OpenDeviceByName(LPCWSTR deviceName);
