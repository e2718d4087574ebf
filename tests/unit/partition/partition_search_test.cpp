/*
 * Runs the partition search over SparseDisk images with NTFS and FAT boot sectors written at
 * chosen sectors, and compares each find by label, start and end through the Found projection. The
 * disk search is checked for its geometry conversion, for which sectors Standard and Advanced
 * modes read, and for how backup boot sectors fold into their volume. It is also checked for how
 * read failures and a short last batch are handled, and for how it numbers after an existing
 * PartitionTable and stops at 26 entries. The drive search is checked for its FoundPartitionRow
 * columns, numbering per drive key, clipping of NTFS counts and skipping of unreadable sectors.
 * Each test builds its own disk, table and observer, so the tests share no state.
 */
#include "partition/partition_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/sparse_disk.h"

namespace {

using engine::ScanEnd;
using engine::partition::DiskGeometry;
using engine::partition::DiskSearchMode;
using engine::partition::DiskSearchRequest;
using engine::partition::DiskSearchResult;
using engine::partition::DriveSearchRequest;
using engine::partition::FileSystem;
using engine::partition::FoundPartitionRow;
using engine::partition::PartitionEntry;
using engine::partition::PartitionSearchObserver;
using engine::partition::PartitionTable;
using engine::partition::SearchDiskPartitions;
using engine::partition::SearchDrivePartitions;
using engine::partition::SearchGeometry;
using testing_support::FatBootFields;
using testing_support::NtfsBootFields;
using testing_support::SparseDisk;
using testing_support::WriteFatVolume;
using testing_support::WriteNtfsVolume;

// The part of a PartitionEntry the tests compare: label, first sector and end sector. The
// defaulted equality lets EXPECT_EQ compare whole vectors of finds.
struct Found {
    std::string label;
    std::uint64_t start;
    std::uint64_t end;
    bool operator==(const Found&) const = default;
};

// Lets GoogleTest print a mismatching Found as {label, start, end} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << '{' << f.label << ", " << f.start << ", " << f.end << '}';
}

// Copies entries into Found values in the same order, so each comparison also checks the order in
// which the search reports them.
std::vector<Found> Listed(const std::vector<PartitionEntry>& entries) {
    std::vector<Found> out;
    for (const PartitionEntry& e : entries) {
        out.push_back({e.label, e.startSector, e.endSector});
    }
    return out;
}

// FAT16 fields with a fixed layout: 4 reserved sectors, 512 root entries, 100 sectors per FAT and
// 4 sectors per cluster. The drive-row test turns these into its FAT and root-directory columns.
FatBootFields Fat16(std::uint32_t sectors) {
    FatBootFields f;
    f.fat32 = false;
    f.sectorsPerCluster = 4;
    f.reserved = 4;
    f.rootEntries = 512;
    f.sectorsPerFat = 100;
    // A count below 0x10000 goes in the 16-bit field with the 32-bit one zeroed, e.g. 30000. A
    // larger count goes in the 32-bit field only. Fat16(0) leaves both at 0, which the skipping
    // test expects a search to reject.
    if (sectors < 0x10000) {
        f.totalSectors16 = static_cast<std::uint16_t>(sectors);
        f.totalSectors32 = 0;
    } else {
        f.totalSectors32 = sectors;
    }
    return f;
}

// Only the count is set; every other field keeps its FatBootFields default, which the drive-row
// test reads as 32 reserved sectors, 1000 sectors per FAT and 8 per cluster.
FatBootFields Fat32(std::uint32_t sectors) {
    FatBootFields f;
    f.totalSectors32 = sectors;
    return f;
}

// Only the count is set; cluster size and the other fields keep their NtfsBootFields defaults.
NtfsBootFields Ntfs(std::uint64_t sectors) {
    NtfsBootFields f;
    f.totalSectors = sectors;
    return f;
}

// Runs one disk search as disk 3, so end messages read "Disk - 3". The caller's table is passed by
// reference and receives what the search adds, which is how tests see numbering continue after
// earlier entries.
DiskSearchResult Search(SparseDisk& disk, DiskSearchMode mode, PartitionTable& table,
                        DiskGeometry geometry = {}) {
    DiskSearchRequest request;
    request.mode = mode;
    request.diskNumber = 3;
    request.geometry = geometry;
    PartitionSearchObserver observer;
    return SearchDiskPartitions(disk, request, table, observer);
}

// Starts from an empty table, so the finds are numbered from Partition - 1 and only their Found
// projection is returned.
std::vector<Found> Search(SparseDisk& disk, DiskSearchMode mode, DiskGeometry geometry = {}) {
    PartitionTable table;
    return Listed(Search(disk, mode, table, geometry).finds);
}

