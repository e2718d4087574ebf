/*
 * Tests ComputePartitionParams, which reads a selected partition's boot sector from a disk and
 * fills in its FAT or NTFS geometry, returning false with a reason when the volume does not check
 * out. Each test writes a volume to a SparseDisk with WriteFatVolume or WriteNtfsVolume, damages
 * chosen bytes, and compares the computed sectors. Tables of rows show which damage falls back to
 * a backup boot sector or to the other MFT copy, and which is refused.
 */
#include "partition/partition_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/sparse_disk.h"

namespace {

using engine::partition::ComputePartitionParams;
using engine::partition::FileSystem;
using engine::partition::PartitionParams;
using testing_support::FatBootFields;
using testing_support::NtfsBootFields;
using testing_support::SparseDisk;
using testing_support::WriteFatVolume;
using testing_support::WriteNtfsVolume;

// 2^33 sectors of 512 bytes; volumes start past sector 2^32, the 2 TiB mark, where 32-bit sector
// numbers would wrap.
constexpr std::uint64_t kDisk = 1ull << 33;  // 4 TiB, so volumes can lie beyond 2 TiB

// A partition as selected, with file system and sector range only; the geometry is left for
// ComputePartitionParams to fill.
PartitionParams Selected(FileSystem fs, std::uint64_t start, std::uint64_t end) {
    PartitionParams p;
    p.fileSystem = fs;
    p.startSector = start;
    p.endSector = end;
    return p;
}

// FAT16 fields used below: 512 root entries of 32 bytes fill 32 sectors.
FatBootFields Fat16() {
    FatBootFields s;
    s.fat32 = false;
    s.sectorsPerCluster = 4;
    s.reserved = 4;
    s.rootEntries = 512;
    s.sectorsPerFat = 250;
    return s;
}

TEST(ComputePartitionParams, Fat16Geometry) {
    SparseDisk disk(kDisk);
    WriteFatVolume(disk, 2048, Fat16());
    auto p = Selected(FileSystem::Fat16, 2048, 2048 + 64000);
    ASSERT_TRUE(ComputePartitionParams(disk, p));
    const auto& f = p.fat;
    EXPECT_EQ(f.sectorsPerFat, 250u);
    EXPECT_EQ(f.sectorsPerCluster, 4u);
    EXPECT_EQ(f.reservedSectors, 4u);
    EXPECT_EQ(f.rootSectors, 32u);
    // First FAT = 2048 + 4 reserved = 2052, second = 2052 + 250 = 2302, root = 2302 + 250 = 2552,
    // data = 2552 + 32 = 2584.
    EXPECT_EQ(f.firstFatSector, 2052u);
    EXPECT_EQ(f.secondFatSector, 2302u);
    EXPECT_EQ(f.rootStart, 2552u);
    // Cluster 0 lies two clusters (8 sectors) before the first data cluster, so sectorOfCluster(n)
    // is cluster0Sector + n*4.
    EXPECT_EQ(f.cluster0Sector, 2552u + 32 - 8);
    EXPECT_EQ(f.sectorOfCluster(2), 2584u);  // the first data cluster follows the root folder
}

TEST(ComputePartitionParams, Fat32Geometry) {
    SparseDisk disk(kDisk);
    // As the checks below show, the default fields are FAT32 with 32 reserved sectors, 1000
    // sectors per FAT and 8 sectors per cluster.
    WriteFatVolume(disk, 63, FatBootFields{});
    auto p = Selected(FileSystem::Fat32, 63, 63 + 1000000);
    ASSERT_TRUE(ComputePartitionParams(disk, p));
    EXPECT_EQ(p.fat.sectorsPerFat, 1000u);
    EXPECT_EQ(p.fat.sectorsPerCluster, 8u);
    EXPECT_EQ(p.fat.rootSectors, 0u);
    // FAT32 has no fixed root area: rootSectors is 0, and rootStart is 2, a cluster rather than a
    // sector.
    EXPECT_EQ(p.fat.rootStart, 2u);
    EXPECT_EQ(p.fat.firstFatSector, 95u);
    EXPECT_EQ(p.fat.secondFatSector, 1095u);
    // Data starts at 63 + 32 + 2*1000 = 2095; cluster 0 lies two 8-sector clusters earlier.
    EXPECT_EQ(p.fat.cluster0Sector, 2095u - 16);
}

TEST(ComputePartitionParams, FatVolumesThatCheckOutOrNot) {
    // Sector 2^32 + 2048, just past 2 TiB.
    const std::uint64_t beyond2TiB = (1ull << 32) + 2048;
    const struct {
        const char* why;
        std::uint64_t start;
        FatBootFields fields;
        // Spoils bytes of the written volume, given its start sector; null leaves the volume
        // whole.
        std::function<void(SparseDisk&, std::uint64_t)> damage;
        bool ok;
        std::uint64_t secondFat;  // checked when ok
    } rows[] = {
        {"FAT16 without the boot signature", 2048, Fat16(),
         [](SparseDisk& d, std::uint64_t s) { d.put8(s, 511, 0); }, false, 0},
        {"FAT16 second FAT not beginning with the media byte", 2048, Fat16(),
         [](SparseDisk& d, std::uint64_t s) { d.put8(s + 4 + 250, 0, 0x00); }, false, 0},
        {"FAT16 on removable media: media byte 0xF0 in the FAT", 2048,
         [] {
             auto s = Fat16();
             s.media = 0xF0;
             return s;
         }(),
         nullptr, true, 2048 + 4 + 250},
        {"FAT16 with one FAT: the first FAT stands for the second", 2048,
         [] {
             auto s = Fat16();
             s.fatCount = 1;
             return s;
         }(),
         nullptr, true, 2048 + 4},
        {"FAT16 with a zero cluster size", 2048,
         [] {
             auto s = Fat16();
             s.sectorsPerCluster = 0;
             return s;
         }(),
         nullptr, false, 0},
        {"FAT32 with a damaged boot sector uses the backup at +6", 2048, FatBootFields{},
         [](SparseDisk& d, std::uint64_t s) { d.put8(s, 510, 0); }, true, 2048 + 32 + 1000},
        {"FAT32 whose boot sector gives a wrong FAT size uses the backup", 2048, FatBootFields{},
         [](SparseDisk& d, std::uint64_t s) { d.put32(s, 36, 1234); }, true, 2048 + 32 + 1000},
        {"FAT32 with both boot sectors damaged", 2048, FatBootFields{},
         [](SparseDisk& d, std::uint64_t s) {
             // Both the boot sector and its backup at s + 6 lose the signature byte at 510.
             d.put8(s, 510, 0);
             d.put8(s + 6, 510, 0);
         },
         false, 0},
        {"FAT32 beyond 2 TiB keeps 64-bit positions", beyond2TiB, FatBootFields{}, nullptr, true,
         beyond2TiB + 32 + 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(kDisk);
        WriteFatVolume(disk, r.start, r.fields);
        if (r.damage) {
            r.damage(disk, r.start);
        }
        // Every row ends 1000000 sectors past its start, so the row beyond 2 TiB also ends there.
        auto p = Selected(r.fields.fat32 ? FileSystem::Fat32 : FileSystem::Fat16, r.start,
                          r.start + 1000000);
        std::string why;
        EXPECT_EQ(ComputePartitionParams(disk, p, &why), r.ok) << why;
        // The second FAT lies at start + 4 + 250 for FAT16 and start + 32 + 1000 for FAT32; with
        // one FAT it equals the first.
        if (r.ok) {
            EXPECT_EQ(p.fat.secondFatSector, r.secondFat);
            EXPECT_EQ(p.fat.firstFatSector, r.start + r.fields.reserved);
        } else {
            // Each refusal must come with a reason.
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(ComputePartitionParams, NtfsGeometry) {
    SparseDisk disk(kDisk);
    NtfsBootFields fields;
    // At 8 sectors per cluster, cluster 786432 puts the $MFT 6291456 sectors in.
    fields.mftCluster = 786432;
    fields.mftMirrCluster = 2;
    WriteNtfsVolume(disk, 2048, fields);
    // The end lies one past the backup boot sector.
    auto p = Selected(FileSystem::Ntfs, 2048, 2048 + fields.totalSectors + 1);
    ASSERT_TRUE(ComputePartitionParams(disk, p));
    EXPECT_EQ(p.ntfs.sectorsPerCluster, 8u);
    EXPECT_EQ(p.ntfs.cluster0Sector, 2048u);
    EXPECT_EQ(p.ntfs.mftSector, 2048u + 786432 * 8);
    EXPECT_EQ(p.ntfs.mftMirrSector, 2048u + 16);
    EXPECT_EQ(p.ntfs.sectorsPerMftRecord, 2u);
    EXPECT_EQ(p.ntfs.sectorsPerIndexRecord, 8u);
}

TEST(ComputePartitionParams, NtfsVolumesThatCheckOutOrNot) {
    constexpr std::uint64_t start = 2048;
    const NtfsBootFields fields;
    // The backup boot sector, the volume's last sector.
    constexpr std::uint64_t last = start + NtfsBootFields{}.totalSectors;
    const struct {
        const char* why;
        std::uint64_t end;  // as the partition's entry gives it
        std::function<void(SparseDisk&)> damage;
        bool ok;
        std::uint64_t mft;
        std::uint64_t mirr;
    } rows[] = {
        {"MBR entry: damaged boot sector, backup at end - 1", last + 1,
         [](SparseDisk& d) { d.put8(start, 510, 0); }, true, start + 32, start + 16},
        {"GPT entry: damaged boot sector, backup at the end sector", last,
         [](SparseDisk& d) { d.put8(start, 510, 0); }, true, start + 32, start + 16},
        {"cluster size 3 in the boot sector, the backup is sound", last + 1,
         [](SparseDisk& d) { d.put8(start, 13, 3); }, true, start + 32, start + 16},
        {"MFT record size 3 clusters", last + 1,
         [](SparseDisk& d) {
             // Writes 3 at offset 64 of both boot sectors, so neither copy is usable.
             d.put32(start, 64, 3);
             d.put32(last, 64, 3);
         },
         false, 0, 0},
        {"no FILE at the $MFT: only the mirror checks out", last + 1,
         [](SparseDisk& d) { d.putText(start + 32, 0, "BAAD"); }, true, 0, start + 16},
        {"neither $MFT nor $MFTMirr hold a file record", last + 1,
         [](SparseDisk& d) {
             // Spoils the record signatures at the $MFT (start+32) and the $MFTMirr (start+16).
             d.putText(start + 32, 0, "XXXX");
             d.putText(start + 16, 0, "XXXX");
         },
         false, 0, 0},
        {"a cluster number far past the disk does not wrap around", last + 1,
         [](SparseDisk& d) {
             // Multiplied by 8 sectors per cluster, this number would wrap in 64 bits to 32, the
             // real $MFT's offset; the row expects the $MFT to be refused (mft 0) rather than
             // found there.
             d.put64(start, 48, 0x2000000000000004ull);
             d.put64(last, 48, 0x2000000000000004ull);
         },
         true, 0, start + 16},
        {"boot sector and both backup places without NTFS", last + 1,
         [](SparseDisk& d) {
             // Spoils the identifier at offset 3 in the boot sector and in the backup at last; the
             // other backup place, last + 1, holds nothing.
             d.putText(start, 3, "XXXX");
             d.putText(last, 3, "XXXX");
         },
         false, 0, 0},
    };
    // The default volume has its $MFT at start+32, its $MFTMirr at start+16 and 8 sectors per
    // cluster. Its backup is at last, which is end - 1 when end is last + 1 and end itself when
    // end is last. An mft of 0 means only the mirror was kept.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(kDisk);
        WriteNtfsVolume(disk, start, fields);
        r.damage(disk);
        auto p = Selected(FileSystem::Ntfs, start, r.end);
        std::string why;
        EXPECT_EQ(ComputePartitionParams(disk, p, &why), r.ok) << why;
        if (r.ok) {
            EXPECT_EQ(p.ntfs.mftSector, r.mft);
            EXPECT_EQ(p.ntfs.mftMirrSector, r.mirr);
            EXPECT_EQ(p.ntfs.sectorsPerCluster, 8u);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(ComputePartitionParams, NtfsClustersAbove64KiBAreANegativePowerOfTwo) {
    constexpr std::uint64_t start = 2048;
    const struct {
        std::uint8_t byte;
        std::uint32_t sectors;  // per cluster; 0: refused
    } rows[] = {
        {0x01, 1},    {0x80, 128}, {0xF8, 256}, {0xF7, 512}, {0xF5, 2048},
        {0xF4, 4096},  // 2 MiB, the largest NTFS cluster
        {0xF3, 0},    {0xF0, 0},   {0x81, 0},   {0xEF, 0},   {0x03, 0},
    };
    // Bytes above 0x80 give 2 raised to 256 minus the byte: 0xF8 gives 2^8 = 256 and 0xF4 gives
    // 2^12 = 4096. 0xF3 (8192) and the others are refused, as are 0x81 and the non-power 3, while
    // 0x01 and 0x80 are taken as they are.
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.byte));
        SparseDisk disk(kDisk);
        NtfsBootFields fields;
        WriteNtfsVolume(disk, start, fields);
        // Both the boot sector and the backup at start + totalSectors get the byte, so no copy
        // offers another size.
        for (const std::uint64_t boot : {start, start + fields.totalSectors}) {
            disk.put8(boot, 13, r.byte);
        }
        // The FILE records go where the cluster size under test puts the $MFT and its mirror;
        // refused bytes use 8 only to have somewhere to write.
        const std::uint64_t spc = r.sectors == 0 ? 8 : r.sectors;
        disk.putText(start + fields.mftCluster * spc, 0, "FILE0");
        disk.putText(start + fields.mftMirrCluster * spc, 0, "FILE0");
        auto p = Selected(FileSystem::Ntfs, start, start + fields.totalSectors + 1);
        std::string why;
        EXPECT_EQ(ComputePartitionParams(disk, p, &why), r.sectors != 0) << why;
        if (r.sectors != 0) {
            EXPECT_EQ(p.ntfs.sectorsPerCluster, r.sectors);
            EXPECT_EQ(p.ntfs.mftSector, start + fields.mftCluster * r.sectors);
            EXPECT_EQ(p.ntfs.mftMirrSector, start + fields.mftMirrCluster * r.sectors);
        } else {
            EXPECT_NE(why.find("no sound NTFS boot sector"), std::string::npos) << why;
        }
    }
}

TEST(ComputePartitionParams, ReadErrorsAreNamedInTheReason) {
    SparseDisk disk(kDisk);
    WriteFatVolume(disk, 2048, FatBootFields{});
    // 2048 is the FAT32 boot sector and 2054 its backup at +6; both reads fail, and the reason
    // must name 2054.
    disk.failAt(2048);
    disk.failAt(2054);
    auto p = Selected(FileSystem::Fat32, 2048, 1000000);
    std::string why;
    EXPECT_FALSE(ComputePartitionParams(disk, p, &why));
    EXPECT_NE(why.find("2054"), std::string::npos) << why;

    // A partition with no known file system is refused as well.
    auto unknown = Selected(FileSystem::Unknown, 2048, 1000000);
    EXPECT_FALSE(ComputePartitionParams(disk, unknown, &why));
}

}  // namespace
