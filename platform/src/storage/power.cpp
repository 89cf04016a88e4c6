// The power manager. States live in the device root's "power" file, one
// "<device> <state>" line per device that left D0, so that a state set by one
// tool run is what the next one reads.
#include "platform/power.h"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/root.h"
#include "platform/stores.h"
#include "platform/wstr.h"
#include "store.h"

namespace {

struct PowerStates {
    std::mutex lock;
    std::string root;  // the device root the cache belongs to
    bool loaded = false;
    std::map<std::string, int> states;  // upper-case device name -> state
};
// False once the states are known to hold no sleeping device, so that a
// disk write costs no lock and no lookup; set whenever that may change.
std::atomic<bool> g_maybeAsleep{true};

void NoteSleepers(const PowerStates& p) {
    bool any = false;
    for (const auto& [name, state] : p.states) any |= state == D3 || state == D4;
    g_maybeAsleep = any;
}

PowerStates& States() {
    static PowerStates* p = new PowerStates();
    return *p;
}

std::string PowerFile() { return plat::RootPath("power"); }

// "{class}\DSK1:" and "dsk1:" both name "DSK1:".
std::string DeviceKey(const WCHAR* device) {
    std::u16string name(device);
    if (!name.empty() && name[0] == u'{') {
        size_t slash = name.find(u'\\');
        name = slash == std::u16string::npos ? std::u16string() : name.substr(slash + 1);
    }
    for (char16_t& c : name) c = towupper16(c);
    return plat::ToUtf8(name);
}

bool DeviceExists(const std::string& key) {
    std::u16string name = plat::ToUtf16(key);
    if (name.empty()) return false;
    for (const plat::StoreConfig& c : plat::ConfiguredStores()) {
        std::u16string n = c.deviceName;
        for (char16_t& ch : n) ch = towupper16(ch);
        if (n == name) return true;
    }
    // The disk driver's names without a store behind them are no device.
    if (plat::storage::IsStoreDriverName(name)) return false;
    return plat::FindDevice(name) != nullptr;
}

void LoadLocked(PowerStates& p) {
    const std::string& root = plat::DeviceRoot();
    if (p.loaded && p.root == root) return;
    p.root = root;
    p.loaded = true;
    p.states.clear();
    std::ifstream in(PowerFile());
    std::string name;
    int state;
    while (in >> name >> state)
        if (state >= D0 && state <= D4) p.states[name] = state;
    NoteSleepers(p);
}

bool SaveLocked(PowerStates& p) {
    std::string text;
    for (const auto& [name, state] : p.states)
        if (state != D0) text += name + " " + std::to_string(state) + "\n";
    return plat::WriteFileAtomic(PowerFile(), text.data(), text.size());
}

DWORD Result(DWORD error) {
    SetLastError(error);
    return error;
}

}  // namespace

DWORD GetDevicePower(LPCWSTR device, DWORD, PCEDEVICE_POWER_STATE state) {
    if (!device || !state) return Result(ERROR_INVALID_PARAMETER);
    std::string key = DeviceKey(device);
    if (!DeviceExists(key)) return Result(ERROR_FILE_NOT_FOUND);
    DWORD err = 0;
    if (plat::CheckFault(plat::ToUtf16(key), "GetDevicePower", &err)) return Result(err);
    PowerStates& p = States();
    std::lock_guard<std::mutex> g(p.lock);
    p.loaded = false;  // another run may have changed it
    LoadLocked(p);
    auto it = p.states.find(key);
    *state = static_cast<CEDEVICE_POWER_STATE>(it == p.states.end() ? D0 : it->second);
    return Result(ERROR_SUCCESS);
}

DWORD SetDevicePower(LPCWSTR device, DWORD, CEDEVICE_POWER_STATE state) {
    if (!device || state < D0 || state > D4) return Result(ERROR_INVALID_PARAMETER);
    std::string key = DeviceKey(device);
    if (!DeviceExists(key)) return Result(ERROR_FILE_NOT_FOUND);
    DWORD err = 0;
    if (plat::CheckFault(plat::ToUtf16(key), "SetDevicePower", &err)) return Result(err);
    PowerStates& p = States();
    std::lock_guard<std::mutex> g(p.lock);
    LoadLocked(p);
    p.states[key] = state;
    if (state == D3 || state == D4) g_maybeAsleep = true;
    plat::LogRequest(plat::ToUtf16(key), "SetDevicePower", plat::FormatA("D%d", state), TRUE, 0);
    return Result(SaveLocked(p) ? ERROR_SUCCESS : ERROR_WRITE_FAULT);
}

namespace plat {

bool WakeDevice(const char16_t* device) {
    if (!g_maybeAsleep) return false;
    std::string key = DeviceKey(device);
    PowerStates& p = States();
    std::lock_guard<std::mutex> g(p.lock);
    LoadLocked(p);
    auto it = p.states.find(key);
    if (it == p.states.end() || (it->second != D3 && it->second != D4)) return false;
    it->second = D0;
    SaveLocked(p);
    NoteSleepers(p);
    return true;
}

void ResetPowerStates() {
    PowerStates& p = States();
    std::lock_guard<std::mutex> g(p.lock);
    p.loaded = false;
    p.states.clear();
    g_maybeAsleep = true;
}

}  // namespace plat
