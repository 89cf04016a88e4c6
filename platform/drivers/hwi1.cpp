// The simulated hardware-information driver "HWI1:".
//
// It answers from a list of nodes, each with a path and named properties
// holding a number or a text. The order of the list is the order of the
// next-node walk. The default list describes a formatter board (processors,
// display, print engine, memory, power with its power islands); a device
// profile that lists any `[[drivers.hwi1.nodes]]` replaces it:
//
//   [[drivers.hwi1.nodes]]
//   path = "/power/island@0"          every other key is a property
//   device_type = "power-island"
//   target-device = "usb0"
//   usb-addr = "1-1"
//   reg = 0x4000
//
// Texts the caller points at are read through the checked copy and bounded.
// Driver failures use the generic driver error; unknown requests 0x2040101.
//   [drivers.hwi1] header_revision = 1   the interface revision it accepts
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/caller_memory.h"
#include "platform/device.h"
#include "platform/devmgr.h"
#include "platform/errors.h"
#include "platform/hwinfo.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace {

const char16_t kName[] = u"HWI1:";

plat::ProfileKey kKeyRevision("drivers.hwi1.header_revision", plat::KeyType::Int);
plat::ProfileKey kKeyNodes("drivers.hwi1.nodes", plat::KeyType::Array);
plat::ProfileKey kKeyNode("drivers.hwi1.nodes.*", plat::KeyType::Table);
plat::ProfileKey kKeyNodePath("drivers.hwi1.nodes.*.path", plat::KeyType::String);
plat::ProfileKey kKeyNodeProperty("drivers.hwi1.nodes.*.*", plat::KeyType::IntOrString);

plat::ManagedDriver s_managed(kName, u"QZHWInfo.dll", u"Drivers\\QZ\\Print\\QZHWInfo",
                              "drivers.hwi1");
plat::DefaultRegistry s_registry(
    "[HKEY_LOCAL_MACHINE\\Drivers\\QZ\\Print\\QZHWInfo]\n"
    "\"Dll\"=\"QZHWInfo.dll\"\n"
    "\"Prefix\"=\"HWI\"\n"
    "\"Index\"=dword:00000001\n"
    "\"DeviceID\"=dword:00004857\n"
    "\"Order\"=dword:00000010\n"
    "\"FriendlyName\"=\"Hardware information\"\n");

constexpr uint32_t kFirstHandle = 0x100;
constexpr size_t kMaxText = 200;  // longest text read from the caller

struct Property {
    std::string name;
    bool isText;
    std::string text;
    uint32_t value;
};

struct Node {
    std::string path;
    std::vector<Property> properties;

    const Property* Find(const std::string& name) const {
        for (const Property& p : properties)
            if (p.name == name) return &p;
        return nullptr;
    }
};

Node Make(const char* path, std::vector<Property> props) { return Node{path, std::move(props)}; }
Property T(const char* name, const char* text) { return Property{name, true, text, 0}; }
Property N(const char* name, uint32_t value) { return Property{name, false, "", value}; }

std::vector<Node> DefaultTree() {
    return {
        Make("/cpus", {T("device_type", "cpus"), N("#address-cells", 1), N("#size-cells", 0)}),
        Make("/cpus/cpu@0", {T("device_type", "cpu"), T("compatible", "arm,cortex-a9"), N("reg", 0),
                             N("clock-frequency", 800000000)}),
        Make("/cpus/cpu@1", {T("device_type", "cpu"), T("compatible", "arm,cortex-a9"), N("reg", 1),
                             N("clock-frequency", 800000000)}),
        Make("/display", {T("device_type", "display"), T("compatible", "qz,panel-wvga"),
                          N("width", 800), N("height", 480), N("reg", 0x48000000)}),
        Make("/print-engine", {T("device_type", "print-engine"), T("link", "TWC1:"),
                               T("serial", "ENG1:"), N("reg", 0x4A000000)}),
        Make("/memory", {T("device_type", "memory"), N("reg", 0x80000000), N("size", 0x40000000)}),
        Make("/power", {T("device_type", "power"), N("#islands", 3)}),
        Make("/power/island@0", {T("device_type", "power-island"), T("target-device", "usb0"),
                                 T("usb-addr", "1-1"), N("reg", 0x4000)}),
        Make("/power/island@1", {T("device_type", "power-island"), T("target-device", "scanner"),
                                 T("usb-addr", "1-2"), N("reg", 0x4010)}),
        Make("/power/island@2", {T("device_type", "power-island"), T("target-device", "fax"),
                                 T("usb-addr", "1-3"), N("reg", 0x4020)}),
    };
}

std::vector<Node> ProfileTree() {
    std::vector<Node> nodes;
    for (const std::string& i : plat::ProfileChildren("drivers.hwi1.nodes")) {
        std::string base = "drivers.hwi1.nodes." + i;
        Node n;
        n.path = plat::ProfileString(base + ".path", "");
        for (const std::string& key : plat::ProfileChildren(base)) {
            if (key == "path") continue;
            std::string k = base + "." + plat::ProfileKeyPart(key);
            Property p{key, false, "", 0};
            std::string text = plat::ProfileString(k, "\x01");
            if (text != "\x01") {
                p.isText = true;
                p.text = text;
            } else {
                p.value = static_cast<uint32_t>(plat::ProfileInt(k, 0));
            }
            n.properties.push_back(std::move(p));
        }
        nodes.push_back(std::move(n));
    }
    return nodes;
}

