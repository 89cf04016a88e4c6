// Stand-ins for the video driver access until the driver wrappers are linked
// in: the real driver calls, or success in dummy mode.
#include "platform/ce.h"
#include "svr_options.h"

__attribute__((weak)) HANDLE drvCreateFile(LPCWSTR name, DWORD access, DWORD share,
                                           LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                           DWORD flags, HANDLE templateFile) {
    if (g_dummyDriverMode) return reinterpret_cast<HANDLE>(1);
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

__attribute__((weak)) BOOL drvCloseHandle(HANDLE h) {
    return g_dummyDriverMode ? TRUE : CloseHandle(h);
}

__attribute__((weak)) BOOL drvIoctl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    if (g_dummyDriverMode) return TRUE;
    return DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
}