// Each row gives the disk's own geometry and size and the geometry the Standard walk should use.
// That is 255 heads by 63 sectors (16065 per cylinder) unless the disk already has 63 sectors per
// track, with cylinders taken from the size and clipped to it. E.g. 2048000 / 16065 = 127
// cylinders (127 · 16065 = 2040255), and a 1000-sector disk still gets 1 cylinder.
TEST(SearchGeometry, ConvertsToCylindersOf255By63In64Bits) {
    // 3 · 2^31 sectors of 512 bytes is 3 TiB. At 64 · 32 = 2048 sectors per cylinder, cylinders
    // times heads times sectors passes 2^32, so the conversion has to work in 64 bits.
    constexpr std::uint64_t k3TiB = 3ull << 31;
    const struct {
        const char* why;
        DiskGeometry disk;
        std::uint64_t totalSectors;
        DiskGeometry walked;
    } rows[] = {
        {"32 x 64 converted", {1000, 64, 32}, 2048000, {127, 255, 63}},
        {"63 sectors per track kept", {1000, 16, 63}, 1008000, {1000, 16, 63}},
        {"no geometry: 255 x 63 over the size", {0, 0, 0}, 16065 * 10 + 5, {10, 255, 63}},
        {"3 TiB of 32 x 64: the product passes 2^32",
         {k3TiB / 2048, 64, 32},
         k3TiB,
         {k3TiB / 16065, 255, 63}},
        {"more cylinders than the disk holds", {1u << 30, 255, 63}, 16065 * 4, {4, 255, 63}},
        {"a disk smaller than a cylinder", {0, 255, 63}, 1000, {1, 255, 63}},
    };
    for (const auto& r : rows) {
        // SCOPED_TRACE names the row in any failure message, since all rows share one set of
        // EXPECTs.
        SCOPED_TRACE(r.why);
        const DiskGeometry g = SearchGeometry(r.disk, r.totalSectors);
        EXPECT_EQ(g.cylinders, r.walked.cylinders);
        EXPECT_EQ(g.heads, r.walked.heads);
        EXPECT_EQ(g.sectorsPerTrack, r.walked.sectorsPerTrack);
    }
}

// Volumes where Standard mode looks (head 1 and head 0 of a cylinder, a 1 MiB boundary) and
// one where only Advanced mode does.
TEST(SearchDiskPartitions, StandardTestsCylindersAndMiBBoundariesAdvancedEverySector) {
    // The first three volumes sit where Standard mode reads. The fourth, at 700001, is odd and no
    // multiple of 16065, so only the every-sector walk of Advanced mode meets it.
    SparseDisk disk(2000000);
    WriteNtfsVolume(disk, 63, Ntfs(20000));           // cylinder 0, head 1
    WriteFatVolume(disk, 16065 * 10, Fat32(200000));  // cylinder 10, head 0
    WriteFatVolume(disk, 2048 * 200, Fat16(30000));   // a 1 MiB boundary; 16-bit count
    WriteNtfsVolume(disk, 700001, Ntfs(100000));      // neither
    // Each end is start plus the boot sector's count: 63 + 20000 = 20063, 160650 + 200000 = 360650
    // and 409600 + 30000 = 439600. Labels are numbered in disk order.
    const std::vector<Found> standard = {
        {"Partition - 1 ( NTFS )", 63, 20063},
        {"Partition - 2 ( FAT32 )", 160650, 360650},
        {"Partition - 3 ( FAT16 )", 409600, 439600},
    };
    EXPECT_EQ(Search(disk, DiskSearchMode::Standard), standard);
    // Advanced mode finds all that Standard mode does, plus the fourth volume numbered after them.
    std::vector<Found> advanced = standard;
    advanced.push_back({"Partition - 4 ( NTFS )", 700001, 800001});
    EXPECT_EQ(Search(disk, DiskSearchMode::Advanced), advanced);
}

