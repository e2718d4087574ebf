// Partition tables and volumes made by the real tools (sfdisk, sgdisk, mkfs.fat, mkntfs), with
// The Sleuth Kit's fsstat as the independent judge of the geometry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "partition/partition_table.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using engine::partition::FileSystem;
using engine::partition::PartitionParams;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kFixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";

testing_support::CommandResult Shell(const std::string& script) {
    return RunCommand({"bash", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + script});
}

// A failing run is recorded, but its output is still returned, so the Number and Range lookups on
// it then find nothing.
std::string Fsstat(const std::string& image, std::uint64_t offset) {
    const auto r = RunCommand({"fsstat", "-o", std::to_string(offset), image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The number after `key` on the line that begins with it.
std::optional<std::uint64_t> Number(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stoull(line.substr(key.size()));
        }
    }
    return std::nullopt;
}

// The "a - b" range on the line that begins with `key`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Range(const std::string& text,
                                                             const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) {
            const std::string rest = line.substr(key.size());
            const auto dash = rest.find(" - ");
            return std::make_pair(std::stoull(rest.substr(0, dash)),
                                  std::stoull(rest.substr(dash + 3)));
        }
    }
    return std::nullopt;
}

// fsstat counts sectors and clusters from the volume's start, while the params hold disk sectors,
// so the partition start is added or subtracted on each comparison; sectors are taken as 512
// bytes.
void ExpectAgreesWithFsstat(const PartitionParams& p, const std::string& fsstat) {
    SCOPED_TRACE(fsstat.substr(0, 1500));
    const std::uint64_t start = p.startSector;
    const auto clusterSize = Number(fsstat, "Cluster Size: ");
    ASSERT_TRUE(clusterSize);
    if (p.fileSystem == FileSystem::Ntfs) {
        EXPECT_EQ(p.ntfs.sectorsPerCluster * 512ull, *clusterSize);
        // With start 2048, MFT cluster 4 and 8 sectors per cluster, the MFT must begin at disk
        // sector 2048 + 4 * 8 = 2080.
        EXPECT_EQ(p.ntfs.mftSector,
                  start + *Number(fsstat, "First Cluster of MFT: ") * p.ntfs.sectorsPerCluster);
        EXPECT_EQ(p.ntfs.mftMirrSector, start + *Number(fsstat, "First Cluster of MFT Mirror: ") *
                                                    p.ntfs.sectorsPerCluster);
        // Number returns an optional; a missing line compares unequal to any value, so it fails
        // the check instead of stopping the test.
        EXPECT_EQ(p.ntfs.sectorsPerMftRecord * 512ull, Number(fsstat, "Size of MFT Entries: "));
        EXPECT_EQ(p.ntfs.sectorsPerIndexRecord * 512ull, Number(fsstat, "Size of Index Records: "));
        return;
    }
    const auto& f = p.fat;
    EXPECT_EQ(f.sectorsPerCluster * 512ull, *clusterSize);
    // The first FAT begins right after the reserved sectors, so "32 - 95" means 32 reserved
    // sectors and 64 sectors per FAT.
    const auto fat0 = Range(fsstat, "* FAT 0: ");
    ASSERT_TRUE(fat0);
    EXPECT_EQ(f.firstFatSector - start, fat0->first);
    EXPECT_EQ(f.reservedSectors, fat0->first);
    EXPECT_EQ(f.sectorsPerFat, fat0->second - fat0->first + 1);
    const auto fat1 = Range(fsstat, "* FAT 1: ");
    // With a single FAT fsstat prints no FAT 1 line; the params must then put the second FAT at
    // the first one's sector and count 1 FAT.
    EXPECT_EQ(f.secondFatSector - start, fat1 ? fat1->first : fat0->first);
    EXPECT_EQ(f.fatCount, fat1 ? 2 : 1);
    // The FAT16 root directory is a fixed region after the FATs, whereas the FAT32 root starts at
    // a cluster number that sectorOfCluster turns into a sector; fsstat also nests the two at
    // different depths.
    if (p.fileSystem == FileSystem::Fat16) {
        const auto root = Range(fsstat, "** Root Directory: ");
        ASSERT_TRUE(root);
        EXPECT_EQ(f.rootStart - start, root->first);
        EXPECT_EQ(f.rootSectors, root->second - root->first + 1);
    } else {
        const auto root = Range(fsstat, "*** Root Directory: ");
        ASSERT_TRUE(root);
        EXPECT_EQ(f.sectorOfCluster(f.rootStart) - start, root->first);
    }
    const auto clusters = Range(fsstat, "** Cluster Area: ");
    ASSERT_TRUE(clusters);
    // Cluster 2 is the first data cluster, so its sector must be where fsstat's cluster area
    // begins.
    EXPECT_EQ(f.sectorOfCluster(2) - start, clusters->first);
}

