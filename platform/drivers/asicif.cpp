// The ASIC interface driver "ASC1:" (opened as \$device\ASC1): the ASICs of
// the board from the profile's [[drivers.asc1.asics]] tables (type,
// memory_mb, rev_letter, rev_number, board, board_rev, clock_mhz,
// dev_error, eeprom), by default one VELDRA with 16 MB on board 3. Each ASIC
// has a register region of 64 MB (domain 1; a register never written reads
// as 0xA5000000 plus its offset, except the image and loop windows the board
// sets up at power-on), its memory (domain 2, byte-addressable, zero at first,
// kept for the life of the process), and 64 KB each of local (0) and
// processor (3) memory. Any other domain reaches the memory region and is
// noted in the request log. An access outside a region fails with
// ERROR_INVALID_PARAMETER; a block read delivers what lies inside the region.
//
// The EEPROMs are numbered by the request's `select`: EEPROM i is ASIC i's
// board EEPROM, and EEPROM 1 is also where the memory module's SPD answers
// ([drivers.asc1] spd = "<hex>"); 128 bytes each, an address past them is not
// answered (status 0). The PCIe configuration space comes from the file the
// profile names ([drivers.asc1] pci, in the text form of `lspci -x`), else
// from the board's default layout.
#include "platform/asicif.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/caller_memory.h"
#include "platform/device.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "hex_bytes.h"

namespace {

constexpr const char16_t* kLegacy = u"ASC1:";
constexpr DWORD kRegisterSpace = 0x4000000;
constexpr DWORD kSmallRegion = 0x10000;
constexpr DWORD kPage = 4096;
constexpr DWORD kEepromSize = 128;
constexpr DWORD kGpioBits = 32;

plat::ProfileKey kAsics("drivers.asc1.asics", plat::KeyType::Array);
plat::ProfileKey kAsicType("drivers.asc1.asics.*.type", plat::KeyType::Int,
                           {.min = 0, .max = 0xFFFFFFFF});
plat::ProfileKey kAsicMemory("drivers.asc1.asics.*.memory_mb", plat::KeyType::Int,
                             {.min = 1, .max = 256});
plat::ProfileKey kAsicRevLetter("drivers.asc1.asics.*.rev_letter", plat::KeyType::String,
                                {.nonEmpty = true});
plat::ProfileKey kAsicRevNumber("drivers.asc1.asics.*.rev_number", plat::KeyType::Int,
                                {.min = 0, .max = 0xFFFFFFFF});
plat::ProfileKey kAsicBoard("drivers.asc1.asics.*.board", plat::KeyType::Int,
                            {.min = 0, .max = 0xFFFFFFFF});
plat::ProfileKey kAsicBoardRev("drivers.asc1.asics.*.board_rev", plat::KeyType::Int,
                               {.min = -1, .max = 0x7FFFFFFF});
plat::ProfileKey kAsicClock("drivers.asc1.asics.*.clock_mhz", plat::KeyType::Int,
                            {.min = 0, .max = 0xFFFFFFFF});
plat::ProfileKey kAsicError("drivers.asc1.asics.*.dev_error", plat::KeyType::Int,
                            {.min = 0, .max = 0xFFFFFFFF});
const plat::KeyRule kHexBytes{
    .nonEmpty = true, .text = plat::IsHexBytes, .textWhat = "whole hex byte pairs"};
plat::ProfileKey kAsicEeprom("drivers.asc1.asics.*.eeprom", plat::KeyType::String, kHexBytes);
plat::ProfileKey kSpd("drivers.asc1.spd", plat::KeyType::String, kHexBytes);
plat::ProfileKey kPci("drivers.asc1.pci", plat::KeyType::Path);

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

using plat::drivers::FromHex;

// A board EEPROM as the factory programs it: a format byte, the board id and
// revision, the ASIC's memory in MB, and 0xFF at 4 (the module's SPD holds
// the memory's own description).
std::array<BYTE, kEepromSize> BoardEeprom(const AsicDeviceEntry& e) {
    std::array<BYTE, kEepromSize> b;
    b.fill(0xFF);
    const BYTE head[] = {0x01,
                         static_cast<BYTE>(e.boardId),
                         static_cast<BYTE>(e.boardRev),
                         static_cast<BYTE>(e.memoryMB),
                         0xFF,
                         0x5A,
                         0x10,
                         0x42};
    std::memcpy(b.data(), head, sizeof head);
    return b;
}

// A DDR module's SPD bytes: size of the SPD, revision, memory type and the
// organisation bytes; the rest reads as erased.
std::array<BYTE, kEepromSize> DefaultSpd() {
    std::array<BYTE, kEepromSize> b;
    b.fill(0x00);
    const BYTE head[] = {0x92, 0x10, 0x0B, 0x03, 0x03, 0x11, 0x00, 0x09,
                         0x03, 0x52, 0x01, 0x08, 0x0A, 0x00, 0xFC, 0x00};
    std::memcpy(b.data(), head, sizeof head);
    return b;
}

struct Asic {
    AsicDeviceEntry entry{};
    BYTE* memory = nullptr;  // mapped on first use, without backing until touched
    DWORD memorySize = 0;
    std::map<DWORD, std::array<BYTE, kPage>> registers;  // pages written or read
    std::vector<BYTE> local = std::vector<BYTE>(kSmallRegion);
    std::vector<BYTE> processor = std::vector<BYTE>(kSmallRegion);
    DWORD gpio = 0;

