// The device manager's list: drivers come from the driver registry, the
// profile's `present` deciding which exist, the device manager's Active keys
// which of its on-demand drivers are loaded. A driver serving several
// names (the channel drivers' 32 channels) is one entry under its legacy
// name. Its device name is the legacy name in the device namespace, its key
// and bus the built-in ones of the platform's start-up loader.
#include "platform/devlist.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/devmgr.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/stores.h"
#include "platform/wstr.h"

namespace {

struct Row {
    std::u16string legacy, key, name, bus;
};

class DeviceSearch : public plat::HandleObject {
  public:
    std::vector<Row> rows;
    size_t next = 0;
};

bool IsLegacyName(const std::u16string& s) {
    // Three letters, digits and a colon: "ASC1:", "MEM1:".
    if (s.size() != 5 || s.back() != u':') return false;
    for (size_t i = 0; i < 3; ++i) {
        const char16_t c = towlower16(s[i]);
        if (c < u'a' || c > u'z') return false;
    }
    return s[3] >= u'0' && s[3] <= u'9';
}

// '*' matches any run of characters; the rest compares without case.
bool Matches(const char16_t* p, const char16_t* s) {
    if (!*p) return !*s;
    if (*p == u'*') return Matches(p + 1, s) || (*s && Matches(p, s + 1));
    return *s && towlower16(*p) == towlower16(*s) && Matches(p + 1, s + 1);
}

// A disk driver is loaded for each store the device has, not for every
// name the disk driver could serve.
bool IsUnusedDiskName(const std::u16string& legacy) {
    const std::u16string f = plat::FoldCase(legacy);
    if (f.compare(0, 3, u"dsk") != 0) return false;
    for (const plat::StoreConfig& c : plat::ConfiguredStores())
        if (plat::FoldCase(c.deviceName) == f) return false;
    return true;
}

std::vector<Row> LoadedRows() {
    std::vector<Row> rows;
    for (const plat::DeviceListing& d : plat::PresentDevices()) {
        std::u16string legacy = IsLegacyName(d.faultName) ? d.faultName
                                : IsLegacyName(d.name)    ? d.name
                                                          : u"";
        // A driver the device manager loads on demand is listed once it is loaded.
        if (legacy.empty() || IsUnusedDiskName(legacy) || !plat::DeviceLoaded(legacy)) continue;
        for (char16_t& c : legacy) c = c >= u'a' && c <= u'z' ? c - 32 : c;
        bool seen = false;
        for (const Row& r : rows) seen = seen || plat::FoldCase(r.legacy) == plat::FoldCase(legacy);
        if (seen) continue;
        const std::u16string stem = legacy.substr(0, legacy.size() - 1);
        rows.push_back(
            {legacy, u"Drivers\\BuiltIn\\" + stem.substr(0, 3), u"\\$device\\" + stem, u""});
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.legacy < b.legacy; });
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].bus = u"BuiltInPhase1_0_" + plat::ToUtf16(std::to_string(i + 1)) + u"_0";
    return rows;
}

void Copy(WCHAR* dst, const std::u16string& src, size_t room) {
    const size_t n = std::min(src.size(), room - 1);
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst);
    dst[n] = 0;
}

void Fill(const Row& r, DEVMGR_DEVICE_INFORMATION* info) {
    const DWORD size = info->dwSize;
    *info = DEVMGR_DEVICE_INFORMATION{};
    info->dwSize = size;
    Copy(info->szLegacyName, r.legacy, 6);
    Copy(info->szDeviceKey, r.key, 260);
    Copy(info->szDeviceName, r.name, 260);
    Copy(info->szBusName, r.bus, 260);
}

}  // namespace

HANDLE FindFirstDevice(DeviceSearchType searchType, LPCVOID searchParam,
                       DEVMGR_DEVICE_INFORMATION* info) {
    if (!info || !searchParam || info->dwSize < sizeof(DEVMGR_DEVICE_INFORMATION) ||
        (searchType != DeviceSearchByLegacyName && searchType != DeviceSearchByDeviceName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto* pattern = static_cast<const char16_t*>(searchParam);
    auto search = std::make_shared<DeviceSearch>();
    for (Row& r : LoadedRows()) {
        const std::u16string& key = searchType == DeviceSearchByLegacyName ? r.legacy : r.name;
        if (Matches(pattern, key.c_str())) search->rows.push_back(std::move(r));
    }
    if (search->rows.empty()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return INVALID_HANDLE_VALUE;
    }
    Fill(search->rows[0], info);
    search->next = 1;
    return plat::InsertHandle(search);
}

BOOL FindNextDevice(HANDLE h, DEVMGR_DEVICE_INFORMATION* info) {
    auto search = plat::LookupHandleAs<DeviceSearch>(h);
    if (!search) return FALSE;
    if (!info || info->dwSize < sizeof(DEVMGR_DEVICE_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->rows.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Fill(search->rows[search->next++], info);
    return TRUE;
}

bool plat::IsDeviceSearch(HANDLE h) {
    return std::dynamic_pointer_cast<DeviceSearch>(plat::LookupHandle(h)) != nullptr;
}
