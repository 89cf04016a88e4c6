// The secure storage coprocessor's driver "VEK1:". The coprocessor keeps its
// state across runs under the device root (run/vek1/state): the upgrade and
// erase in progress, the erase mode, the lock and the password's hash, and the
// last crash. An upgrade or erase runs for a set span of device time, counted
// while the driver is in use in a process. The firmware image the driver
// receives is kept as run/vek1-image.bin, the black-box messages it is sent as
// run/vek1/blackbox.log.
//
// Settings, [drivers.vek1]: interface_version, code_version, image_name (the
// firmware name it knows), upgrade_ms, erase_ms, upgrade_result, storage_status,
// smart_status, disk_present, storage_type, model, serial, firmware, sed, fips,
// capacity_bytes, free_bytes, total_ram, total_hdd, blackbox_depth, and for a
// crash: crash_after_ms (device time after a process opens the event
// "vekmar_crashed"), crash_code, crash_metadata (hex).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "replies.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/membroker.h"
#include "platform/profile.h"
#include "platform/root.h"
#include "platform/sync.h"
#include "platform/vekmar.h"

namespace {

using plat::KeyType;
using plat::ProfileKey;

// A span of device time in milliseconds.
const plat::KeyRule kSpan{.min = 0, .max = 0xFFFFFFFF};

ProfileKey kKeys[] = {
    {"drivers.vek1.interface_version", KeyType::Int},
    {"drivers.vek1.code_version", KeyType::String},
    {"drivers.vek1.image_name", KeyType::String},
    {"drivers.vek1.upgrade_ms", KeyType::Int, kSpan},
    {"drivers.vek1.erase_ms", KeyType::Int, kSpan},
    {"drivers.vek1.upgrade_result", KeyType::Int},
    {"drivers.vek1.storage_status", KeyType::Int},
    {"drivers.vek1.smart_status", KeyType::Int},
    {"drivers.vek1.disk_present", KeyType::Bool},
    {"drivers.vek1.storage_type", KeyType::Int},
    {"drivers.vek1.model", KeyType::String},
    {"drivers.vek1.serial", KeyType::String},
    {"drivers.vek1.firmware", KeyType::String},
    {"drivers.vek1.sed", KeyType::Int},
    {"drivers.vek1.fips", KeyType::Int},
    {"drivers.vek1.capacity_bytes", KeyType::Int},
    {"drivers.vek1.free_bytes", KeyType::Int},
    {"drivers.vek1.total_ram", KeyType::Int},
    {"drivers.vek1.total_hdd", KeyType::Int},
    {"drivers.vek1.blackbox_depth", KeyType::Int},
    {"drivers.vek1.crash_after_ms", KeyType::Int, kSpan},
    {"drivers.vek1.crash_code", KeyType::String},
    {"drivers.vek1.crash_metadata",
     KeyType::String,
     {.text = plat::IsHexBytes, .textWhat = "whole hex byte pairs"}},
};

int64_t Setting(const char* key, int64_t def) {
    return plat::ProfileInt(std::string("drivers.vek1.") + key, def);
}
std::string Text(const char* key, const std::string& def) {
    return plat::ProfileString(std::string("drivers.vek1.") + key, def);
}

constexpr int64_t kDefaultUpgradeMs = 12000;
constexpr int64_t kDefaultEraseMs = 8000;
constexpr uint64_t kDefaultCapacity = 500107862016ull;

// The coprocessor's persistent state: "key value" lines.
class State {
  public:
    void Load() {
        values_.clear();
        FILE* f = std::fopen(Path().c_str(), "r");
        if (!f) return;
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            size_t sp = s.find(' ');
            if (sp != std::string::npos) values_[s.substr(0, sp)] = s.substr(sp + 1);
        }
        std::fclose(f);
    }
    void Save() const {
        std::ostringstream out;
        for (const auto& [k, v] : values_) out << k << ' ' << v << '\n';
        std::string text = out.str();
        plat::WriteFileAtomic(Path(), text.data(), text.size());
    }
    int64_t Int(const std::string& key, int64_t def = 0) const {
        auto it = values_.find(key);
        return it == values_.end() ? def : std::strtoll(it->second.c_str(), nullptr, 10);
    }
    std::string Str(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }
    void Set(const std::string& key, int64_t v) { values_[key] = std::to_string(v); }
    void Set(const std::string& key, const std::string& v) { values_[key] = v; }
    void Erase(const std::string& key) { values_.erase(key); }

