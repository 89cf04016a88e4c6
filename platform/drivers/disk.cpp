// The disk driver "DSKn:": sector transfers on a store's image and the
// device's identity, health and usage requests.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "../src/storage/disk_requests.h"
#include "disk_health.h"
#include "platform/device.h"
#include "replies.h"
#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/output.h"
#include "platform/power.h"
#include "platform/wstr.h"

namespace plat::storage {

namespace {

using plat::drivers::Done;
using plat::drivers::Fail;

BOOL Transfer(Store& s, const DiskRange& r, bool write, void* in, DWORD inSize, DWORD* returned) {
    if (!in || inSize < sizeof(SG_REQ)) return Fail(ERROR_INVALID_PARAMETER, returned);
    auto* req = static_cast<SG_REQ*>(in);
    DWORD nsg = req->sr_num_sg;
    if (nsg == 0 || nsg > MAX_SG_BUF || inSize < sizeof(SG_REQ) + (nsg - 1) * sizeof(SG_BUF))
        return Fail(ERROR_INVALID_PARAMETER, returned);
    const uint64_t ss = s.SectorSize();
    const uint64_t start = req->sr_start, count = req->sr_num_sec;
    uint64_t capacity = 0;
    for (DWORD i = 0; i < nsg; ++i) {
        const SG_BUF& b = req->sr_sglist[i];
        if (b.sb_len && !b.sb_buf) return Fail(ERROR_INVALID_PARAMETER, returned);
        capacity += b.sb_len;
    }
    // The buffers must hold every sector asked for: never a byte beyond them.
    if (capacity < count * ss) {
        req->sr_status = ERROR_INVALID_PARAMETER;
        return Fail(ERROR_INVALID_PARAMETER, returned);
    }
    if (start > r.count || count > r.count - start) {
        req->sr_status = ERROR_SECTOR_NOT_FOUND;
        return Fail(ERROR_SECTOR_NOT_FOUND, returned);
    }
    if (write && r.readOnly) {
        req->sr_status = ERROR_WRITE_PROTECT;
        return Fail(ERROR_WRITE_PROTECT, returned);
    }
    // Each buffer carries whole sectors (the last one may be longer).
    uint64_t left = count * ss;
    for (DWORD i = 0; i < nsg; ++i) {
        uint64_t n = std::min<uint64_t>(req->sr_sglist[i].sb_len, left);
        if (n % ss) {
            req->sr_status = ERROR_INVALID_PARAMETER;
            return Fail(ERROR_INVALID_PARAMETER, returned);
        }
        left -= n;
    }
    // A disk asleep spins up before it moves data, and counts that it did.
    const bool spunUp = count > 0 && WakeDevice(s.Config().deviceName.c_str());
    if (spunUp) s.CountSpinUp();
    auto t0 = std::chrono::steady_clock::now();
    uint64_t lba = r.base + start, remaining = count * ss;
    DWORD err = 0;
    for (DWORD i = 0; i < nsg && remaining && !err; ++i) {
        const SG_BUF& b = req->sr_sglist[i];
        uint64_t n = std::min<uint64_t>(b.sb_len, remaining);
        if (n) err = s.Transfer(write, lba, n, b.sb_buf);
        lba += n / ss;
        remaining -= n;
    }
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    req->sr_status = err;
    if (err) return Fail(err, returned);
    s.CountTransfer(write, count * ss, static_cast<uint64_t>(micros));
    if (s.ActivityDump())
        NKDbgPrintfW(u"%s %s sector %u count %u%s\r\n", s.Config().deviceName.c_str(),
                     write ? u"write" : u"read", req->sr_start, req->sr_num_sec,
                     spunUp ? u" (spun up)" : u"");
    return Done(0, returned);
}

// Which timer a request sets.
Store::Timer TimerOf(DWORD code) {
    return code == IOCTL_DISK_SET_TIMER_FB   ? Store::kTimerFb
           : code == IOCTL_DISK_SET_TIMER_1W ? Store::kTimer1W
                                             : Store::kTimerA1W;
}

// Requests with a fixed output size: checks it and hands the page over.
BOOL Page(const uint8_t* page, DWORD size, void* out, DWORD outSize, DWORD* returned) {
    // A null buffer counts as too small. A larger one is accepted, and what lies beyond size stays
    // as it was.
    if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
    std::memcpy(out, page, size);
    return Done(size, returned);
}

BOOL Word(DWORD value, void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
    std::memcpy(out, &value, sizeof(value));
    return Done(sizeof(DWORD), returned);
}

// Leaves the value alone on failure, so the caller picks its own error or default. Copying the
// bytes makes no demand on the alignment of the input.
bool InWord(const void* in, DWORD inSize, DWORD* value) {
    if (!in || inSize < sizeof(DWORD)) return false;
    std::memcpy(value, in, sizeof(DWORD));
    return true;
}

}  // namespace

BOOL DiskIoControl(Store& s, const DiskRange& r, DWORD code, void* in, DWORD inSize, void* out,
                   DWORD outSize, DWORD* returned) {
    const DeviceSettings& d = s.Settings();
    uint8_t page[DISK_PAGE_SIZE];
    DWORD word = 0;
    switch (code) {
        case IOCTL_DISK_READ:
            return Transfer(s, r, false, in, inSize, returned);
        case IOCTL_DISK_WRITE:
            return Transfer(s, r, true, in, inSize, returned);
        case IOCTL_DISK_GETINFO: {
            DISK_INFO info{};
            info.di_total_sectors = static_cast<DWORD>(std::min<uint64_t>(r.count, 0xFFFFFFFFu));
            info.di_bytes_per_sect = s.SectorSize();
            info.di_heads = 255;
            info.di_sectors = 63;
            info.di_cylinders =
                static_cast<DWORD>(std::min<uint64_t>(r.count / (255 * 63), 0xFFFFFFFFu));
            info.di_flags = r.whole ? DISK_INFO_FLAG_MBR : 0;
            // Accepted in either buffer, as the older callers pass it in.
            void* dst = out && outSize >= sizeof(info)
                            ? out
                            : (in && inSize >= sizeof(info) ? in : nullptr);
            if (!dst) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
            std::memcpy(dst, &info, sizeof(info));
            return Done(sizeof(info), returned);
        }
        case IOCTL_DISK_FLUSH_CACHE:
            if (DWORD e = s.Flush()) return Fail(e, returned);
            return Done(0, returned);
        case IOCTL_DISK_GET_STORAGEID: {
            if (!out || outSize < sizeof(STORAGE_IDENTIFICATION))
                return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
            uint32_t used = StorageIdPage(s, static_cast<uint8_t*>(out), outSize);
            if (!used) {
                // Too small for the strings: the size needed, as the record says.
                auto* id = static_cast<STORAGE_IDENTIFICATION*>(out);
                std::memset(id, 0, sizeof(*id));
                StorageIdPage(s, page, sizeof(page));
                std::memcpy(&id->dwSize, page, sizeof(DWORD));
                return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
            }
            return Done(used, returned);
        }
        case IOCTL_DISK_SMART:
            if (d.emmc) return Fail(ERROR_NOT_SUPPORTED, returned);
            if (!InWord(in, inSize, &word)) return Fail(ERROR_INVALID_PARAMETER, returned);
            if (word == DISK_SMART_ENABLE) return Done(0, returned);
            if (word != DISK_SMART_READ_DATA) return Fail(ERROR_INVALID_PARAMETER, returned);
            SmartPage(s, page);
            return Page(page, DISK_PAGE_SIZE, out, outSize, returned);
        case IOCTL_DISK_IDENTIFY:
            if (!IdentifyPage(s, page)) return Fail(ERROR_NOT_SUPPORTED, returned);
            return Page(page, DISK_PAGE_SIZE, out, outSize, returned);
        case IOCTL_DISK_DEVICE_KIND:
            return Word(d.emmc ? DISK_KIND_EMMC : DISK_KIND_DISK, out, outSize, returned);
        case IOCTL_DISK_EMMC_VERSION:
            if (!d.emmc) return Fail(ERROR_NOT_SUPPORTED, returned);
            return Word(static_cast<DWORD>(d.emmcVersion), out, outSize, returned);
        case IOCTL_DISK_EMMC_LIFETIME_A:
        case IOCTL_DISK_EMMC_LIFETIME_B:
        case IOCTL_DISK_EMMC_PRE_EOL: {
            if (!d.emmc) return Fail(ERROR_NOT_SUPPORTED, returned);
            if (!out || outSize < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
            // Devices before 5.0 have no health registers: the request succeeds
            // and leaves the output as it was.
            if (d.emmcVersion < 7) return Done(0, returned);
            int v = code == IOCTL_DISK_EMMC_LIFETIME_A   ? d.lifeTimeA
                    : code == IOCTL_DISK_EMMC_LIFETIME_B ? d.lifeTimeB
                                                         : d.preEol;
            return Word(static_cast<DWORD>(v), out, outSize, returned);
        }
        case IOCTL_DISK_VENDOR_BAD_BLOCK:
            if (!VendorBadBlockPage(s, page)) return Fail(ERROR_NOT_SUPPORTED, returned);
            return Page(page, DISK_PAGE_SIZE, out, outSize, returned);
        case IOCTL_DISK_VENDOR_ERASE_COUNT:
            if (!VendorEraseCountPage(s, page)) return Fail(ERROR_NOT_SUPPORTED, returned);
            return Page(page, DISK_PAGE_SIZE, out, outSize, returned);
        case IOCTL_DISK_MICRON_TABLE_COUNT:
        case IOCTL_DISK_MICRON_ERASE_TABLE:
        case IOCTL_DISK_MICRON_BLOCK_TYPE_TABLE:
        case IOCTL_DISK_MICRON_MLC_ERASE:
        case IOCTL_DISK_MICRON_SLC_ERASE:
            if (!d.emmc) return Fail(ERROR_NOT_SUPPORTED, returned);
            if (!InWord(in, inSize, &word)) word = 0;
            if (!MicronTablePage(s, code, word, page))
                return Fail(word >= 2 ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED, returned);
            return Page(page, DISK_PAGE_SIZE, out, outSize, returned);
        case IOCTL_DISK_READ_USAGE:
        case IOCTL_DISK_WRITE_USAGE: {
            DiskUsageStats u = s.Usage(code == IOCTL_DISK_WRITE_USAGE);
            return Page(reinterpret_cast<const uint8_t*>(&u), sizeof(u), out, outSize, returned);
        }
        case IOCTL_DISK_CLEAR_USAGE:
            s.ClearUsage();
            return Done(0, returned);
        case IOCTL_DISK_SHOW_USAGE: {
            const char16_t* dev = s.Config().deviceName.c_str();
            for (int w = 0; w < 2; ++w) {
                DiskUsageStats u = s.Usage(w != 0);
                NKDbgPrintfW(u"%s %s commands %u, min %u us, max %u us\r\n", dev,
                             w ? u"write" : u"read", u.commands, u.minCommandTime,
                             u.maxCommandTime);
            }
            NKDbgPrintfW(u"%s spin-ups from sleep %u\r\n", dev, s.SpinUps());
            NKDbgPrintfW(u"%s timers: 1W %u s, A1W %u ms, fb %u ms\r\n", dev,
                         s.TimerValue(Store::kTimer1W), s.TimerValue(Store::kTimerA1W),
                         s.TimerValue(Store::kTimerFb));
            return Done(0, returned);
        }
        case IOCTL_DISK_SET_TIMER_FB:
        case IOCTL_DISK_SET_TIMER_1W:
        case IOCTL_DISK_SET_TIMER_A1W:
            if (!InWord(in, inSize, &word)) return Fail(ERROR_INVALID_PARAMETER, returned);
            s.SetTimer(TimerOf(code), word);
            LogRequest(s.Config().deviceName, "timer", FormatA("%u", word), TRUE, 0);
            return Done(0, returned);
        case IOCTL_DISK_FS_ACTIVITY_ON:
        case IOCTL_DISK_FS_ACTIVITY_OFF:
            s.SetFsActivity(code == IOCTL_DISK_FS_ACTIVITY_ON);
            return Done(0, returned);
        case IOCTL_DISK_ACTIVITY_DUMP_ON:
        case IOCTL_DISK_ACTIVITY_DUMP_OFF:
            s.SetActivityDump(code == IOCTL_DISK_ACTIVITY_DUMP_ON);
            return Done(0, returned);
        case IOCTL_DISK_MARK_START:
        case IOCTL_DISK_MARK_END:
            // Nothing to do: the request log holds the mark and its time.
            return Done(0, returned);
        default:
            return Fail(ERROR_NOT_SUPPORTED, returned);
    }
}

namespace {

// "DSKn:" opened by name: the whole store, absolute sectors.
class DiskDeviceOpen : public DeviceOpen {
  public:
    // The body reads store_ because s has already been moved from. Opening without write access
    // succeeds; the handle is merely marked read-only, and Transfer then refuses its writes.
    DiskDeviceOpen(std::shared_ptr<Store> s, DWORD access) : store_(std::move(s)) {
        range_.count = store_->Sectors();
        range_.readOnly = store_->Config().readOnly || !(access & (GENERIC_WRITE | GENERIC_ALL));
    }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        return DiskIoControl(*store_, range_, code, in, inSize, out, outSize, returned);
    }
    // Stream reads and writes are refused with a byte count of zero; sectors move only through
    // IoControl.
    BOOL Read(void*, DWORD, DWORD* read) override { return Fail(ERROR_INVALID_FUNCTION, read); }
    BOOL Write(const void*, DWORD, DWORD* written) override {
        return Fail(ERROR_INVALID_FUNCTION, written);
    }

  private:
    // Shared ownership keeps the store alive for as long as the handle is open.
    std::shared_ptr<Store> store_;
    DiskRange range_;
};

}  // namespace

void VolumeTransfer(Store& s, bool write, uint64_t bytes, uint64_t micros) {
    if (bytes == 0) return;
    if (WakeDevice(s.Config().deviceName.c_str())) s.CountSpinUp();
    const uint64_t ss = s.SectorSize();
    s.CountTransfer(write, (bytes + ss - 1) / ss * ss, micros);
}

// The store must not be null, as the constructor reads its size at once. The error pointer is left
// unset.
std::shared_ptr<DeviceOpen> OpenDiskDevice(std::shared_ptr<Store> store, DWORD access, DWORD*) {
    return std::make_shared<DiskDeviceOpen>(std::move(store), access);
}

}  // namespace plat::storage