    ~Asic() {
        if (memory) munmap(memory, memorySize);
    }
    bool mapMemory() {
        if (memory) return true;
        void* p = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        memory = static_cast<BYTE*>(p);
        return true;
    }
    void setRegister(DWORD offset, DWORD value) {
        BYTE* p = at(ASIC_DOMAIN_REGISTERS, offset, 4);
        std::memcpy(p, &value, 4);
    }

    // The bytes of one region at [offset, offset + size), or null when they
    // do not lie inside it. Register pages come into being on first use.
    BYTE* at(DWORD domain, DWORD offset, DWORD size) {
        const uint64_t end = static_cast<uint64_t>(offset) + size;
        switch (domain) {
            case ASIC_DOMAIN_LOCAL:
                return end <= local.size() ? local.data() + offset : nullptr;
            case ASIC_DOMAIN_PROCESSOR:
                return end <= processor.size() ? processor.data() + offset : nullptr;
            case ASIC_DOMAIN_REGISTERS: {
                if (end > kRegisterSpace || offset / kPage != (end - 1) / kPage) return nullptr;
                const DWORD base = offset & ~(kPage - 1);
                auto it = registers.find(base);
                if (it == registers.end()) {
                    std::array<BYTE, kPage> page;
                    for (DWORD w = 0; w < kPage; w += 4) {
                        const DWORD v = 0xA5000000u | (base + w);
                        std::memcpy(page.data() + w, &v, 4);
                    }
                    it = registers.emplace(base, page).first;
                }
                return it->second.data() + (offset - base);
            }
            default:
                if (end > memorySize || !mapMemory()) return nullptr;
                return memory + offset;
        }
    }
};

using Bdf = std::tuple<DWORD, DWORD, DWORD>;
using ConfigSpace = std::array<BYTE, 256>;

// Reads the text `lspci -x` prints: "[DDDD:]BB:DD.F ..." opens a function,
// "OO: xx xx ..." gives bytes at offset OO. Lines of any other form are skipped.
std::map<Bdf, ConfigSpace> ParsePciLayout(const std::string& text) {
    std::map<Bdf, ConfigSpace> out;
    ConfigSpace* cur = nullptr;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned dom, bus, dev, fn, off;
        int used = 0;
        if (std::sscanf(line.c_str(), "%x:%x:%x.%x%n", &dom, &bus, &dev, &fn, &used) == 4 ||
            std::sscanf(line.c_str(), "%x:%x.%x%n", &bus, &dev, &fn, &used) == 3) {
            if (bus > 255 || dev > 31 || fn > 7) {
                cur = nullptr;
                continue;
            }
            cur = &out[Bdf(bus, dev, fn)];
            cur->fill(0);
            continue;
        }
        if (!cur || std::sscanf(line.c_str(), "%x:%n", &off, &used) != 1 || off > 0xF0) continue;
        const char* p = line.c_str() + used;
        for (unsigned i = 0; i < 16 && off + i < 256; ++i) {
            unsigned byte;
            int n = 0;
            if (std::sscanf(p, " %2x%n", &byte, &n) != 1) break;
            (*cur)[off + i] = static_cast<BYTE>(byte);
            p += n;
        }
    }
    return out;
}

