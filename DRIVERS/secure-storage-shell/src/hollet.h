// Hollet's command handlers: (command name as typed, argc, argv). Each opens
// "VEK1:" itself and closes it before it returns.
#pragma once

#include <cstdint>

#include "platform/types.h"

#define HOLLET_HANDLER(fn) int32_t fn(const WCHAR* name, int32_t argc, WCHAR** argv)

// Opens the driver; on failure prints "<command> Failed to open Vekmar
// driver: <error>" and returns INVALID_HANDLE_VALUE.
HANDLE OpenVekmar(const WCHAR* command);
// Sends a request; true when the driver took it.
bool VekmarRequest(HANDLE vek, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize);
// The ASCII form of a wide argument, cut to `size - 1` characters; false when
// it did not fit.
bool ToAscii(const WCHAR* text, char* out, DWORD size);

// Firmware.
HOLLET_HANDLER(CmdFWVersion);
HOLLET_HANDLER(CmdFWUpgrade);
HOLLET_HANDLER(CmdFWVersionEx);
HOLLET_HANDLER(CmdFWUpgradeEx);
HOLLET_HANDLER(CmdUpgradeProgress);
HOLLET_HANDLER(CmdEraseProgress);

// Erase modes, self test, password, health and identity.
HOLLET_HANDLER(CmdEraseMode);
HOLLET_HANDLER(CmdCustomerErase);
HOLLET_HANDLER(CmdSelfTest);
HOLLET_HANDLER(CmdChangePwd);
HOLLET_HANDLER(CmdSmartData);
HOLLET_HANDLER(CmdIdentify);
HOLLET_HANDLER(CmdFSSpace);
// The commands of one request each (FWComplete, NormalErase, ...), found by name.
HOLLET_HANDLER(CmdSingleRequest);

// Crash information and the black box.
HOLLET_HANDLER(CmdCrashHandler);
HOLLET_HANDLER(CmdBBLogSingle);
HOLLET_HANDLER(CmdBBLog1K);
HOLLET_HANDLER(CmdBBLogBlocking);
