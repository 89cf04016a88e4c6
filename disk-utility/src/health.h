// The storage health reports: the eMMC health registers and the vendors' wear
// reports, the SMART value and attribute reports, and the identify data.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The eMMC health register texts, printed as they stand (a reserved value
// with its number).
void PrintEmmcLifeTimeText(DWORD value);
void PrintEmmcPreEolText(DWORD value);
// Judgement texts of the Toshiba report, printed.
void PrintToshibaJudgementText(DWORD value);

// The vendor reports; each returns 0, or the last error of its first request.
DWORD GetMicronHealthInfo(HANDLE device);
DWORD GetSKHynixHealthInfo(HANDLE device);
DWORD GetToshibaHealthInfo(HANDLE device, DWORD emmcVersion);

// The SMART reports of a disk; a failed page request prints nothing.
void PrintSmartValues(HANDLE device);
void PrintSmartAttributes(HANDLE device);

// Identify data of a device: a summary, or (full) every field, with the
// bytes one per line first when raw. Returns 1, or 0 when the device could not
// be opened or gave no identify data.
int32_t IdentifyDevice(LPCWSTR deviceName, bool full, bool raw);
void PrintBytesByOffset(const BYTE* data, DWORD count);