class AsicInterface : public plat::Device {
  public:
    AsicInterface() {
        const std::vector<std::string> rows = plat::ProfileChildren("drivers.asc1.asics");
        const size_t n = rows.empty() ? 1 : std::min<size_t>(rows.size(), ASICIF_MAX_ASICS);
        for (size_t i = 0; i < n; ++i) {
            const std::string k = rows.empty() ? "" : "drivers.asc1.asics." + rows[i] + ".";
            auto get = [&](const char* name, int64_t def) {
                return k.empty() ? def : plat::ProfileInt(k + name, def);
            };
            auto a = std::make_unique<Asic>();
            AsicDeviceEntry& e = a->entry;
            e.asicType = static_cast<DWORD>(get("type", ASIC_TYPE_VELDRA));
            e.memoryMB = static_cast<DWORD>(get("memory_mb", 16));
            const std::string letter = k.empty() ? "B" : plat::ProfileString(k + "rev_letter", "B");
            e.revLetter = static_cast<BYTE>(letter[0]);
            e.revNumber = static_cast<DWORD>(get("rev_number", 2));
            e.boardId = static_cast<DWORD>(get("board", 3));
            e.boardRev = static_cast<LONG>(get("board_rev", 1));
            e.clockMHz = static_cast<DWORD>(get("clock_mhz", 400));
            e.physAddress = 0x40000000u + static_cast<DWORD>(i) * 0x10000000u;
            e.devError = static_cast<DWORD>(get("dev_error", 0));
            a->memorySize = e.memoryMB << 20;
            powerOn(*a);
            eeproms_[i] = BoardEeprom(e);
            if (!k.empty() && plat::ProfileHas(k + "eeprom")) load(eeproms_[i], k + "eeprom");
            asics_.push_back(std::move(a));
        }
        if (n < 2) eeproms_[1] = DefaultSpd();
        if (plat::ProfileHas("drivers.asc1.spd")) load(eeproms_[1], "drivers.asc1.spd");
        std::string layout = plat::AsicDefaultPciLayout();
        if (plat::ProfileHas("drivers.asc1.pci")) {
            std::ifstream f(plat::ProfilePath("drivers.asc1.pci", ""), std::ios::binary);
            layout.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        pci_ = ParsePciLayout(layout);
    }
    std::shared_ptr<plat::DeviceOpen> Open(DWORD, DWORD, DWORD, DWORD*) override;

    BOOL request(DWORD code, BYTE* record, DWORD size);

  private:
    // The registers the board's start-up code programs: the memory window the
    // loop test reads (0x2410 start, 0x2414 size) and the three processor
    // images (start and end words at 0x2460, 0x2470, 0x2480).
    static void powerOn(Asic& a) {
        const DWORD mem = a.memorySize;
        a.setRegister(0x2410, 0);
        a.setRegister(0x2414, std::min<DWORD>(mem, 0x10000));
        for (DWORD i = 0; i < 3; ++i) {
            const DWORD start = 0x4C000000u | ((mem / 4) * (i + 1) / 2 & ~0xFFFu);
            a.setRegister(0x2460 + 0x10 * i, start);
            a.setRegister(0x2464 + 0x10 * i, start + 0x3FFF);
        }
    }
    static void load(std::array<BYTE, kEepromSize>& rom, const std::string& key) {
        const std::vector<BYTE> b = FromHex(plat::ProfileString(key, ""));
        rom.fill(0xFF);
        if (!b.empty()) std::memcpy(rom.data(), b.data(), std::min<size_t>(b.size(), kEepromSize));
    }
    Asic* asic(DWORD index) { return index < asics_.size() ? asics_[index].get() : nullptr; }
    BOOL access(AsicAccessRequest* r);
    BOOL memoryTest(AsicMemTestRequest* r);
    BOOL pattern(AsicPatternRequest* r);

    std::mutex lock_;
    std::vector<std::unique_ptr<Asic>> asics_;
    std::array<std::array<BYTE, kEepromSize>, ASICIF_MAX_ASICS> eeproms_{};
    std::map<Bdf, ConfigSpace> pci_;
    AsicDebugLevels levels_{};
    bool asleep_ = false;
};

class AsicOpen : public plat::DeviceOpen {
  public:
    explicit AsicOpen(AsicInterface* d) : driver_(d) {}
    bool AnswersInInputBuffer() const override { return true; }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        if (returned) *returned = 0;
        // The request is in the buffer the caller filled (the output buffer
        // through the console's copy layer); the whole answer goes back into
        // both, every field the driver does not answer as it came.
        BYTE* src = static_cast<BYTE*>(out && outSize ? out : in);
        const DWORD size = out && outSize ? outSize : inSize;
        if (!src || (in && out && inSize != outSize)) return Fail(ERROR_INVALID_PARAMETER);
        std::vector<BYTE> record(src, src + size);
        if (!driver_->request(code, record.data(), size)) return FALSE;
        if (in && inSize) std::memcpy(in, record.data(), size);
        if (out && outSize) std::memcpy(out, record.data(), size);
        if (returned) *returned = size;
        return TRUE;
    }

