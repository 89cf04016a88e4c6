// Program entry of the video server: the process always exits with 0,
// whatever the server's main reports.
#include <string>

#include "platform/entry.h"
#include "svr_options.h"

namespace {
int orvaneEntry(int argc, WCHAR** argv) {
    _tmain(argc, argv);
    return 0;
}
}  // namespace

PLAT_WIDE_ENTRY(orvaneEntry)
