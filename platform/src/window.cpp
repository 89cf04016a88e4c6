// The window class registry.
#include "platform/window.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/device.h"
#include "platform/errors.h"
#include "platform/wstr.h"

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD fault = 0;
    if (plat::CheckFault(u"window", "register", &fault)) {
        SetLastError(fault);
        return 0;
    }
    static std::mutex lock;
    static std::set<std::u16string>* classes = new std::set<std::u16string>();
    std::u16string name(windowClass->lpszClassName);
    for (char16_t& c : name) c = towlower16(c);
    std::lock_guard<std::mutex> g(lock);
    if (!classes->insert(name).second) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    return static_cast<ATOM>(0xC000u + classes->size());
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }
