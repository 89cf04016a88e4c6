// The power manager: device power states D0 (full power) to D4 (off), kept per
// device across processes. A device is named by its device name ("DSK1:",
// "ENG1:"), optionally after a power class GUID and a backslash
// ("{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\DSK1:"). A read or write of a disk
// in D3 or D4 (raw, or a file call on one of its volumes) brings it back to
// D0, as a real disk spins up for the transfer.
#pragma once

#include "platform/types.h"

enum CEDEVICE_POWER_STATE {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,
    PwrDeviceMaximum = 5
};
typedef CEDEVICE_POWER_STATE* PCEDEVICE_POWER_STATE;

#define POWER_NAME 0x1u
#define POWER_FORCE 0x1000u

// The block-device power class.
#define PMCLASS_BLOCK_DEVICE u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}"

// Both return ERROR_SUCCESS or an error code, and set the last error to it:
// ERROR_FILE_NOT_FOUND for a device that does not exist, ERROR_INVALID_PARAMETER
// for a state outside D0..D4 or a null pointer.
DWORD GetDevicePower(LPCWSTR device, DWORD flags, PCEDEVICE_POWER_STATE state);
DWORD SetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE state);

namespace plat {
// Drivers: the device was used; a disk asleep (D3/D4) wakes to D0. True when
// it was asleep.
bool WakeDevice(const char16_t* device);
// Forget the cached states (tests that change the device root in process).
void ResetPowerStates();
}  // namespace plat
