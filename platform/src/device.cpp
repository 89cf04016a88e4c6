// The driver registry, the fault injector and the request log.
#include "platform/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/systrace.h"
#include "platform/wstr.h"

namespace plat {

Device::~Device() = default;

namespace {

struct Entry {
    std::u16string name;
    std::u16string faultName;
    std::string section;
    bool presentByDefault;
    DeviceFactory factory;
    // Built by the first FindDevice that finds the device present, owned here, and dropped by
    // RegisterDevice or ResetDevices.
    std::unique_ptr<Device> instance;
};

struct Registry {
    std::mutex lock;
    std::map<std::u16string, Entry> entries;  // by folded name
};
Registry& GetRegistry() {
    // Built on first use and never destroyed, so it can serve static initialisers and code still
    // running at exit.
    static Registry* r = new Registry();
    return *r;
}

// A request is a code (a 32-bit IOCTL) or a name; which ones a device takes is
// checked once the profile has loaded (fault_points.cpp).
const KeyRule kRequestRule{.min = 0, .max = 0xFFFFFFFF};
ProfileKey k_faultDevice("faults.*.device", KeyType::String);
ProfileKey k_faultRequest("faults.*.request", KeyType::IntOrString, kRequestRule);
ProfileKey k_faultError("faults.*.error", KeyType::Int, {.min = 0, .max = 0xFFFFFFFF});
ProfileKey k_faultCall("faults.*.call", KeyType::Int, {.min = 1});
ProfileKey k_answerDevice("answers.*.device", KeyType::String);
ProfileKey k_answerRequest("answers.*.request", KeyType::IntOrString, kRequestRule);
ProfileKey k_answerCall("answers.*.call", KeyType::Int);
ProfileKey k_answerData("answers.*.data", KeyType::String,
                        {.text = IsHexBytes, .textWhat = "whole hex byte pairs"});

struct FaultCounters {
    std::mutex lock;
    std::map<std::string, uint32_t> calls;  // per fault entry index
};
FaultCounters& GetCounters() {
    static FaultCounters* c = new FaultCounters();
    return *c;
}

struct Log {
    std::mutex lock;
    bool keep = false;
    std::vector<RequestRecord> records;
};
Log& GetLog() {
    static Log* l = new Log();
    return *l;
}

}  // namespace

void RegisterDevice(std::u16string_view name, std::string_view profileSection,
                    bool presentByDefault, DeviceFactory factory,
                    std::u16string_view faultName) {
    std::string section(profileSection);
    if (!section.empty()) DeclareProfileKey((section + ".present").c_str(), KeyType::Bool);
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    Entry& e = r.entries[FoldCase(name)];
    e.name = std::u16string(name);
    e.faultName = std::u16string(faultName.empty() ? name : faultName);
    e.section = section;
    e.presentByDefault = presentByDefault;
    e.factory = std::move(factory);
    e.instance.reset();
}

bool IsDeviceName(std::u16string_view name) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.entries.count(FoldCase(name)) != 0;
}

bool IsDeviceFaultName(std::u16string_view name) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    const std::u16string folded = FoldCase(name);
    for (const auto& [k, e] : r.entries)
        if (FoldCase(e.faultName) == folded) return true;
    return false;
}

std::u16string DeviceFaultName(std::u16string_view name) {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.entries.find(FoldCase(name));
    return it == r.entries.end() ? std::u16string(name) : it->second.faultName;
}

Device* FindDevice(std::u16string_view name) {
    Registry& r = GetRegistry();
    std::string section;
    bool presentByDefault;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.entries.find(FoldCase(name));
        if (it == r.entries.end()) return nullptr;
        if (it->second.instance) return it->second.instance.get();
        section = it->second.section;
        presentByDefault = it->second.presentByDefault;
    }
    // The profile is read outside the registry lock: drivers read it too.
    bool present = section.empty() ? presentByDefault
                                   : ProfileBool(section + ".present", presentByDefault);
    if (!present) return nullptr;
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.entries.find(FoldCase(name));
    if (!it->second.instance) it->second.instance = it->second.factory();
    return it->second.instance.get();
}

std::vector<DeviceListing> PresentDevices() {
    struct Candidate {
        DeviceListing listing;
        std::string section;
        bool presentByDefault;
    };
    std::vector<Candidate> all;
    {
        Registry& r = GetRegistry();
        std::lock_guard<std::mutex> g(r.lock);
        for (const auto& [k, e] : r.entries)
            all.push_back({{e.name, e.faultName}, e.section, e.presentByDefault});
    }
    // The profile is read outside the registry lock, as in FindDevice.
    std::vector<DeviceListing> present;
    for (Candidate& c : all)
        if (c.section.empty() ? c.presentByDefault
                              : ProfileBool(c.section + ".present", c.presentByDefault))
            present.push_back(std::move(c.listing));
    return present;
}