TEST(SearchDiskPartitions, StandardWalksAConvertedGeometryAndReachesPast2TiB) {
    // 2^32 + 2^21 sectors: the disk reaches 2^21 sectors past sector 2^32.
    constexpr std::uint64_t kSectors = (1ull << 32) + (1ull << 21);
    SparseDisk disk(kSectors);
    // Head 1 of cylinder 3 in the converted geometry: no 1 MiB boundary, no cylinder of 32 x 64.
    WriteFatVolume(disk, (3 * 255 + 1) * 63, Fat32(100000));
    // Beyond sector 2^32, on a 1 MiB boundary; its count does not fit 32 bits either.
    WriteNtfsVolume(disk, (1ull << 32) + 2048, Ntfs((1ull << 32) + 7));
    PartitionTable table;
    // The given geometry has 2048-sector cylinders, which the search converts to 255 · 63. The
    // cylinder count it reports is the size divided by 16065.
    const auto result = Search(disk, DiskSearchMode::Standard, table, {kSectors / 2048, 64, 32});
    EXPECT_EQ(result.cylinders, kSectors / 16065);
    // The FAT32 at (3 · 255 + 1) · 63 = 48258 ends at 148258. The NTFS count 2^32 + 7 from 2^32 +
    // 2048 ends at 2^33 + 2055, so no start, count or end may be held in 32 bits.
    EXPECT_EQ(Listed(result.finds),
              (std::vector<Found>{
                  {"Partition - 1 ( FAT32 )", 48258, 148258},
                  {"Partition - 2 ( NTFS )", (1ull << 32) + 2048, (1ull << 33) + 2048 + 7}}));
    // Per cylinder one or two sectors, plus one per 1 MiB.
    EXPECT_LE(result.sectorsRead, 2 * result.cylinders + kSectors / 2048 + 1);
}

