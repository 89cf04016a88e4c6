// Jorvath, the hardware-information driver tests: the framework's settings
// for "HWI1:", the query wrappers and the five query tests.
#include "jorvath.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

const HarnessSettings kJorvath = {
    "Jorvath",
    __FILE__,
    __TIMESTAMP__,
    u"HWI1:",
    u"Drivers\\QZ\\Print\\QZHWInfo",
    u"Drivers\\QZ\\Print\\QZHWInfo",
    "QZHWInfo",
    false,
    HWI_IOCTL_HEADER_REVISION,
    8,
    HWI_HEADER_REVISION,
    true,
    nullptr,
    "Can't load device driver. Handle = %d\r\n",
    "Check registry key HKEY_LOCAL_MACHINE\\Drivers\\QZHWInfo\r\n  in <RelDir>\\platform.reg.\r\n",
    "Activate failed. Handle = %08x\r\n",
    "Cannot open device driver.\r\n",
    "\r\nNo test specificed\r\n",
    true,
    MainDump::Never,
    1000,
    30000,
};

// A walk of the next-node links longer than this is taken as a loop.
constexpr int kMaxWalk = 4096;

DWORD Address(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

int Query(DriverContext* context, DWORD code, const HwInfoQuery& q, void* out, DWORD outSize,
          DWORD* returned) {
    *returned = 0;
    return DeviceIoControl(context->device, code, const_cast<HwInfoQuery*>(&q), sizeof q, out,
                           outSize, returned, nullptr)
               ? 1
               : 0;
}

void* Create() { return calloc(1, sizeof(DriverContext)); }
void Destroy(void* program) { free(program); }
DriverContext* Driver(void* program) { return static_cast<DriverContext*>(program); }
void Finish(void* program) { CloseAll(static_cast<DriverContext*>(program)); }

int GetNodeAll(DriverContext* context) {
    static const char* const kNodes[] = {"/cpus", "/display", "/print-engine", "/memory", "/power"};
    for (const char* path : kNodes)
        if (!GetNodeTest(context, path)) return 0;
    PrintText("All well known nodes found...\r\n");
    return 1;
}

int FindNodesAll(DriverContext* context) {
    DWORD node = 0, next = 0;
    std::set<DWORD> seen;
    for (int steps = 0;; ++steps) {
        if (!NextNodeTest(context, &node, &next, "device_type", "power-island")) return 0;
        if (PropertyStringTest(context, &next, "usb-addr"))
            PropertyValueTest(context, &next, "reg");
        if (next == HWI_NO_MORE_NODES) return 1;
        // A driver whose links lead back, or nowhere, would walk for ever.
        if (next == 0 || !seen.insert(next).second || steps >= kMaxWalk) {
            PrintFormat("** Error: the node walk does not end (node 0x%x)\r\n", next);
            return 0;
        }
        node = next;
    }
}

int MissingArgument(const char* name) {
    PrintFormat("%s: missing argument\r\n", name);
    return 0;
}

}  // namespace

int GetNodeByPath(DriverContext* context, const char* path, DWORD length, void* buffer,
                  DWORD size) {
    if (length == 0) return 0;
    DWORD returned = 0;
    if (!DeviceIoControl(context->device, HWI_IOCTL_NODES_BY_PATH, const_cast<char*>(path), length,
                         buffer, size, &returned, nullptr))
        return 0;
    return static_cast<int>(returned > size ? size : returned);
}

int GetNextNode(DriverContext* context, DWORD* node, DWORD* next, const char* name,
                const char* value) {
    HwInfoQuery q = {*node, 1, Address(name), Address(value), 0};
    DWORD returned;
    return Query(context, HWI_IOCTL_NEXT_NODE, q, next, sizeof *next, &returned) &&
           returned == sizeof *next;
}

int FindDeviceNode(DriverContext* context, DWORD* node, const char* device,
                   const char* propertyName, const char* propertyValue) {
    HwInfoQuery q = {0, 1, Address(propertyName), Address(propertyValue), Address(device)};
    DWORD returned;
    return Query(context, HWI_IOCTL_FIND_DEVICE, q, node, sizeof *node, &returned) &&
           returned == sizeof *node;
}

int GetPropertyValue(DriverContext* context, DWORD* node, const char* name, DWORD* value) {
    HwInfoQuery q = {*node, 0, Address(name), 0, 0};
    DWORD returned;
    return Query(context, HWI_IOCTL_PROPERTY_VALUE, q, value, sizeof *value, &returned) &&
           returned == sizeof *value;
}

