// What [[faults]] and [[answers]] may name: every device and call of the
// layer that can be made to fail, and the requests each takes. A fault or
// answer for anything else would never fire, so the profile refuses it when it
// loads, naming the key.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/device.h"
#include "platform/profile.h"
#include "platform/stores.h"
#include "platform/wstr.h"
#include "storage/store.h"

namespace plat {

namespace {

// Every driver takes these (the device manager's "activate" and the power
// manager's calls included); a request code stands for an IOCTL.
const char* const kDriverRequests[] = {"open",     "read",           "write",         "ioctl",
                                       "activate", "GetDevicePower", "SetDevicePower"};

// A store beside its driver's requests: the storage manager's calls on it.
const char* const kStoreCalls[] = {
    "OpenStore",          "GetStoreInfo",   "DismountStore",     "FormatStore",
    "FindFirstPartition", "OpenPartition",  "CreatePartition",   "DeletePartition",
    "RenamePartition",    "MountPartition", "DismountPartition", "SetPartitionAttributes"};

// A mounted volume's folder ("\Customer"): the file calls on it.
const char* const kVolumeCalls[] = {"open",
                                    "read",
                                    "write",
                                    "SetFilePointer",
                                    "SetEndOfFile",
                                    "DeleteFile",
                                    "CreateDirectory",
                                    "GetDiskFreeSpaceEx",
                                    "GetFileAttributes",
                                    "GetFileInformationByHandle"};

// The layer's named fault points that are no driver.
struct NamedPoint {
    const char16_t* device;
    bool codes;
    std::vector<const char*> requests;
};
const NamedPoint kNamedPoints[] = {
    {u"kernel", true, {"GetDateFormat"}},
    {u"toolhelp", false, {"snapshot", "threads"}},
    {u"ErrorReporting", false, {"capture", "list"}},
    {u"window", false, {"register"}},
    {u"fatutil.dll", false, {"FormatVolumeEx", "ScanVolumeEx"}},
    // The socket layer: each call by its name.
    {u"winsock",
     false,
     {"socket", "bind", "listen", "accept", "connect", "select", "send", "recv", "sendto",
      "recvfrom", "setsockopt", "getsockopt", "ioctlsocket", "gethostbyname"}},
    {u"UEFI",
     false,
     {"AllocatePool",
      "CreateEvent",
      "SetTimer",
      "HandleProtocol",
      "LocateProtocol",
      "OpenProtocol",
      "GetVariable",
      "SetVariable",
      "GetNextVariableName",
      "OpenVolume",
      "Open",
      "Read",
      "GetInfo",
      "ReadBlocks",
      "WriteBlocks",
      "ReadDisk",
      "WriteDisk",
      "InitDiskMbr",
      "ReadMbrBootArea",
      "WriteMbrBootArea",
      "CreateMbrPartition",
      "CreateAlignedPartition",
      "DeleteMbrPartition",
      "FindPartition",
      "GetPartitionHandles",
      "GetPartitionLbas",
      "GetPartitionTypeGuid",
      "GetPartitionAttributes",
      "SetPartitionAttributes",
      "MountAsVirtualDisk",
      "UnmountVirtualDisk"}},
};

// Names a driver adds for its own points (RegisterFaultRequests).
struct Extra {
    std::mutex lock;
    std::map<std::u16string, std::set<std::string>> names;  // by folded device
};
Extra& GetExtra() {
    static Extra* e = new Extra();
    return *e;
}

void Add(FaultRequests* r, const char* const* names, size_t n) {
    for (size_t i = 0; i < n; ++i) r->names.insert(names[i]);
}

bool IsConfiguredStore(std::u16string_view device) {
    for (const StoreConfig& s : ConfiguredStores())
        if (FoldCase(s.deviceName) == FoldCase(device)) return true;
    return false;
}

}  // namespace

void RegisterFaultRequests(std::u16string_view device, std::initializer_list<const char*> names) {
    Extra& e = GetExtra();
    std::lock_guard<std::mutex> g(e.lock);
    auto& set = e.names[FoldCase(device)];
    for (const char* n : names) set.insert(n);
}

std::optional<FaultRequests> FaultRequestsOf(std::u16string_view device) {
    const std::u16string folded = FoldCase(device);
    for (const NamedPoint& p : kNamedPoints) {
        if (FoldCase(p.device) != folded) continue;
        FaultRequests r;
        r.codes = p.codes;
        for (const char* n : p.requests) r.names.insert(n);
        return r;
    }
    const bool store = IsConfiguredStore(device);
    if (IsDeviceName(device) || IsDeviceFaultName(device) || store) {
        FaultRequests r;
        r.codes = true;
        Add(&r, kDriverRequests, std::size(kDriverRequests));
        if (store || storage::IsStoreDriverName(device))
            Add(&r, kStoreCalls, std::size(kStoreCalls));
        Extra& e = GetExtra();
        std::lock_guard<std::mutex> g(e.lock);
        auto it = e.names.find(folded);
        if (it != e.names.end()) r.names.insert(it->second.begin(), it->second.end());
        return r;
    }
    if (device.size() > 1 && device[0] == u'\\' && device[1] != u'\\') {
        FaultRequests r;
        Add(&r, kVolumeCalls, std::size(kVolumeCalls));
        return r;
    }
    return std::nullopt;
}

namespace {

// Each [[faults]] and [[answers]] entry names a fault point and a request it takes.
std::string CheckFaultEntries() {
    for (const char* table : {"faults", "answers"}) {
        for (const std::string& i : ProfileChildren(table)) {
            const std::string base = std::string(table) + "." + i;
            if (!ProfileHas(base + ".device"))
                return "key '" + base + ".device' must be given: the device or call it fails";
            const std::string device = ProfileString(base + ".device", "");
            std::optional<FaultRequests> takes = FaultRequestsOf(ToUtf16(device));
            if (!takes) return "key '" + base + ".device' names no device: " + device;
            if (!ProfileHas(base + ".request"))
                return "key '" + base + ".request' must be given: what " + device + " is to " +
                       (table[0] == 'f' ? "fail" : "answer");
            const std::string request = ProfileString(base + ".request", "");
            const bool code = request.empty() && ProfileInt(base + ".request", -1) >= 0;
            if (code ? !takes->codes : takes->names.count(request) == 0)
                return "key '" + base + ".request' is not a request " + device +
                       " takes: " + (code ? "a request code" : "\"" + request + "\"");
        }
    }
    return "";
}
ProfileCheckRegistrar s_faultEntries(CheckFaultEntries);

}  // namespace

}  // namespace plat
