// The MBR partitioner on the boot drive and on a virtual disk, checked against
// sfdisk's reading of the same image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/stores.h"
#include "platform/test_support.h"
#include "uefi/host.h"

namespace {

// Drives the partitioner protocol on a 512 MiB disk image and has the sfdisk tool read or write
// the same image, so both must agree on the bytes. Sh runs a shell command and returns what it
// printed, and Sfdisk reduces a dump to one short string per partition. The fixture starts the
// firmware, then looks up the protocol, the drive handle and the path of the image file. The tests
// cover tables built here, a table written by sfdisk, a table nested inside a partition and a
// malformed one. Sizes are passed in bytes, while positions are in 512-byte sectors.
std::string Sh(const std::string& cmd) {
    std::string out;
    // Only standard output is read, so a caller that wants error text adds 2>&1 to the command. If
    // popen fails the result is an empty string.
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// "start size type" per partition as sfdisk lists them.
std::vector<std::string> Sfdisk(const std::string& image) {
    std::vector<std::string> out;
    std::istringstream in(Sh("sfdisk --dump '" + image + "' 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
        // The header lines of a dump, such as the label and the unit, have no start= and are
        // dropped, as are error messages.
        if (line.find("start=") == std::string::npos) continue;
        auto field = [&](const char* k) {
            size_t a = line.find(k) + std::strlen(k);
            std::string v = line.substr(a);
            // Without a comma find returns npos and substr keeps the rest of the line, which
            // covers a field that comes last.
            v = v.substr(0, v.find(','));
            v.erase(0, v.find_first_not_of(' '));
            return v;
        };
        out.push_back(field("start=") + " " + field("size=") + " " + field("type="));
    }
    return out;
}

// Arbitrary type GUIDs; they only need to differ from one another.
const EFI_GUID kA = {0xA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const EFI_GUID kB = {0xB, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const EFI_GUID kC = {0xC, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
// One MiB is 2048 sectors, the alignment seen in the expected start values below.
constexpr UINT64 kMiB = 1 << 20;

class UefiPartitioner : public ::testing::Test {
protected:
    void SetUp() override {
        root_.WriteProfile("[[stores]]\nsize_mib = 512\n");
        fw_ = std::make_unique<uefi_host::Firmware>();
        ASSERT_TRUE(fw_->Ok()) << fw_->Error();
        ASSERT_EQ(gBS->LocateProtocol(&gMbrPartitionerProtocolGuid, nullptr, (VOID**)&p_), 0u);
        drive_ = fw_->BootDrive();
        image_ = plat::ConfiguredStores()[0].imagePath;
    }
    // Copies the handles out and then frees the array, which the protocol allocates and the caller
    // owns.
    std::vector<EFI_HANDLE> Handles(EFI_HANDLE disk) {
        UINTN n = 0;
        EFI_HANDLE* h = nullptr;
        EXPECT_EQ(p_->GetPartitionHandles(p_, disk, &n, &h), 0u);
        std::vector<EFI_HANDLE> out(h, h + n);
        FreePool(h);
        return out;
    }
    // Both ends are inclusive, so a partition of n sectors at s ends at s + n - 1.
    std::pair<UINT64, UINT64> Lbas(EFI_HANDLE part) {
        UINT64 s = 0, e = 0;
        EXPECT_EQ(p_->GetPartitionLbas(p_, part, &s, &e), 0u);
        return {s, e};
    }

    plat::testing::TempDeviceRoot root_;
    std::unique_ptr<uefi_host::Firmware> fw_;
    MBR_PARTITIONER_PROTOCOL* p_ = nullptr;
    EFI_HANDLE drive_ = nullptr;
    std::string image_;
};

TEST_F(UefiPartitioner, BuildsATableSfdiskReads) {
    EFI_HANDLE h[5] = {};
    EXPECT_TRUE(Handles(drive_).empty()) << "a blank drive has no partitions";
    ASSERT_EQ(p_->CreateAlignedPartition(p_, drive_, 32 * kMiB, kMiB, 0, &kA, &h[0]), 0u);
    ASSERT_EQ(p_->CreateAlignedPartition(p_, drive_, 200 * kMiB, kMiB, 1, nullptr, &h[1]), 0u);
    // A disk takes one extended partition, so a second is refused. The fifth argument picks the
    // kind: 0 primary, 1 extended, 2 logical.
    EXPECT_EQ(p_->CreateAlignedPartition(p_, drive_, 0, kMiB, 1, nullptr, &h[1]), EFI_ALREADY_STARTED);
    // One byte over 10 MiB rounds up to a whole sector: 20480 + 1 = 20481.
    ASSERT_EQ(p_->CreateAlignedPartition(p_, drive_, 10 * kMiB + 1, kMiB, 2, &kB, &h[2]), 0u);
    ASSERT_EQ(p_->CreateAlignedPartition(p_, drive_, 20 * kMiB, kMiB, 2, nullptr, &h[3]), 0u);
    // Takes all that is left after the extended partition: 1048576 - 477184 = 571392 sectors.
    ASSERT_EQ(p_->CreateMbrPartition(p_, drive_, MBR_PARTITION_SIZE_ALL, 0, &kC, &h[4]), 0u);

    // The extended partition starts at 67584. Its first logical one starts 2048 sectors in, at
    // 69632, which leaves room for the EBR in front. That one ends at 90112, so the next aligned
    // start is 92160. The handle list checked after this leaves out h[1], the container itself.
    EXPECT_EQ(Sfdisk(image_), (std::vector<std::string>{
                                  "2048 65536 83", "67584 409600 f", "477184 571392 83",
                                  "69632 20481 83", "92160 40960 83"}));
    // Table order: primaries, then the logical partitions.
    EXPECT_EQ(Handles(drive_), (std::vector<EFI_HANDLE>{h[0], h[4], h[2], h[3]}));
    PartitionAttributes a;
    // Preset to a value that is neither 0 nor 1, so the check shows that the call wrote it.
    UINT32 ext = 7;
    ASSERT_EQ(p_->GetPartitionAttributes(p_, h[2], &a, &ext), 0u);
    EXPECT_EQ(ext, 1u);
    EXPECT_EQ(a.PartitionType, 0x83);
    ASSERT_EQ(p_->GetPartitionAttributes(p_, h[4], &a, &ext), 0u);
    EXPECT_EQ(ext, 0u);
    EFI_HANDLE f = nullptr;
    ASSERT_EQ(p_->FindPartition(p_, drive_, &kB, &f), 0u);
    EXPECT_EQ(f, h[2]);
    EFI_GUID g;
    // h[3] was created with a null GUID, so there is none to report.
    EXPECT_EQ(p_->GetPartitionTypeGuid(p_, h[3], &g), EFI_NOT_FOUND);
    EXPECT_EQ(Lbas(h[2]), (std::pair<UINT64, UINT64>{69632, 69632 + 20481 - 1}));

    // Type bytes land in the MBR and in the EBRs.
    PartitionAttributes set = {0x80, 0x3A, {0, 0}};
    // 0x80 is the active flag of an MBR entry, which sfdisk prints as bootable.
    ASSERT_EQ(p_->SetPartitionAttributes(p_, h[4], &set), 0u);
    set = {0, 0x3C, {0, 0}};
    ASSERT_EQ(p_->SetPartitionAttributes(p_, h[3], &set), 0u);
    set = {0, 0x05, {0, 0}};
    // 0x05 marks an extended partition, and a logical partition may not be turned into a
    // container.
    EXPECT_EQ(p_->SetPartitionAttributes(p_, h[3], &set), EFI_INVALID_PARAMETER);
    std::string dump = Sh("sfdisk --dump '" + image_ + "'");
    // These searches match the raw dump, so the blanks that sfdisk pads its columns with are part
    // of the text.
    EXPECT_NE(dump.find("start=      477184, size=      571392, type=3a, bootable"), std::string::npos) << dump;
    EXPECT_NE(dump.find("start=       92160, size=       40960, type=3c"), std::string::npos) << dump;

    // Deleting the first logical partition keeps the chain readable; the last
    // takes the empty container with it.
    ASSERT_EQ(p_->DeleteMbrPartition(p_, h[2]), 0u);
    EXPECT_EQ(p_->GetPartitionLbas(p_, h[2], nullptr, nullptr), EFI_INVALID_PARAMETER) << "gone";
    // The remaining logical partition keeps its place at 92160 and its type, although the chain in
    // front of it changed.
    EXPECT_EQ(Sfdisk(image_), (std::vector<std::string>{"2048 65536 83", "67584 409600 f",
                                                        "477184 571392 3a", "92160 40960 3c"}));
    EXPECT_EQ(p_->FindPartition(p_, drive_, &kB, &f), EFI_NOT_FOUND);
    ASSERT_EQ(p_->DeleteMbrPartition(p_, h[3]), 0u);
    EXPECT_EQ(Sfdisk(image_), (std::vector<std::string>{"2048 65536 83", "477184 571392 3a"}));
    // The extended partition went away with its last logical one, so there is nothing left to hold
    // a new logical partition.
    EXPECT_EQ(p_->CreateAlignedPartition(p_, drive_, kMiB, kMiB, 2, nullptr, &f), EFI_NOT_FOUND);
}

TEST_F(UefiPartitioner, ReadsWhatSfdiskWrote) {
    // The status must be 0, so this test fails early if sfdisk is not installed or rejects the
    // script.
    ASSERT_EQ(std::system(("printf 'label: dos\\nstart=2048,size=8192,type=ef\\nstart=10240,size=65536,type=5\\n"
                           "start=12288,size=4096,type=83\\nstart=18432,size=4096,type=7\\n' | sfdisk -q '" +
                           image_ + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    std::vector<EFI_HANDLE> h = Handles(drive_);
    // Four entries were written, but the extended one gets no handle: one primary and two logical
    // partitions remain.
    ASSERT_EQ(h.size(), 3u);
    UINT32 ext = 0;
    PartitionAttributes a;
    ASSERT_EQ(p_->GetPartitionAttributes(p_, h[2], &a, &ext), 0u);
    EXPECT_EQ(ext, 1u);
    EXPECT_EQ(a.PartitionType, 0x07);
    EXPECT_EQ(Lbas(h[1]), (std::pair<UINT64, UINT64>{12288, 12288 + 4095}));
    EFI_GUID g;
    EXPECT_EQ(p_->GetPartitionTypeGuid(p_, h[0], &g), EFI_NOT_FOUND) << "sfdisk records no GUIDs";
    // A new partition goes into the free space after the extended one.
    EFI_HANDLE n = nullptr;
    ASSERT_EQ(p_->CreateMbrPartition(p_, drive_, MBR_PARTITION_SIZE_ALL, 0, &kA, &n), 0u);
    // The extended partition ends at 10240 + 65536 - 1 = 75775. The next sector is a multiple of
    // 2048, so no gap is needed.
    EXPECT_EQ(Lbas(n).first, 75776u);
    EXPECT_EQ(Sfdisk(image_).size(), 5u);
}

TEST_F(UefiPartitioner, VirtualDiskHasItsOwnTable) {
    EFI_HANDLE super = nullptr, disk = nullptr, part = nullptr;
    VOID* cookie = nullptr;
    ASSERT_EQ(p_->CreateMbrPartition(p_, drive_, MBR_PARTITION_SIZE_ALL, 0, &kA, &super), 0u);
    ASSERT_EQ(p_->MountAsVirtualDisk(p_, super, &disk, &cookie), 0u);
    // The boot code area is the first 440 bytes of the MBR; the disk signature follows it.
    UINT8 boot[440];
    UINTN size = sizeof boot;
    EXPECT_EQ(p_->ReadMbrBootArea(p_, disk, &size, boot), EFI_NOT_FOUND) << "no MBR yet";
    ASSERT_EQ(p_->InitDiskMbr(p_, disk), 0u);
    ASSERT_EQ(p_->CreateAlignedPartition(p_, disk, 3 * kMiB, kMiB, 0, &kB, &part), 0u);
    EXPECT_EQ(Lbas(part), (std::pair<UINT64, UINT64>{2048, 2048 + 6144 - 1})) << "relative to the virtual disk";
    std::memset(boot, 0xA5, sizeof boot);
    ASSERT_EQ(p_->WriteMbrBootArea(p_, disk, sizeof boot, boot), 0u);
    // Byte 441 would reach into the disk signature.
    EXPECT_EQ(p_->WriteMbrBootArea(p_, disk, 441, boot), EFI_INVALID_PARAMETER);

    // The partition's own Block I/O ends where it ends.
    EFI_BLOCK_IO_PROTOCOL* bio = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(part, &gEfiBlockIoProtocolGuid, (VOID**)&bio), 0u);
    // Counted from the start of the partition: 6144 sectors, so the last is 6143.
    EXPECT_EQ(bio->Media->LastBlock, 6143u);
    std::vector<UINT8> blk(512, 0x11);
    EXPECT_EQ(bio->WriteBlocks(bio, bio->Media->MediaId, 6143, 512, blk.data()), 0u);
    EXPECT_EQ(bio->WriteBlocks(bio, bio->Media->MediaId, 6144, 512, blk.data()), EFI_INVALID_PARAMETER);

    // A copy of the super partition's head is a disk sfdisk reads.
    UINT64 superStart = Lbas(super).first;
    const std::string copy = root_.Path("head.img");
    // 16384 sectors cover the virtual disk's MBR and the whole partition, which ends at sector
    // 8191 of the copy.
    ASSERT_EQ(std::system(("dd if='" + image_ + "' of='" + copy + "' bs=512 skip=" +
                           std::to_string(superStart) + " count=16384 status=none").c_str()), 0);
    EXPECT_EQ(Sfdisk(copy), (std::vector<std::string>{"2048 6144 83"}));
    std::ifstream in(copy, std::ios::binary);
    std::vector<char> head(512);
    in.read(head.data(), 512);
    // Offset 439 is the last byte of the boot area, and 0x1FE holds the first byte of the MBR's 55
    // AA mark.
    EXPECT_EQ(UINT8(head[439]), 0xA5);
    EXPECT_EQ(UINT8(head[0x1FE]), 0x55);
    std::vector<char> last(512);
    // Adds the partition's start to its last sector: the 0x11 block written through its own Block
    // I/O must lie here in the copy.
    in.seekg((2048 + 6143) * 512);
    in.read(last.data(), 512);
    EXPECT_EQ(UINT8(last[0]), 0x11);

    // The disk signature comes from where the disk lies, not from chance: a
    // fresh MBR on the same disk gets the same one, the drive's own differs,
    // so the same install leaves the same bytes whichever firmware ran it.
    auto signatureAt = [&](UINT64 lba) {
        std::ifstream img(image_, std::ios::binary);
        // The four signature bytes sit at offset 440 of the sector. Reading the image file
        // directly shows what was really stored.
        img.seekg(std::streamoff(lba * 512 + 440));
        UINT32 v = 0;
        img.read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    const UINT32 sig = signatureAt(superStart);
    EXPECT_NE(sig, 0u);
    EXPECT_NE(sig, signatureAt(0));
    ASSERT_EQ(p_->InitDiskMbr(p_, disk), 0u);
    EXPECT_EQ(signatureAt(superStart), sig);

    ASSERT_EQ(p_->UnmountVirtualDisk(p_, cookie), 0u);
    EXPECT_EQ(p_->UnmountVirtualDisk(p_, cookie), EFI_INVALID_PARAMETER);
    EXPECT_EQ(p_->GetPartitionLbas(p_, part, nullptr, nullptr), EFI_INVALID_PARAMETER);
    // bio was obtained before the unmount and is used again on purpose: the interface must still
    // answer, with EFI_NO_MEDIA, and must not write.
    EXPECT_EQ(bio->WriteBlocks(bio, bio->Media->MediaId, 0, 512, blk.data()), EFI_NO_MEDIA)
        << "an unmounted disk's partitions are gone";
    EXPECT_EQ(p_->FindPartition(p_, disk, &kB, &part), EFI_INVALID_PARAMETER);
}

TEST_F(UefiPartitioner, HostileTablesAreReadSafely) {
    // An MBR whose extended entry points at an EBR that links to itself, and an
    // entry that runs past the end of the disk.
    std::vector<UINT8> mbr(512, 0), ebr(512, 0);
    // Fills one 16-byte entry of the table at offset 446: type at 4, first sector at 8, sector
    // count at 12. The other bytes stay zero.
    auto entry = [](std::vector<UINT8>& s, int i, UINT8 type, UINT32 start, UINT32 count) {
        UINT8* e = s.data() + 446 + 16 * i;
        e[4] = type;
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
    };
    entry(mbr, 0, 0x05, 2048, 8192);
    // In 32 bits 16384 + 0xFFFFFF00 wraps to 16128, which would seem to lie on the disk. The end
    // has to be computed in a wider type.
    entry(mbr, 1, 0x83, 16384, 0xFFFFFF00u);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    // The start of a logical partition is relative to its own EBR: 2048 + 2048 = 4096.
    entry(ebr, 0, 0x83, 2048, 1024);
    // The link to the next EBR is relative to the start of the extended partition, so 0 leads to
    // this same sector.
    entry(ebr, 1, 0x05, 0, 8192);  // back to itself
    ebr[510] = 0x55, ebr[511] = 0xAA;
    {
        // Opening with both in and out keeps the existing image; out alone would truncate it.
        std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
        f.write(reinterpret_cast<char*>(mbr.data()), 512);
        f.seekp(2048 * 512);
        f.write(reinterpret_cast<char*>(ebr.data()), 512);
    }
    std::vector<EFI_HANDLE> h = Handles(drive_);
    ASSERT_EQ(h.size(), 1u) << "one logical partition; the loop and the oversized entry are left out";
    EXPECT_EQ(Lbas(h[0]), (std::pair<UINT64, UINT64>{4096, 4096 + 1023}));
}

}  // namespace