int GetPropertyString(DriverContext* context, DWORD* node, const char* name, char* text,
                      DWORD* length) {
    HwInfoQuery q = {*node, 1, Address(name), 0, 0};
    DWORD returned;
    memset(text, 0, HWI_TEXT_BYTES + 1);
    if (!Query(context, HWI_IOCTL_PROPERTY_TEXT, q, text, HWI_TEXT_BYTES, &returned)) return 0;
    // The text ends inside the buffer whatever the driver claims.
    *length = returned > HWI_TEXT_BYTES ? HWI_TEXT_BYTES : returned;
    text[*length] = 0;
    return 1;
}

int GetNodeTest(DriverContext* context, const char* path) {
    PrintFormat("Node Query = %s -> ", path);
    DWORD length = static_cast<DWORD>(strlen(path));
    if (length == 0) {
        PrintText("** Invalid Node data\r\n");
        return 0;
    }
    DWORD handles[HWI_MAX_HANDLES_BYTES / 4];
    memset(handles, 0, sizeof handles);
    int bytes = GetNodeByPath(context, path, length, handles, sizeof handles);
    // A count shorter than one handle holds no handle.
    if (bytes < 4) {
        PrintText("** Error: Empty node or non existing\r\n");
        return 0;
    }
    PrintFormat("Node Handle Len = %d | Node handle = 0x%x \r\n", bytes, handles[0]);
    return 1;
}

int NextNodeTest(DriverContext* context, DWORD* node, DWORD* next, const char* name,
                 const char* value) {
    PrintFormat("Node Handle=%x NodeName=%s NodeValue=%s -> ", *node, name, value);
    if (!GetNextNode(context, node, next, name, value)) {
        PrintText("** Error\r\n");
        return 0;
    }
    PrintFormat(" Next Node = 0x%x \r\n", *next);
    return 1;
}

int FindDeviceTest(DriverContext* context, DWORD* node, const char* device,
                   const char* propertyName, const char* propertyValue) {
    PrintFormat("Device Name = %s PropType = %s PropValue = %s -> ", device, propertyName,
                propertyValue);
    if (!FindDeviceNode(context, node, device, propertyName, propertyValue)) {
        PrintText("** Error Search failed\r\n");
        return 0;
    }
    PrintFormat(" Node = 0x%x \r\n", *node);
    return 1;
}

int PropertyValueTest(DriverContext* context, DWORD* node, const char* name) {
    PrintFormat("PropertyName = %s ", name);
    DWORD value = 0;
    if (!GetPropertyValue(context, node, name, &value)) {
        PrintText("** Error Search failed\r\n");
        return 0;
    }
    PrintFormat(" Value = %x \r\n", value);
    return 1;
}

int PropertyStringTest(DriverContext* context, DWORD* node, const char* name) {
    PrintFormat("PropertyName = %s ", name);
    char text[HWI_TEXT_BYTES + 1];
    DWORD length = 0;
    if (!GetPropertyString(context, node, name, text, &length)) {
        PrintText("** Error Search failed\r\n");
        return 0;
    }
    PrintFormat(" Len= %d Value = %s \r\n", length, text);
    return 1;
}

int JorvathRunTest(const char* name, void* program, ArgumentCursor& args) {
    DriverContext* context = static_cast<DriverContext*>(program);
    int result = 0;
    if (RunStandardTest(name, context, &result)) return result;
    char query[200], property[200];
    bool takesQuery = !strcmp(name, "GetNode") || !strcmp(name, "FindNodes") ||
                      !strcmp(name, "FindDevice") || !strcmp(name, "FindPowerIslandVal");
    if (takesQuery && !args.Next(query, sizeof query)) return MissingArgument(name);
    if (!strcmp(name, "FindPowerIslandVal") && !args.Next(property, sizeof property))
        return MissingArgument(name);
    if (!strcmp(name, "Write")) return EnsureOpen(context);
    if (!strcmp(name, "Debug")) {
        PrintText("Attach JTAG the system will hang here...\r\n");
        plat::FlushOutput();
        Sleep(1000);
        for (;;) Sleep(1000);
    }
    if (!takesQuery) {
        PrintText(Harness().unknownTestLine);
        return 0;
    }
    if (!EnsureOpen(context)) return 0;
    if (!strcmp(name, "GetNode"))
        return !strcmp(query, "All") ? GetNodeAll(context) : GetNodeTest(context, query);
    if (!strcmp(name, "FindNodes")) return !strcmp(query, "All") ? FindNodesAll(context) : 1;
    DWORD node = 0;
    if (!FindDeviceTest(context, &node, "power-island", "target-device", query)) return 0;
    if (!strcmp(name, "FindDevice")) return 1;
    return PropertyValueTest(context, &node, property);
}

int JorvathMain(int count, WCHAR** words) {
    const HarnessProgram program = {&kJorvath, Create,         Destroy, Driver,
                                    nullptr,   JorvathRunTest, nullptr, Finish};
    return HarnessMain(count, words, program);
}