// Each row writes one boot sector at 2048 that is wrong in one field and runs Advanced mode, which
// reads every sector. An empty result therefore means the content was rejected, not that the
// sector was passed over.
TEST(SearchDiskPartitions, BootSectorsThatCannotBeVolumesAreSkipped) {
    const struct {
        const char* why;
        std::function<void(SparseDisk&)> write;
    } rows[] = {
        {"FAT16 with both counts 0", [](SparseDisk& d) { WriteFatVolume(d, 2048, Fat16(0)); }},
        {"FAT32 with 3 sectors per cluster",
         [](SparseDisk& d) {
             FatBootFields f = Fat32(50000);
             f.sectorsPerCluster = 3;
             WriteFatVolume(d, 2048, f);
         }},
        {"FAT32 without sectors per FAT",
         [](SparseDisk& d) {
             FatBootFields f = Fat32(50000);
             f.sectorsPerFat = 0;
             WriteFatVolume(d, 2048, f);
         }},
        {"NTFS with count 0", [](SparseDisk& d) { WriteNtfsVolume(d, 2048, Ntfs(0)); }},
        {"NTFS with a cluster byte that stands for nothing",
         [](SparseDisk& d) {
             NtfsBootFields f = Ntfs(50000);
             f.sectorsPerCluster = 0x90;
             WriteNtfsVolume(d, 2048, f);
         }},
        {"the texts without the signature",
         [](SparseDisk& d) {
             WriteNtfsVolume(d, 2048, Ntfs(50000));
             // Byte 511 is zeroed in the primary at 2048 and in the backup, which WriteNtfsVolume
             // places at start plus count (2048 + 50000), so neither copy keeps its signature.
             d.put8(2048, 511, 0);
             d.put8(2048 + 50000, 511, 0);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // A fresh 100000-sector disk per row keeps one row's boot sectors out of the next.
        SparseDisk disk(100000);
        r.write(disk);
        EXPECT_EQ(Search(disk, DiskSearchMode::Advanced), std::vector<Found>{});
    }
}

// A backup boot sector stands for its volume: it is no second volume beside a primary, and it
// gives the volume back where the primary was wiped.
TEST(SearchDiskPartitions, BackupBootSectorsAreCopiesOfTheirVolume) {
    // Each row names its mode, since the 1 MiB case relies on Standard mode reading only cylinder
    // and 1 MiB positions. The other rows use Advanced mode so every sector is read.
    const struct {
        const char* why;
        DiskSearchMode mode;
        std::function<void(SparseDisk&)> write;
        std::vector<Found> found;
    } rows[] = {
        {"FAT32 with its backup",
         DiskSearchMode::Advanced,
         [](SparseDisk& d) { WriteFatVolume(d, 4096, Fat32(60000)); },
         {{"Partition - 1 ( FAT32 )", 4096, 64096}}},
        {"FAT32 whose primary is wiped",
         DiskSearchMode::Advanced,
         [](SparseDisk& d) {
             WriteFatVolume(d, 4096, Fat32(60000));
             // Zeroes the primary's 512 bytes. The expected find still starts at 4096, so the
             // volume is given back from its backup at the primary's start, not at the backup's
             // own sector.
             std::fill_n(d.sector(4096).begin(), 512, std::byte{0});
         },
         {{"Partition - 1 ( FAT32 )", 4096, 64096}}},
        {"NTFS with its backup",
         DiskSearchMode::Advanced,
         [](SparseDisk& d) { WriteNtfsVolume(d, 4096, Ntfs(60000)); },
         {{"Partition - 1 ( NTFS )", 4096, 64096}}},
        {"NTFS whose primary is wiped",
         DiskSearchMode::Advanced,
         [](SparseDisk& d) {
             WriteNtfsVolume(d, 4096, Ntfs(60000));
             std::fill_n(d.sector(4096).begin(), 512, std::byte{0});
         },
         {{"Partition - 1 ( NTFS )", 4096, 64096}}},
        {"NTFS whose primary is wiped, its backup on a 1 MiB boundary",
         DiskSearchMode::Standard,
         [](SparseDisk& d) {
             // A count of 2048 · 9 puts the backup at 4096 + 18432 = 22528 = 11 · 2048, a 1 MiB
             // boundary that Standard mode reads, while the wiped primary at 4096 gives it
             // nothing.
             WriteNtfsVolume(d, 4096, Ntfs(2048 * 9));
             std::fill_n(d.sector(4096).begin(), 512, std::byte{0});
         },
         {{"Partition - 1 ( NTFS )", 4096, 4096 + 2048 * 9}}},
        {"NTFS volumes back to back, the second right after the first's backup",
         DiskSearchMode::Advanced,
         [](SparseDisk& d) {
             // The first volume's backup lies at 2048 + 30000 = 32048 and the second primary at
             // 32049, the next sector. Both must be listed, so a backup must not hide a boot
             // sector beside it.
             WriteNtfsVolume(d, 2048, Ntfs(30000));
             WriteNtfsVolume(d, 32049, Ntfs(30000));
         },
         {{"Partition - 1 ( NTFS )", 2048, 32048}, {"Partition - 2 ( NTFS )", 32049, 62049}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        SparseDisk disk(100000);
        r.write(disk);
        EXPECT_EQ(Search(disk, r.mode), r.found);
    }
}

TEST(SearchDiskPartitions, AFailedBatchIsReadAgainSectorBySectorAndItsBadSectorsCounted) {
    // Advanced mode reads 512-sector batches, so sectors 512–1023 form the second batch. The
    // failure at 700 makes the search read that batch one sector at a time; it still finds the
    // volume at 800 and counts 700 as the only unreadable sector.
    SparseDisk disk(4096);
    WriteFatVolume(disk, 100, Fat16(300));
    // The next batch fails at 700: a stale buffer would show the first boot sector again at 612.
    disk.failAt(700);
    WriteFatVolume(disk, 800, Fat16(300));
    PartitionTable table;
    const auto result = Search(disk, DiskSearchMode::Advanced, table);
    EXPECT_EQ(Listed(result.finds), (std::vector<Found>{{"Partition - 1 ( FAT16 )", 100, 400},
                                                        {"Partition - 2 ( FAT16 )", 800, 1100}}));
    // The unreadable tally holds the count and the lowest failing sector, and unreadableText
    // states both together with the device's read error.
    EXPECT_EQ(result.unreadable.count, 1u);
    EXPECT_EQ(result.unreadable.first, 700u);
    EXPECT_EQ(result.unreadableText,
              "1 sector could not be read; the first, sector 700: Read error at sector 700");
}

TEST(SearchDiskPartitions, StandardCountsItsUnreadableCylindersAndStillTestsHeadZero) {
    // Four cylinders of 16065 sectors. A second failure is set at head 1 of cylinder 3 (16065 · 3
    // + 63 = 48258), so two cylinders each lose one read. The failed head-1 read of cylinder 1
    // must not stop the head-0 read at 16065, where the NTFS volume lies.
    SparseDisk disk(16065 * 4);
    disk.failAt(16065 + 63);  // head 1 of cylinder 1
    WriteNtfsVolume(disk, 16065, Ntfs(20000));
    disk.failAt(16065 * 3 + 63);
    PartitionTable table;
    const auto result = Search(disk, DiskSearchMode::Standard, table);
    EXPECT_EQ(Listed(result.finds), (std::vector<Found>{{"Partition - 1 ( NTFS )", 16065, 36065}}));
    EXPECT_EQ(result.unreadable.count, 2u);
    EXPECT_EQ(result.unreadableCylinders, 2u);
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // both counts and the first failing sector, 16128.
    EXPECT_EQ(result.unreadableText.rfind("2 sectors could not be read in 2 cylinders; the first, "
                                          "sector 16128",
                                          0),
              0u)
        << result.unreadableText;
}

TEST(SearchDiskPartitions, ALastBatchPastTheEndTestsOnlyWhatItRead) {
    // 1500 sectors: the last batch of 512 holds 476. A boot sector at offset 490 of the batch
    // before it would show again at 1514 in a buffer that was not cut to what was read.
    SparseDisk disk(1500);
    // 1002 is offset 490 of the batch 512–1023, and the volume at 1400 lies in the short last
    // batch 1024–1499. Exactly these two may be listed.
    WriteFatVolume(disk, 1002, Fat16(400));
    WriteFatVolume(disk, 1400, Fat16(50));
    EXPECT_EQ(Search(disk, DiskSearchMode::Advanced),
              (std::vector<Found>{{"Partition - 1 ( FAT16 )", 1002, 1402},
                                  {"Partition - 2 ( FAT16 )", 1400, 1450}}));
}

// The table's entries end one sector away from the boot sector's count (NTFS counts one sector
// fewer than its MBR entry, FAT one more than its GPT entry's last LBA): they are still the
// same volumes, and a search of an intact disk, or a second search, adds nothing.
TEST(SearchDiskPartitions, ASearchAgainAddsNothing) {
    // The MBR entry counts 30001 sectors, one more than the NTFS boot sector's 30000.
    const auto mbr = [](SparseDisk& d) {
        testing_support::WriteMbrEntry(d, 0, 0, 0x07, 2048, 30001);
        WriteNtfsVolume(d, 2048, Ntfs(30000));
    };
    // The GPT entry's last LBA is 94815, while the FAT32 count 60000 from 34816 ends at 94816.
    const auto gpt = [](SparseDisk& d) {
        testing_support::WriteGpt(d, {{testing_support::kBasicDataType, 34816, 94815}});
        WriteFatVolume(d, 34816, Fat32(60000));
    };
    // No table at all: these volumes are reachable only by a search.
    const auto bare = [](SparseDisk& d) {
        WriteNtfsVolume(d, 2048, Ntfs(30000));
        WriteFatVolume(d, 34816, Fat32(60000));
    };
    const struct {
        const char* why;
        std::function<void(SparseDisk&)> write;
    } rows[] = {{"intact NTFS MBR entry", mbr},
                {"intact FAT32 GPT entry", gpt},
                {"volumes found by a first search", bare}};
    for (const auto mode : {DiskSearchMode::Standard, DiskSearchMode::Advanced}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.why) + ", " +
                         std::string(engine::partition::DiskSearchModeName(mode)));
            SparseDisk disk(200000);
            r.write(disk);
            // The table an intact disk yields. For the bare disk it is empty, so a first search
            // must add both volumes before the repeat search is checked.
            PartitionTable table =
                engine::partition::ListDiskPartitions(disk, 0, disk.sectorCount()).table;
            if (table.count() == 0) {
                ASSERT_EQ(Search(disk, mode, table).finds.size(), 2u);
            }
            // The repeat search must report no finds and leave the table's count as it was, in
            // both modes.
            const std::size_t before = table.count();
            const auto again = Search(disk, mode, table);
            EXPECT_EQ(Listed(again.finds), std::vector<Found>{});
            EXPECT_EQ(table.count(), before);
            EXPECT_EQ(again.endMessage, "No more partitions found in selected Disk ( Disk - 3 )");
        }
    }
}

TEST(SearchDiskPartitions, NumbersAfterTheTableAndStopsAt26Partitions) {
    SparseDisk disk(300000);
    // The MBR entry gives the table one partition before the search. The 30 FAT16 volumes at 40960
    // + 2048 · i, 2000 sectors each, are more than the 25 places left under the cap of 26.
    testing_support::WriteMbrEntry(disk, 0, 0, 0x07, 2048, 30001);
    WriteNtfsVolume(disk, 2048, Ntfs(30000));
    for (std::uint64_t i = 0; i < 30; ++i) {
        WriteFatVolume(disk, 40960 + 2048 * i, Fat16(2000));
    }
    PartitionTable table = engine::partition::ListDiskPartitions(disk, 0, 300000).table;
    const auto result = Search(disk, DiskSearchMode::Advanced, table);
    // Finds are numbered after the table's entry: Partition - 2 with index 1, so index counts from
    // 0. tableFull reports that the cap ended the search.
    ASSERT_EQ(result.finds.size(), 25u);
    EXPECT_EQ(result.finds.front().label, "Partition - 2 ( FAT16 )");
    EXPECT_EQ(result.finds.front().index, 1u);
    EXPECT_EQ(result.finds.back().label, "Partition - 26 ( FAT16 )");
    EXPECT_TRUE(result.tableFull);
    EXPECT_EQ(table.count(), 26u);
    EXPECT_EQ(result.endMessage, "Found 25 more partitions in selected Disk ( Disk - 3 )");
}

TEST(SearchDiskPartitions, ADiskLeftWithoutPartitionsGetsTheSelectedRange) {
    // Each row searches an empty 4096-sector disk with only a selected range; with nothing found,
    // the search adds one entry over the range. Its file system follows the rows: a 2047-sector
    // span gives Unknown, 2048 gives FAT32, an end of 35 · 2^21 − 1 still gives FAT32 and 35 ·
    // 2^21 gives NTFS. No disk number is set, so the message names Disk - 0.
    const struct {
        std::uint64_t start;
        std::uint64_t end;
        const char* label;
        FileSystem fs;
    } rows[] = {
        {0, 2047, "Unknown Partition", FileSystem::Unknown},
        {100, 2148, "Partition - 1 ( FAT32 )", FileSystem::Fat32},
        {0, (35ull << 21) - 1, "Partition - 1 ( FAT32 )", FileSystem::Fat32},
        {0, 35ull << 21, "Partition - 1 ( NTFS )", FileSystem::Ntfs},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label + std::string(" ") + std::to_string(r.end));
        SparseDisk disk(4096);
        DiskSearchRequest request;
        request.selectedRange = {{r.start, r.end}};
        PartitionTable table;
        PartitionSearchObserver observer;
        const auto result = SearchDiskPartitions(disk, request, table, observer);
        ASSERT_TRUE(result.rangePartition);
        EXPECT_EQ(Listed(table.entries), (std::vector<Found>{{r.label, r.start, r.end}}));
        EXPECT_EQ(table.entries[0].fileSystem, r.fs);
        EXPECT_EQ(result.endMessage, "No more partitions found in selected Disk ( Disk - 0 )");
    }
    // A find leaves the range alone.
    SparseDisk disk(100000);
    WriteFatVolume(disk, 2048, Fat32(50000));
    DiskSearchRequest request;
    request.selectedRange = {{0, 100000}};
    PartitionTable table;
    PartitionSearchObserver observer;
    // With the FAT32 volume found, no range entry is made and the table holds that find alone.
    EXPECT_FALSE(SearchDiskPartitions(disk, request, table, observer).rangePartition);
    EXPECT_EQ(table.count(), 1u);
}

