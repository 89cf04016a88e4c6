// The storage health reports are not in this build yet, and with them the
// store identity lines of the listing; the listing prints without them.
#include "secure_disk.h"

void GetSecureDiskInfo(LPCWSTR /*deviceName*/) {}