// Pointers from FindDevice are dead after this. Registrations stay, so the next lookup builds
// anew, and fault counts restart from zero.
void ResetDevices() {
    Registry& r = GetRegistry();
    std::vector<std::unique_ptr<Device>> old;
    {
        std::lock_guard<std::mutex> g(r.lock);
        for (auto& [k, e] : r.entries) old.push_back(std::move(e.instance));
    }
    // Destroyed after the lock is released, so a driver's destructor may use the registry.
    old.clear();
    FaultCounters& c = GetCounters();
    std::lock_guard<std::mutex> g(c.lock);
    c.calls.clear();
}

namespace {

// The profile's faults and trace switch, read once per profile: every driver
// request passes here, so it must cost next to nothing when nothing is set.
struct Fault {
    std::u16string device;  // folded
    std::string request;
    DWORD error;
    // Which matching request fails, counted from 1; with 0 or less each of them does.
    int64_t call;
    std::string key;
};
// An answer: the same match as a fault, and the bytes it writes.
struct Answer {
    std::u16string device;  // folded
    std::string request;
    int64_t call;
    std::string key;
    std::string data;
    bool valid;  // the data was whole hex byte pairs
};
struct FaultTable {
    std::mutex lock;
    uint64_t generation = 0;
    std::vector<Fault> faults;
    std::vector<Answer> answers;
    bool trace = false;
};
FaultTable& GetFaultTable() {
    static FaultTable* t = new FaultTable();
    return *t;
}

// The request a fault or answer names: a number is an IOCTL code.
std::string RequestOf(const std::string& base) {
    if (ProfileHas(base + ".request") && ProfileString(base + ".request", "\x01") == "\x01")
        return IoctlRequestName(static_cast<DWORD>(ProfileInt(base + ".request", 0)));
    return ProfileString(base + ".request", "");
}

bool ParseHex(const std::string& text, std::string* bytes) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Call with the table's lock held.
void RefreshLocked(FaultTable& t) {
    uint64_t gen = ProfileGeneration();
    if (t.generation == gen) return;
    t.faults.clear();
    t.answers.clear();
    for (const std::string& i : ProfileChildren("answers")) {
        std::string base = "answers." + i;
        Answer a;
        a.device = FoldCase(ToUtf16(ProfileString(base + ".device", "")));
        a.request = RequestOf(base);
        a.call = ProfileInt(base + ".call", 0);
        a.key = base;
        a.valid = ParseHex(ProfileString(base + ".data", ""), &a.data);
        t.answers.push_back(std::move(a));
    }
    for (const std::string& i : ProfileChildren("faults")) {
        std::string base = "faults." + i;
        Fault f;
        f.device = FoldCase(ToUtf16(ProfileString(base + ".device", "")));
        f.request = RequestOf(base);
        f.error = static_cast<DWORD>(ProfileInt(base + ".error", 31 /*gen failure*/));
        f.call = ProfileInt(base + ".call", 0);
        f.key = i;
        t.faults.push_back(std::move(f));
    }
    t.trace = ProfileBool("trace_requests", false);
    t.generation = gen;
}

bool Tracing() {
    FaultTable& t = GetFaultTable();
    std::lock_guard<std::mutex> g(t.lock);
    RefreshLocked(t);
    return t.trace;
}

}  // namespace

bool HasFaults(std::u16string_view device) {
    FaultTable& t = GetFaultTable();
    std::lock_guard<std::mutex> g(t.lock);
    RefreshLocked(t);
    if (t.faults.empty() && t.answers.empty()) return false;
    std::u16string folded = FoldCase(device);
    for (const Fault& f : t.faults)
        if (f.device == folded) return true;
    for (const Answer& a : t.answers)
        if (a.device == folded) return true;
    return false;
}

namespace {

bool Matches(const std::string& named, std::string_view request) {
    return named == request || (named == "ioctl" && request.rfind("ioctl ", 0) == 0);
}

// Counts the call against the entry; whether it is the one the entry names.
bool CountCall(const std::string& key, int64_t call) {
    uint32_t n;
    {
        FaultCounters& c = GetCounters();
        std::lock_guard<std::mutex> g(c.lock);
        n = ++c.calls[key];
    }
    return call <= 0 || n == static_cast<uint64_t>(call);
}

}  // namespace