TEST(SearchDiskPartitions, TheAutomaticStartTakesTheFirstFindAndComputesIt) {
    SparseDisk disk(200000);
    WriteNtfsVolume(disk, 16065, Ntfs(30000));
    WriteFatVolume(disk, 100000, Fat32(60000));
    DiskSearchRequest request;
    // With automatic set, the search takes the first find, the NTFS at 16065, and does not list
    // the FAT32 at 100000. selectedWhy is streamed only to explain a selection that was not
    // computed.
    request.automatic = true;
    request.selectedRange = {{0, 200000}};
    PartitionTable table;
    PartitionSearchObserver observer;
    const auto result = SearchDiskPartitions(disk, request, table, observer);
    EXPECT_EQ(Listed(result.finds), (std::vector<Found>{{"Partition - 1 ( NTFS )", 16065, 46065}}));
    ASSERT_TRUE(result.selected);
    EXPECT_TRUE(result.selectedComputed) << result.selectedWhy;
    // The computed selection carries the MFT position, the volume start plus 4 · 8 = 32 sectors.
    EXPECT_EQ(result.selected->ntfs.mftSector, 16065u + 4 * 8);
    EXPECT_FALSE(result.rangePartition);
}

TEST(SearchDiskPartitions, StopEndsWithinABatchAndKeepsTheFinds) {
    // The observer requests the stop from inside partitionFound, on the first find. The counts
    // below show a second find is still reported before the search sees the token.
    struct StopAtFirst final : PartitionSearchObserver {
        std::stop_source* source = nullptr;
        void partitionFound(const PartitionEntry&) override { source->request_stop(); }
    };
    // Standard mode meets 63 (head 1) and 2048 (1 MiB) in cylinder 0, Advanced mode 63 and 400
    // in its first batch: the stop is seen after either, before 2048 or cylinder 2.
    SparseDisk disk(100000);
    WriteFatVolume(disk, 63, Fat16(300));
    WriteFatVolume(disk, 400, Fat16(50));
    WriteFatVolume(disk, 2048, Fat16(300));
    WriteFatVolume(disk, 16065 * 2, Fat16(300));
    for (const auto mode : {DiskSearchMode::Standard, DiskSearchMode::Advanced}) {
        std::stop_source source;
        StopAtFirst observer;
        observer.source = &source;
        DiskSearchRequest request;
        request.mode = mode;
        request.selectedRange = {{0, 100000}};
        PartitionTable table;
        const auto result =
            SearchDiskPartitions(disk, request, table, observer, source.get_token());
        // A stopped search ends as Stopped, keeps both finds and makes no range entry even though
        // a range was selected.
        EXPECT_EQ(result.end, ScanEnd::Stopped);
        EXPECT_EQ(result.finds.size(), 2u);
        EXPECT_FALSE(result.rangePartition);
    }
}