  private:
    AsicInterface* driver_;
};

std::shared_ptr<plat::DeviceOpen> AsicInterface::Open(DWORD, DWORD, DWORD, DWORD*) {
    return std::make_shared<AsicOpen>(this);
}

BOOL AsicInterface::access(AsicAccessRequest* r) {
    Asic* a = asic(r->asic);
    if (!a) return Fail(ERROR_INVALID_PARAMETER);
    if (r->domain > ASIC_DOMAIN_PROCESSOR)
        plat::LogRequest(kLegacy, "domain", plat::FormatA("%u read as memory", r->domain), TRUE, 0);
    static const DWORD kWidth[] = {4, 2, 1, 4, 2, 1};
    if (r->op < ASIC_OP_BLOCK_READ) {
        BYTE* p = a->at(r->domain, r->offset, kWidth[r->op]);
        if (!p) return Fail(ERROR_INVALID_PARAMETER);
        switch (r->op) {
            case ASIC_OP_WRITE32:
                std::memcpy(p, &r->value32, 4);
                break;
            case ASIC_OP_WRITE16:
                std::memcpy(p, &r->value16, 2);
                break;
            case ASIC_OP_WRITE8:
                *p = r->value8;
                break;
            case ASIC_OP_READ32:
                std::memcpy(&r->value32, p, 4);
                break;
            case ASIC_OP_READ16:
                std::memcpy(&r->value16, p, 2);
                break;
            default:
                r->value8 = *p;
                break;
        }
        return TRUE;
    }
    if (r->op != ASIC_OP_BLOCK_READ || r->length == 0) return Fail(ERROR_INVALID_PARAMETER);
    plat::LogRequest(kLegacy, "block read",
                     plat::FormatA("domain %u offset 0x%X length %u flag %u", r->domain, r->offset,
                                   r->length, r->blockFlag),
                     TRUE, 0);
    // What lies inside the region, page by page for the registers.
    DWORD delivered = 0;
    while (delivered < r->length) {
        const DWORD offset = r->offset + delivered;
        if (offset < r->offset) break;  // past the top of the address space
        DWORD chunk = r->length - delivered;
        if (r->domain == ASIC_DOMAIN_REGISTERS) chunk = std::min(chunk, kPage - offset % kPage);
        const BYTE* p = a->at(r->domain, offset, chunk);
        if (!p && r->domain != ASIC_DOMAIN_REGISTERS) {
            // The part of the block that lies inside the region.
            const DWORD size = r->domain == ASIC_DOMAIN_LOCAL       ? kSmallRegion
                               : r->domain == ASIC_DOMAIN_PROCESSOR ? kSmallRegion
                                                                    : a->memorySize;
            if (offset >= size) break;
            chunk = size - offset;
            p = a->at(r->domain, offset, chunk);
        }
        if (!p) break;
        if (!plat::WriteCallerMemory(r->buffer + delivered, p, chunk))
            return Fail(ERROR_INVALID_PARAMETER);
        delivered += chunk;
    }
    if (delivered == 0) return Fail(ERROR_INVALID_PARAMETER);
    r->length = delivered;
    return TRUE;
}