bool CheckAnswer(std::u16string_view device, std::string_view request, std::string* data) {
    if (!HasFaults(device)) return false;
    std::u16string folded = FoldCase(device);
    std::vector<Answer> answers;
    {
        FaultTable& t = GetFaultTable();
        std::lock_guard<std::mutex> g(t.lock);
        answers = t.answers;
    }
    // Every entry for the request counts the call, so "call = N" is the Nth
    // such call whatever other entries there are; the first that fires answers.
    const Answer* fired = nullptr;
    for (const Answer& a : answers) {
        if (a.device != folded || !Matches(a.request, request)) continue;
        if (CountCall(a.key, a.call) && !fired) fired = &a;
    }
    if (!fired) return false;
    if (!fired->valid) {
        // Not whole hex byte pairs: said on each such call, and the driver answers.
        WriteDebugUtf8(fired->key + ".data is not a hex string; the driver answers instead\n");
        return false;
    }
    *data = fired->data;
    return true;
}

bool AnswerIoctl(std::u16string_view device, DWORD code, void* out, DWORD outSize,
                 DWORD* returned, void* in, DWORD inSize) {
    std::string data;
    if (!CheckAnswer(device, IoctlRequestName(code), &data)) return false;
    DWORD n = static_cast<DWORD>(std::min<size_t>(data.size(), out ? outSize : 0));
    if (n) std::memcpy(out, data.data(), n);
    const DWORD inN = static_cast<DWORD>(std::min<size_t>(data.size(), in ? inSize : 0));
    if (inN) std::memcpy(in, data.data(), inN);
    n = std::max(n, inN);
    if (returned) *returned = n;
    LogRequest(device, IoctlRequestName(code), "profile answer " + std::to_string(n), TRUE, 0);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CheckFault(std::u16string_view device, std::string_view request, DWORD* error) {
    if (!HasFaults(device)) return false;
    std::u16string folded = FoldCase(device);
    std::vector<Fault> faults;
    {
        FaultTable& t = GetFaultTable();
        std::lock_guard<std::mutex> g(t.lock);
        faults = t.faults;
    }
    const Fault* fired = nullptr;
    for (const Fault& f : faults) {
        if (f.device != folded || !Matches(f.request, request)) continue;
        if (CountCall(f.key, f.call) && !fired) fired = &f;
    }
    if (!fired) return false;
    if (error) *error = fired->error;
    return true;
}

bool CheckIoctlFault(std::u16string_view device, DWORD code, DWORD* error) {
    if (!HasFaults(device)) return false;
    return CheckFault(device, IoctlRequestName(code), error);
}

std::string IoctlRequestName(DWORD code) {
    // Without the general formatter: this is on every request.
    static const char kHex[] = "0123456789ABCDEF";
    std::string s = "ioctl 0x00000000";
    // The eight digits sit at indexes 8 to 15; i = 0 puts the lowest four bits at 15.
    for (int i = 0; i < 8; ++i) s[15 - i] = kHex[(code >> (4 * i)) & 0xF];
    return s;
}

void LogRequest(std::u16string_view device, std::string request, std::string detail, BOOL result,
                DWORD error) {
    SysTraceRequest(device, request, result, error);
    if (Tracing()) {
        std::string line = ToUtf8(device) + " " + request + (detail.empty() ? "" : " " + detail) +
                           FormatA(" -> %d", result) +
                           (result ? std::string() : FormatA(" error %u", error)) + "\n";
        int fd = open(RootPath("run/requests.log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t n = write(fd, line.data(), line.size());
            (void)n;
            close(fd);
        }
    }
    Log& l = GetLog();
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.keep) return;
    // Bounded, so a long run of requests cannot grow the log without end.
    if (l.records.size() >= 100000) l.records.erase(l.records.begin(), l.records.begin() + 50000);
    l.records.push_back({std::u16string(device), std::move(request), std::move(detail), result,
                         error});
}

std::vector<RequestRecord> RequestLog(std::u16string_view device) {
    Log& l = GetLog();
    std::lock_guard<std::mutex> g(l.lock);
    if (device.empty()) return l.records;
    std::vector<RequestRecord> out;
    for (const RequestRecord& r : l.records)
        if (FoldCase(r.device) == FoldCase(device)) out.push_back(r);
    return out;
}

void ClearRequestLog() {
    Log& l = GetLog();
    std::lock_guard<std::mutex> g(l.lock);
    l.records.clear();
}

void KeepRequestLog(bool keep) {
    Log& l = GetLog();
    std::lock_guard<std::mutex> g(l.lock);
    l.keep = keep;
    if (!keep) l.records.clear();
}

}  // namespace plat