TEST(SearchDiskPartitions, AnUnopenableDeviceIsAnErrorNotAnEmptySearch) {
    DiskSearchRequest request;
    request.devicePath = "/nonexistent/velantrix-disk.img";
    request.selectedRange = {{0, 100000}};
    PartitionTable table;
    PartitionSearchObserver observer;
    // This overload opens devicePath itself. A failed open puts the path in openError, leaves
    // endMessage empty and leaves the table untouched, so a caller can tell it from a search that
    // found nothing.
    const auto result = SearchDiskPartitions(request, table, observer);
    EXPECT_NE(result.openError.find("/nonexistent/velantrix-disk.img"), std::string::npos)
        << result.openError;
    EXPECT_TRUE(result.endMessage.empty());
    EXPECT_EQ(table.count(), 0u);

    std::vector<FoundPartitionRow> rows;
    DriveSearchRequest drive;
    drive.devicePath = request.devicePath;
    // The drive search, given the same path, reports the same error text.
    const auto driveResult = SearchDrivePartitions(drive, rows, observer);
    EXPECT_EQ(driveResult.openError, result.openError);
    EXPECT_TRUE(driveResult.endMessage.empty());
}

// ---- The logical-drive search ----

std::vector<FoundPartitionRow> SearchDrive(SparseDisk& disk, std::vector<FoundPartitionRow>& rows,
                                           std::optional<std::uint64_t> end = std::nullopt) {
    // Searches the drive /dev/sdz1, whose rows carry the key "Log|/dev/sdz1|". It returns copies
    // of only the rows this search appended, from result.firstNewRow to the end. end, when given,
    // becomes the request's end sector.
    DriveSearchRequest request;
    request.devicePath = "/dev/sdz1";
    request.endSector = end;
    PartitionSearchObserver observer;
    const auto result = SearchDrivePartitions(disk, request, rows, observer);
    return {rows.begin() + static_cast<std::ptrdiff_t>(result.firstNewRow), rows.end()};
}

