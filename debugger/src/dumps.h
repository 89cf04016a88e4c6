// Crash dumps of the debuggee's threads, the dump folders and the ring buffers.
#pragma once

#include "platform/types.h"

class Settings;

void DumpProcessThreads(Settings* settings);
bool CaptureThreadDump(DWORD processId, DWORD threadId, bool verbose);
void CleanDumpDirectories();
void DumpRingBuffers(const WCHAR* path);
// Deletes the files of the folder and of its direct subfolders, then those
// subfolders; a subfolder whose listing finds nothing is left in place.
void DeleteDirectoryContents(const WCHAR* folder);
// Creates the folder and any folder above it that is missing.
bool CreateFolderPath(const WCHAR* folder);
