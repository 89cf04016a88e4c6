// Imbry, the engine link driver tests: the framework's settings for "TWC1:"
// and the main loop's device-instance selector.
#include <cstdlib>

#include "imbry.h"

namespace {

const char* TarnwayErrorText(DWORD code) {
    switch (code) {
        case 0x2040101:
            return "Unrecognized Ioctl code.";
        case 0x2040102:
            return "Handle is not Open.";
        case 0x2040105:
            return "Unspecified generic driver error.";
        default:
            return "Unrecognized QZ error code.";
    }
}

const HarnessSettings kImbry = {
    "Imbry",
    __FILE__,
    __TIMESTAMP__,
    u"TWC1:",
    u"Drivers\\QZ\\Print\\Tarnway",
    u"Drivers\\QZ\\Print\\Tarnway",
    "Tarnway",
    true,
    TW_IOCTL_HEADER_REVISION,
    8,
    TW_HEADER_REVISION,
    true,
    TarnwayErrorText,
    "Can't load device driver. Handle = %d\r\n",
    "Check registry key HKEY_LOCAL_MACHINE\\Drivers\\Tarnway.\r\n  in <RelDir>\\platform.reg.\r\n",
    "Activate failed. Handle = %08x\r\n",
    "Cannot open device driver.\r\n",
    "\r\nNo test specificed\r\n",
    true,
    MainDump::OnNoArgumentsOrFailure,
    1000,
    30000,
};

void* Create() { return calloc(1, sizeof(LinkContext)); }
void Destroy(void* program) { free(program); }
DriverContext* Driver(void* program) { return &static_cast<LinkContext*>(program)->driver; }

// A first word that begins with a digit selects the device instance; when the
// selection is refused the word is run as a test name.
int FirstTest(int count, WCHAR** words) {
    if (count > 1 && words[1][0] >= u'0' && words[1][0] <= u'9')
        return SelectLinkDevice(_wtoi(words[1])) ? 2 : 1;
    return 1;
}

void Finish(void* program) {
    LinkContext* context = static_cast<LinkContext*>(program);
    CloseAll(&context->driver, CloseLinkQueues, context);
}

}  // namespace

int ImbryMain(int count, WCHAR** words) {
    const HarnessProgram program = {&kImbry,   Create,       Destroy,      Driver,
                                    FirstTest, ImbryRunTest, ImbryDumpAll, Finish};
    return HarnessMain(count, words, program);
}
