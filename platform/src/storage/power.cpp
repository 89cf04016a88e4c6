// The power manager (first cut: no device has power management yet).
#include "platform/power.h"

#include "platform/errors.h"

DWORD GetDevicePower(LPCWSTR, DWORD, PCEDEVICE_POWER_STATE) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
}
DWORD SetDevicePower(LPCWSTR, DWORD, CEDEVICE_POWER_STATE) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
}
namespace plat {
void WakeDevice(const char16_t*) {}
void ResetPowerStates() {}
}  // namespace plat