TEST(SearchDrivePartitions, RowsHoldTheColumnsOfEachFileSystem) {
    SparseDisk disk(100000);
    // The drive is the NTFS volume: its backup boot sector is the drive's last sector.
    WriteNtfsVolume(disk, 0, Ntfs(99999));
    FatBootFields fat16 = Fat16(20000);
    WriteFatVolume(disk, 30000, fat16);
    WriteFatVolume(disk, 60000, Fat32(30000));
    std::vector<FoundPartitionRow> rows;
    const auto found = SearchDrive(disk, rows);
    // In the FAT rows the first FAT is start plus reserved (30004, 60032) and the second is one
    // FAT further (30104, 61032). The FAT16 root follows both FATs at 30204. The column after the
    // cluster size is the data start less two clusters: 30204 + 32 − 2 · 4 = 30228 and 60032 +
    // 2000 − 2 · 8 = 62016.
    ASSERT_EQ(found.size(), 3u);
    using Columns = std::array<std::string, 16>;
    EXPECT_EQ(found[0].columns(),
              (Columns{"Log|/dev/sdz1|", "Recognised1", "NTFS", "0", "99999", "48.83 MB", "8", "8",
                       "2", "99999", "4", "2", "", "", "99999", ""}));
    EXPECT_EQ(found[0].nodeLabel(), "Recognised1 - 48.83 MB - NTFS");
    // reserved 4, root 512 entries = 32 sectors, 100 sectors per FAT, 4 per cluster.
    EXPECT_EQ(found[1].columns(),
              (Columns{"Log|/dev/sdz1|", "Recognised2", "FAT16", "30000", "50000", "9.77 MB", "100",
                       "4", "32", "30204", "4", "30228", "30004", "30104", "20000", ""}));
    EXPECT_EQ(found[1].nodeLabel(), "Recognised2 - 9.77 MB - FAT16");
    // reserved 32, 1000 sectors per FAT, 8 per cluster, root cluster 2.
    EXPECT_EQ(found[2].columns(),
              (Columns{"Log|/dev/sdz1|", "Recognised3", "FAT32", "60000", "90000", "14.65 MB",
                       "1000", "8", "0", "2", "32", "62016", "60032", "61032", "30000", ""}));
}

