#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/scan_observer.h"
#include "disk/range_batches.h"
#include "disk/sector_reader.h"
#include "partition/boot_sector_finds.h"
#include "partition/found_partition_row.h"
#include "partition/partition_params.h"
#include "partition/partition_table.h"

namespace engine::partition {

// What the searches tell their front end besides progress: each find as it is recorded, so a
// tree can show it while the search goes on.
class PartitionSearchObserver : public ScanObserver {
public:
    // A disk search recorded `entry` in the disk's table.
    virtual void partitionFound(const PartitionEntry& entry) { (void)entry; }
    // A drive search added `row` to the found-partition list.
    virtual void rowFound(const FoundPartitionRow& row) { (void)row; }
};

// ---- The search of a whole disk ----

// Standard tests a few sectors per cylinder; Advanced every sector. The numbers are the ones
// the mode windows keep for the choice.
enum class DiskSearchMode : std::uint8_t { Standard = 5, Advanced = 10 };

// "Standard Mode" or "Advanced Mode", as the mode dialog names them.
std::string_view DiskSearchModeName(DiskSearchMode mode);

inline constexpr std::uint32_t kAdvancedBatchSectors = 512;
// Partitioning tools have aligned partitions to 1 MiB for over a decade; Standard mode tests
// every such boundary besides its one or two sectors per cylinder. That is 1024 single-sector
// reads per GiB on top of at most 261 (131 cylinders of 255 x 63), still a 2048th of the disk.
inline constexpr std::uint64_t kAlignmentSectors = 2048;

struct DiskGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
};

// The geometry Standard mode walks: the disk's own when it reports 63 sectors per track, else
// 255 heads of 63 sectors with as many cylinders as the disk's geometry holds (in 64 bits, so a
// disk over 2 TiB is covered whole). A disk without a geometry gets 255 x 63 over
// `totalSectors`. The cylinders are clipped to those that start on the disk.
DiskGeometry SearchGeometry(const DiskGeometry& disk, std::uint64_t totalSectors);

struct SectorRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct DiskSearchRequest {
    DiskSearchMode mode = DiskSearchMode::Standard;
    std::uint32_t diskNumber = 0;  // names the disk in the end message
    std::string devicePath;
    // Opens the device; empty: read-only, with read-ahead in Advanced mode.
    disk::OpenDeviceFn openDevice;
    DiskGeometry geometry;  // Standard mode
    // The disk's size in sectors (its "Sectors" property); nullopt: the device's size.
    std::optional<std::uint64_t> totalSectors;
    // Started by a scan that found no boot sector where it needed one: the first find ends the
    // search, and its geometry is computed as the selected partition.
    bool automatic = false;
    // The range selected in the window. When the search ends and the disk has no partition at
    // all, it becomes the disk's partition 1, its file system guessed by its length.
    std::optional<SectorRange> selectedRange;
};

struct DiskSearchResult {
    ScanEnd end = ScanEnd::Completed;
    // Not empty when the device could not be opened (OpenErrorText): nothing was searched, and
    // the end message is not to be shown.
    std::string openError;
    std::vector<PartitionEntry> finds;  // recorded in the table, in the order found
    // The range that became partition 1 ("Unknown Partition" when its length guesses nothing);
    // recorded in the table too.
    std::optional<PartitionEntry> rangePartition;
    // Automatic start: the first find with its geometry, and whether it could be computed.
    std::optional<PartitionParams> selected;
    bool selectedComputed = false;
    std::string selectedWhy;
    bool tableFull = false;         // the search ended at the 26th partition
    std::uint64_t cylinders = 0;    // Standard: cylinders walked (the progress total)
    std::uint64_t sectorsRead = 0;  // sectors read to test them (not the reads around a find)
    disk::UnreadableSectors unreadable;
    std::uint64_t unreadableCylinders = 0;  // Standard: cylinders with a sector it could not read
    // "Found %d more partitions in selected Disk ( Disk - %d )" or "No more partitions found in
    // selected Disk ( Disk - %d )"; empty when the device could not be opened.
    std::string endMessage;
    // The sectors (Standard: and cylinders) that could not be read; empty when all were.
    std::string unreadableText;
};

// Searches the disk for FAT32, FAT16 and NTFS boot sectors and records each volume that
// `table` lacks (by start and file system) after its entries, as the table listing records
// partitions (end = start + the boot sector's count), at most 26 in all. Backup boot sectors
// stand for their volume (see ExamineBootSector). A stop ends the search within one cylinder or
// one batch; it then ends as it does at the end of the disk.
DiskSearchResult SearchDiskPartitions(const DiskSearchRequest& request, PartitionTable& table,
                                      PartitionSearchObserver& observer, std::stop_token stop = {});
// The same over a source already open (request.devicePath and openDevice are not used).
DiskSearchResult SearchDiskPartitions(disk::SectorReader& reader, const DiskSearchRequest& request,
                                      PartitionTable& table, PartitionSearchObserver& observer,
                                      std::stop_token stop = {});

std::string DiskSearchEndMessage(std::uint32_t found, std::uint32_t diskNumber);

// The partition a range becomes on a disk without any: "Partition - 1 ( FAT32 )" or
// "Partition - 1 ( NTFS )" by GuessFileSystemBySize, or "Unknown Partition".
PartitionEntry RangePartition(const SectorRange& range);

// ---- The search of a logical drive ----

inline constexpr std::uint32_t kDriveBatchSectors = 1024;

struct DriveSearchRequest {
    std::string devicePath;         // names the drive in its key and the end message
    disk::OpenDeviceFn openDevice;  // empty: read-only with read-ahead
    // The drive's end sector E (exclusive); nullopt: the device's size. An NTFS count above E
    // is clipped to E when E is below 2^32.
    std::optional<std::uint64_t> endSector;
};

struct DriveSearchResult {
    ScanEnd end = ScanEnd::Completed;
    std::string openError;  // as for the disk search
    std::uint32_t found = 0;
    std::size_t firstNewRow = 0;  // index in the list of this search's first row
    std::uint64_t endSector = 0;  // E as searched
    disk::UnreadableSectors unreadable;
    // "Found %d more partitions in selected Drive ( Drive - PATH )" or "No more partitions
    // found in selected Drive ( Drive - PATH )".
    std::string endMessage;
    std::string unreadableText;
};

// Searches sectors 0 to E of a logical drive for NTFS, FAT16 and FAT32 boot sectors, in batches
// of 1024 sectors, and appends a row to `rows` (the found-partition list of every drive) for
// each volume not listed under the drive's key yet (by start and file system), numbered after
// the drive's rows.
DriveSearchResult SearchDrivePartitions(const DriveSearchRequest& request,
                                        std::vector<FoundPartitionRow>& rows,
                                        PartitionSearchObserver& observer,
                                        std::stop_token stop = {});
DriveSearchResult SearchDrivePartitions(disk::SectorReader& reader,
                                        const DriveSearchRequest& request,
                                        std::vector<FoundPartitionRow>& rows,
                                        PartitionSearchObserver& observer,
                                        std::stop_token stop = {});

std::string DriveSearchEndMessage(std::uint32_t found, const std::string& devicePath);

}  // namespace engine::partition
