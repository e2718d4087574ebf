// The partition searches over disks made by sfdisk, mkfs.fat and mkntfs whose table was then
// deleted: sfdisk -d of the intact disk says where the volumes start, The Sleuth Kit's fsstat
// what they hold.
#include "partition/partition_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "partition/partition_table.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using engine::partition::DiskSearchMode;
using engine::partition::DiskSearchModeName;
using engine::partition::FileSystem;
using engine::partition::PartitionEntry;
using engine::partition::PartitionTable;
using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kFixtures = std::string(VELANTRIX_SOURCE_DIR) + "/tests/fixtures/";

struct Volume {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    FileSystem fs = FileSystem::Unknown;
};

// Appends the sbin directories to PATH so that sfdisk, mkfs.fat and mkntfs are found there too,
// and `set -e` ends the script at its first failing command, so the exit code reports that
// command's failure.
testing_support::CommandResult Shell(const std::string& script) {
    return RunCommand({"bash", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + script});
}

// Makes LAYOUT.img, LAYOUT.sfdisk and LAYOUT-lost.img in `dir`.
bool MakeImages(const std::string& layout, const TempDir& dir) {
    // The script gets the layout name and the destination folder; the EXPECT records a failure
    // with the script's stderr, and the returned flag lets the caller stop with ASSERT.
    const auto made =
        Shell(kFixtures + "make-lost-partitions.sh " + layout + " '" + dir.path().string() + "'");
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return made.exitCode == 0;
}

// Gives Unknown when fsstat fails or prints no "File System Type:" line; otherwise the word after
// it, such as "FAT16", is mapped by FileSystemFromName.
FileSystem FsstatType(const std::string& image, std::uint64_t start) {
    const auto r = RunCommand({"fsstat", "-o", std::to_string(start), image});
    const std::regex type("File System Type: (\\w+)");
    std::smatch m;
    if (r.exitCode == 0 && std::regex_search(r.out, m, type)) {
        return engine::partition::FileSystemFromName(m[1].str());
    }
    return FileSystem::Unknown;
}

// The volumes of the intact disk: every partition of its sfdisk dump but the extended one.
std::vector<Volume> VolumesBeforeTheDamage(const TempDir& dir, const std::string& layout) {
    std::ifstream dump(dir / (layout + ".sfdisk"));
    // Matches dump lines such as "start=        2048, size=       32768, type=7"; for a GPT dump
    // only the first group of the type GUID is captured, which is never exactly "5" or "f".
    const std::regex line("start=\\s*(\\d+), size=\\s*(\\d+), type=(\\w+)");
    std::vector<Volume> volumes;
    for (std::string text; std::getline(dump, text);) {
        std::smatch m;
        // Types 5 and f are MBR extended-partition containers that hold the logical volumes, so
        // they are no volumes of their own.
        if (!std::regex_search(text, m, line) || m[3] == "5" || m[3] == "f") {
            continue;
        }
        const std::uint64_t start = std::stoull(m[1]);
        // fsstat judges the intact image, where each volume's boot sector is still in place.
        volumes.push_back(
            {start, std::stoull(m[2]), FsstatType((dir / (layout + ".img")).string(), start)});
    }
    return volumes;
}

engine::partition::DiskSearchResult Search(engine::disk::SectorReader& reader, DiskSearchMode mode,
                                           PartitionTable& table) {
    engine::partition::DiskSearchRequest request;
    request.mode = mode;
    // 255 heads times 63 sectors per track is 16065 sectors per cylinder, so a disk of 321300
    // sectors gets 20 cylinders; any remainder is dropped.
    request.geometry = {reader.sectorCount() / 16065, 255, 63};
    engine::partition::PartitionSearchObserver observer;
    return engine::partition::SearchDiskPartitions(reader, request, table, observer);
}

// Each volume found once, at its start, with its file system, ending where its boot sector
// says (one sector short of the partition for NTFS), and scannable: its geometry computes.
void ExpectFound(engine::disk::SectorReader& reader, std::vector<PartitionEntry> finds,
                 const std::vector<Volume>& volumes) {
    // The i-th find is compared with the i-th dump line, so the dump is taken to list the volumes
    // by rising start.
    std::sort(finds.begin(), finds.end(),
              [](const auto& a, const auto& b) { return a.startSector < b.startSector; });
    ASSERT_EQ(finds.size(), volumes.size());
    for (std::size_t i = 0; i < finds.size(); ++i) {
        const PartitionEntry& f = finds[i];
        SCOPED_TRACE(f.label + " at " + std::to_string(f.startSector));
        EXPECT_EQ(f.startSector, volumes[i].start);
        EXPECT_EQ(f.fileSystem, volumes[i].fs);
        // For a volume at 2048 with 32768 sectors, a FAT find must end at 34816 and an NTFS find
        // at 34815, because the NTFS boot sector counts its sectors without the backup boot sector
        // in the last one.
        EXPECT_EQ(f.endSector,
                  volumes[i].start + volumes[i].size - (volumes[i].fs == FileSystem::Ntfs ? 1 : 0));
        engine::partition::PartitionParams params;
        params.fileSystem = f.fileSystem;
        params.startSector = f.startSector;
        params.endSector = f.endSector;
        std::string why;
        // Only a find whose range yields a full geometry can be scanned afterwards.
        EXPECT_TRUE(engine::partition::ComputePartitionParams(reader, params, &why)) << why;
    }
}

