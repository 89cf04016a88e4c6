/*
 * Starts a program on this layer: it prepares the device root and the profile, passes the
 * arguments to the wide main as UTF-16, and flushes trace and output before handing back the exit
 * code.
 */
#include "platform/entry.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/systrace.h"
#include "platform/wstr.h"

namespace plat {

bool BootDevice(std::string* error) {
    DeviceRoot();
    // A peer that closes a socket or pipe must not end the process.
    signal(SIGPIPE, SIG_IGN);
    return LoadProfile(error);
}

int RunProgram(int argc, char** argv, WideMain main) {
    std::string error;
    if (!BootDevice(&error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::u16string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(ToUtf16(argv[i]));
    std::vector<WCHAR*> wargv;
    // These pointers lead into args, so args must neither grow nor end before main returns.
    for (auto& a : args) wargv.push_back(a.data());
    wargv.push_back(nullptr);
    int rc = main(argc, wargv.data());
    FlushSysTrace();
    FlushOutput();
    return rc;
}

}  // namespace plat
