// A small store on a fresh device root, and the peers that check its table.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/diskio.h"
#include "platform/fatutil.h"
#include "platform/library.h"
#include "platform/power.h"
#include "platform/storemgr.h"
#include "platform/test_support.h"
#include "platform/wstr.h"

namespace storage_test {

// Runs a command and returns its output with the error stream merged in. `status` receives what
// pclose gives, a wait status and not a plain exit code, so callers compare it with 0. It stays
// unwritten when the command cannot be started.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

// One partition as the storage manager lists it.
struct Listed {
    std::string name;
    uint64_t sectors;
    BYTE type;
    DWORD attributes;
    std::string volume;
};

// Base of the store tests: each test gets its own device root and an open handle on the store. A
// derived fixture passes more profile text as `extra`. That text lands after the [drivers.dsk1]
// table, so it has to open with a table header of its own unless its keys are meant for that
// driver.
class StoreTest : public ::testing::Test {
  public:
    // 64 MiB store "DSK1:" that mounts nothing by itself.
    explicit StoreTest(std::string extra = "") : extra_(std::move(extra)) {}
    void SetUp() override {
        root_ = std::make_unique<plat::testing::TempDeviceRoot>(
            "[[stores]]\nname = \"DSK1:\"\nsize_mib = 64\nsector_size = 512\n"
            "[drivers.dsk1]\nautomount = false\n" +
            extra_);
        plat::ResetPowerStates();
        store_ = OpenStore(u"DSK1:");
        ASSERT_NE(store_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        // The handle is invalid when SetUp failed or when a test closed it and said so. It is
        // closed before the root goes, because the image lies inside the root.
        if (store_ != INVALID_HANDLE_VALUE) CloseHandle(store_);
        root_.reset();
    }

    std::string Image() const { return root_->Path("stores/DSK1.img"); }
    // Closes every handle and drops the drivers, as the end of a tool run does.
    void NewProcess() {
        // What a test still sees after this call must have been kept outside the driver objects.
        // store_ is the one handle opened again; a test that goes on using disk handles of its own
        // opens them anew.
        CloseHandle(store_);
        plat::ResetDevices();
        plat::ResetPowerStates();
        store_ = OpenStore(u"DSK1:");
        ASSERT_NE(store_, INVALID_HANDLE_VALUE);
    }

    // Walks the partitions in the order the storage manager gives them. A search that cannot start
    // yields an empty list, so a store without partitions is no failure here.
    std::vector<Listed> List() {
        std::vector<Listed> out;
        PARTINFO pi{};
        pi.cbSize = sizeof pi;
        HANDLE f = FindFirstPartition(store_, &pi);
        if (f == INVALID_HANDLE_VALUE) return out;
        do {
            out.push_back({plat::ToUtf8(pi.szPartitionName), static_cast<uint64_t>(pi.snNumSectors),
                           pi.bPartType, pi.dwAttributes, plat::ToUtf8(pi.szVolumeName)});
            // The size field is set again before each step, so the call never depends on what the
            // last one left in it.
            pi.cbSize = sizeof pi;
        } while (FindNextPartition(f, &pi));
        // Tells the real end of the list from a step that failed halfway.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        FindClosePartition(f);
        return out;
    }

    bool Create(const char16_t* name, uint64_t mib, BYTE type = 0) {
        // 2048 sectors of 512 bytes make 1 MiB, so 4 MiB are 8192 sectors. With type 0 the plain
        // call is used and the type is left to it.
        SECTORNUM n = static_cast<SECTORNUM>(mib * 2048);
        return type ? CreatePartitionEx(store_, name, type, n) : CreatePartition(store_, name, n);
    }

    // sfdisk's view: "start size type" per partition, in its order.
    std::string Dump() {
        // Reads the image with a tool that shares no code with the driver. Partition lines are
        // found by the image path at their start; the header line naming the device has the path
        // too, but lacks the three fields and is skipped.
        std::string d = Shell("sfdisk --dump " + Image());
        std::string out;
        size_t pos = 0;
        while ((pos = d.find(Image(), pos)) != std::string::npos) {
            size_t eol = d.find('\n', pos);
            std::string line = d.substr(pos, eol - pos);
            // Going on from the line's end counts each line once. If the last line has no newline,
            // pos becomes npos and the next search ends the loop.
            pos = eol;
            unsigned long long start = 0, size = 0;
            char type[16] = {};
            const char* s = std::strstr(line.c_str(), "start=");
            const char* z = std::strstr(line.c_str(), "size=");
            const char* t = std::strstr(line.c_str(), "type=");
            if (!s || !z || !t) continue;
            std::sscanf(s, "start=%llu", &start);
            std::sscanf(z, "size=%llu", &size);
            // At most 15 digits, which leaves room for the terminator in `type`.
            std::sscanf(t, "type=%15[0-9a-fA-F]", type);
            out += std::to_string(start) + " " + std::to_string(size) + " " + type + "\n";
        }
        return out;
    }
    bool SfdiskVerifies() {
        int st = 0;
        std::string out = Shell("sfdisk --verify " + Image(), &st);
        if (st != 0) ADD_FAILURE() << out;
        return st == 0;
    }

    std::vector<uint8_t> ReadImage(uint64_t offset, size_t n) {
        // Starts as zeros, so bytes past the end of a short image read as zero instead of failing.
        std::vector<uint8_t> b(n);
        std::ifstream in(Image(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        return b;
    }
    void WriteImage(uint64_t offset, const void* data, size_t n) {
        // Opening for input as well as output keeps the existing content; output alone would
        // truncate the image.
        std::fstream io(Image(), std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(static_cast<std::streamoff>(offset));
        io.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    }

    std::unique_ptr<plat::testing::TempDeviceRoot> root_;
    HANDLE store_ = INVALID_HANDLE_VALUE;
    std::string extra_;
};

// The store with an 8 MiB partition "Vol" on it, formatted exFAT with 4 KiB
// clusters by the FAT utility and mounted as \Vol. `formatted_` holds what
// the format reported.
class VolumeStoreTest : public StoreTest {
  public:
    void SetUp() override {
        StoreTest::SetUp();
        // A failed ASSERT in the base only leaves the base's SetUp, so without this check the
        // steps below would run on an invalid store.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(CreatePartition(store_, u"Vol", 8 * 2048));  // 8 MiB
        part_ = OpenPartition(store_, u"Vol");
        ASSERT_NE(part_, INVALID_HANDLE_VALUE);
        lib_ = LoadLibraryW(u"\\Windows\\FATUTIL.DLL");
        ASSERT_NE(lib_, nullptr);
        auto format = reinterpret_cast<PFN_FORMATVOLUMEEX>(GetProcAddress(lib_, "FormatVolumeEx"));
        ASSERT_NE(format, nullptr);
        FatFormatRequest& r = formatted_;
        r = FatFormatRequest{};
        r.cbSize = sizeof r;
        r.dwClusterSize = 4096;
        r.dwRootEntries = 512;
        r.dwFatVersion = 64;
        r.dwNumFats = 1;
        r.dwFlags = FATUTIL_FORMAT_EXFAT;
        // The format works on the open partition handle and has to come before the mount, which
        // needs a file system to find.
        ASSERT_EQ(format(part_, &r), 0u);
        ASSERT_TRUE(MountPartition(part_));
    }
    void TearDown() override {
        // SetUp can stop at any ASSERT, hence the guards. The partition is closed before the base
        // closes the store it belongs to.
        if (lib_) FreeLibrary(lib_);
        if (part_ != INVALID_HANDLE_VALUE) CloseHandle(part_);
        StoreTest::TearDown();
    }

    HANDLE part_ = INVALID_HANDLE_VALUE;
    HMODULE lib_ = nullptr;
    FatFormatRequest formatted_{};
};

// Sends one read or write of `sectors` sectors through any disk handle.
inline BOOL Transfer(HANDLE h, bool write, DWORD start, DWORD sectors, void* buf, DWORD len) {
    // `sectors` and `len` are passed on as given, so a test can send a pair that does not match.
    // The status in the request is dropped; callers use the result and GetLastError.
    SG_REQ r{};
    r.sr_start = start;
    r.sr_num_sec = sectors;
    r.sr_num_sg = 1;
    r.sr_sglist[0].sb_buf = static_cast<BYTE*>(buf);
    r.sr_sglist[0].sb_len = len;
    DWORD got = 0;
    return DeviceIoControl(h, write ? IOCTL_DISK_WRITE : IOCTL_DISK_READ, &r, sizeof r, nullptr, 0,
                           &got, nullptr);
}

// A FAT16 boot sector as a formatter writes it (enough to be recognised).
inline std::vector<uint8_t> FatBootSector(uint32_t sectors) {
    // Fields are little-endian: the bytes 00 02 at offset 11 are 0x0200, or 512. Everything not
    // set stays zero, including the 16-bit sector count, so the 32-bit count at offset 32 is the
    // one that applies.
    std::vector<uint8_t> s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "MSDOS5.0", 8);
    s[11] = 0x00;
    s[12] = 0x02;  // 512 bytes per sector
    s[13] = 4;
    s[14] = 1;
    s[16] = 2;
    s[17] = 0x00;
    s[18] = 0x02;  // 512 root entries
    s[21] = 0xF8;
    s[22] = 32;
    std::memcpy(&s[32], &sectors, 4);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

}  // namespace storage_test
