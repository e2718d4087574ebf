#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/outcome.h"
#include "base/prompter.h"
#include "base/scan_observer.h"
#include "disk/range_batches.h"
#include "disk/sector_reader.h"
#include "fat/fat_basic_search.h"
#include "fat/fat_deep_search.h"
#include "ntfs/ntfs_basic_search.h"
#include "ntfs/ntfs_deep_search.h"
#include "partition/partition_params.h"
#include "results/file_table.h"
#include "results/folder_list.h"
#include "results/results_tree.h"

namespace engine::session {

struct BasicSearchSetup {
    // The partition chosen; its geometry counts only when `paramsComputed` says the boot sector
    // gave one. A FAT volume without one has its geometry rebuilt by scanning; an NTFS volume
    // without one cannot be searched.
    partition::PartitionParams params;
    bool paramsComputed = true;
    ntfs::UnnamedFolderCounter* unnamedFolders = nullptr;
    // The time of day the "QVK_Miscellaneous" folder gets (DOS form); now when not given.
    std::optional<std::uint16_t> miscellaneousTime;
    bool readFileDetails = false;  // NTFS: see ntfs::BasicSearchRequest
    Prompter* prompter = nullptr;
};

// What a Basic Search found besides the tree and the file table, and what listing its folders
// needs afterwards.
struct BasicSearchSession {
    partition::FileSystem fileSystem = partition::FileSystem::Unknown;
    bool searched = false;  // false when the partition could not be searched at all
    ScanEnd end = ScanEnd::Completed;
    ntfs::BasicSearchOutcome ntfs;
    fat::FatSearchOutcome fat;
    // Failures the user should read, each saying where; the scan went on past them.
    std::vector<std::string> problems;

    // Deep Search: the volumes found in its range. Each folder and file is listed and saved
    // with the volume it belongs to (NTFS: the one in front of its record; FAT: the one whose
    // cluster-0 sector its folder carries).
    bool deep = false;
    std::vector<ntfs::DeepNtfsVolume> ntfsVolumes;
    // NTFS: the record sector of each folder by key (ntfs::NtfsDeepOutcome::folderSectors);
    // empty after a log load.
    std::unordered_map<std::uint32_t, std::uint64_t> ntfsFolderSectors;
    std::vector<fat::FatDeepVolume> fatVolumes;
    disk::UnreadableSectors unreadable;  // Deep Search: sectors of the range not read

    // The key that folders directly under "Root" name as their parent.
    std::uint32_t rootKey() const;
};

// A partition made ready for a Basic Search from its boot sector. `outcome` is Ok when the boot
// sector gave the geometry; Damaged when it did not (its text says why), which a FAT volume
// survives: its geometry is rebuilt from its folders; NotThisFileSystem when its first sector
// is no FAT or NTFS boot sector; ReadFailed when that sector could not be read.
struct PreparedSearch {
    partition::PartitionParams params;
    base::Outcome outcome;

    bool computed() const { return static_cast<bool>(outcome); }
    bool searchable() const;
};

// Prepares the partition `partition` (start, end and file system; Unknown: a whole disk taken
// as one partition, whose first sector says what it holds) of `reader` for a Basic Search.
PreparedSearch PrepareSearch(disk::SectorReader& reader,
                             const partition::PartitionParams& partition);

// The time of day, as the "QVK_Miscellaneous" folder of a search records it (DOS form).
std::uint16_t TimeNow();

// The NTFS geometry of a partition's computed parameters.
ntfs::NtfsGeometry NtfsGeometryOf(const partition::PartitionParams& params);

// Basic Search on the partition's own file system: NTFS through its $MFT, FAT16 and FAT32
// through their directory clusters.
BasicSearchSession RunBasicSearch(disk::SectorReader& reader, const BasicSearchSetup& setup,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  ScanObserver& observer, std::stop_token stop = {});

// Lists a folder of the results of `session` with its file system's rules.
results::FolderListing ListFolder(const BasicSearchSession& session, disk::SectorReader& reader,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  results::TreeItem folder, std::stop_token stop = {});

}  // namespace engine::session
