// Stavrel's shared checks of the crash-data library, each on an open handle
// of "EFI1:".
#pragma once

#include "platform/types.h"

// Delete "CrashData" / "CrashState". 0 (also when there was none) or the
// library's negative status.
LONG DeleteCrashData(HANDLE efi);
LONG DeleteAutoRebootState(HANDLE efi);

// 1 when the check passed, else 0.
BOOL VerifyAutoRebootMode(HANDLE efi);
BOOL VerifyRebootState(HANDLE efi);
BOOL VerifyAutoRecover(HANDLE efi);
