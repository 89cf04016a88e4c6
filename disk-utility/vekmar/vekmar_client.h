// The secure storage driver's upgrade and progress steps as the disk utility
// and the secure storage shell both run them: staging the image in the memory
// broker's platform pool, reading the image file, following the progress.
#pragma once

#include "platform/types.h"
#include "platform/vekmar.h"

// The platform pool, mapped for an upgrade; the broker handle stays open
// until the caller closes it (the buffer itself is never given back).
struct StagedPool {
    HANDLE broker = INVALID_HANDLE_VALUE;
    BYTE* buffer = nullptr;
    DWORD bufferAddress = 0;
    DWORD poolSize = 0;
};

// Opens "Mem1:", asks for pool 4's information (which must answer 1) and
// prints it; with `required` non-zero the pool must hold that many bytes;
// then maps the buffer and prints it. Prints the failing step's line and
// returns false (closing the broker) when a step fails.
bool StagePlatformPool(DWORD required, StagedPool* pool);
void ReleaseBroker(StagedPool* pool);

// The size of an image file; false when the path names no file. Sizes of
// 4 GiB or more do not fit the requests: `*tooLarge` is set for them.
bool ImageFileSize(LPCWSTR path, ULONGLONG* size, bool* tooLarge);
// Reads up to `size` bytes of the open file into `buffer`; with `exact`, a
// shorter read is a failure. Prints "Read Failed" and returns false on failure.
bool ReadImage(HANDLE file, LPCWSTR path, BYTE* buffer, DWORD size, bool exact, DWORD* read);

// The 32-byte code version buffer: pre-filled with "0" to "O" before the
// request, printed after it as text and as each byte (a signed byte) in hex.
void FillVersionPattern(char* version);
void PrintVersionBytes(const char* version);

// Polls `code` every 5000 ms, printing `statusLine` (status, percent, round)
// while the status is 0xBBBBBBBB. A failed request prints `failureLine` (0 and
// the error) and ends it; a status that never leaves 0xBBBBBBBB ends it after
// an hour of device time, saying so. True when the status left 0xBBBBBBBB,
// with that status in `*status`.
bool FollowProgress(HANDLE device, DWORD code, const WCHAR* statusLine, const WCHAR* failureLine,
                    DWORD* status);