    static std::string Dir() { return plat::RootPath("run/vek1"); }
    static std::string Path() { return Dir() + "/state"; }

  private:
    std::map<std::string, std::string> values_;
};

// Serialises the state between the driver's handles and the crash thread.
std::mutex& StateLock() {
    static auto* m = new std::mutex();
    return *m;
}

void EnsureDir() { ::mkdir(State::Dir().c_str(), 0755); }

bool ParseHex(const std::string& hex, std::string* out) {
    out->clear();
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (end != pair + 2) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}
std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
    }
    return s;
}

// A salted 64-bit FNV-1a: the coprocessor keeps no password in clear.
std::string PasswordHash(const char* text, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (char c : std::string("vek1-salt"))
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Records a crash and sets the event, from the crash thread.
void Crash() {
    {
        std::lock_guard<std::mutex> g(StateLock());
        EnsureDir();
        State s;
        s.Load();
        std::string code = Text("crash_code", "WDOG").substr(0, 4);
        code.resize(4, ' ');
        std::string meta;
        if (!ParseHex(Text("crash_metadata", ""), &meta)) meta.clear();
        s.Set("crash_code", code);
        s.Set("crash_metadata",
              ToHex(meta.substr(0, kVekmarCrashInfoSize - kVekmarCrashMetadataOffset)));
        s.Set("crash_count", s.Int("crash_count") + 1);
        s.Save();
    }
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, VEKMAR_CRASH_EVENT);
    if (e) {
        SetEvent(e);
        CloseHandle(e);
    }
}

struct CrashWatch {
    CrashWatch() {
        plat::WatchNamedEvent(VEKMAR_CRASH_EVENT, [] {
            if (!plat::ProfileBool("drivers.vek1.present", true)) return;
            int64_t after = Setting("crash_after_ms", -1);
            if (after < 0) return;
            std::thread([after] {
                Sleep(static_cast<DWORD>(std::min<int64_t>(after, 0x7FFFFFFF)));
                Crash();
            }).detach();
        });
    }
} s_crashWatch;

using plat::drivers::Done;
using plat::drivers::Fail;
// Copies a small answer to the output, which must hold it.
BOOL Answer(const void* data, DWORD size, void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
    std::memcpy(out, data, size);
    return Done(size, returned);
}
BOOL Word(DWORD v, void* out, DWORD outSize, DWORD* returned) {
    return Answer(&v, sizeof v, out, outSize, returned);
}
// A NUL-terminated name inside a fixed field, or false.
bool FieldText(const char* field, size_t size, std::string* text) {
    const void* end = std::memchr(field, 0, size);
    if (!end) return false;
    text->assign(field, static_cast<const char*>(end));
    return true;
}
void PutSwapped(BYTE* dst, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; ++i)
        dst[i ^ 1] = static_cast<BYTE>(i < text.size() ? text[i] : ' ');
}

class Vek1;

class Vek1Open : public plat::DeviceOpen {
  public:
    explicit Vek1Open(Vek1* driver) : driver_(driver) {}
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;

  private:
    Vek1* driver_;
};

class Vek1 : public plat::Device {
  public:
    Vek1() : lastMillis_(plat::DeviceMillis()) {}

    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override {
        return std::make_shared<Vek1Open>(this);
    }

    BOOL Request(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        std::lock_guard<std::mutex> g(StateLock());
        EnsureDir();
        state_.Load();
        Advance();
        BOOL ok = Dispatch(code, in, inSize, out, outSize, returned);
        DWORD err = ok ? 0 : GetLastError();
        state_.Save();
        SetLastError(err);
        return ok;
    }

  private:
    // Runs the upgrade and erase on by the device time since the last request.
    void Advance() {
        uint64_t now = plat::DeviceMillis();
        int64_t elapsed = static_cast<int64_t>(now - lastMillis_);
        lastMillis_ = now;
        for (const char* job : {"upgrade", "erase"}) {
            std::string key = std::string(job) + "_left_ms";
            int64_t left = state_.Int(key, 0);
            if (left > 0) state_.Set(key, std::max<int64_t>(0, left - elapsed));
        }
    }

