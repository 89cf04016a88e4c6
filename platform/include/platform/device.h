// Simulated stream drivers. Each driver is one class registered under its
// device name (compared without case); the layer creates one instance per
// process on first open. Every open, read, write and request passes the fault
// injector first, so the device profile can make any of them fail.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/types.h"

namespace plat {

// One open handle on a device.
class DeviceOpen : public HandleObject {
public:
    // Whether the driver writes its answer to a request into the input buffer
    // (as well as the output buffer), as the drivers do that find their
    // request in the output buffer and answer in the input buffer; scripted
    // answers then go there too.
    virtual bool AnswersInInputBuffer() const { return false; }
};

class Device {
public:
    virtual ~Device();
    // Opens the device. On failure returns null and sets *error.
    virtual std::shared_ptr<DeviceOpen> Open(DWORD access, DWORD share, DWORD disposition,
                                             DWORD* error) = 0;
};

// An open handle that passes every request to its driver's
// Request(code, in, inSize, out, outSize, returned), for drivers whose handles
// keep no state of their own.
template <class Driver>
class RequestOpen : public DeviceOpen {
public:
    explicit RequestOpen(Driver* driver) : driver_(driver) {}
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        return driver_->Request(code, in, inSize, out, outSize, returned);
    }

private:
    Driver* driver_;
};

using DeviceFactory = std::function<std::unique_ptr<Device>()>;

// Registers a driver. `profileSection` is its table in device.toml (for example
// "drivers.mem1"); the key `present` there (default `presentByDefault`) says
// whether the device exists on this device. `faultName`, when given, is the
// name faults and the request log know the device by: the drivers opened in
// the device namespace ("\\$device\\MIP9") answer to their legacy name ("MIP1:").
void RegisterDevice(std::u16string_view name, std::string_view profileSection,
                    bool presentByDefault, DeviceFactory factory,
                    std::u16string_view faultName = {});

struct DeviceRegistrar {
    DeviceRegistrar(const char16_t* name, const char* profileSection, bool presentByDefault,
                    DeviceFactory factory) {
        RegisterDevice(name, profileSection, presentByDefault, std::move(factory));
    }
};

// The instance of a registered, present device (created on first use), or null.
Device* FindDevice(std::u16string_view name);
bool IsDeviceName(std::u16string_view name);
// The name faults and the request log use for a registered device: its fault
// name when it has one, else the name itself.
std::u16string DeviceFaultName(std::u16string_view name);
// Whether a registered device is known to faults by this name (its fault name).
bool IsDeviceFaultName(std::u16string_view name);
// The registered devices present on this device (the profile's `present`),
// by name, with the name faults and the request log know each by.
struct DeviceListing {
    std::u16string name;
    std::u16string faultName;
};
std::vector<DeviceListing> PresentDevices();
// Drops every driver instance so the next open starts afresh (tests in process).
void ResetDevices();

// Fault injection, from the profile's [[faults]] tables:
//   device = "MEM1:"; request = "open" | "read" | "write" | "ioctl" | <code>;
//   error = <last-error value>; call = N (only the Nth such call; omitted: every call)
// Returns true, with *error set, when this call is to fail. Drivers may call it
// for their own named points (request = a name of their choosing).
bool CheckFault(std::u16string_view device, std::string_view request, DWORD* error);
// Whether the profile names any fault or answer for the device (cheap; lets a
// hot path skip building its request name).
bool HasFaults(std::u16string_view device);
bool CheckIoctlFault(std::u16string_view device, DWORD code, DWORD* error);
// Scripted answers, from the profile's [[answers]] tables:
//   device, request and call as for faults; data = "<hex bytes>"
// A matching request succeeds without reaching the driver: the bytes go to the
// start of the output buffer (no more than it holds; "" writes nothing, so
// what the caller pre-set stays), and also to the start of the input buffer
// for a driver that answers there. Faults are checked first.
bool CheckAnswer(std::u16string_view device, std::string_view request, std::string* data);
// Answers an IOCTL from the profile when one matches: true with the output
// written, the bytes returned set, the request logged and last error 0. With
// `in`, the driver answers in its input buffer: the bytes go there as well.
bool AnswerIoctl(std::u16string_view device, DWORD code, void* out, DWORD outSize,
                 DWORD* returned, void* in = nullptr, DWORD inSize = 0);
// What a fault or answer may name as its request for one fault point: request
// codes (IOCTLs) when `codes`, and these names.
struct FaultRequests {
    bool codes = false;
    std::set<std::string> names;
};
// The fault points the layer knows, and what each takes: the layer's named
// points ("kernel", "toolhelp", "ErrorReporting", "UEFI", ...), every
// registered driver by its name or fault name, the configured stores (with
// the storage manager's calls) and volume folders ("\Customer"). Nothing
// when `device` is none of them. The profile refuses a fault or answer that
// names anything else.
std::optional<FaultRequests> FaultRequestsOf(std::u16string_view device);
// Names a driver checks with CheckFault for points of its own, beside the
// requests every driver takes.
void RegisterFaultRequests(std::u16string_view device, std::initializer_list<const char*> names);
struct FaultRequestsRegistrar {
    FaultRequestsRegistrar(std::u16string_view device, std::initializer_list<const char*> names) {
        RegisterFaultRequests(device, names);
    }
};

// The request name of an IOCTL code in faults and the log: "ioctl 0x0000ABCD".
std::string IoctlRequestName(DWORD code);

// The request log. With the profile's `trace_requests = true` each device
// request is appended to run/requests.log as a text line. Tests that read the
// requests in process switch the in-process records on (the test device root
// does); a tool never reads them, so by default none are kept and a long-running
// server does not grow by its requests.
struct RequestRecord {
    std::u16string device;
    std::string request;  // "open", "read", "write", "ioctl 0x..." or a driver's note
    std::string detail;
    BOOL result;
    DWORD error;
};
void LogRequest(std::u16string_view device, std::string request, std::string detail, BOOL result,
                DWORD error);
std::vector<RequestRecord> RequestLog(std::u16string_view device = {});
void ClearRequestLog();
void KeepRequestLog(bool keep);

}  // namespace plat

#define PLAT_CONCAT_(a, b) a##b
#define PLAT_CONCAT(a, b) PLAT_CONCAT_(a, b)
// PLAT_REGISTER_DEVICE(u"MEM1:", "drivers.mem1", true, MemBroker)
#define PLAT_REGISTER_DEVICE(name, section, present, Class)                 \
    static ::plat::DeviceRegistrar PLAT_CONCAT(s_deviceRegistrar_, __LINE__)( \
        name, section, present, [] { return std::unique_ptr<::plat::Device>(new Class()); })