// The value a memory test or pattern of `type` puts at word `i` of a run
// that starts at byte `start`.
DWORD PatternWord(DWORD type, DWORD start, DWORD i, uint32_t* seed) {
    switch (type) {
        case 2:
            return start + 4 * i;
        case 3:
            *seed = *seed * 1103515245u + 12345u;
            return *seed;
        case 4:
            return 1u << (i % 32);
        case 5:
            return (i % 2 ? 0x22222222u : 0x11111111u) + (i / 2);
        default:
            return 0x55555555u;
    }
}

BOOL AsicInterface::memoryTest(AsicMemTestRequest* r) {
    Asic* a = asic(r->asic);
    if (!a) return Fail(ERROR_INVALID_PARAMETER);
    r->result = 0;
    BYTE* p = r->size ? a->at(ASIC_DOMAIN_MEMORY, 0, r->size) : nullptr;
    if (!p || r->testType < 1 || r->testType > 5) return TRUE;  // a test that cannot run fails
    uint32_t seed = 1;
    for (DWORD i = 0; i < r->size / 4; ++i) {
        const DWORD v = PatternWord(r->testType, 0, i, &seed);
        std::memcpy(p + 4 * i, &v, 4);
    }
    seed = 1;
    bool ok = true;
    for (DWORD i = 0; i < r->size / 4 && ok; ++i) {
        DWORD v;
        std::memcpy(&v, p + 4 * i, 4);
        ok = v == PatternWord(r->testType, 0, i, &seed);
    }
    r->result = ok ? 1 : 0;
    return TRUE;
}

BOOL AsicInterface::pattern(AsicPatternRequest* r) {
    Asic* a = asic(r->asic);
    if (!a || r->copyBlock > 1 || r->length == 0) return Fail(ERROR_INVALID_PARAMETER);
    BYTE* p = a->at(ASIC_DOMAIN_MEMORY, r->start, r->length);
    if (!p) return Fail(ERROR_INVALID_PARAMETER);
    // Every loop writes (or checks) the same words, so one pass stands for
    // them all, endless runs included.
    uint32_t seed = 1;
    DWORD mismatches = 0;
    for (DWORD i = 0; i < r->length / 4; ++i) {
        const DWORD v = PatternWord(r->patternType, r->start, i, &seed);
        if (r->write) {
            std::memcpy(p + 4 * i, &v, 4);
        } else {
            DWORD got;
            std::memcpy(&got, p + 4 * i, 4);
            mismatches += got != v;
        }
    }
    plat::LogRequest(kLegacy, "pattern",
                     plat::FormatA("%s type %u start 0x%X length 0x%X copyblock %u loops %d "
                                   "mismatches %u",
                                   r->write ? "write" : "read", r->patternType, r->start, r->length,
                                   r->copyBlock, r->loops, mismatches),
                     TRUE, 0);
    return TRUE;
}

