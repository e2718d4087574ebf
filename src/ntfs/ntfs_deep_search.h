#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/scan_observer.h"
#include "disk/range_batches.h"
#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"
#include "ntfs/mft_table.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/results_tree.h"

namespace engine::ntfs {

// How the geometry of a volume found by Deep Search was learnt, best first: the partition list
// of the disk, a boot sector (or its backup) in front of the records, the volume's own records
// ($MFT and $MFTMirr, whose runs give where the volume starts and its cluster size), or, with
// nothing else to go on, 8 sectors per cluster from the start of the range.
enum class VolumeSource : std::uint8_t { Table, Boot, Records, Default };
std::string_view VolumeSourceText(VolumeSource source);  // "table", "boot", "records", "default"

// One NTFS volume in front of records that Deep Search found.
struct DeepNtfsVolume {
    NtfsGeometry geometry;         // partitionStart is the volume's cluster 0
    std::uint64_t bootSector = 0;  // where its boot sector lies; 0 when zeroed or inferred
    std::uint64_t endSector = 0;   // the boot sector's count when known, else the range's end
    VolumeSource source = VolumeSource::Default;
    // The $MFT's runs, from record 0 when it was found: extension records are read through
    // them. Empty otherwise, and files that need them are saved incomplete with a reason.
    MftRunList mftRuns;
    std::string mftRunsError;
};

struct NtfsDeepRequest {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the first sector after the range
    // The partitions of the disk as its partition list gives them (the first source of a
    // volume's geometry); may be empty.
    std::vector<partition::PartitionParams> partitions;
    std::uint16_t miscellaneousTime = 0;  // DOS time word of "QVK_Miscellaneous"
    std::uint32_t batchSectors = 1024;
};

struct NtfsDeepOutcome {
    ScanEnd end = ScanEnd::Completed;
    std::uint64_t sectorsScanned = 0;
    disk::UnreadableSectors unreadable;
    std::uint64_t records = 0;  // record candidates classified
    std::uint64_t folders = 0;
    std::uint64_t files = 0;
    std::vector<DeepNtfsVolume> volumes;  // sorted by start
    // The sector of the record each folder of the tree was found at, by key (the first record
    // with that key): which volume a folder lies on, for listings that print it.
    std::unordered_map<std::uint32_t, std::uint64_t> folderSectors;
};

// Deep Search on NTFS: every sector of [start, end) that begins an MFT record (the last batch
// read whole, past the end) becomes a folder of `tree` or a row of `files`. `tree` and `files`
// are emptied first. A stop ends the scan within one batch and what was found is placed.
NtfsDeepOutcome RunNtfsDeepSearch(disk::SectorReader& reader, const NtfsDeepRequest& request,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  ScanObserver& observer, std::stop_token stop = {});

// The volumes in front of the records of `files` (after a scan or a recovery log load),
// sorted by start, each with its $MFT runs when record 0 can be read.
std::vector<DeepNtfsVolume> FindNtfsVolumes(disk::SectorReader& reader,
                                            const NtfsDeepRequest& request,
                                            const results::FileTable& files);

// The record sector of each folder of `tree` (a recovery log keeps none), by key: where the
// first of `volumes` whose $MFT runs reach that record number holds a folder record of it.
// Folders found in no volume are left out.
std::unordered_map<std::uint32_t, std::uint64_t> FindFolderSectors(
    disk::SectorReader& reader, std::span<const DeepNtfsVolume> volumes,
    const results::ResultsTree& tree);

// The volume in front of the record at `recordSector`: the last one starting at or before it;
// nullptr when there is none.
const DeepNtfsVolume* VolumeOfRecord(std::span<const DeepNtfsVolume> volumes,
                                     std::uint64_t recordSector);

}  // namespace engine::ntfs