    bool Busy() const {
        return state_.Int("upgrade_left_ms") > 0 || state_.Int("erase_left_ms") > 0;
    }
    bool DiskPresent() const { return plat::ProfileBool("drivers.vek1.disk_present", true); }

    void Start(const char* job, int64_t spanMs) {
        std::string j(job);
        int64_t span = std::max<int64_t>(spanMs, 1);
        state_.Set(j + "_total_ms", span);
        state_.Set(j + "_left_ms", span);
    }

    BOOL Progress(const char* job, void* in, DWORD inSize, void* out, DWORD outSize,
                  DWORD* returned) {
        if (!in || inSize < sizeof(VekmarUpgradeStatus))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        std::string j(job);
        VekmarUpgradeStatus st{0, 0};
        int64_t total = state_.Int(j + "_total_ms", 0), left = state_.Int(j + "_left_ms", 0);
        if (total > 0 && left > 0) {
            st.status = VEKMAR_STATUS_RUNNING;
            st.percentComplete = static_cast<DWORD>((total - left) * 100 / total);
        } else if (total > 0) {
            st.status = static_cast<DWORD>(j == "upgrade" ? Setting("upgrade_result", 0) : 0);
            st.percentComplete = 100;
        }
        return Answer(&st, sizeof st, out, outSize, returned);
    }

    // The bytes of a request's buffer address, which must lie in the platform pool.
    const BYTE* PoolBytes(DWORD address, DWORD size) const {
        const BYTE* base = nullptr;
        DWORD poolSize = 0;
        if (!plat::PlatformPoolMapping(&base, &poolSize)) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(base);
        if (address < start || address - start > poolSize || size > poolSize - (address - start))
            return nullptr;
        return reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
    }