BOOL AsicInterface::request(DWORD code, BYTE* record, DWORD size) {
    std::lock_guard<std::mutex> g(lock_);
    auto as = [&](auto* type) -> decltype(type) {
        return size == sizeof(*type) ? reinterpret_cast<decltype(type)>(record) : nullptr;
    };
    switch (code) {
        case IOCTL_ASICIF_GET_VERSION: {
            if (size != sizeof(AsicVersionInfo)) return Fail(ERROR_INVALID_PARAMETER);
            const AsicVersionInfo v{2, 7};
            std::memcpy(record, &v, sizeof v);
            return TRUE;
        }
        case IOCTL_ASICIF_GET_DEVICES: {
            if (size != sizeof(AsicDeviceList)) return Fail(ERROR_INVALID_PARAMETER);
            AsicDeviceList list{};
            list.count = static_cast<DWORD>(asics_.size());
            for (DWORD i = 0; i < list.count; ++i) list.entries[i] = asics_[i]->entry;
            std::memcpy(record, &list, sizeof list);
            return TRUE;
        }
        case IOCTL_ASICIF_ACCESS: {
            auto* r = as(static_cast<AsicAccessRequest*>(nullptr));
            return r ? access(r) : Fail(ERROR_INVALID_PARAMETER);
        }
        case IOCTL_ASICIF_SETUP_MEMORY: {
            auto* r = as(static_cast<AsicMemSetupRequest*>(nullptr));
            Asic* a = r ? asic(r->asic) : nullptr;
            if (!a) return Fail(ERROR_INVALID_PARAMETER);
            r->memoryMB = std::min(r->memoryMB, a->entry.memoryMB);
            return TRUE;
        }
        case IOCTL_ASICIF_CLEAR_MEMORY: {
            auto* r = as(static_cast<AsicMemClearRequest*>(nullptr));
            Asic* a = r ? asic(r->asic) : nullptr;
            BYTE* p = a && r->length ? a->at(ASIC_DOMAIN_MEMORY, r->offset, r->length) : nullptr;
            if (r)
                plat::LogRequest(kLegacy, "clear",
                                 plat::FormatA("asic %u offset 0x%X length 0x%X", r->asic,
                                               r->offset, r->length),
                                 p != nullptr, p ? 0 : ERROR_INVALID_PARAMETER);
            if (!p) return Fail(ERROR_INVALID_PARAMETER);
            // Whole pages go back to zero without being touched.
            const uintptr_t lo =
                (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~uintptr_t{kPage - 1};
            const uintptr_t hi =
                (reinterpret_cast<uintptr_t>(p) + r->length) & ~uintptr_t{kPage - 1};
            if (hi > lo && madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) == 0) {
                std::memset(p, 0, lo - reinterpret_cast<uintptr_t>(p));
                std::memset(reinterpret_cast<void*>(hi), 0,
                            reinterpret_cast<uintptr_t>(p) + r->length - hi);
            } else {
                std::memset(p, 0, r->length);
            }
            return TRUE;
        }
        case IOCTL_ASICIF_COPYBLOCK_TEST: {
            auto* r = as(static_cast<AsicMemTestRequest*>(nullptr));
            return r ? memoryTest(r) : Fail(ERROR_INVALID_PARAMETER);
        }
        case IOCTL_ASICIF_COPYBLOCK_PATTERN: {
            auto* r = as(static_cast<AsicPatternRequest*>(nullptr));
            return r ? pattern(r) : Fail(ERROR_INVALID_PARAMETER);
        }
        case IOCTL_ASICIF_EEPROM: {
            auto* r = as(static_cast<AsicEepromRequest*>(nullptr));
            if (!r) return Fail(ERROR_INVALID_PARAMETER);
            r->status = 0;
            if (r->select >= ASICIF_MAX_ASICS || r->address >= kEepromSize) return TRUE;
            BYTE& cell = eeproms_[r->select][r->address];
            if (r->write)
                cell = static_cast<BYTE>(r->value);
            else
                r->value = cell;
            r->status = 1;
            return TRUE;
        }
        case IOCTL_ASICIF_SET_DEBUG_LEVELS: {
            auto* r = as(static_cast<AsicDebugLevels*>(nullptr));
            if (!r) return Fail(ERROR_INVALID_PARAMETER);
            levels_ = *r;
            plat::LogRequest(
                kLegacy, "debug levels",
                plat::FormatA("%u %u %u %u", r->general, r->isr, r->entryExit, r->queue), TRUE, 0);
            return TRUE;
        }
        case IOCTL_ASICIF_GPIO: {
            auto* r = as(static_cast<AsicGpioRequest*>(nullptr));
            Asic* a = r ? asic(r->asic) : nullptr;
            if (!a || r->bit >= kGpioBits) return Fail(ERROR_INVALID_PARAMETER);
            if (r->write)
                a->gpio = (a->gpio & ~(1u << r->bit)) | ((r->value & 1u) << r->bit);
            else
                r->value = (a->gpio >> r->bit) & 1u;
            return TRUE;
        }
        case IOCTL_ASICIF_PCI_CONFIG_READ: {
            auto* r = as(static_cast<PcieConfigRequest*>(nullptr));
            if (!r) return Fail(ERROR_INVALID_PARAMETER);
            auto it = pci_.find(Bdf(r->bus, r->device, r->function));
            if (it == pci_.end())
                std::memset(r->config, 0xFF, sizeof r->config);
            else
                std::memcpy(r->config, it->second.data(), sizeof r->config);
            return TRUE;
        }
        case IOCTL_ASICIF_PCI_CONFIG_WRITE: {
            auto* r = as(static_cast<PcieConfigWriteRequest*>(nullptr));
            if (!r || r->offset % 4 || r->offset > 252) return Fail(ERROR_INVALID_PARAMETER);
            auto it = pci_.find(Bdf(r->bus, r->device, r->function));
            // A write to an address where no function answers goes nowhere.
            if (it != pci_.end()) std::memcpy(it->second.data() + r->offset, &r->value, 4);
            plat::LogRequest(kLegacy, "config write",
                             plat::FormatA("%u %u %u 0x%X = 0x%X", r->bus, r->device, r->function,
                                           r->offset, r->value),
                             TRUE, 0);
            return TRUE;
        }
        case IOCTL_ASICIF_WARMBOOT:
            if (size != sizeof(AsicWarmbootRequest)) return Fail(ERROR_INVALID_PARAMETER);
            return TRUE;
        case IOCTL_ASICIF_ENTER_SLEEP:
            if (size != sizeof(AsicSleepRequest)) return Fail(ERROR_INVALID_PARAMETER);
            asleep_ = true;
            return TRUE;
        case IOCTL_ASICIF_EXIT_SLEEP:
            if (size != sizeof(AsicWakeRequest)) return Fail(ERROR_INVALID_PARAMETER);
            asleep_ = false;
            return TRUE;
        default:
            return Fail(ERROR_NOT_SUPPORTED);
    }
}

