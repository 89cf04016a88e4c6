// Jorvath: the hardware-information driver tests, on the harness framework.
// The driver "HWI1:" answers queries about a tree of nodes addressed by path,
// each with properties that hold a number or a text.
#pragma once

#include "framework/harness.h"
#include "platform/hwinfo.h"

// Query wrappers; each returns 1 or 0. GetNodeByPath returns the bytes of
// handles answered (0 on failure or for an empty path). `text` of
// GetPropertyString holds HWI_TEXT_BYTES + 1 bytes and is always terminated.
int GetNodeByPath(DriverContext* context, const char* path, DWORD length, void* buffer, DWORD size);
int GetNextNode(DriverContext* context, DWORD* node, DWORD* next, const char* name,
                const char* value);
int FindDeviceNode(DriverContext* context, DWORD* node, const char* device,
                   const char* propertyName, const char* propertyValue);
int GetPropertyValue(DriverContext* context, DWORD* node, const char* name, DWORD* value);
int GetPropertyString(DriverContext* context, DWORD* node, const char* name, char* text,
                      DWORD* length);

// The query tests and their printed lines.
int GetNodeTest(DriverContext* context, const char* path);
int NextNodeTest(DriverContext* context, DWORD* node, DWORD* next, const char* name,
                 const char* value);
int FindDeviceTest(DriverContext* context, DWORD* node, const char* device,
                   const char* propertyName, const char* propertyValue);
int PropertyValueTest(DriverContext* context, DWORD* node, const char* name);
int PropertyStringTest(DriverContext* context, DWORD* node, const char* name);

int JorvathRunTest(const char* name, void* program, ArgumentCursor& args);
int JorvathMain(int count, WCHAR** words);
