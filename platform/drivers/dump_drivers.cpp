// The imaging drivers whose only requests here are their debug dumps: the
// accelerator's companion block "MRC1:" (the three state dumps), the mono
// video driver "MVD1:" (its dump request), and "PWA1:" and "VKD1:" (the log
// copy request). Each answers with a text of its own making unless the
// profile gives one (debug_text.h).
//
// Profile keys: [drivers.mrc1] error_log, history, state;
// [drivers.pwa1] and [drivers.vkd1] error_log, event_log; each table also
// present and unterminated. "PWA1:" writes its debug file to
// \MachineData\Log\PWA1Debug.log; "MVD1:" appends its dumps to run/mvd1/dump.log.
#include <cstring>
#include <filesystem>

#include "debug_text.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/hwa.h"
#include "platform/profile.h"
#include "platform/root.h"

namespace {

plat::ProfileKey kMrcErrorLog("drivers.mrc1.error_log", plat::KeyType::String);
plat::ProfileKey kMrcHistory("drivers.mrc1.history", plat::KeyType::String);
plat::ProfileKey kMrcState("drivers.mrc1.state", plat::KeyType::String);
plat::ProfileKey kMrcUnterminated("drivers.mrc1.unterminated", plat::KeyType::Bool);
plat::ProfileKey kPwaErrorLog("drivers.pwa1.error_log", plat::KeyType::String);
plat::ProfileKey kPwaEventLog("drivers.pwa1.event_log", plat::KeyType::String);
plat::ProfileKey kPwaUnterminated("drivers.pwa1.unterminated", plat::KeyType::Bool);
plat::ProfileKey kVkdErrorLog("drivers.vkd1.error_log", plat::KeyType::String);
plat::ProfileKey kVkdEventLog("drivers.vkd1.event_log", plat::KeyType::String);
plat::ProfileKey kVkdUnterminated("drivers.vkd1.unterminated", plat::KeyType::Bool);

constexpr DWORD kMvdIoctlDump = 0x10110305u;  // eVideoIoctlDump
constexpr DWORD kMvdDumpVerbose = 4;
constexpr DWORD kPwaIoctlCopyDebugInfo = 0x12070003u;
constexpr DWORD kVkdIoctlCopyDebugInfo = 0x12071005u;

BOOL Unsupported() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// "MRC1:": the state dumps of the accelerator's second block.
class Mrc1Open : public plat::DeviceOpen {
  public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        if (returned) *returned = 0;
        const char* s = "drivers.mrc1";
        switch (code) {
            case hwa::kIoctlDumpErrorLog:
                return plat::AnswerStateDump(s, in, inSize, "error_log",
                                             [] { return "MRC1 error log:\r\nno errors\r\n"; });
            case hwa::kIoctlDumpHistory:
                return plat::AnswerStateDump(s, in, inSize, "history",
                                             [] { return "MRC1 history:\r\nno runs\r\n"; });
            case hwa::kIoctlDumpDrosk:
                return plat::AnswerStateDump(s, in, inSize, "state",
                                             [] { return "MRC1 state: idle\r\n"; });
            default:
                return Unsupported();
        }
    }
};

// "MVD1:": its dump request writes the driver's state to its own log.
class Mvd1Open : public plat::DeviceOpen {
  public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        if (returned) *returned = 0;
        if (code != kMvdIoctlDump) return Unsupported();
        DWORD flags;
        if (!in || inSize < sizeof(flags)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::memcpy(&flags, in, sizeof(flags));
        std::string text =
            plat::FormatA("MVD1 dump (flags 0x%08X): idle, no page queued\r\n", flags);
        if (flags & kMvdDumpVerbose) text += "MVD1 verbose: no beams configured\r\n";
        plat::AppendBoundedLog("mvd1/dump.log", text, 256);
        return TRUE;
    }
};

// "PWA1:" and "VKD1:": the log copy request under the driver's own code.
class LogCopyOpen : public plat::DeviceOpen {
  public:
    LogCopyOpen(DWORD code, const char* section, const char* tag, const char16_t* debugFile)
        : code_(code), section_(section), tag_(tag), debugFile_(debugFile) {}

    BOOL IoControl(DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        if (returned) *returned = 0;
        if (code != code_) return Unsupported();
        const std::string tag = tag_;
        std::function<bool()> writeFile;
        if (debugFile_) writeFile = [this, tag] { return WriteDebugFile(tag); };
        return plat::AnswerLogCopy(
            section_, in, inSize, [tag] { return tag + " error log:\r\nno errors\r\n"; },
            [tag] { return tag + " event log:\r\ndriver loaded\r\n"; }, writeFile);
    }

  private:
    bool WriteDebugFile(const std::string& tag) const {
        const std::string text = tag + " debug file:\r\nno errors, no events\r\n";
        std::string host;
        std::error_code ec;
        if (plat::MapDevicePath(debugFile_, &host) != ERROR_SUCCESS ||
            (std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec),
             !plat::WriteFileAtomic(host, text.data(), text.size()))) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }

    DWORD code_;
    const char* section_;
    const char* tag_;
    const char16_t* debugFile_;
};

template <typename OpenType, typename... Args>
class SimpleDevice : public plat::Device {
  public:
    explicit SimpleDevice(Args... args)
        : make_([=] { return std::make_shared<OpenType>(args...); }) {}
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override { return make_(); }

  private:
    std::function<std::shared_ptr<OpenType>()> make_;
};

class Mrc1 : public SimpleDevice<Mrc1Open> {};
class Mvd1 : public SimpleDevice<Mvd1Open> {};
class Pwa1 : public SimpleDevice<LogCopyOpen, DWORD, const char*, const char*, const char16_t*> {
  public:
    Pwa1()
        : SimpleDevice(kPwaIoctlCopyDebugInfo, "drivers.pwa1", "PWA1",
                       u"\\MachineData\\Log\\PWA1Debug.log") {}
};
class Vkd1 : public SimpleDevice<LogCopyOpen, DWORD, const char*, const char*, const char16_t*> {
  public:
    Vkd1() : SimpleDevice(kVkdIoctlCopyDebugInfo, "drivers.vkd1", "VKD1", nullptr) {}
};

}  // namespace

PLAT_REGISTER_DEVICE(u"MRC1:", "drivers.mrc1", true, Mrc1);
PLAT_REGISTER_DEVICE(u"MVD1:", "drivers.mvd1", true, Mvd1);
PLAT_REGISTER_DEVICE(u"PWA1:", "drivers.pwa1", true, Pwa1);
PLAT_REGISTER_DEVICE(u"VKD1:", "drivers.vkd1", true, Vkd1);
