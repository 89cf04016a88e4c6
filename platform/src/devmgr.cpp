// The device manager over the registry (see devmgr.h).
#include "platform/devmgr.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/handles.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/wstr.h"

namespace plat {
namespace {

const char16_t kActive[] = u"Drivers\\Active";

struct Managed {
    std::u16string device, dll, key;
    std::string section;
};

struct Drivers {
    std::mutex lock;
    std::map<std::u16string, Managed> byName;  // folded device name
};
Drivers& GetDrivers() {
    static Drivers* d = new Drivers();
    return *d;
}

bool FindManaged(std::u16string_view device, Managed* out) {
    Drivers& d = GetDrivers();
    std::lock_guard<std::mutex> g(d.lock);
    auto it = d.byName.find(FoldCase(device));
    if (it == d.byName.end()) return false;
    if (out) *out = it->second;
    return true;
}

std::string RegText(std::u16string_view s) {
    std::string out;
    for (char c : ToUtf8(s)) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The Active entries of the drivers the platform loads when the device first
// starts, in the registry's text form.
std::string BootLoaded() {
    std::string text;
    Drivers& d = GetDrivers();
    std::lock_guard<std::mutex> g(d.lock);
    int n = 1;
    for (const auto& [folded, m] : d.byName) {
        if (!ProfileBool(m.section + ".present", true) || !ProfileBool(m.section + ".loaded", true))
            continue;
        text += FormatA(
            "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\%02d]\n\"Key\"=\"%s\"\n"
            "\"Name\"=\"%s\"\n",
            n++, RegText(m.key).c_str(), RegText(m.device).c_str());
    }
    return text;
}

struct Boot {
    Boot() { SetHiveDefaultsHook(&BootLoaded); }
} s_boot;

DefaultRegistry s_base(
    "[HKEY_LOCAL_MACHINE\\Drivers]\n"
    "\"RootKey\"=\"Drivers\\\\BuiltIn\"\n"
    "\"ProcGroup\"=dword:00000002\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\Active]\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn]\n"
    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\Print]\n"
    "\"Group\"=\"Print engine\"\n"
    "\"Drivers\"=dword:00000003\n");

// The names of the Active subkeys and the device each holds.
std::vector<std::pair<std::u16string, std::u16string>> ActiveEntries() {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    HKEY active;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kActive, 0, 0, &active) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD chars = 64;
        if (RegEnumKeyExW(active, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::u16string device;
        RegistryReadString(std::u16string(kActive) + u"\\" + name, u"Name", &device);
        out.emplace_back(name, device);
    }
    RegCloseKey(active);
    return out;
}

class Activation : public HandleObject {
  public:
    Activation(std::u16string entry, std::u16string device)
        : entry(std::move(entry)), device(std::move(device)) {}
    std::u16string entry, device;
};

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

}  // namespace

void RegisterManagedDriver(std::u16string_view device, std::u16string_view dll,
                           std::u16string_view key, std::string_view profileSection) {
    std::string section(profileSection);
    DeclareProfileKey((section + ".loaded").c_str(), KeyType::Bool);
    Drivers& d = GetDrivers();
    std::lock_guard<std::mutex> g(d.lock);
    d.byName[FoldCase(device)] = {std::u16string(device), std::u16string(dll), std::u16string(key),
                                  section};
}

bool DeviceLoaded(std::u16string_view device) {
    if (!FindManaged(device, nullptr)) return true;
    std::u16string folded = FoldCase(device);
    for (const auto& [entry, name] : ActiveEntries())
        if (FoldCase(name) == folded) return true;
    return false;
}

std::vector<std::u16string> LoadedDrivers() {
    std::vector<std::u16string> out;
    for (const auto& [entry, name] : ActiveEntries())
        if (!name.empty()) out.push_back(name);
    return out;
}

}  // namespace plat

using namespace plat;

HANDLE ActivateDeviceEx(LPCWSTR key, LPCREGINI entries, DWORD count, LPVOID) {
    if (!key || (count && !entries)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string dll, prefix;
    DWORD index = 1;
    if (!RegistryReadString(key, u"Dll", &dll) || !RegistryReadString(key, u"Prefix", &prefix) ||
        prefix.size() != 3)
        return Fail(ERROR_BAD_CONFIGURATION);
    DWORD given;
    if (RegistryReadDword(key, u"Index", &given)) index = given;
    std::u16string device = prefix + ToUtf16(std::to_string(index)) + u":";
    Managed m;
    if (!FindManaged(device, &m) || FoldCase(m.dll) != FoldCase(dll)) {
        LogRequest(device, "activate", ToUtf8(key) + " names no driver", FALSE,
                   ERROR_BAD_CONFIGURATION);
        return Fail(ERROR_BAD_CONFIGURATION);
    }
    DWORD err = 0;
    if (CheckFault(m.device, "activate", &err)) {
        LogRequest(m.device, "activate", "injected fault", FALSE, err);
        return Fail(err);
    }
    if (!FindDevice(m.device)) {
        LogRequest(m.device, "activate", "no such device", FALSE, ERROR_DEV_NOT_EXIST);
        return Fail(ERROR_DEV_NOT_EXIST);
    }
    auto active = ActiveEntries();
    int n = 1;
    for (const auto& [entry, name] : active) {
        if (FoldCase(name) == FoldCase(m.device)) {
            LogRequest(m.device, "activate", "already loaded", FALSE, ERROR_DEVICE_IN_USE);
            return Fail(ERROR_DEVICE_IN_USE);
        }
        n = std::max(n, _wtoi(entry.c_str()) + 1);
    }
    std::u16string path = std::u16string(kActive) + u"\\" + ToUtf16(FormatA("%02d", n));
    HKEY h;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return Fail(ERROR_GEN_FAILURE);
    std::u16string keyText(key);
    RegSetValueExW(h, u"Key", 0, REG_SZ, reinterpret_cast<const BYTE*>(keyText.c_str()),
                   static_cast<DWORD>((keyText.size() + 1) * sizeof(WCHAR)));
    RegSetValueExW(h, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(m.device.c_str()),
                   static_cast<DWORD>((m.device.size() + 1) * sizeof(WCHAR)));
    for (DWORD i = 0; i < count; ++i)
        if (entries[i].lpszVal && (entries[i].pData || entries[i].dwLen == 0))
            RegSetValueExW(h, entries[i].lpszVal, 0, entries[i].dwType, entries[i].pData,
                           entries[i].dwLen);
    RegCloseKey(h);
    LogRequest(m.device, "activate", ToUtf8(key), TRUE, 0);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<Activation>(path, m.device));
}

BOOL DeactivateDevice(HANDLE activation) {
    auto a = std::dynamic_pointer_cast<Activation>(LookupHandle(activation));
    if (!a) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, a->entry.c_str());
    RemoveHandle(activation);
    LogRequest(a->device, "deactivate", "", TRUE, 0);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