    bool WriteImage(const BYTE* data, DWORD size, bool append) {
        std::string path = plat::RootPath("run/vek1-image.bin");
        int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
        if (fd < 0) return false;
        DWORD done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<DWORD>(n);
        }
        ::close(fd);
        return done == size;
    }

    BOOL Upgrade(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (!in || inSize != sizeof(VekmarUpgradeRequest))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        VekmarUpgradeRequest r;
        std::memcpy(&r, in, sizeof r);
        if (std::memcmp(r.tag, VEKMAR_UPGRADE_TAG, kVekmarTagLength) != 0 || r.chunkNumber != 1 ||
            r.chunkCount != 1 || r.imageSize == 0)
            return Fail(ERROR_INVALID_PARAMETER, returned);
        if (Busy()) return Fail(ERROR_BUSY, returned);
        const BYTE* image = PoolBytes(r.bufferAddress, r.imageSize);
        if (!image) return Fail(ERROR_INVALID_PARAMETER, returned);
        if (!WriteImage(image, r.imageSize, false)) return Fail(ERROR_WRITE_FAULT, returned);
        state_.Erase("chunk_next");
        Start("upgrade", Setting("upgrade_ms", kDefaultUpgradeMs));
        state_.Set("upgrade_staged", 1);
        if (out && outSize >= sizeof r) std::memcpy(out, &r, sizeof r);
        return Done(out ? std::min<DWORD>(outSize, sizeof r) : 0, returned);
    }

    BOOL UpgradeEx(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (!in || inSize != sizeof(VekmarUpgradeExRequest))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        VekmarUpgradeExRequest r;
        std::memcpy(&r, in, sizeof r);
        std::string name;
        if (std::memcmp(r.tag, VEKMAR_UPGRADE_TAG, kVekmarTagLength) != 0 ||
            !FieldText(r.imageName, sizeof r.imageName, &name) || name.empty() ||
            r.chunkCount == 0 || r.chunkNumber == 0 || r.chunkNumber > r.chunkCount ||
            r.chunkBytes > kVekmarMaxChunk)
            return Fail(ERROR_INVALID_PARAMETER, returned);
        // Chunk 1 starts an image; every later one must follow in order, for
        // the same name and count.
        if (r.chunkNumber == 1) {
            if (Busy()) return Fail(ERROR_BUSY, returned);
        } else if (state_.Int("chunk_next") != r.chunkNumber ||
                   state_.Int("chunk_count") != r.chunkCount || state_.Str("chunk_name") != name) {
            return Fail(ERROR_INVALID_PARAMETER, returned);
        }
        const BYTE* data = r.chunkBytes ? PoolBytes(r.bufferAddress, r.chunkBytes) : nullptr;
        if (r.chunkBytes && !data) return Fail(ERROR_INVALID_PARAMETER, returned);
        if (!WriteImage(data, r.chunkBytes, r.chunkNumber != 1))
            return Fail(ERROR_WRITE_FAULT, returned);
        if (r.chunkNumber == r.chunkCount) {
            state_.Erase("chunk_next");
            Start("upgrade", Setting("upgrade_ms", kDefaultUpgradeMs));
            state_.Set("upgrade_staged", 1);
            state_.Set("upgraded_name", name);
        } else {
            state_.Set("chunk_next", r.chunkNumber + 1);
            state_.Set("chunk_count", r.chunkCount);
            state_.Set("chunk_name", name);
        }
        if (out && outSize >= sizeof r) std::memcpy(out, &r, sizeof r);
        return Done(out ? std::min<DWORD>(outSize, sizeof r) : 0, returned);
    }

    std::string CodeVersion() const { return Text("code_version", "VK-2.7.118").substr(0, 31); }

    BOOL VersionEx(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (!in || inSize < sizeof(VekmarVersionExRequest) || !out ||
            outSize < sizeof(VekmarVersionExRequest))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        VekmarVersionExRequest r;
        std::memcpy(&r, in, sizeof r);
        std::string name;
        if (!FieldText(r.imageName, sizeof r.imageName, &name))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        if (name != Text("image_name", "Vekmar.Engine.Firmware.hex") &&
            name != state_.Str("upgraded_name"))
            return Fail(ERROR_FILE_NOT_FOUND, returned);
        std::memset(r.version, 0, sizeof r.version);
        std::string v = CodeVersion();
        std::memcpy(r.version, v.data(), v.size());
        std::memcpy(out, &r, sizeof r);
        return Done(sizeof r, returned);
    }

    BOOL SmartData(void* out, DWORD outSize, DWORD* returned) {
        if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
        BYTE page[kVekmarSmartSize] = {};
        const DWORD header = 512;
        std::memcpy(page, &header, 4);
        BYTE* p = page + 4;
        p[0] = 0x10;
        struct A {
            BYTE id;
            uint16_t flags;
            BYTE cur, worst;
            uint64_t raw;
            BYTE thr;
        };
        const A attrs[] = {{9, 0x32, 98, 98, 4211, 0},   {12, 0x32, 100, 100, 522, 20},
                           {190, 0x22, 64, 52, 36, 45},  {192, 0x32, 100, 100, 17, 0},
                           {193, 0x32, 99, 99, 2874, 0}, {194, 0x22, 36, 48, 36, 0},
                           {197, 0x12, 100, 100, 0, 0},  {199, 0x3E, 200, 200, 0, 0}};
        BYTE* e = p + 2;
        for (const A& a : attrs) {
            e[0] = a.id;
            e[1] = static_cast<BYTE>(a.flags);
            e[2] = static_cast<BYTE>(a.flags >> 8);
            e[3] = a.cur;
            e[4] = a.worst;
            for (int i = 0; i < 6; ++i) e[5 + i] = static_cast<BYTE>(a.raw >> (8 * i));
            e[11] = a.thr;
            e += 12;
        }
        return Answer(page, sizeof page, out, outSize, returned);
    }

    BOOL Identify(void* out, DWORD outSize, DWORD* returned) {
        if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
        VekmarDiskIdentify id{};
        id.storageType = static_cast<DWORD>(Setting("storage_type", VEKMAR_DISK_ATA_ATAPI));
        PutSwapped(id.model, sizeof id.model, Text("model", "QZ Secure Hard Disk"));
        PutSwapped(id.serial, sizeof id.serial, Text("serial", "VK7Q0A2211"));
        PutSwapped(id.firmware, sizeof id.firmware, Text("firmware", "VK0207"));
        id.sed = static_cast<BYTE>(Setting("sed", 1));
        id.fips = static_cast<BYTE>(Setting("fips", 0));
        return Answer(&id, sizeof id, out, outSize, returned);
    }

    BOOL CrashInfo(void* out, DWORD outSize, DWORD* returned) {
        if (state_.Int("crash_count") == 0) return Fail(ERROR_NOT_FOUND, returned);
        if (!out || outSize < kVekmarCrashInfoSize)
            return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
        std::string meta;
        ParseHex(state_.Str("crash_metadata"), &meta);
        VekmarCrashInfoHeader h{};
        h.size = static_cast<DWORD>(sizeof h + meta.size());
        h.version = 1;
        std::string code = state_.Str("crash_code");
        code.resize(4, ' ');
        std::memcpy(h.code, code.data(), 4);
        h.metadataSize = static_cast<DWORD>(meta.size());
        std::memset(out, 0, kVekmarCrashInfoSize);
        std::memcpy(out, &h, sizeof h);
        std::memcpy(static_cast<BYTE*>(out) + kVekmarCrashMetadataOffset, meta.data(), meta.size());
        return Done(kVekmarCrashInfoSize, returned);
    }

    BOOL BlackBox(void* in, DWORD inSize, DWORD* returned) {
        if (!in || inSize < sizeof(VekmarBlackBoxMessage))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        VekmarBlackBoxMessage m;
        std::memcpy(&m, in, sizeof m);
        std::string text;
        if (m.size != 20 || m.kind != 1 || !FieldText(m.text, sizeof m.text, &text))
            return Fail(ERROR_INVALID_PARAMETER, returned);
        if (++queued_ > Setting("blackbox_depth", 1024)) return Fail(ERROR_BUSY, returned);
        FILE* f = std::fopen((State::Dir() + "/blackbox.log").c_str(), "a");
        if (!f) return Fail(ERROR_WRITE_FAULT, returned);
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
        return Done(0, returned);
    }

    BOOL ChangePassword(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        if (!in || inSize == 0 || inSize > kVekmarMaxPassword)
            return Fail(ERROR_INVALID_PARAMETER, returned);
        const char* text = static_cast<const char*>(in);
        const void* end = std::memchr(text, 0, inSize);
        size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : 0;
        if (!end || n == 0) return Fail(ERROR_INVALID_PARAMETER, returned);
        if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
        state_.Set("password_hash", PasswordHash(text, n));
        // Nothing of the password goes back.
        if (out) std::memset(out, 0, std::min(outSize, inSize));
        return Done(0, returned);
    }

    BOOL Dispatch(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
        switch (code) {
            case IOCTL_VEKMAR_INTERFACE_VERSION:
                return Word(static_cast<DWORD>(Setting("interface_version", 0x00020004)), out,
                            outSize, returned);
            case IOCTL_VEKMAR_CODE_VERSION: {
                if (!out || outSize < kVekmarVersionBytes)
                    return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
                char v[kVekmarVersionBytes] = {};
                std::string text = CodeVersion();
                std::memcpy(v, text.data(), text.size());
                return Answer(v, sizeof v, out, outSize, returned);
            }
            case IOCTL_VEKMAR_CODE_VERSION_EX:
                return VersionEx(in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_RESTORE_PCIE:
                return Done(0, returned);
            case IOCTL_VEKMAR_FW_UPGRADE:
                return Upgrade(in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_FW_UPGRADE_EX:
                return UpgradeEx(in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_UPGRADE_STATUS:
                return Progress("upgrade", in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_ERASE_STATUS:
                return Progress("erase", in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_UPGRADE_COMPLETE:
                if (state_.Int("upgrade_staged") == 0 || state_.Int("upgrade_left_ms") > 0)
                    return Fail(ERROR_NOT_READY, returned);
                state_.Set("upgrade_staged", 0);
                return Done(0, returned);
            case IOCTL_VEKMAR_FILE_ERASE_NONE:
            case IOCTL_VEKMAR_FILE_ERASE_1PASS:
            case IOCTL_VEKMAR_FILE_ERASE_3PASS:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                state_.Set("file_erase_mode",
                           static_cast<int64_t>((code - IOCTL_VEKMAR_FILE_ERASE_NONE) / 4));
                return Done(0, returned);
            case IOCTL_VEKMAR_CUSTOMER_ERASE_NONE:
            case IOCTL_VEKMAR_CUSTOMER_ERASE_1PASS:
            case IOCTL_VEKMAR_CUSTOMER_ERASE_3PASS: {
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                if (Busy()) return Fail(ERROR_BUSY, returned);
                const int64_t passes = (code - IOCTL_VEKMAR_CUSTOMER_ERASE_NONE) / 4;  // 0, 1, 2
                Start("erase", Setting("erase_ms", kDefaultEraseMs) * (passes == 2 ? 3 : 1));
                return Done(0, returned);
            }
            case IOCTL_VEKMAR_NORMAL_ERASE:
            case IOCTL_VEKMAR_ENHANCED_ERASE:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                if (Busy()) return Fail(ERROR_BUSY, returned);
                Start("erase", Setting("erase_ms", kDefaultEraseMs) *
                                   (code == IOCTL_VEKMAR_ENHANCED_ERASE ? 2 : 1));
                return Word(0, out, outSize, returned);
            case IOCTL_VEKMAR_FSCK:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                return Word(0, out, outSize, returned);
            case IOCTL_VEKMAR_SMART_DATA:
                return SmartData(out, outSize, returned);
            case IOCTL_VEKMAR_SMART_STATUS:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                return Word(static_cast<DWORD>(Setting("smart_status", 0)), out, outSize, returned);
            case IOCTL_VEKMAR_SELFTEST_SHORT:
            case IOCTL_VEKMAR_SELFTEST_LONG:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                return Word(0, out, outSize, returned);
            case IOCTL_VEKMAR_IDENTIFY:
                return Identify(out, outSize, returned);
            case IOCTL_VEKMAR_STORAGE_STATUS:
                return Word(DiskPresent()
                                ? static_cast<DWORD>(Setting("storage_status", VEKMAR_STORAGE_OK))
                                : VEKMAR_STORAGE_NO_DISK,
                            out, outSize, returned);
            case IOCTL_VEKMAR_LOCK_STATUS:
                return Word(
                    state_.Int("locked") ? VEKMAR_LOCK_UNLOCKED_SUCCESS : VEKMAR_LOCK_NOT_LOCKED,
                    out, outSize, returned);
            case IOCTL_VEKMAR_LOCK_DISK:
                // A lock needs a password to unlock with.
                if (state_.Str("password_hash").empty()) return Fail(ERROR_ACCESS_DENIED, returned);
                state_.Set("locked", 1);
                return Done(0, returned);
            case IOCTL_VEKMAR_CHANGE_PASSWORD:
                return ChangePassword(in, inSize, out, outSize, returned);
            case IOCTL_VEKMAR_FREE_SPACE:
            case IOCTL_VEKMAR_CAPACITY: {
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                uint64_t capacity =
                    static_cast<uint64_t>(Setting("capacity_bytes", kDefaultCapacity));
                uint64_t free = static_cast<uint64_t>(
                    Setting("free_bytes", static_cast<int64_t>(capacity / 10 * 7)));
                uint64_t v = code == IOCTL_VEKMAR_CAPACITY ? capacity : std::min(free, capacity);
                return Answer(&v, sizeof v, out, outSize, returned);
            }
            case IOCTL_VEKMAR_TOTAL_RAM:
                return Word(static_cast<DWORD>(Setting("total_ram", 268435456)), out, outSize,
                            returned);
            case IOCTL_VEKMAR_TOTAL_HDD:
                if (!DiskPresent()) return Fail(ERROR_NOT_READY, returned);
                return Word(static_cast<DWORD>(Setting("total_hdd", 476940)), out, outSize,
                            returned);
            case IOCTL_VEKMAR_PING:
                return Done(0, returned);
            case IOCTL_VEKMAR_BLACKBOX_QUEUE:
            case IOCTL_VEKMAR_BLACKBOX_BLOCKING:
                return BlackBox(in, inSize, returned);
            case IOCTL_VEKMAR_CRASH_INFO:
                return CrashInfo(out, outSize, returned);
            default:
                return Fail(ERROR_NOT_SUPPORTED, returned);
        }
    }

    State state_;
    uint64_t lastMillis_;
    int64_t queued_ = 0;  // black-box messages taken in this process
};

BOOL Vek1Open::IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned) {
    return driver_->Request(code, in, inSize, out, outSize, returned);
}

}  // namespace

PLAT_REGISTER_DEVICE(u"VEK1:", "drivers.vek1", true, Vek1);