struct Registrar {
    Registrar() {
        plat::RegisterDevice(
            u"\\$device\\ASC1", "drivers.asc1", true,
            [] { return std::unique_ptr<plat::Device>(new AsicInterface()); }, kLegacy);
    }
};
Registrar s_registrar;

}  // namespace

const std::string& plat::AsicDefaultPciLayout() {
    // The board's PCIe bus: the formatter's root complex, the VELDRA behind
    // it beside a switch port, and behind the switch the network, the
    // engine-side bridge chip and the SATA controller.
    static const std::string kLayout =
        "00:00.0 PCI bridge: root complex\n"
        "00: 0b 1f 01 02 06 04 10 00 01 00 04 06 10 00 01 00\n"
        "10: 00 00 00 00 00 00 00 00 00 01 02 00 f0 00 00 00\n"
        "20: 00 c0 f0 c0 f1 ff 01 00 00 00 00 00 00 00 00 00\n"
        "30: 00 00 00 00 40 00 00 00 00 00 00 00 ff 01 00 00\n"
        "\n"
        "01:00.0 Co-processor: VELDRA\n"
        "00: 0b 1f 01 01 06 04 10 00 02 00 40 0b 10 00 00 00\n"
        "10: 00 00 00 c0 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 0b 1f 01 00\n"
        "30: 00 00 00 00 40 00 00 00 00 00 00 00 0b 01 00 00\n"
        "\n"
        "01:01.0 PCI bridge: switch port\n"
        "00: 1d 11 18 80 07 04 10 00 0e 00 04 06 10 00 01 00\n"
        "10: 00 00 00 00 00 00 00 00 01 02 02 00 f0 00 00 00\n"
        "20: 40 c0 70 c0 f1 ff 01 00 00 00 00 00 00 00 00 00\n"
        "30: 00 00 00 00 40 00 00 00 00 00 00 00 ff 01 00 00\n"
        "\n"
        "02:00.0 Ethernet controller: network\n"
        "00: e4 14 82 16 06 04 10 00 10 00 00 02 10 00 00 00\n"
        "10: 04 00 40 c0 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 e4 14 82 16\n"
        "30: 00 00 00 00 48 00 00 00 00 00 00 00 0a 01 00 00\n"
        "\n"
        "02:01.0 Bridge: engine link\n"
        "00: ab 11 28 68 06 04 10 00 01 00 80 06 10 00 00 00\n"
        "10: 00 00 50 c0 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 ab 11 28 68\n"
        "30: 00 00 00 00 40 00 00 00 00 00 00 00 0b 01 00 00\n"
        "\n"
        "02:02.0 RAID bus controller: disk\n"
        "00: 95 10 32 31 07 04 10 00 01 00 04 01 10 00 00 00\n"
        "10: 00 00 60 c0 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "20: 00 00 00 00 00 00 00 00 00 00 00 00 95 10 32 71\n"
        "30: 00 00 00 00 60 00 00 00 00 00 00 00 0b 01 00 00\n";
    return kLayout;
}