TEST(PartitionSearch, BothModesFindEveryLostVolumeOnceEach) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    for (const std::string layout : {"mbr", "gpt"}) {
        TempDir dir;
        ASSERT_TRUE(MakeImages(layout, dir));
        const std::vector<Volume> volumes = VolumesBeforeTheDamage(dir, layout);
        ASSERT_EQ(volumes.size(), layout == "mbr" ? 6u : 4u);
        auto reader = engine::disk::DeviceReader::open(dir / (layout + "-lost.img"));
        ASSERT_TRUE(reader);
        // The lost image must list no partition, so every find comes from the search and not from
        // a leftover table.
        ASSERT_EQ(
            engine::partition::ListDiskPartitions(*reader, 0, reader->sectorCount()).table.count(),
            0u);
        for (const auto mode : {DiskSearchMode::Standard, DiskSearchMode::Advanced}) {
            SCOPED_TRACE(layout + ", " + std::string(DiskSearchModeName(mode)));
            PartitionTable table;
            const auto result = Search(*reader, mode, table);
            ExpectFound(*reader, result.finds, volumes);
            EXPECT_EQ(result.unreadable.count, 0u);
            EXPECT_FALSE(result.rangePartition);
        }
    }
}

// Each search starts with the table of the intact disk, so the volumes it already holds must not
// be reported again.
TEST(PartitionSearch, AnIntactDiskGainsNothing) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs");
    for (const std::string layout : {"mbr", "gpt"}) {
        TempDir dir;
        ASSERT_TRUE(MakeImages(layout, dir));
        auto reader = engine::disk::DeviceReader::open(dir / (layout + ".img"));
        ASSERT_TRUE(reader);
        for (const auto mode : {DiskSearchMode::Standard, DiskSearchMode::Advanced}) {
            SCOPED_TRACE(layout + ", " + std::string(DiskSearchModeName(mode)));
            PartitionTable table =
                engine::partition::ListDiskPartitions(*reader, 0, reader->sectorCount()).table;
            EXPECT_EQ(table.count(), layout == "mbr" ? 6u : 4u);
            const auto result = Search(*reader, mode, table);
            // The streamed label is evaluated only when the expectation fails, that is when finds
            // is not empty, so front() is then valid.
            EXPECT_TRUE(result.finds.empty()) << result.finds.front().label;
            EXPECT_EQ(result.endMessage, "No more partitions found in selected Disk ( Disk - 0 )");
        }
    }
}

// FAT32 keeps a backup boot sector in its reserved area, so Advanced mode must still place the
// volume at its original start with its primary boot sector zeroed.
TEST(PartitionSearch, AdvancedFindsAFat32WhosePrimaryBootSectorIsWipedToo) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    TempDir dir;
    ASSERT_TRUE(MakeImages("mbr", dir));
    const std::vector<Volume> volumes = VolumesBeforeTheDamage(dir, "mbr");
    const auto fat32 = std::find_if(volumes.begin(), volumes.end(),
                                    [](const Volume& v) { return v.fs == FileSystem::Fat32; });
    ASSERT_NE(fat32, volumes.end());
    const std::string lost = (dir / "mbr-lost.img").string();
    // 512 zero bytes over the FAT32 volume's first sector on the image that has already lost its
    // table.
    testing_support::WriteAt(lost, fat32->start * 512, std::vector<std::byte>(512));
    auto reader = engine::disk::DeviceReader::open(lost);
    ASSERT_TRUE(reader);
    PartitionTable table;
    ExpectFound(*reader, Search(*reader, DiskSearchMode::Advanced, table).finds, volumes);
}

// A volume copied out to a file of its own is a logical drive: its NTFS backup boot sector,
// the drive's last sector, is no second find.
TEST(PartitionSearch, ADriveSearchOfAVolumeListsItOnce) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs", "fsstat");
    TempDir dir;
    ASSERT_TRUE(MakeImages("mbr", dir));
    for (const Volume& v : VolumesBeforeTheDamage(dir, "mbr")) {
        SCOPED_TRACE(std::string(engine::partition::FileSystemName(v.fs)) + " at " +
                     std::to_string(v.start));
        const std::string volume = (dir / "volume.img").string();
        // dd counts in 512-byte blocks, so the copy is exactly the volume's sectors; with no seek
        // it truncates volume.img, so each pass starts from an empty file.
        const auto copied = Shell("dd if='" + (dir / "mbr.img").string() + "' of='" + volume +
                                  "' bs=512 skip=" + std::to_string(v.start) +
                                  " count=" + std::to_string(v.size) + " status=none");
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        std::vector<engine::partition::FoundPartitionRow> rows;
        engine::partition::DriveSearchRequest request;
        request.devicePath = volume;
        engine::partition::PartitionSearchObserver observer;
        const auto result = engine::partition::SearchDrivePartitions(request, rows, observer);
        ASSERT_TRUE(result.openError.empty()) << result.openError;
        // Exactly one row: for NTFS the backup boot sector in the file's last sector must not show
        // up as a second volume.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].startSector, 0u);
        EXPECT_EQ(rows[0].fileSystem, v.fs);
        // Sectors are counted from the start of the copied file, so a 32768-sector FAT volume ends
        // at 32768 and an NTFS one at 32767.
        EXPECT_EQ(rows[0].endSector, v.size - (v.fs == FileSystem::Ntfs ? 1 : 0));
        // rfind with position 0 tests only whether the label begins with that prefix.
        EXPECT_EQ(rows[0].nodeLabel().rfind("Recognised1 - ", 0), 0u);
    }
}

}  // namespace
