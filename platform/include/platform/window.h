// The window manager's class registry. The device's tools run without
// windows; a class is registered by name so its registration can be seen and
// refused a second time.
#pragma once

#include "platform/types.h"

#define ERROR_CLASS_ALREADY_EXISTS 1410u

typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef HANDLE HWND;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef WORD ATOM;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// 0 with ERROR_CLASS_ALREADY_EXISTS for a name registered before in this
// process; the profile's [[faults]] device = "window", request = "register"
// makes it fail with another error.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