// Lists the image's partitions and checks each one's geometry against fsstat.
engine::partition::PartitionTable ListAndCheck(const std::string& image) {
    auto reader = engine::disk::DeviceReader::open(image);
    EXPECT_TRUE(reader);
    // An image that cannot be opened yields an empty table, so callers that check the count fail
    // instead of crashing.
    if (!reader) {
        return {};
    }
    auto listing = engine::partition::ListDiskPartitions(*reader, 0, reader->sectorCount());
    EXPECT_TRUE(listing.errors.empty());
    for (const auto& entry : listing.table.entries) {
        SCOPED_TRACE(entry.label);
        PartitionParams p;
        p.fileSystem = entry.fileSystem;
        p.startSector = entry.startSector;
        p.endSector = entry.endSector;
        std::string why;
        const bool computed = engine::partition::ComputePartitionParams(*reader, p, &why);
        EXPECT_TRUE(computed) << why;
        // A failed computation leaves the geometry unset, so only computed params are compared
        // with fsstat.
        if (computed) {
            ExpectAgreesWithFsstat(p, Fsstat(image, entry.startSector));
        }
    }
    return listing.table;
}

// Makes a disk image with one of the fixture scripts; false (with the script's errors reported)
// when the script fails.
bool MakeFixture(const std::string& script, const std::string& image) {
    // The fixture script gets the image path as its only argument.
    const auto made = Shell(kFixtures + script + " " + image);
    EXPECT_EQ(made.exitCode, 0) << script << ": " << made.err;
    return made.exitCode == 0;
}

std::string PartitionLines(const std::string& disksOutput) {
    std::istringstream lines(disksOutput);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        // Only lines indented by two spaces are kept, the partition rows; every other line of the
        // output is dropped.
        if (line.rfind("  ", 0) == 0) {
            result += line + "\n";
        }
    }
    return result;
}

std::string ListedByCli(const std::string& image) {
    const auto r = RunCommand({VELANTRIX_CLI, "disks", "--images-only", "--image", image});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return PartitionLines(r.out);
}

TEST(Partitions, MbrDiskWithLogicalVolumes) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    TempDir dir;
    const std::string image = dir / "mbr.img";
    ASSERT_TRUE(MakeFixture("make-mbr-disk.sh", image));
    // Each row is label, start and end separated by tabs; here the end is one past the last
    // sector, as 2048 + 32768 = 34816.
    EXPECT_EQ(ListedByCli(image),
              "  Partition - 1 ( NTFS )\t2048\t34816\n"
              "  Partition - 2 ( FAT16 )\t47104\t79872\n"
              "  Partition - 3 ( FAT32 )\t81920\t161792\n");
    EXPECT_EQ(ListAndCheck(image).count(), 3u);

    const auto params = RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", "2"});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    // Only the text before the first "SPF" is compared, that is the file system and the range of
    // partition 2.
    EXPECT_EQ(params.out.substr(0, params.out.find("SPF")),
              "fileSystem\tFAT16\nstartSector\t47104\nendSector\t79872\n");
    const auto missing =
        RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", "4"});
    // A partition number the disk does not have gives exit code 2 and a message on stderr.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("has no partition 4"), std::string::npos) << missing.err;
}

TEST(Partitions, NtfsOnAnMbrDiskRecoversFromItsBackupBootSector) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    TempDir dir;
    const std::string image = dir / "mbr.img";
    ASSERT_TRUE(MakeFixture("make-mbr-disk.sh", image));
    // fsstat is run before the primary boot sector is zeroed, so the expected geometry comes from
    // the intact volume.
    const std::string fsstat = Fsstat(image, 2048);
    // The entry's end is the sector after the partition; the backup is its last sector.
    testing_support::WriteAt(image, 2048 * 512, std::vector<std::byte>(512));
    const auto params = RunCommand({VELANTRIX_CLI, "params", "--image", image, "--partition", "1"});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    auto reader = engine::disk::DeviceReader::open(image);
    ASSERT_TRUE(reader);
    PartitionParams p;
    p.fileSystem = FileSystem::Ntfs;
    p.startSector = 2048;
    p.endSector = 34816;
    // With the end at 34816 the backup boot sector is sector 34815, which alone now has to yield
    // the same geometry fsstat read.
    ASSERT_TRUE(engine::partition::ComputePartitionParams(*reader, p));
    ExpectAgreesWithFsstat(p, fsstat);
}