// A NUL-terminated text at a caller's address, at most kMaxText bytes.
bool ReadText(uint32_t address, std::string* out) {
    out->clear();
    for (size_t i = 0; i < kMaxText; ++i) {
        char c;
        if (!plat::ReadCallerMemory(address + static_cast<uint32_t>(i), &c, 1)) return false;
        if (c == 0) return true;
        out->push_back(c);
    }
    return false;
}

class Hwi1 : public plat::Device {
  public:
    Hwi1() {
        nodes_ = ProfileTree();
        if (nodes_.empty()) nodes_ = DefaultTree();
    }
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<plat::RequestOpen<Hwi1>>(this);
    }

    BOOL Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        std::lock_guard<std::mutex> g(lock_);
        if (returned) *returned = 0;
        switch (code) {
            case HWI_IOCTL_HEADER_REVISION:
                return Header(in, inSize, out, outSize, returned);
            case HWI_IOCTL_NODES_BY_PATH:
                return NodesByPath(in, inSize, out, outSize, returned);
            case HWI_IOCTL_NEXT_NODE:
            case HWI_IOCTL_FIND_DEVICE:
            case HWI_IOCTL_PROPERTY_VALUE:
            case HWI_IOCTL_PROPERTY_TEXT:
                return Query(code, in, inSize, out, outSize, returned);
            default:
                return Fail(QZ_ERROR_UNRECOGNIZED_IOCTL);
        }
    }

  private:
    static BOOL Fail(DWORD error = QZ_ERROR_GENERIC) {
        SetLastError(error);
        return FALSE;
    }

    // The index of a node handle, or -1.
    int IndexOf(uint32_t handle) const {
        if (handle < kFirstHandle || handle - kFirstHandle >= nodes_.size()) return -1;
        return static_cast<int>(handle - kFirstHandle);
    }
    static uint32_t HandleOf(size_t index) { return kFirstHandle + static_cast<uint32_t>(index); }

    static BOOL Answer(uint32_t word, void* out, DWORD outSize, DWORD* returned) {
        if (!out || outSize != 4) return Fail();
        std::memcpy(out, &word, 4);
        if (returned) *returned = 4;
        return TRUE;
    }

    BOOL Header(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        uint32_t words[2];
        if (!in || inSize != sizeof words || !out || outSize != sizeof words) return Fail();
        std::memcpy(words, in, sizeof words);
        uint32_t mine = static_cast<uint32_t>(
            plat::ProfileInt("drivers.hwi1.header_revision", HWI_HEADER_REVISION));
        words[1] = mine;
        std::memcpy(out, words, sizeof words);
        if (returned) *returned = sizeof words;
        return words[0] == mine ? TRUE : Fail();
    }

    BOOL NodesByPath(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (!in || inSize == 0 || inSize > kMaxText || !out || outSize == 0 ||
            outSize > HWI_MAX_HANDLES_BYTES)
            return Fail();
        std::string path(static_cast<const char*>(in), inSize);
        size_t nul = path.find('\0');
        if (nul != std::string::npos) path.resize(nul);
        DWORD used = 0;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].path != path) continue;
            if (used + 4 > outSize) break;
            uint32_t h = HandleOf(i);
            std::memcpy(static_cast<uint8_t*>(out) + used, &h, 4);
            used += 4;
        }
        if (returned) *returned = used;
        return TRUE;
    }

    BOOL Query(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        HwInfoQuery q;
        if (!in || inSize != sizeof q) return Fail();
        std::memcpy(&q, in, sizeof q);
        std::string name, value, device;
        if (!ReadText(q.text1, &name)) return Fail();
        if (code == HWI_IOCTL_NEXT_NODE || code == HWI_IOCTL_FIND_DEVICE) {
            if (!ReadText(q.text2, &value)) return Fail();
        }
        if (code == HWI_IOCTL_FIND_DEVICE) {
            if (!ReadText(q.text3, &device)) return Fail();
            for (size_t i = 0; i < nodes_.size(); ++i) {
                const Property* type = nodes_[i].Find("device_type");
                const Property* p = nodes_[i].Find(name);
                if (type && type->isText && type->text == device && p && p->isText &&
                    p->text == value)
                    return Answer(HandleOf(i), out, outSize, returned);
            }
            return Fail();
        }
        if (code == HWI_IOCTL_NEXT_NODE) {
            size_t from = 0;
            if (q.node != 0) {
                int at = IndexOf(q.node);
                if (at < 0) return Fail();
                from = static_cast<size_t>(at) + 1;
            }
            for (size_t i = from; i < nodes_.size(); ++i) {
                const Property* p = nodes_[i].Find(name);
                if (p && p->isText && p->text == value)
                    return Answer(HandleOf(i), out, outSize, returned);
            }
            return Answer(HWI_NO_MORE_NODES, out, outSize, returned);
        }
        int at = IndexOf(q.node);
        if (at < 0) return Fail();
        const Property* p = nodes_[static_cast<size_t>(at)].Find(name);
        if (!p) return Fail();
        if (code == HWI_IOCTL_PROPERTY_VALUE) {
            if (p->isText) return Fail();
            return Answer(p->value, out, outSize, returned);
        }
        if (!p->isText || !out || outSize != HWI_TEXT_BYTES) return Fail();
        size_t n = p->text.size() < HWI_TEXT_BYTES - 1 ? p->text.size() : HWI_TEXT_BYTES - 1;
        std::memset(out, 0, HWI_TEXT_BYTES);
        std::memcpy(out, p->text.data(), n);
        if (returned) *returned = static_cast<DWORD>(n);
        return TRUE;
    }

    std::mutex lock_;
    std::vector<Node> nodes_;
};

}  // namespace

PLAT_REGISTER_DEVICE(kName, "drivers.hwi1", true, Hwi1);
