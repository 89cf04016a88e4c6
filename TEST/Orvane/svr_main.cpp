// Start-up and the serve loop.
#include "platform/ce.h"
#include "svr_channel.h"
#include "svr_handlers.h"
#include "svr_ids.h"
#include "svr_log.h"
#include "svr_options.h"

namespace {
// The device port the channel listens on; the platform maps it to a host port.
constexpr int kChannelPort = 22;

// Passes 1 in the request word, where _tmain passes 0 to query the same control code; the answer
// is not used.
void releaseHostLink() {
    DWORD release = 1;
    DWORD answer = 0;
    KernelIoControl(IOCTL_HAL_HOST_LINK, &release, 0, &answer, sizeof(answer), nullptr);
}
}  // namespace

// Serves one connection after another: it processes messages until a session end or a kill
// arrives, closes the channel, then either returns or listens again.
int svrCvp() {
    svrLog(0, "svrCvp", "\n\n************  Pennifax Orvane Start ************\n\n");
    svrLog(1, "svrCvp", " Opening COM Channel...\n");
    if (!tcpListen(kChannelPort)) {
        svrLog(0, "svrCvp", "svrCvp(): Failed to open the communication channel!");
        return -1;
    }
    for (;;) {
        uint32_t id;
        do {
            svrLog(1, "svrCvp", " Processing COM Channel...\n");
            id = svrProcChan();
            // Tested after every message and before its identifier, so a failed event wait ends
            // the server whatever message came in.
            if (g_getEventsStatus == 0) return 1;
        } while (id != ID_END_SESSION && id != ID_KILL_SERVER);

        Sleep(1);
        tcpClose();
        Sleep(1);

        // With g_ignoreKill set, both identifiers just lead to a new listen. Otherwise a kill
        // returns 0, and a session end does so only with g_killOnEndJob.
        if (!g_ignoreKill) {
            if (id == ID_KILL_SERVER) return 0;
            if (id == ID_END_SESSION && g_killOnEndJob) return 0;
        }

        svrLog(1, "svrCvp", " Opening COM Channel...\n");
        if (!tcpListen(kChannelPort)) {
            svrLog(0, "svrCvp", "svrCvp(): Failed to open the communication channel!");
            return -1;
        }
    }
}

// Options come first because the host-link query, the memory set-up and the choice between static
// test and serve loop depend on them or follow them.
int _tmain(int argc, WCHAR** argv) {
    svrLog(0, "Orvane", "\n\n  _main :: CVP PRINT HARNESS - Built %s %s\n", __DATE__, __TIME__);

    int parsed = mainParseCommandLine(argc, argv);
    if (parsed == 0) {
        svrLog(0, "Orvane", "ERROR with parsing command-line\n");
        return 0;
    }
    // Help was printed, which counts as success, so nothing is started.
    if (parsed == 2) return 1;

    if (!g_droskServerMode) {
        DWORD query = 0;
        KernelIoControl(IOCTL_HAL_HOST_LINK, &query, 0, &g_hostLinkMode, sizeof(g_hostLinkMode),
                        nullptr);
    } else {
        g_hostLinkMode = 0;
    }

    svrClearSessionState();

    // A failure here is logged and start-up goes on, with both memory areas empty.
    if (svrGenConfigMemory() != 0) svrLog(0, "Orvane", "ERROR allocating test buffers!\n");

    bool channelStarted;
    if (g_staticImageMode) {
        // The static test runs without the drosk server mode, so a -drosk on the same command line
        // is cancelled before tcpInit.
        g_droskServerMode = 0;
        channelStarted = tcpInit(0) >= 0;
        if (channelStarted && performStaticImageTest(0) != 0) {
            svrLog(0, "Orvane", "CVP test harness error with static mode test\n");
            return 0;
        }
    } else {
        svrLog(0, "Orvane", "_tmain :: tcpInit\n\n");
        channelStarted = tcpInit(g_droskServerMode) >= 0;
        if (channelStarted) {
            svrLog(0, "Orvane", "svrCvp\n\n");
            if (svrCvp() != 0)
                svrLog(0, "Orvane", "Orvane shutdown due to error\n");
            else
                svrLog(0, "Orvane", "Orvane shutdown normally\n");
        }
    }

    // Both branches above come here with channelStarted false when tcpInit returned a negative
    // value.
    if (!channelStarted) {
        svrLog(0, "Orvane", "Inside tcpInit\n\n");
        svrLog(0, "Orvane", "ERROR init-ing WinCE socket layer!\n");
        svrLog(0, "Orvane", "ERROR init-ing WinCE socket layer!\n");
        tcpCleanup();
        return 0;
    }

    // The link is released only if the query reported it in use; in drosk mode the flag was set to
    // 0 and this is skipped.
    if (g_hostLinkMode) releaseHostLink();
    return 1;
}