TEST(Partitions, GptWithADeletedMiddlePartition) {
    REQUIRE_TOOLS("sgdisk", "mkfs.fat", "mkntfs", "fsstat");
    TempDir dir;
    const std::string image = dir / "gpt.img";
    ASSERT_TRUE(MakeFixture("make-gpt-disk.sh", image));
    // These ends are last sectors: 67583 - 34816 + 1 = 32768 sectors, unlike the MBR rows, which
    // end one sector past the partition.
    EXPECT_EQ(ListedByCli(image),
              "  Partition - 1 ( NTFS )\t34816\t67583\n"
              "  Partition - 2 ( NTFS )\t100352\t133119\n");
    ListAndCheck(image);
}

TEST(Partitions, SparseGptDiskBeyond2TiB) {
    REQUIRE_TOOLS("sgdisk", "mkntfs", "fsstat");
    TempDir dir;
    const std::string image = dir / "big.img";
    ASSERT_TRUE(MakeFixture("make-big-gpt-disk.sh", image));
    // The start is 2048 sectors above 2^32 = 4294967296, so it fits in no 32-bit sector number;
    // the range spans 131072 sectors, 64 MiB.
    EXPECT_EQ(ListedByCli(image), "  Partition - 1 ( NTFS )\t4294969344\t4295100415\n");
    ListAndCheck(image);
}

TEST(Partitions, VolumesWithoutATableAgreeWithFsstat) {
    REQUIRE_TOOLS("mkfs.fat", "mkntfs", "fsstat");
    const struct {
        const char* why;
        const char* make;  // makes the volume file $v of $mib MiB
        int mib;
        const char* label;
    } rows[] = {
        {"FAT16", "mkfs.fat -F 16 -s 4 $v", 64, "Partition - 1 ( FAT16 )"},
        {"FAT16 with one FAT", "mkfs.fat -F 16 -f 1 $v", 32, "Partition - 1 ( FAT16 )"},
        {"FAT16 on removable media (0xF0)", "mkfs.fat -F 16 -M 0xF0 $v", 16,
         "Partition - 1 ( FAT16 )"},
        {"FAT16 small, count in the 16-bit field", "mkfs.fat -F 16 -s 1 $v", 8,
         "Partition - 1 ( FAT16 )"},
        {"FAT32 with 512-byte clusters", "mkfs.fat -F 32 -s 1 $v", 40, "Partition - 1 ( FAT32 )"},
        {"FAT32 with one FAT", "mkfs.fat -F 32 -s 1 -f 1 $v", 40, "Partition - 1 ( FAT32 )"},
        {"FAT32 with 4 KiB clusters", "mkfs.fat -F 32 -s 8 $v", 300, "Partition - 1 ( FAT32 )"},
        {"NTFS with 4 KiB clusters", "mkntfs -q -F -f -s 512 -c 4096 $v", 64,
         "Partition - 1 ( NTFS )"},
        {"NTFS with 512-byte clusters", "mkntfs -q -F -f -s 512 -c 512 $v", 32,
         "Partition - 1 ( NTFS )"},
        {"NTFS with 64 KiB clusters", "mkntfs -q -F -f -s 512 -c 65536 $v", 128,
         "Partition - 1 ( NTFS )"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TempDir dir;
        const std::string volume = dir / "volume.img";
        // truncate makes a sparse file of mib MiB for the tool to format in place; the tool's
        // output is silenced, so a failure shows only as the exit code.
        const auto made = Shell("v='" + volume + "'; mib=" + std::to_string(r.mib) +
                                "; truncate -s ${mib}M \"$v\"; " + r.make + " >/dev/null 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // A volume file with no partition table must list as one partition that starts at sector
        // 0.
        const auto table = ListAndCheck(volume);
        ASSERT_EQ(table.count(), 1u);
        EXPECT_EQ(table.entries[0].label, r.label);
        EXPECT_EQ(table.entries[0].startSector, 0u);
    }
}

TEST(Partitions, SampleDiskListsItsNtfsAndFat32Partitions) {
    REQUIRE_TOOLS("zstd");
    TempDir dir;
    const std::string image = dir / "sample.img";
    const auto unpacked = RunCommand(
        {"zstd", "-q", "-d", std::string(VELANTRIX_SOURCE_DIR) + "/samples/sample-disk.img.zst",
         "-o", image});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    // The sample disk lists its two partitions with ends one past their last sectors, like the MBR
    // rows above.
    EXPECT_EQ(ListedByCli(image),
              "  Partition - 1 ( NTFS )\t2048\t43008\n"
              "  Partition - 2 ( FAT32 )\t47104\t120832\n");
}

}  // namespace