TEST(SearchDrivePartitions, NumbersAfterTheDrivesRowsAndAddsNothingTheSecondTime) {
    SparseDisk disk(50000);
    WriteNtfsVolume(disk, 0, Ntfs(20000));
    WriteFatVolume(disk, 20480, Fat16(20000));
    WriteFatVolume(disk, 45000, Fat16(4000));
    // Two rows already belong to /dev/sdz1, an NTFS row and a FAT16 row at 20480, matching volumes
    // the disk holds. The row inserted between them belongs to /dev/sdy1.
    std::vector<FoundPartitionRow> rows(2);
    rows[0].driveKey = rows[1].driveKey = "Log|/dev/sdz1|";
    rows[0].fileSystem = FileSystem::Ntfs;
    rows[1].fileSystem = FileSystem::Fat16;
    rows[1].startSector = 20480;
    rows.insert(rows.begin() + 1, FoundPartitionRow{});
    rows[1].driveKey = "Log|/dev/sdy1|";  // another drive's row counts for nothing here
    const auto found = SearchDrive(disk, rows);
    // Only the FAT16 at 45000 is new. It is named Recognised3 because the drive already has two
    // rows, and 4000 · 512 / 2^20 gives 1.95 MB.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].nodeLabel(), "Recognised3 - 1.95 MB - FAT16");
    EXPECT_EQ(found[0].startSector, 45000u);

    // A second search over the grown rows finds every volume already listed, so it adds none and
    // the rows stay at four.
    DriveSearchRequest request;
    request.devicePath = "/dev/sdz1";
    PartitionSearchObserver observer;
    const auto again = SearchDrivePartitions(disk, request, rows, observer);
    EXPECT_EQ(again.found, 0u);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(again.endMessage, "No more partitions found in selected Drive ( Drive - /dev/sdz1 )");
}

TEST(SearchDrivePartitions, AnNtfsCountAboveTheDriveIsClippedBelow2To32) {
    const struct {
        const char* why;
        std::optional<std::uint64_t> end;
        std::uint64_t listedEnd;
    } rows[] = {
        {"E below 2^32: the count becomes E", std::nullopt, 1000 + 20000},
        {"E of 2^33: the count stays", 1ull << 33, 1000 + 50000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Only the primary boot sector is written, with "FILE0" 32 sectors after it, and its count
        // of 50000 reaches past the 20000-sector disk. With no end given, the drive ends at E =
        // 20000, below 2^32, so the count is cut to 20000 and the row ends at 21000. With E = 2^33
        // the count 50000 is kept. In both rows the end is start plus the listed count.
        SparseDisk disk(20000);
        NtfsBootFields f = Ntfs(50000);
        testing_support::WriteNtfsBootSector(disk, 1000, f);
        disk.putText(1000 + 32, 0, "FILE0");
        std::vector<FoundPartitionRow> list;
        const auto found = SearchDrive(disk, list, r.end);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].endSector, r.listedEnd);
        EXPECT_EQ(found[0].ntfs.sectorCount, r.listedEnd - 1000);
    }
}

TEST(SearchDrivePartitions, UnreadableSectorsAreSkippedAndCounted) {
    SparseDisk disk(3000);
    // The failure at 1500 lies between the two volumes. The search skips it, counts one unreadable
    // sector and still finds both.
    disk.failAt(1500);
    WriteFatVolume(disk, 1100, Fat16(300));
    WriteFatVolume(disk, 2500, Fat16(300));
    std::vector<FoundPartitionRow> rows;
    DriveSearchRequest request;
    request.devicePath = "/dev/sdz1";
    PartitionSearchObserver observer;
    const auto result = SearchDrivePartitions(disk, request, rows, observer);
    EXPECT_EQ(result.found, 2u);
    EXPECT_EQ(result.unreadable.count, 1u);
    EXPECT_EQ(result.endMessage, "Found 2 more partitions in selected Drive ( Drive - /dev/sdz1 )");
}

TEST(FoundPartitionRow, TheNameOfARowSetsTheFileSystemChoice) {
    // "FAT" alone maps to FAT16, and a name outside the three, such as exFAT, maps to Unknown.
    const struct {
        const char* name;
        FileSystem fs;
    } rows[] = {{"FAT16", FileSystem::Fat16},
                {"FAT", FileSystem::Fat16},
                {"FAT32", FileSystem::Fat32},
                {"NTFS", FileSystem::Ntfs},
                {"exFAT", FileSystem::Unknown}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(engine::partition::FileSystemOfFoundName(r.name), r.fs);
    }
}

}  // namespace
