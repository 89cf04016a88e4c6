// Start-up: options, the channel, the buffers, the serve loop, shut-down.
#include "hwa_server.h"
#include "platform/ce.h"

int32_t g_dummyDriverMode;
int32_t g_droskServerMode;

int mainParseCommandLine(int argc, WCHAR** argv) {
    const WCHAR* fn = u"mainParseCommandLine";
    for (int i = 1; i < argc; i++) {
        const WCHAR* arg = argv[i];
        if (arg == nullptr) break;
        if (_wcsicmp(arg, u"-dummyDriver") == 0) {
            g_dummyDriverMode = 1;
        } else if (_wcsicmp(arg, u"-debug") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                hwaLog(0, kHwaError, kHwaErrorCode, fn, u"-debug needs a level; keeping %d\n",
                       g_debugMsgLevel);
                break;
            }
            g_debugMsgLevel = _wtoi(argv[++i]);
        } else if (_wcsicmp(arg, u"-drosk") == 0) {
            g_droskServerMode = 1;
            i++;  // its argument is not used
        }
    }
    hwaLog(0, kHwaTrace, 0, fn, u"g_dummyDriverMode = %d\n", g_dummyDriverMode);
    hwaLog(0, kHwaTrace, 0, fn, u"g_debugMsgLevel   = %d\n", g_debugMsgLevel);
    return 1;
}

int _tmain(int argc, WCHAR** argv) {
    const WCHAR* fn = u"_tmain";
    hwaLog(0, kHwaTrace, 0, fn, u"\n\n _tmain : gastrel starting \r\n");
    mainParseCommandLine(argc, argv);
    svrStatics.sessions = 0;

    hwaLog(0, kHwaTrace, 0, fn, u"\n\n  _tmain :: TCPInit \r\n");
    if (tcpInit(g_droskServerMode) != 0) {
        ce_printf("ERROR init-ing WinCE socket layer!\n");
        hwaLog(0, kHwaFatal, kHwaFatalCode, fn, u"ERROR init-ing WinCE socket layer!\n");
        tcpCleanup();
        return 0;
    }

    hwaLog(0, kHwaTrace, 0, fn, u"\n\n _tmain :: allocBuffers \r\n");
    if (allocBuffers(kHwaBufferBytes) != 0)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR allocating test buffers!\n");

    hwaLog(0, kHwaTrace, 0, fn, u"\n\n _tmain :: svrHWA \r\n");
    if (svrHWA() != 0)
        hwaLog(0, kHwaFatal, kHwaFatalCode, fn, u"Gastrel shutdown due to error\n");
    else
        hwaLog(0, kHwaTrace, 0, fn, u"Gastrel shutdown normally\n");

    hwaLog(0, kHwaTrace, 0, fn, u"\n\n _tmain :: freeBuffers \n\n");
    if (freeBuffers() != 0)
        hwaLog(0, kHwaError, kHwaErrorCode, fn, u"ERROR de-allocating test buffers!\n");

    // The host link is released at the end, whatever transport was used.
    DWORD release = 1, answer = 0;
    KernelIoControl(IOCTL_HAL_HOST_LINK, &release, 0, &answer, sizeof(answer), nullptr);
    return 0;
}
